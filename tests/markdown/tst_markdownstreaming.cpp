#include "markdown/markdowncontent.h"
#include "support/markdownfixtures.h"
#include "support/testenv.h"

#include <QtTest>

using namespace markdownfixtures;

// Streaming compared with the text given whole, piece by piece: a suite of its own, so that it
// runs beside the rest of the Markdown tests (each piece renders its whole text again, which takes
// minutes under the sanitizers).
class MarkdownStreamingTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testenv::init(); }

    void streamedTextLooksLikeWholeText_data()
    {
        QTest::addColumn<QString>("corpus");
        QTest::addColumn<int>("pieceSize"); // 0: pieces of 1 to 40 characters, drawn at random
        QTest::addColumn<bool>("appended"); // each piece appended, or the whole text given again
        QTest::newRow("1") << kStreamCorpus << 1 << false;
        QTest::newRow("7") << kStreamCorpus << 7 << false;
        QTest::newRow("64") << kStreamCorpus << 64 << false;
        QTest::newRow("1 appended") << kStreamCorpus << 1 << true;
        QTest::newRow("7 appended") << kStreamCorpus << 7 << true;
        QTest::newRow("random appended") << kStreamCorpus << 0 << true;
        const QString tables = longTableCorpus(true);
        QTest::newRow("long table 1 appended") << longTableCorpus(false) << 1 << true;
        // A line that reads as a row until it has grown into a fence, which ends the table.
        QTest::newRow("table just short of long, then a fence, 1 appended")
            << QStringLiteral("| a | b |\n|---|---|\n") + tableRows(1, kLongRows) +
                   QStringLiteral("```\nfenced\n```\nAfter")
            << 1 << true;
        QTest::newRow("long tables 7") << tables << 7 << false;
        QTest::newRow("long tables random appended") << tables << 0 << true;
    }

    // Whatever the pieces, the rendering after each one is the rendering of that text given
    // whole, also when the view settled in between and the text then grew again.
    void streamedTextLooksLikeWholeText()
    {
        QFETCH(QString, corpus);
        QFETCH(int, pieceSize);
        QFETCH(bool, appended);
        compareStreamedWithWhole(corpus, pieceSize, appended);
    }
};

QTEST_MAIN(MarkdownStreamingTest)
#include "tst_markdownstreaming.moc"

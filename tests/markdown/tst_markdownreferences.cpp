#include "support/markdownfixtures.h"
#include "support/testenv.h"

#include <QtTest>

using namespace markdownfixtures;

// Streamed link reference definitions compared with the text given whole, piece by piece: a suite
// of its own, so that it runs beside the other Markdown suites (each piece renders its whole text
// again, which takes minutes under the sanitizers).
class MarkdownReferencesTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testenv::init(); }

    void streamedDefinitionsLookLikeWholeText_data()
    {
        // Paragraphs that refer to labels, long enough that the ones above move into the
        // finished document while the later ones stream.
        const QString uses = QStringLiteral(
            "Intro naming [the start][start], [Mid], [End][], [a quote][quoted], [an "
            "item][listed], "
            "[the one][dup], [a [nested] text][late] and ![a picture][pic].\n\n"
            "## A heading with [start]\n\n"
            "- an item naming [Foo  Bar] and [MULTI line]\n- and [straße]\n\n"
            "> quoted [end] text\n\n"
            "Filler prose that goes on for a while so the blocks before it finish and move on, as "
            "a long reply does while it streams in.\n\n");
        QTest::addColumn<QString>("text");
        QTest::newRow("at the start")
            << QStringLiteral("[start]: https://example.com/start \"Start\"\n[pic]: "
                              "https://127.0.0.1:1/p.png\n\n") +
                   uses + QStringLiteral("After: [start] and [start][].");
        QTest::newRow("at the end")
            << uses + QStringLiteral("Last words.\n\n[end]: https://example.com/end\n"
                                     "[mid]: <https://example.com/a b> 'Mid title'\n");
        QTest::newRow("in the middle") << uses + QStringLiteral("[mid]: /middle\n\n") + uses;
        QTest::newRow("in a quote and a list item")
            << uses +
                   QStringLiteral("> [quoted]: /in-quote\n> and text\n\n"
                                  "- first\n- [listed]: /in-item\n\n  [late]: /second-para\n"
                                  "- [ ] [dup]: /task\n\n") +
                   uses;
        QTest::newRow("shadowed by an earlier one")
            << QStringLiteral("[dup]: /first\n\n") + uses +
                   QStringLiteral("[dup]: /second\n[DUP]: /third\n\n") + uses;
        QTest::newRow("later one of the same label") << uses + QStringLiteral("[dup]: /first\n\n") +
                                                            uses +
                                                            QStringLiteral("[dup]: /second\n");
        QTest::newRow("continues a paragraph")
            << uses +
                   QStringLiteral("A paragraph\n[mid]: /not-a-definition\n[end]: /nor-this\n\n") +
                   uses;
        QTest::newRow("case and whitespace")
            << uses +
                   QStringLiteral("[foo bar]: /foo-bar\n[  Multi\tLINE ]: /multi\n"
                                  "[STRASSE]: /strasse\n\n") +
                   uses;
        QTest::newRow("over lines with a title")
            << uses +
                   QStringLiteral("[multi\nline]:\n  https://example.com/multi\n  'A title\n"
                                  "  over lines'\n\n") +
                   uses;
        QTest::newRow("right before code")
            << uses + QStringLiteral("[end]: /before-code\n```\n[mid]: /in-code\n```\n\n") + uses;
        QTest::newRow("after code, not in it")
            << uses + QStringLiteral("```\n[end]: /in-code\n```\n[end]: /after-code\n\n") + uses;
        QString tableNaming = QStringLiteral("| n | link |\n|---|---|\n");
        for (int n = 0; n < kLongRows + 2 * kChunkRows + 3; ++n)
            tableNaming += QStringLiteral("| %1 | %2 |\n")
                               .arg(n)
                               .arg(n % 5 ? QStringLiteral("x") : QStringLiteral("[end] [Mid]"));
        QTest::newRow("named in a long table") << tableNaming +
                                                      QStringLiteral("\n[end]: /end\n\n") + uses +
                                                      QStringLiteral("[mid]: /mid\n");
        QTest::newRow("CRLF") << QString(uses + QStringLiteral("[mid]: /crlf\n\n") + uses)
                                     .replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    }

    // Link reference definitions anywhere change how every reference to their label reads, above
    // them too: after every piece, the rendering is still that of the text given whole.
    void streamedDefinitionsLookLikeWholeText()
    {
        QFETCH(QString, text);
        for (int pieceSize : {1, 7, 0}) {
            compareStreamedWithWhole(text, pieceSize, true);
            if (QTest::currentTestFailed()) {
                qDebug() << "pieces of" << pieceSize;
                return;
            }
        }
        compareStreamedWithWhole(text, 7, false);
    }
};

QTEST_MAIN(MarkdownReferencesTest)
#include "tst_markdownreferences.moc"

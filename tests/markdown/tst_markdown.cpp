#include "markdown/imageloader.h"
#include "markdown/markdowncontent.h"
#include "markdown/markdownview.h"
#include "support/fakeproviderserver.h"
#include "support/imagefixtures.h"
#include "support/markdownfixtures.h"
#include "support/processmemory.h"
#include "support/testenv.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextTable>
#include <QToolTip>
#include <QtTest>

#include <utility>

using namespace markdownfixtures;

namespace {

// The text of a block as shown, line separators as "\n".
QString blockText(const QTextBlock &block)
{
    return block.text().replace(QChar::LineSeparator, QLatin1Char('\n'));
}

// The visible block whose text is `text`.
QTextBlock findBlock(QTextDocument *document, const QString &text)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.isVisible() && blockText(block) == text)
            return block;
    }
    return {};
}

// The format of the first character of `needle` in the document.
QTextCharFormat formatOf(QTextDocument *document, const QString &needle)
{
    const QTextCursor found = document->find(needle);
    if (found.isNull())
        return {};
    QTextCursor cursor(document);
    cursor.setPosition(found.selectionStart() + 1);
    return cursor.charFormat();
}

QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool hasImage(QTextDocument *document, const QString &name)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() && format.toImageFormat().name() == name)
                return true;
        }
    }
    return false;
}

// Images point at a closed port on this machine: loading them fails at once, and no test
// looks up a name or reaches the network.
const QString kEveryElement = QStringLiteral(
    "# Title\n"
    "\n"
    "Some *emphasis*, **strong**, ~~struck~~, `inline code` and [a link](https://example.com/a).\n"
    "\n"
    "- first\n"
    "- second\n"
    "  - nested\n"
    "- [ ] open task\n"
    "- [x] done task\n"
    "\n"
    "3. three\n"
    "4. four\n"
    "5. [x] numbered task\n"
    "\n"
    "> quoted\n"
    "\n"
    "```python\n"
    "def f(x):\n"
    "\treturn  x * 2\n"
    "```\n"
    "\n"
    "| Left | Centre | Right |\n"
    "|:-----|:------:|------:|\n"
    "| a | b | c |\n"
    "| d | e | f |\n"
    "\n"
    "---\n"
    "\n"
    "![a diagram](https://127.0.0.1:1/diagram.png)\n");

// The text streamed into a content in pieces of 61 characters.
void appendInPieces(MarkdownContent &content, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); i += 61)
        content.appendMarkdown(text.mid(i, 61));
}

// What a content shows of the text given whole and settled, in `style`.
QString settledDump(const QString &text, const markdown::Style &style)
{
    MarkdownContent whole;
    whole.setStyle(style);
    whole.setMarkdown(text);
    whole.settle();
    return dump(whole);
}

QString settledDump(const QString &text)
{
    return settledDump(text, MarkdownContent().style());
}

// A reply over several pages: paragraphs that name labels defined later ([src], [late]), many
// small tables, and a long table drawn in chunks.
QString pagedReply()
{
    const auto paragraphs = [](int from, int to) {
        QString text;
        for (int i = from; i < to; ++i)
            text += QStringLiteral("Paragraph %1 names [the source][src] and [later][late].\n\n")
                        .arg(i);
        return text;
    };
    const auto tables = [](int from, int to) {
        QString text;
        for (int i = from; i < to; ++i)
            text += QStringLiteral("Table %1:\n\n| a | b |\n|---|---|\n| %1 | x |\n\n").arg(i);
        return text;
    };
    QString longTable = QStringLiteral("| key | value |\n|:---|---:|\n");
    for (int row = 0; row < 300; ++row)
        longTable += QStringLiteral("| k%1 | a longer value %1 |\n").arg(row);
    return paragraphs(0, 40) + tables(0, 200) + longTable + QLatin1Char('\n') +
           tables(200, 2 * MarkdownContent::kPageTables + 20) + paragraphs(40, 80);
}

void loadAllPages(MarkdownContent &content)
{
    for (qsizetype i = 0; i < content.pages().size(); ++i)
        content.loadPage(i);
}

// A view in a scroll area of 500 by 300 whose content takes its width, shown.
struct ScrolledView
{
    QScrollArea scroll;
    MarkdownView *view = new MarkdownView;

    ScrolledView()
    {
        scroll.setWidgetResizable(true);
        scroll.setWidget(view);
        scroll.resize(500, 300);
        scroll.show();
    }
};

// The area of a view that shows `page`.
QTextBrowser *areaShowing(MarkdownView *view, QTextDocument *page)
{
    for (QTextBrowser *area : view->findChildren<QTextBrowser *>()) {
        if (area->document() == page)
            return area;
    }
    return nullptr;
}

// The tables of a document, in order.
QList<QTextTable *> tablesOf(QTextDocument *document)
{
    QList<QTextTable *> tables;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        auto *table = qobject_cast<QTextTable *>(document->frameAt(block.position()));
        if (table && (tables.isEmpty() || tables.last() != table))
            tables.append(table);
    }
    return tables;
}

QString cellText(QTextTable *table, int row, int column)
{
    return blockText(table->cellAt(row, column).firstCursorPosition().block());
}

} // namespace

// Receives what QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class MarkdownTest final : public QObject
{
    Q_OBJECT

    // Replies from the loopback server only.
    FakeProviderServer m_server;

private slots:
    void initTestCase() { testenv::init(); }

    void init()
    {
        ImageLoader::shared()->clear();
        ImageLoader::shared()->setTimeouts(ImageLoader::kTimeoutMs, ImageLoader::kDeadlineMs);
    }

    void rendersEveryElement()
    {
        MarkdownView view(kEveryElement);
        view.settle();
        QTextDocument *document = view.document();
        QVERIFY(view.openDocument()->isEmpty());

        const QTextBlock title = findBlock(document, QStringLiteral("Title"));
        QVERIFY(title.isValid());
        QCOMPARE(title.blockFormat().headingLevel(), 1);
        QCOMPARE(title.charFormat().fontWeight(), int(QFont::Bold));

        QVERIFY(formatOf(document, QStringLiteral("emphasis")).fontItalic());
        QCOMPARE(formatOf(document, QStringLiteral("strong")).fontWeight(), int(QFont::Bold));
        QVERIFY(formatOf(document, QStringLiteral("struck")).fontStrikeOut());
        QVERIFY(formatOf(document, QStringLiteral("inline code")).fontFixedPitch());
        QVERIFY(!formatOf(document, QStringLiteral("Some")).fontFixedPitch());
        const QTextCharFormat link = formatOf(document, QStringLiteral("a link"));
        QVERIFY(link.isAnchor());
        QCOMPARE(link.anchorHref(), QStringLiteral("https://example.com/a"));

        // Lists: bullets, a deeper bullet for the nested item, the two task states, and the
        // ordered list's own start number.
        const QTextBlock first = findBlock(document, QStringLiteral("\u2022\tfirst"));
        const QTextBlock nested = findBlock(document, QStringLiteral("\u25E6\tnested"));
        QVERIFY(first.isValid());
        QVERIFY(nested.isValid());
        QVERIFY(nested.blockFormat().leftMargin() > first.blockFormat().leftMargin());
        QVERIFY(first.blockFormat().textIndent() < 0); // the marker hangs in the margin
        QVERIFY(
            findBlock(document, markdown::kUncheckedBox + QStringLiteral("\topen task")).isValid());
        QVERIFY(
            findBlock(document, markdown::kCheckedBox + QStringLiteral("\tdone task")).isValid());
        const QTextBlock three = findBlock(document, QStringLiteral("3.\tthree"));
        QVERIFY(three.isValid());
        QCOMPARE(three.blockFormat().stringProperty(markdown::ListMarkerProperty),
                 QStringLiteral("3."));
        QVERIFY(findBlock(document, QStringLiteral("4.\tfour")).isValid());
        QVERIFY(findBlock(document, QStringLiteral("5.\t") + markdown::kCheckedBox +
                                        QStringLiteral(" numbered task"))
                    .isValid());

        const QTextBlock quote = findBlock(document, QStringLiteral("quoted"));
        QVERIFY(quote.isValid());
        QVERIFY(quote.blockFormat().leftMargin() > 0);

        // The code block keeps its text exactly, tab and double space included, in monospace.
        const QTextBlock code = findBlock(document, QStringLiteral("def f(x):\n\treturn  x * 2"));
        QVERIFY(code.isValid());
        QCOMPARE(code.blockFormat().intProperty(markdown::BlockKindProperty),
                 int(markdown::BlockKind::CodeBlock));
        QVERIFY(code.charFormat().fontFixedPitch());
        QCOMPARE(code.blockFormat().stringProperty(QTextFormat::BlockCodeLanguage),
                 QStringLiteral("python"));

        const QTextBlock headerCell = findBlock(document, QStringLiteral("Centre"));
        auto *table = qobject_cast<QTextTable *>(document->frameAt(headerCell.position()));
        QVERIFY(table);
        QCOMPARE(table->rows(), 3);
        QCOMPARE(table->columns(), 3);
        QCOMPARE(table->format().headerRowCount(), 1);
        QCOMPARE(headerCell.charFormat().fontWeight(), int(QFont::Bold));
        QCOMPARE(table->cellAt(0, 0).firstCursorPosition().block().blockFormat().alignment(),
                 Qt::AlignLeft);
        QCOMPARE(table->cellAt(1, 1).firstCursorPosition().block().blockFormat().alignment(),
                 Qt::AlignHCenter);
        QCOMPARE(table->cellAt(2, 2).firstCursorPosition().block().text(), QStringLiteral("f"));
        QCOMPARE(table->cellAt(2, 2).firstCursorPosition().block().blockFormat().alignment(),
                 Qt::AlignRight);
        QVERIFY(table->cellAt(1, 0).firstCursorPosition().block().charFormat().fontWeight() <
                QFont::Bold);

        bool rule = false;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            rule = rule ||
                   block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
        QVERIFY(rule);

        // The image shows its alt text until it loads (this address never answers here).
        QCOMPARE(formatOf(document, QStringLiteral("a diagram"))
                     .stringProperty(markdown::ImageSourceProperty),
                 QStringLiteral("https://127.0.0.1:1/diagram.png"));

        // Selectable, not editable.
        const auto *area = view.findChild<QTextBrowser *>();
        QVERIFY(area->isReadOnly());
        QVERIFY(area->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    void rawHtmlStaysText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        QTest::newRow("inline tag") << "a <b>bold</b> word"
                                    << "a <b>bold</b> word";
        QTest::newRow("script block") << "<script>alert(1)</script>"
                                      << "<script>alert(1)</script>";
        QTest::newRow("image tag") << "<img src=\"file:///etc/passwd\">"
                                   << "<img src=\"file:///etc/passwd\">";
        QTest::newRow("link tag") << "<a href=\"https://x.test\">x</a>"
                                  << "<a href=\"https://x.test\">x</a>";
        QTest::newRow("comment") << "before <!-- hidden --> after"
                                 << "before <!-- hidden --> after";
        QTest::newRow("frame markers")
            << QStringLiteral("x\uFDD0y\uFDD1z\uFFFC") << QStringLiteral("x\uFFFDy\uFFFDz\uFFFD");
    }

    void rawHtmlStaysText()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        MarkdownView view(markdown);
        view.settle();
        QTextDocument *document = view.document();
        QCOMPARE(document->toPlainText(), shown);
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                QVERIFY(!format.isAnchor());
                QVERIFY(!format.isImageFormat());
                QVERIFY(format.fontWeight() < QFont::Bold);
            }
        }
    }

    void renderingInSlicesLooksLikeWholeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("budget");
        QTest::newRow("corpus, 10") << kStreamCorpus << 10;
        QTest::newRow("corpus, 60") << kStreamCorpus << 60;
        // No line end within the budget: the cut goes inside the line.
        QTest::newRow("long line of surrogate pairs")
            << QStringLiteral("Faces ") + QStringLiteral("\U0001F600").repeated(40) +
                   QStringLiteral(" end\n\nafter")
            << 7;
        QTest::newRow("one character at a time") << kStreamCorpus.left(120) << 1;
    }

    // A text that arrived faster than it renders is shown over several calls, each of at most
    // the budget, cut after a line end when the budget holds one; after each call the rendering
    // is that of the text shown so far given whole, also while more text keeps arriving.
    void renderingInSlicesLooksLikeWholeText()
    {
        QFETCH(QString, text);
        QFETCH(int, budget);
        MarkdownContent sliced;
        qsizetype given = text.size() / 2;
        sliced.setText(text.left(given));
        qsizetype shownBefore = 0;
        bool more = true;
        while (more) {
            more = sliced.renderSome(budget);
            const qsizetype shown = sliced.renderedLength();
            QVERIFY(shown > shownBefore);
            QVERIFY(shown <= given);
            const QStringView ahead =
                QStringView(text)
                    .sliced(shownBefore)
                    .first(qMin<qsizetype>(budget, text.size() - shownBefore));
            if (shown < given) {
                const bool lineEndAhead =
                    ahead.contains(QLatin1Char('\n')) || ahead.contains(QLatin1Char('\r'));
                if (lineEndAhead) {
                    QVERIFY(shown - shownBefore <= budget);
                    QVERIFY(text[shown - 1] == QLatin1Char('\n') ||
                            text[shown - 1] == QLatin1Char('\r'));
                } else {
                    // One more character rather than half a pair.
                    QVERIFY(shown - shownBefore <= budget + 1);
                }
                QVERIFY(!text[shown - 1].isHighSurrogate());
            }
            MarkdownContent whole;
            whole.setMarkdown(text.left(shown));
            whole.settle();
            QCOMPARE(dump(sliced), dump(whole));
            shownBefore = shown;
            if (given < text.size()) {
                const qsizetype next = qMin(text.size(), given + 13);
                sliced.appendText(QStringView(text).sliced(given, next - given));
                given = next;
                more = true;
            }
        }
        QCOMPARE(sliced.renderedLength(), text.size());
        sliced.settle();
        MarkdownContent whole;
        whole.setMarkdown(text);
        whole.settle();
        QCOMPARE(dump(sliced), dump(whole));
        QVERIFY(sliced.openDocument()->isEmpty());
    }

    // A long text given at once shows over the next turns of the event loop, a budget at a time
    // (a turn renders slices for a few milliseconds), with nobody calling flush(); flush() shows
    // what is left at once.
    void viewCatchesUpWithALongText()
    {
        QString text;
        for (int i = 0; text.size() < 64 * MarkdownView::kFrameBudget; ++i)
            text += QStringLiteral("Paragraph %1 with *a few* words.\n\n").arg(i);
        MarkdownView view;
        // Rendered documents keep no undo history.
        QVERIFY(!view.document()->isUndoRedoEnabled());
        QVERIFY(!view.openDocument()->isUndoRedoEnabled());
        QList<qsizetype> steps{0};
        connect(view.openDocument(), &QTextDocument::contentsChanged, this,
                [&] { steps.append(view.content().renderedLength()); });
        view.appendText(text);
        QVERIFY(steps.size() > 1);
        QVERIFY(view.content().renderedLength() < text.size());
        QTRY_COMPARE(view.content().renderedLength(), text.size());
        for (qsizetype i = 1; i < steps.size(); ++i)
            QVERIFY(steps[i] > steps[i - 1] &&
                    steps[i] - steps[i - 1] <= MarkdownView::kFrameBudget);
        view.settle();
        MarkdownContent whole;
        whole.setMarkdown(text);
        whole.settle();
        QString shown;
        for (MarkdownTextDocument *page : view.content().pages())
            shown += dump(page);
        QCOMPARE(shown + dump(view.openDocument()), dump(whole));

        view.appendText(text);
        view.flush();
        QCOMPARE(view.content().renderedLength(), 2 * text.size());
    }

    void longStreamKeepsFinishedBlocks()
    {
        QString reply;
        for (int i = 0; i < 300; ++i)
            reply += QStringLiteral("Paragraph %1 has a few words in it.\n\n").arg(i);
        MarkdownContent content;
        // (Documents tell of their changes once they have a layout, as in a view.)
        content.finishedDocument()->documentLayout();
        content.openDocument()->documentLayout();
        content.setMarkdown(reply);
        QSignalSpy finishedChanges(content.finishedDocument(), &QTextDocument::contentsChange);
        QSignalSpy openChanges(content.openDocument(), &QTextDocument::contentsChange);

        // A piece that only extends the open paragraph renders that paragraph alone again (once
        // its first line is complete, which tells it is a paragraph of its own).
        content.setMarkdown(reply + QStringLiteral("The open paragraph\n"));
        content.setMarkdown(reply + QStringLiteral("The open paragraph\ngrows"));
        QCOMPARE(finishedChanges.count(), 0);
        QCOMPARE(openChanges.count(), 2);
        const int openStart =
            content.openDocument()->find(QStringLiteral("The open paragraph")).selectionStart();
        QCOMPARE(openChanges.last().at(0).toInt(), openStart);
        QVERIFY(content.finishedLength() >= reply.size() - 2);
        QVERIFY(content.finishedDocument()->toPlainText().contains(
            QStringLiteral("Paragraph 250 has")));

        // A text that does not continue the old one is rendered afresh.
        content.setMarkdown(QStringLiteral("Something else"));
        content.settle();
        QCOMPARE(content.finishedDocument()->toPlainText(), QStringLiteral("Something else"));
    }

    // A reply with more tables than a page holds goes on over several pages, each a document of
    // its own, and reads as the text given whole: also when a definition at its end changes the
    // first page and the last, and once it has settled. A text that begins otherwise starts over
    // on one page.
    void longReplyIsKeptOverPages()
    {
        const auto paragraphs = [](int from, int to) {
            QString text;
            for (int i = from; i < to; ++i)
                text += QStringLiteral("Paragraph %1 names [the source][src].\n\n").arg(i);
            return text;
        };
        QString reply = paragraphs(0, 40);
        for (int i = 0; i < 2 * MarkdownContent::kPageTables + 20; ++i)
            reply += QStringLiteral("Table %1:\n\n| a | b |\n|---|---|\n| %1 | x |\n\n").arg(i);
        reply += paragraphs(40, 80);
        const QString definition = QStringLiteral("[src]: https://example.com/src\n");

        MarkdownContent streamed;
        appendInPieces(streamed, reply);
        const QList<MarkdownTextDocument *> pages = streamed.pages();
        QVERIFY2(pages.size() >= 3, qPrintable(QString::number(pages.size())));
        // (A page takes the whole part that fills it, a few tables here.)
        for (MarkdownTextDocument *page : pages)
            QVERIFY(tablesOf(page).size() < MarkdownContent::kPageTables + 8);
        QCOMPARE(dump(streamed), settledDump(reply));
        QVERIFY(!formatOf(pages.first(), QStringLiteral("the source")).isAnchor());

        streamed.appendMarkdown(definition);
        QCOMPARE(dump(streamed), settledDump(reply + definition));
        for (MarkdownTextDocument *page : {streamed.pages().first(), streamed.pages().last()})
            QCOMPARE(formatOf(page, QStringLiteral("the source")).anchorHref(),
                     QStringLiteral("https://example.com/src"));
        streamed.settle();
        QCOMPARE(dump(streamed), settledDump(reply + definition));
        QVERIFY(streamed.openDocument()->isEmpty());

        streamed.setMarkdown(QStringLiteral("Something else"));
        streamed.settle();
        QCOMPARE(streamed.pages().size(), 1);
        QCOMPARE(streamed.finishedDocument()->toPlainText(), QStringLiteral("Something else"));
    }

    // A dropped page is empty, and loaded again reads as the text does now: the same as before,
    // or with the definitions that came meanwhile; a long table that goes on over a page break
    // keeps its header and column widths.
    void droppedPagesRenderAgainAsTheTextReads()
    {
        const QString reply = pagedReply();
        const auto dropAll = [](MarkdownContent &content) {
            for (qsizetype i = 0; i < content.pages().size(); ++i)
                content.dropPage(i);
            QVERIFY(content.isPageLoaded(content.pages().size() - 1));
        };

        MarkdownContent streamed;
        const qsizetype half = reply.size() * 2 / 3;
        appendInPieces(streamed, QStringView(reply).first(half));
        QVERIFY(streamed.pages().size() >= 2);
        const QString before = dump(streamed);
        dropAll(streamed);
        QVERIFY(!streamed.isPageLoaded(0));
        QVERIFY(streamed.pages().first()->isEmpty());
        loadAllPages(streamed);
        QCOMPARE(dump(streamed), before);

        // Dropped while the rest streams in, the definition last.
        dropAll(streamed);
        const QString definition = QStringLiteral("[src]: https://example.com/src\n");
        appendInPieces(streamed, QStringView(reply).sliced(half));
        streamed.appendMarkdown(definition);
        QVERIFY(streamed.pages().size() >= 3);
        loadAllPages(streamed);
        QCOMPARE(dump(streamed), settledDump(reply + definition));

        // Loaded again, pages take a later definition in place, from their marks.
        const QString late = QStringLiteral("\n[late]: https://example.com/late\n");
        streamed.appendMarkdown(late);
        QCOMPARE(dump(streamed), settledDump(reply + definition + late));
        QCOMPARE(formatOf(streamed.pages().first(), QStringLiteral("later")).anchorHref(),
                 QStringLiteral("https://example.com/late"));
        dropAll(streamed);
        loadAllPages(streamed);
        streamed.settle();
        QCOMPARE(dump(streamed), settledDump(reply + definition + late));
    }

    // Text passed over goes on pages that are first rendered when loaded, then read as the whole
    // text does, whether passed over a page at a time or in slices that cut through a long
    // table. Their marks, made without rendering, let a later definition render the paragraphs
    // that name it again in place. Settling leaves the passed-over pages alone.
    void passedOverTextReadsAsTheWholeTextOnceLoaded()
    {
        const QString reply = pagedReply();
        const QString definition = QStringLiteral("\n[src]: https://example.com/src\n");
        const QString late = QStringLiteral("\n[late]: https://example.com/late\n");
        const qsizetype head = 1000;
        const qsizetype tail = reply.size() - 2000;
        for (const qsizetype budget :
             {qsizetype(MarkdownContent::kPageCharacters), qsizetype(997)}) {
            MarkdownContent content;
            appendInPieces(content, QStringView(reply).first(head));
            content.appendText(QStringView(reply).sliced(head, tail - head));
            while (content.passOver(budget)) {
            }
            QCOMPARE(content.renderedLength(), tail);
            appendInPieces(content, QStringView(reply).sliced(tail));
            content.appendMarkdown(definition);
            QCOMPARE(content.renderedLength(), reply.size() + definition.size());
            qsizetype passedOver = 0;
            for (qsizetype i = 0; i < content.pages().size(); ++i) {
                if (!content.isPageLoaded(i)) {
                    ++passedOver;
                    QVERIFY(content.pages().at(i)->isEmpty());
                    QVERIFY(content.pageLength(i) > 0);
                }
            }
            // (In slices, the parts passed over fill pages up to their count of tables.)
            QVERIFY2(passedOver >= (budget < 1000 ? 2 : 1),
                     qPrintable(QString::number(passedOver)));
            loadAllPages(content);
            QCOMPARE(dump(content), settledDump(reply + definition));

            content.appendMarkdown(late);
            QCOMPARE(dump(content), settledDump(reply + definition + late));
            content.settle();
            QCOMPARE(dump(content), settledDump(reply + definition + late));
        }

        // Settled while the last page holds text passed over: the open text goes on a page of
        // its own.
        MarkdownContent content;
        appendInPieces(content, QStringView(reply).first(head));
        content.appendText(QStringView(reply).sliced(head));
        while (content.passOver(MarkdownContent::kPageCharacters)) {
        }
        QVERIFY(!content.isPageLoaded(content.pages().size() - 1));
        content.settle();
        QVERIFY(content.isPageLoaded(content.pages().size() - 1));
        loadAllPages(content);
        QCOMPARE(dump(content), settledDump(reply));
    }

    // A new style renders again the pages that are loaded and what follows them, as far as the
    // text was shown, whether it streams, has settled or waits to be rendered; a dropped page
    // takes the style when it is loaded.
    void restyledTextLooksLikeTextRenderedInThatStyle()
    {
        QString reply;
        for (int i = 0; i < 2 * MarkdownContent::kPageTables + 20; ++i)
            reply += QStringLiteral("Table %1 of [the source](https://example.com/%1):\n\n"
                                    "| a | `b` |\n|---|---|\n| %1 | x |\n\n> Quoted %1\n\n")
                         .arg(i);
        reply += QStringLiteral("```\ncode\n```\n\nThe open paragraph");
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
        palette.setColor(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
        palette.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
        const markdown::Style light =
            markdown::Style::forPalette(QGuiApplication::font(), QGuiApplication::palette());
        const markdown::Style dark = markdown::Style::forPalette(QGuiApplication::font(), palette);

        // Streaming, the first page dropped.
        MarkdownContent content;
        const qsizetype half = reply.size() * 2 / 3;
        appendInPieces(content, QStringView(reply).first(half));
        QVERIFY(content.pages().size() >= 2);
        QVERIFY(content.openDocument()->hasContent());
        content.dropPage(0);
        content.setStyle(dark);
        QVERIFY(!content.isPageLoaded(0));
        loadAllPages(content);
        QCOMPARE(dump(content), settledDump(reply.first(half), dark));

        // Settled.
        content.appendMarkdown(QStringView(reply).sliced(half));
        content.settle();
        content.dropPage(0);
        content.setStyle(light);
        QVERIFY(content.isSettled());
        QVERIFY(!content.isPageLoaded(0));
        loadAllPages(content);
        QCOMPARE(dump(content), settledDump(reply, light));

        // Rendered in part: the rest is left for later, and comes in the new style.
        MarkdownContent partly;
        partly.setText(reply);
        QVERIFY(partly.renderSome(reply.size() / 2));
        const qsizetype shown = partly.renderedLength();
        partly.setStyle(dark);
        QCOMPARE(partly.renderedLength(), shown);
        partly.render();
        loadAllPages(partly);
        QCOMPARE(dump(partly), settledDump(reply, dark));
    }

    // New colours reach a view in sight at once, one out of sight once it comes into sight, and a
    // hidden one as it is shown; a new font reaches them all at once (their heights change).
    void viewsTakeNewColoursWhenSeen()
    {
        QString filler;
        for (int i = 0; i < 60; ++i)
            filler += QStringLiteral("\n\nParagraph %1").arg(i);
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        auto *top = new MarkdownView(QStringLiteral("[A link](https://example.com/a)") + filler);
        auto *bottom = new MarkdownView(QStringLiteral("[Another](https://example.com/b)"));
        layout->addWidget(top);
        layout->addWidget(bottom);
        scroll.setWidget(column);
        scroll.resize(400, 300);
        scroll.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scroll));
        QTRY_VERIFY(top->content().isSettled() && bottom->content().isSettled());
        QVERIFY(bottom->visibleRegion().isEmpty());
        const auto linkColour = [](MarkdownView *view, const QString &link) {
            return formatOf(view->document(), link).foreground().color();
        };
        const QColor before = linkColour(bottom, QStringLiteral("Another"));
        const int height = bottom->height();

        QPalette palette = scroll.palette();
        palette.setColor(QPalette::Link, QColor(0xcc, 0x22, 0x22));
        scroll.setPalette(palette);
        QCOMPARE(linkColour(top, QStringLiteral("A link")), QColor(0xcc, 0x22, 0x22));
        QCOMPARE(linkColour(bottom, QStringLiteral("Another")), before);
        scroll.ensureWidgetVisible(bottom);
        QTRY_COMPARE(linkColour(bottom, QStringLiteral("Another")), QColor(0xcc, 0x22, 0x22));
        QCOMPARE(bottom->height(), height);

        bottom->hide();
        palette.setColor(QPalette::Link, QColor(0x22, 0x88, 0x22));
        scroll.setPalette(palette);
        QCOMPARE(linkColour(bottom, QStringLiteral("Another")), QColor(0xcc, 0x22, 0x22));
        bottom->show();
        QCOMPARE(linkColour(bottom, QStringLiteral("Another")), QColor(0x22, 0x88, 0x22));

        scroll.verticalScrollBar()->setValue(0);
        QFont font = scroll.font();
        font.setPointSizeF(font.pointSizeF() * 2);
        scroll.setFont(font);
        QVERIFY(bottom->visibleRegion().isEmpty());
        QCOMPARE(bottom->content().style().font, font);
        QTRY_VERIFY(bottom->height() > height);
    }

    // A view far behind a long text passes over all but its end, which shows at once. The pages
    // passed over hold estimated heights, close to those of the pages laid out before, until
    // seen; one seen across the top of the sight is laid out, and what is in sight stays where it
    // was. A narrower window or new colours lay out none of them.
    void viewPassesOverTextFarBehind()
    {
        // Sections of short lines (lists, code), whose height no count of characters foretells.
        QString reply;
        for (int i = 0; reply.size() < MarkdownView::kPassOverBehind + 600 * 1024; ++i) {
            reply += QStringLiteral("## Section %1\n\nParagraph %1 is a sentence long enough to "
                                    "wrap in a narrow view.\n\n```\nint x = %1;\nreturn x;\n```"
                                    "\n\n")
                         .arg(i);
            // (Lists of a length that varies, so that no two pages are quite alike.)
            for (int item = 0; item < i % 7; ++item)
                reply += QStringLiteral("- item %1\n").arg(item);
            reply += QLatin1Char('\n');
        }
        reply += QStringLiteral("The last paragraph");
        ScrolledView shown;
        QScrollArea &scroll = shown.scroll;
        MarkdownView *view = shown.view;
        QVERIFY(QTest::qWaitForWindowExposed(&scroll));
        QScrollBar *bar = scroll.verticalScrollBar();
        // Followed as it streams, as a transcript follows a reply: the first pages are rendered,
        // and put away as they leave the sight.
        const QMetaObject::Connection following =
            connect(bar, &QScrollBar::rangeChanged, bar, [bar] { bar->setValue(bar->maximum()); });
        const qsizetype streamed = 600 * 1024;
        for (qsizetype i = 0; i < streamed; i += 20000) {
            view->appendText(QStringView(reply).sliced(i, qMin<qsizetype>(20000, streamed - i)));
            QTRY_COMPARE(view->content().renderedLength(), qMin(i + 20000, streamed));
        }
        const qsizetype renderedPages = view->content().pages().size();
        view->appendText(QStringView(reply).sliced(streamed));
        QTRY_COMPARE(view->content().renderedLength(), reply.size());
        disconnect(following);
        QTRY_VERIFY(view->content().isSettled());
        // Until the heights have settled too (a page measured last changes the estimates).
        int height = -1;
        QTRY_VERIFY(std::exchange(height, view->height()) == view->height());
        // Settled, the end is on a page of its own.
        QVERIFY(view->content().pages().last()->toPlainText().endsWith(
            QStringLiteral("The last paragraph")));
        const QList<MarkdownTextDocument *> pages = view->content().pages();
        QList<qsizetype> passedOver;
        for (qsizetype i = 0; i < pages.size(); ++i) {
            // (Pages rendered before may have been put away out of sight.)
            if (!view->content().isPageLoaded(i)) {
                if (i >= renderedPages)
                    passedOver.append(i);
                QVERIFY(pages.at(i)->isEmpty());
                QVERIFY(areaShowing(view, pages.at(i))->height() > 0);
            }
        }
        QVERIFY2(passedOver.size() >= 3, qPrintable(QString::number(passedOver.size())));

        // Seen across the top of the sight, with the next page below.
        const qsizetype seen = passedOver.at(1);
        QTextBrowser *area = areaShowing(view, pages.at(seen));
        QTextBrowser *next = areaShowing(view, pages.at(seen + 1));
        const int estimate = area->height();
        bar->setValue(area->geometry().bottom() + 1 - 150);
        QCOMPARE(next->mapTo(scroll.viewport(), QPoint(0, 0)).y(), 150);
        QTRY_VERIFY(view->content().isPageLoaded(seen));
        QTRY_VERIFY(area->height() != estimate);
        QVERIFY2(qAbs(area->height() - estimate) < area->height() / 10,
                 qPrintable(QStringLiteral("%1 for %2").arg(estimate).arg(area->height())));
        QTRY_COMPARE(next->mapTo(scroll.viewport(), QPoint(0, 0)).y(), 150);
        // The others were estimated by the pages laid out: about as tall for their text.
        const qreal perCharacter = qreal(area->height()) / view->content().pageLength(seen);
        for (qsizetype page : std::as_const(passedOver)) {
            const qreal estimated = qreal(areaShowing(view, pages.at(page))->height()) /
                                    view->content().pageLength(page);
            QVERIFY2(
                qAbs(estimated - perCharacter) < perCharacter / 10,
                qPrintable(
                    QStringLiteral("%1: %2 for %3").arg(page).arg(estimated).arg(perCharacter)));
        }

        // Its sections, in order and none missing.
        QList<int> sections;
        for (const QString &line : pages.at(seen)->toPlainText().split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("Section ")))
                sections.append(line.sliced(8).toInt());
        }
        QVERIFY(sections.size() > 10);
        for (qsizetype i = 1; i < sections.size(); ++i)
            QCOMPARE(sections.at(i), sections.at(i - 1) + 1);

        // Out of sight, the others stay passed over however the window changes.
        const qsizetype unseen = passedOver.last();
        QTextBrowser *unseenArea = areaShowing(view, pages.at(unseen));
        const int unseenHeight = unseenArea->height();
        scroll.resize(350, 300);
        QTRY_VERIFY(unseenArea->height() > unseenHeight);
        QPalette palette = scroll.palette();
        palette.setColor(QPalette::Link, QColor(0xcc, 0x22, 0x22));
        scroll.setPalette(palette);
        QTest::qWait(3 * MarkdownView::kFrameIntervalMs);
        QVERIFY(!view->content().isPageLoaded(unseen));
        QVERIFY(pages.at(unseen)->isEmpty());
    }

    // The view shows each page in an area of its own, in order above the open block, and lets
    // the areas go with their pages.
    void viewShowsEveryPage()
    {
        QString reply;
        for (int i = 0; i < 3 * MarkdownContent::kPageTables; ++i)
            reply +=
                QStringLiteral("| a | b |\n|---|---|\n| %1 | x |\n\nOne %1.\n\nTwo %1.\n\n").arg(i);
        reply += QStringLiteral("The open paragraph");
        auto view = std::make_unique<MarkdownView>();
        view->resize(500, 300);
        view->show();
        view->appendText(reply);
        QTRY_COMPARE(view->content().renderedLength(), reply.size());
        const auto areas = [&] {
            QList<QTextDocument *> documents;
            for (int i = 0; i < view->layout()->count(); ++i) {
                auto *area = qobject_cast<QTextBrowser *>(view->layout()->itemAt(i)->widget());
                if (area && area->isVisible())
                    documents.append(area->document());
            }
            return documents;
        };
        QList<QTextDocument *> shown;
        for (MarkdownTextDocument *page : view->content().pages())
            shown.append(page);
        QVERIFY(shown.size() >= 3);
        // The empty block that closes a page takes no room: it was never laid out.
        for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
            const QTextBlock closing = shown[i]->lastBlock();
            QVERIFY(!closing.isVisible());
            QCOMPARE(closing.layout()->lineCount(), 0);
        }
        shown.append(view->openDocument());
        QCOMPARE(areas(), shown);
        QCOMPARE(view->document(), view->content().pages().first());

        view->setMarkdown(QStringLiteral("Short"));
        view->settle();
        QCOMPARE(view->findChildren<QTextBrowser *>().size(), 2);
        QCOMPARE(areas(), QList<QTextDocument *>{view->document()});
        QCOMPARE(view->document()->toPlainText(), QStringLiteral("Short"));
        view.reset();
    }

    // A finished page out of sight gives up its laid-out lines and its rendered text and keeps its
    // height; painting it or changing it renders and lays it out again, and assistive technology
    // still reads its text. The page text still goes to is never parked.
    void pagesOutOfSightAreParked()
    {
        QString reply;
        for (int i = 0; i < 3 * MarkdownContent::kPageTables; ++i)
            reply += QStringLiteral("| a | b |\n|---|---|\n| %1 | x |\n\nOne %1 is a sentence long "
                                    "enough to wrap once the window narrows.\n\n")
                         .arg(i);
        reply += QStringLiteral("The open paragraph");
        ScrolledView shown;
        QScrollArea &scroll = shown.scroll;
        MarkdownView *view = shown.view;
        view->appendText(reply);
        QTRY_COMPARE(view->content().renderedLength(), reply.size());
        const QList<MarkdownTextDocument *> pages = view->content().pages();
        QVERIFY(pages.size() >= 3);
        const auto areaOf = [&](QTextDocument *page) {
            return areaShowing(view, page);
        };
        const auto laidOut = [](QTextDocument *page) {
            const QTextBlock block = page->find(QStringLiteral("One")).block();
            return block.isValid() && block.layout()->lineCount() > 0;
        };
        QTextBrowser *first = areaOf(pages.first());
        const QString firstText = pages.first()->toPlainText();
        // (The area with the keyboard focus stays laid out: the caret moves by its lines.)
        first->clearFocus();
        const int height = first->height();
        QVERIFY(height > 0);

        scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        view->settle();
        QVERIFY(!view->content().isPageLoaded(0));
        QVERIFY(pages.first()->isEmpty());
        QVERIFY(laidOut(pages.last()));
        QCOMPARE(first->height(), height);

        // Read without being seen: the text is there, and the page stays parked.
        QAccessibleInterface *second = QAccessible::queryAccessibleInterface(areaOf(pages.at(1)));
        QVERIFY(second && second->textInterface());
        QVERIFY(second->textInterface()->characterCount() > 0);
        QCOMPARE(second->textInterface()->characterCount(), pages.at(1)->characterCount() - 1);
        QVERIFY(!laidOut(pages.at(1)));

        // Seen again: rendered and laid out as before.
        scroll.verticalScrollBar()->setValue(0);
        QTRY_VERIFY(laidOut(pages.first()));
        QCOMPARE(pages.first()->toPlainText(), firstText);
        QTRY_COMPARE(first->height(), height);

        // A narrower window leaves it parked, taller by an estimate; seen, it is laid out for
        // the new width.
        scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        view->settle();
        QVERIFY(!view->content().isPageLoaded(0));
        scroll.resize(300, 300);
        QTRY_VERIFY(first->height() > height);
        QTest::qWait(2 * MarkdownView::kFrameIntervalMs);
        QVERIFY(!view->content().isPageLoaded(0));
        QVERIFY(!laidOut(pages.first()));
        scroll.verticalScrollBar()->setValue(0);
        QTRY_VERIFY(laidOut(pages.first()));
        QTRY_VERIFY(first->height() > height);

        // Changed while parked, then gone before it could be laid out again.
        scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        view->settle();
        QVERIFY(!view->content().isPageLoaded(1));
        QFont larger = pages.at(1)->defaultFont();
        larger.setPointSizeF(larger.pointSizeF() + 1);
        pages.at(1)->setDefaultFont(larger);
        view->setMarkdown(QStringLiteral("Short"));
        view->settle();
        QCoreApplication::processEvents();
        QCOMPARE(view->document()->toPlainText(), QStringLiteral("Short"));
    }

    // A reply with a definition near its start streams as one without: a piece that only
    // lengthens the open paragraph leaves the finished document alone. A definition that comes
    // later renders again only the finished blocks from the first one that names its label on.
    void definitionsKeepFinishedBlocks()
    {
        QString reply = QStringLiteral("[ref]: https://example.com/ref\n\n");
        for (int i = 0; i < 300; ++i)
            reply += QStringLiteral("Paragraph %1 names [ref]%2.\n\n")
                         .arg(i)
                         .arg(i == 250 ? QStringLiteral(" and [late]") : QString());
        MarkdownContent content;
        // (Documents tell of their changes once they have a layout, as in a view.)
        content.finishedDocument()->documentLayout();
        content.openDocument()->documentLayout();
        for (qsizetype i = 0; i < reply.size(); i += 40)
            content.appendMarkdown(QStringView(reply).mid(i, 40));
        content.appendMarkdown(u"The open paragraph names [ref]\n");
        QSignalSpy finishedChanges(content.finishedDocument(), &QTextDocument::contentsChange);
        QSignalSpy openChanges(content.openDocument(), &QTextDocument::contentsChange);

        for (const char16_t *piece : {u"and grows", u" on", u" and [on]."})
            content.appendMarkdown(piece);
        QCOMPARE(finishedChanges.count(), 0);
        QCOMPARE(openChanges.count(), 3);
        QCOMPARE(formatOf(content.openDocument(), QStringLiteral("ref")).anchorHref(),
                 QStringLiteral("https://example.com/ref"));
        QVERIFY(content.finishedLength() >= reply.size() - 2);
        QCOMPARE(formatOf(content.finishedDocument(), QStringLiteral("ref")).anchorHref(),
                 QStringLiteral("https://example.com/ref"));

        content.appendMarkdown(u"\n\n[late]: https://example.com/late\n\nAfter");
        QVERIFY(finishedChanges.count() > 0);
        int firstChange = content.finishedDocument()->characterCount();
        for (const QList<QVariant> &change : std::as_const(finishedChanges))
            firstChange = qMin(firstChange, change.at(0).toInt());
        QVERIFY2(
            firstChange >
                content.finishedDocument()->find(QStringLiteral("Paragraph 240 ")).selectionStart(),
            qPrintable(QString::number(firstChange)));
        // (The part with paragraph 250 is taken out and rendered again in its place: the blocks
        // after it stay.)
        QCOMPARE(finishedChanges.first().at(0).toInt(), firstChange);
        QVERIFY2(finishedChanges.first().at(1).toInt() < 500,
                 qPrintable(QString::number(finishedChanges.first().at(1).toInt())));
        QCOMPARE(formatOf(content.finishedDocument(), QStringLiteral("late")).anchorHref(),
                 QStringLiteral("https://example.com/late"));
        MarkdownContent whole;
        whole.setMarkdown(content.markdown());
        whole.settle();
        QCOMPARE(dump(content), dump(whole));
    }

    // Rows added to a long table that streams render its last chunk alone again: the chunks
    // before it are finished and stay as they are.
    void longOpenTableKeepsFinishedChunks()
    {
        const int finishedRows = kLongRows + 2 * kChunkRows;
        QString text = QStringLiteral("A table:\n\n| n | name |\n|--:|---|\n");
        text += tableRows(0, finishedRows + 2);
        MarkdownContent content;
        content.finishedDocument()->documentLayout();
        content.openDocument()->documentLayout();
        content.setMarkdown(text);
        QCOMPARE(content.finishedLength(),
                 text.indexOf(QStringLiteral("\n| %1 |").arg(finishedRows)) + 1);
        const QList<QTextTable *> finished = tablesOf(content.finishedDocument());
        QCOMPARE(finished.size(), finishedRows / kChunkRows);
        QCOMPARE(finished.first()->rows(), kChunkRows + 1);
        QCOMPARE(tablesOf(content.openDocument()).size(), 1);
        QCOMPARE(tablesOf(content.openDocument()).first()->rows(), 2);
        QSignalSpy finishedChanges(content.finishedDocument(), &QTextDocument::contentsChange);

        // Row by row, character by character, up to the last row of the open chunk.
        const QString rows = tableRows(finishedRows + 2, kChunkRows - 2);
        for (QChar c : rows)
            content.appendMarkdown(QStringView(&c, 1));
        QCOMPARE(finishedChanges.count(), 0);
        QTextTable *open = tablesOf(content.openDocument()).value(0);
        QVERIFY(open);
        QCOMPARE(open->rows(), kChunkRows);
        QCOMPARE(open->format().headerRowCount(), 0);
        QCOMPARE(cellText(open, 0, 0), QString::number(finishedRows));
        QCOMPARE(open->format().columnWidthConstraints(),
                 finished.first()->format().columnWidthConstraints());

        // Once the row after it has ended, that chunk is finished too: the finished document
        // grows at its end, once.
        const int finishedEnd = content.finishedDocument()->characterCount() - 1;
        const QString next = QStringLiteral("| next | row |\n");
        for (QChar c : next.chopped(1))
            content.appendMarkdown(QStringView(&c, 1));
        QCOMPARE(finishedChanges.count(), 0);
        content.appendMarkdown(u"\n");
        QCOMPARE(finishedChanges.count(), 1);
        QVERIFY(finishedChanges.first().at(0).toInt() >= finishedEnd - 1);
        QCOMPARE(tablesOf(content.finishedDocument()).size(), finishedRows / kChunkRows + 1);
        QCOMPARE(tablesOf(content.openDocument()).first()->rows(), 1);

        content.settle();
        QVERIFY(content.openDocument()->isEmpty());
        QCOMPARE(dump(content.finishedDocument()), wholeDump(text + rows + next));
    }

    void longTableIsDrawnInChunks_data()
    {
        QTest::addColumn<QString>("indent"); // the container the table is in
        QTest::addColumn<int>("rows");
        const QList<std::pair<const char *, QString>> containers = {
            {"top level", QString()},
            {"list item", QStringLiteral("  ")},
            {"quote", QStringLiteral("> ")}};
        for (const auto &[name, indent] : containers) {
            for (int rows :
                 {1, kLongRows, kLongRows + 1, kLongRows + kChunkRows, 2 * kLongRows + 1})
                QTest::addRow("%s, %d rows", name, rows) << indent << rows;
        }
    }

    // A table of more rows than a chunk holds is a stack of tables with the header on the first,
    // the same column widths in all and no gap between them; a shorter one is one table sized
    // to its text, as always.
    void longTableIsDrawnInChunks()
    {
        QFETCH(QString, indent);
        QFETCH(int, rows);
        const QString start =
            indent == QStringLiteral("  ") ? QStringLiteral("- item\n\n") : QString();
        const QString text = start + indent + QStringLiteral("| n | name | amount |\n") + indent +
                             QStringLiteral("|---|:--:|--:|\n") + tableRows(1, rows, indent) +
                             QStringLiteral("\nAfter the table");
        MarkdownContent content;
        content.setMarkdown(text);
        content.settle();
        QTextDocument *document = content.finishedDocument();
        const QList<QTextTable *> tables = tablesOf(document);
        QCOMPARE(tables.size(), rows <= kLongRows ? 1 : (rows + kChunkRows - 1) / kChunkRows);
        const markdown::Style &style = content.style();
        for (qsizetype i = 0; i < tables.size(); ++i) {
            const QTextTableFormat format = tables[i]->format();
            const int first = int(i) * kChunkRows + 1;
            const int bodyRows = rows <= kLongRows ? rows : qMin(kChunkRows, rows - first + 1);
            QCOMPARE(tables[i]->rows(), bodyRows + (i == 0 ? 1 : 0));
            QCOMPARE(tables[i]->columns(), 3);
            QCOMPARE(format.headerRowCount(), i == 0 ? 1 : 0);
            QCOMPARE(cellText(tables[i], i == 0 ? 1 : 0, 0), QString::number(first));
            QCOMPARE(format.bottomMargin(), i + 1 == tables.size() ? style.blockSpacing : 0);
            QCOMPARE(format.leftMargin(), tables.first()->format().leftMargin());
            QCOMPARE(format.columnWidthConstraints(),
                     tables.first()->format().columnWidthConstraints());
        }
        const QList<QTextLength> widths = tables.first()->format().columnWidthConstraints();
        if (rows <= kLongRows) {
            QVERIFY(widths.isEmpty());
        } else {
            QCOMPARE(widths.size(), 3);
            qreal total = 0;
            for (const QTextLength &width : widths) {
                QCOMPARE(width.type(), QTextLength::PercentageLength);
                total += width.rawValue();
            }
            QVERIFY(qAbs(total - 100) < 0.01);
            // The name column holds the longest texts.
            QVERIFY(widths[1].rawValue() > widths[0].rawValue());
        }
        QCOMPARE(cellText(tables.first(), 0, 1), QStringLiteral("name"));
        QVERIFY(findBlock(document, QStringLiteral("After the table")).isValid());

        // Read as text, the rows follow one another across chunks.
        auto *rendered = static_cast<MarkdownTextDocument *>(document);
        const QString readable = rendered->readableText(0, document->characterCount());
        for (int n = 2; n <= rows; ++n) {
            const QString row =
                n % 11 == 0 ? QStringLiteral("%1\tshort row") : QStringLiteral("%1\t");
            QVERIFY2(readable.contains(QStringLiteral("\n") + row.arg(n)), qPrintable(readable));
        }
        const QString table = readable.mid(readable.indexOf(QStringLiteral("\n1\t")));
        QVERIFY2(!table.contains(QStringLiteral("\n\n")), qPrintable(table));
    }

    void growingTextLooksLikeWholeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("prose") << QStringLiteral(
            "Plain words, *emphasis*, ~~struck~~ and `code`, then more words after them.");
        QTest::newRow("code block with CRLF")
            << QStringLiteral("```cpp\r\nint f()\r\n{\r\n    return 1;\r\n}\r\n```\r\n");
        QTest::newRow("open markup") << QStringLiteral(
            "Text with `open code, [an open link, www.example.com/path and *open emphasis");
        QTest::newRow("entities and escapes")
            << QStringLiteral("Fish &amp; chips &#169; and a\\*star\\ then a hard  \nbreak");
        QTest::newRow("nested item")
            << QStringLiteral("1. one\n   - nested item that grows word by word\n\n     more");
        QTest::newRow("quote") << QStringLiteral("> quoted text\n> that keeps growing\nlazily");
        QTest::newRow("setext heading") << QStringLiteral("A heading that grows\n======\n");
        QTest::newRow("html block") << QStringLiteral("<div>\nraw *html* that grows\n</div>");
    }

    // Pieces that only lengthen the text at the end are added to what is shown rather than
    // rendered again; after every piece the rendering is still that of the text given whole.
    void growingTextLooksLikeWholeText()
    {
        QFETCH(QString, text);
        MarkdownContent streamed;
        for (qsizetype end = 1; end <= text.size(); ++end) {
            streamed.setMarkdown(text.left(end));
            MarkdownContent whole;
            whole.setMarkdown(text.left(end));
            whole.settle();
            QCOMPARE(dump(streamed), dump(whole));
        }
    }

    void lengtheningTheOpenTextOnlyAddsToIt()
    {
        MarkdownContent content;
        content.openDocument()->documentLayout();
        const QString start = QStringLiteral("Some *prose* that");
        content.setMarkdown(start);
        const int end = content.openDocument()->characterCount() - 1;
        QSignalSpy changes(content.openDocument(), &QTextDocument::contentsChange);
        content.setMarkdown(start + QStringLiteral(" grows"));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.first().at(0).toInt(), end);
        QCOMPARE(changes.first().at(1).toInt(), 0);
        QCOMPARE(changes.first().at(2).toInt(), 6);
        QCOMPARE(content.openDocument()->toPlainText(), QStringLiteral("Some prose that grows"));
        // A piece that changes nothing shown (the rest of a closing fence, a line end) leaves
        // the document alone.
        content.setMarkdown(start + QStringLiteral(" grows\n"));
        QCOMPARE(changes.count(), 1);
    }

    // The view keeps the text it shows and grows it by the pieces given: a piece never copies
    // what came before it, nor shares it with the caller.
    void appendedPiecesGrowTheViewsOwnText()
    {
        MarkdownView view;
        QString given = QStringLiteral("Some *prose*");
        view.setMarkdown(given);
        int moves = 0;
        const QChar *data = nullptr;
        for (int i = 0; i < 10000; ++i) {
            view.appendText(u" x");
            moves += view.markdown().constData() != data;
            data = view.markdown().constData();
        }
        QCOMPARE(given, QStringLiteral("Some *prose*"));
        QCOMPARE(view.markdown().size(), given.size() + 20000);
        QVERIFY(view.markdown().isDetached());
        // The text grows in place, now and then moving to a larger buffer.
        QVERIFY2(moves < 40, qPrintable(QString::number(moves)));
        view.flush();
        view.settle();
        QCOMPARE(
            view.document()->toPlainText(),
            QStringLiteral("Some prose") +
                QString(10000, QLatin1Char('x')).replace(QLatin1String("x"), QLatin1String(" x")));
        // Replacing the text still works after pieces were appended.
        view.setMarkdown(QStringLiteral("Other"));
        view.appendText(u" words");
        view.settle();
        QCOMPARE(view.document()->toPlainText(), QStringLiteral("Other words"));
    }

    void renderingIsCoalescedPerFrame()
    {
        MarkdownView view;
        QSignalSpy renders(view.openDocument(), &QTextDocument::contentsChanged);
        view.setMarkdown(QStringLiteral("one"));
        view.setMarkdown(QStringLiteral("one two"));
        view.setMarkdown(QStringLiteral("one two three"));
        // The first text of the frame shows at once; the later ones wait for the frame's end.
        QCOMPARE(view.openDocument()->toPlainText(), QStringLiteral("one"));
        QCOMPARE(renders.count(), 1);
        QCOMPARE(view.markdown(), QStringLiteral("one two three"));
        QTRY_COMPARE(view.openDocument()->toPlainText(), QStringLiteral("one two three"));
        QCOMPARE(renders.count(), 2);
        // And once the text stays still, it settles into one document.
        QTRY_VERIFY(view.openDocument()->isEmpty());
        QCOMPARE(view.document()->toPlainText(), QStringLiteral("one two three"));
    }

    void growsWithItsContent()
    {
        MarkdownView view(QStringLiteral("short"));
        view.resize(300, 10);
        view.settle();
        const int shortHeight = view.sizeHint().height();
        QVERIFY(shortHeight > 0);
        view.setMarkdown(QStringLiteral("short\n\nand\n\nthen\n\nsome\n\nmore"));
        view.settle();
        QVERIFY(view.sizeHint().height() > 2 * shortHeight);
    }

    void deepNestingDoesNotCrash()
    {
        MarkdownView quotes(QString(2000, QLatin1Char('>')) + QStringLiteral(" deep"));
        quotes.settle();
        QVERIFY(quotes.document()->toPlainText().contains(QStringLiteral("deep")));
        QString list;
        for (int i = 0; i < 300; ++i)
            list += QString(i * 2, QLatin1Char(' ')) + QStringLiteral("- item\n");
        MarkdownView lists(list);
        lists.settle();
        QVERIFY(lists.document()->toPlainText().contains(QStringLiteral("item")));
    }

    void linksOpenOnlyInTheBrowserOrMailer_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/page" << true;
        QTest::newRow("http") << "http://example.com" << true;
        QTest::newRow("mailto") << "mailto:someone@example.com" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://example.com" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("relative") << "docs/readme.md" << false;
        QTest::newRow("ftp") << "ftp://example.com/file" << false;
        QTest::newRow("no host") << "https:///path" << false;
    }

    void linksOpenOnlyInTheBrowserOrMailer()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        UrlCatcher catcher;
        for (const char *scheme : {"http", "https", "mailto", "file", "javascript", "ftp"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        MarkdownView::openLink(QUrl(url));
        for (const char *scheme : {"http", "https", "mailto", "file", "javascript", "ftp"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QCOMPARE(MarkdownView::isOpenableLink(QUrl(url)), opens);
        QCOMPARE(catcher.opened.size(), opens ? 1 : 0);
    }

    // A click on a link goes to the desktop for http, https and mailto only, and the view never
    // follows a link itself (a browser would load a file address into the view).
    void clickingALink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/docs" << true;
        QTest::newRow("file") << "file:///etc/hostname" << false;
    }

    void clickingALink()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        UrlCatcher catcher;
        for (const char *scheme : {"https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
        MarkdownView view(QStringLiteral("Read [the link](%1) now.").arg(url));
        view.resize(400, 100);
        view.show();
        view.settle();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *area = view.findChild<QTextBrowser *>();
        QTRY_VERIFY(area->isVisible());
        QTextCursor cursor = view.document()->find(QStringLiteral("the link"));
        cursor.setPosition(cursor.selectionStart() + 2);
        const QPoint point = area->cursorRect(cursor).center();
        QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, point);
        for (const char *scheme : {"https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QCOMPARE(catcher.opened, opens ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
        QCOMPARE(view.document()->toPlainText(), QStringLiteral("Read the link now."));
        QVERIFY(area->source().isEmpty());
    }

    // A link's title shows in its tool tip as written: markup in it is neither drawn nor allowed
    // to load a local file.
    void linkTitleShowsAsPlainText()
    {
        QTemporaryDir dir;
        const QString imagePath = dir.filePath(QStringLiteral("local.png"));
        QFile image(imagePath);
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(pngBytes(8, 8));
        image.close();
        const QString title =
            QStringLiteral("<h1>re-enter your key at <b>here</b></h1><img src='%1'>  spaced")
                .arg(imagePath);
        MarkdownView view(
            QStringLiteral("See [the link](https://example.com \"%1\") now.").arg(title));
        view.resize(400, 100);
        view.show();
        view.settle();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *area = view.findChild<QTextBrowser *>();
        QTRY_VERIFY(area->isVisible());
        QTextCursor cursor = view.document()->find(QStringLiteral("the link"));
        cursor.setPosition(cursor.selectionStart() + 2);
        const QPoint point = area->cursorRect(cursor).center();
        QHelpEvent help(QEvent::ToolTip, point, area->viewport()->mapToGlobal(point));
        QApplication::sendEvent(area->viewport(), &help);
        QLabel *tip = nullptr;
        QTRY_VERIFY((tip = [] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->inherits("QTipLabel") && widget->isVisible())
                    return qobject_cast<QLabel *>(widget);
            }
            return static_cast<QLabel *>(nullptr);
        }()));
        // What the label draws: its text as rich text when it looks like markup.
        QTextDocument shown;
        if (tip->textFormat() == Qt::RichText ||
            (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text())))
            shown.setHtml(tip->text());
        else
            shown.setPlainText(tip->text());
        QCOMPARE(shown.toPlainText(), title);
        for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
            QCOMPARE(block.blockFormat().headingLevel(), 0);
            for (auto it = block.begin(); !it.atEnd(); ++it)
                QVERIFY(!it.fragment().charFormat().isImageFormat());
        }
        QToolTip::hideText();
    }

    // Each area of a text (one per page of a long one) is a keyboard stop that assistive
    // technology reads as read-only text named by the view, and not by its text: a streamed reply
    // costs nothing more per piece. A name of the area's own wins.
    void areasCarryTheViewsName()
    {
        QString reply;
        for (int i = 0; i < 2 * MarkdownContent::kPageTables; ++i)
            reply += QStringLiteral("| a | b |\n|---|---|\n| %1 | x |\n\n").arg(i);
        MarkdownView view;
        view.setAccessibleName(QStringLiteral("AI"));
        view.setAccessibleDescription(QStringLiteral("Reply"));
        view.appendText(reply);
        QTRY_COMPARE(view.content().renderedLength(), reply.size());
        const QList<QTextBrowser *> areas = view.findChildren<QTextBrowser *>();
        QVERIFY(areas.size() >= 3);
        for (QTextBrowser *area : areas) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(area);
            QVERIFY(accessible);
            QCOMPARE(accessible->role(), QAccessible::EditableText);
            QVERIFY(accessible->state().readOnly);
            QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("AI"));
            QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Reply"));
            QVERIFY(area->focusPolicy() & Qt::TabFocus);
        }
        // Tab goes through the pages in the order shown, the open one last.
        QList<QWidget *> shown;
        for (int i = 0; i < view.layout()->count(); ++i)
            shown.append(view.layout()->itemAt(i)->widget());
        QList<QWidget *> tabbed;
        QWidget *stop = shown.first();
        do {
            if (shown.contains(stop))
                tabbed.append(stop);
            stop = stop->nextInFocusChain();
        } while (stop != shown.first());
        QCOMPARE(tabbed, shown);
        areas.first()->setAccessibleName(QStringLiteral("Part one"));
        QCOMPARE(QAccessible::queryAccessibleInterface(areas.first())->text(QAccessible::Name),
                 QStringLiteral("Part one"));
    }

    // Assistive technology reads a reply as text: no structure characters of the document, table
    // cells separated by tabs and rows by line breaks, at the document's own offsets.
    void accessibleTextReadsTablesAsText()
    {
        MarkdownView view(QStringLiteral(
            "Before the table\n\n| a | b |\n|---|---|\n| c | d |\n| e | f |\n\nAfter it"));
        view.resize(400, 200);
        view.show();
        view.settle();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *area = view.findChild<QTextBrowser *>();
        QTRY_VERIFY(area->isVisible());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(area);
        QVERIFY(accessible);
        QAccessibleTextInterface *text = accessible->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), view.document()->characterCount() - 1);
        const QString all = text->text(0, text->characterCount());
        QCOMPARE(all.size(), text->characterCount());
        QVERIFY2(!all.contains(QChar(0xFDD0)) && !all.contains(QChar(0xFDD1)), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("Before the table\n")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("\na\tb\nc\td\ne\tf\n")), qPrintable(all));
        QVERIFY2(all.endsWith(QStringLiteral("\nAfter it")), qPrintable(all));
        QCOMPARE(accessible->text(QAccessible::Value), all);
        // Offsets are the document's: a part of the text is that part of the whole.
        const int c = int(all.indexOf(QLatin1Char('c')));
        QCOMPARE(text->text(c, c + 3), QStringLiteral("c\td"));
        QCOMPARE(view.document()->characterAt(c), QLatin1Char('c'));
        // Selecting through it selects in the area.
        text->setSelection(0, c, c + 3);
        QCOMPARE(area->textCursor().selectionStart(), c);
        QCOMPARE(text->selectionCount(), 1);
        QVERIFY(accessible->state().readOnly);
    }

    void imageLoadsOnceForTwoViews()
    {
        int served = 0;
        const QByteArray png = pngBytes(40, 20);
        m_server.on("GET", "/picture.png", [&](const FakeProviderServer::Request &) {
            ++served;
            return FakeProviderServer::Reply::bytes(png, "image/png");
        });
        const QString url = m_server.url(QStringLiteral("/picture.png")).toString();
        const QString markdown = QStringLiteral("Look: ![a picture](%1) here").arg(url);
        MarkdownView first(markdown);
        MarkdownView second(markdown);
        first.settle();
        second.settle();
        // Readable while it loads.
        QVERIFY(first.document()->toPlainText().contains(QStringLiteral("a picture")));
        QTRY_VERIFY(hasImage(first.document(), url));
        QTRY_VERIFY(hasImage(second.document(), url));
        QCOMPARE(served, 1);
        QCOMPARE(first.document()->toPlainText().contains(QStringLiteral("a picture")), false);

        // A later view takes it from the cache.
        MarkdownView third(markdown);
        third.settle();
        QVERIFY(hasImage(third.document(), url));
        QCOMPARE(served, 1);
        QCOMPARE(first.document()
                     ->resource(QTextDocument::ImageResource, QUrl(url))
                     .value<QPixmap>()
                     .size(),
                 QSize(40, 20));
    }

    void anEndlessImageIsCutAtTheCapAndTheNextOneLoads()
    {
        // A reply's image whose sender never stops, faster than the GUI thread reads: the body is
        // cut at the cap whatever the speed, its connection closes, and images after it load.
        m_server.on("GET", "/endless.png", FakeProviderServer::Reply::endless("image/png"));
        m_server.on("GET", "/picture.png",
                    FakeProviderServer::Reply::bytes(pngBytes(40, 20), "image/png"));
        const QString endless = m_server.url(QStringLiteral("/endless.png")).toString();
        const QString picture = m_server.url(QStringLiteral("/picture.png")).toString();
        // The loader's network thread is started before the measure.
        MarkdownView first(QStringLiteral("![picture](%1)").arg(picture));
        first.settle();
        QTRY_VERIFY(hasImage(first.document(), picture));
        ImageLoader::shared()->clear();
        QSignalSpy finished(ImageLoader::shared(), &ImageLoader::finished);

        const qint64 limit = ImageLoader::kMaxBytes + (8 << 20);
        const qint64 before = processmemory::residentBytes();
        processmemory::resetPeak();
        MarkdownView reply(QStringLiteral("![endless](%1)").arg(endless));
        reply.settle();
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || processmemory::exceeds(before, limit),
                                 10000);
        const qint64 grown = processmemory::peakResidentBytes() - before;
        qInfo("endless image: %lld MiB more at the peak", grown >> 20);
        if (processmemory::kMeaningful)
            QVERIFY2(grown <= limit, qPrintable(QString::number(grown)));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first(), (QVariantList{QUrl(endless), false}));
        QCOMPARE(reply.document()->toPlainText(), QStringLiteral("endless"));
        QTRY_COMPARE(m_server.endlessRepliesSending(), 0);
        QTRY_COMPARE(m_server.openConnections(), 0);

        MarkdownView next(QStringLiteral("![picture](%1)").arg(picture));
        next.settle();
        QTRY_VERIFY(hasImage(next.document(), picture));
    }

    void tricklingImagesGiveTheirConnectionsBack()
    {
        // Six images trickling a byte at a time take every connection the loader opens to their
        // host; each is given up at its deadline, so a seventh from that host in the same reply
        // still loads, and so does one asked for once the reply is gone. The seventh's own limits
        // count from when it went out, not from its wait for a connection.
        ImageLoader::shared()->setTimeouts(ImageLoader::kTimeoutMs, 1000);
        QString text;
        QList<QUrl> slow;
        for (int i = 0; i < 6; ++i) {
            const QByteArray path = "/trickle" + QByteArray::number(i) + ".png";
            m_server.on("GET", path, FakeProviderServer::Reply::trickle("image/png"));
            slow.append(m_server.url(QString::fromLatin1(path)));
            text += QStringLiteral("![slow](%1) ").arg(slow.last().toString());
        }
        const auto picture = [this](const QByteArray &path) {
            m_server.on("GET", path,
                        FakeProviderServer::Reply::bytes(pngBytes(40, 20), "image/png"));
            return m_server.url(QString::fromLatin1(path));
        };
        const QUrl seventh = picture("/seventh.png");
        const QUrl later = picture("/later.png");
        {
            MarkdownView reply(text + QStringLiteral("![seventh](%1)").arg(seventh.toString()));
            reply.settle();
            const auto asked = [&] {
                qsizetype count = 0;
                for (const QUrl &url : std::as_const(slow))
                    count += m_server.requestsTo(url.path().toUtf8()).size();
                return count;
            };
            QTRY_COMPARE_WITH_TIMEOUT(asked(), 6, 60000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!ImageLoader::shared()->cached(seventh).isNull(), 60000);
        for (const QUrl &url : std::as_const(slow))
            QVERIFY(ImageLoader::shared()->hasFailed(url));
        MarkdownView next(QStringLiteral("![later](%1)").arg(later.toString()));
        next.settle();
        QTRY_VERIFY_WITH_TIMEOUT(hasImage(next.document(), later.toString()), 60000);
        QTRY_COMPARE(m_server.openConnections(), 0);
    }

    void imageThatFailsKeepsItsAltText_data()
    {
        QTest::addColumn<QString>("path"); // on the fake server; empty: the address is used as is
        QTest::addColumn<QString>("address");
        QTest::newRow("not found") << "/missing.png"
                                   << "";
        QTest::newRow("not an image") << "/text.png"
                                      << "";
        QTest::newRow("too large") << "/huge.png"
                                   << "";
        QTest::newRow("silent") << "/silent.png"
                                << "";
        QTest::newRow("pixel bomb") << "/bomb.png"
                                    << "";
        QTest::newRow("local file") << ""
                                    << "file:///etc/hostname";
        QTest::newRow("relative") << ""
                                  << "images/local.png";
        QTest::newRow("data") << ""
                              << "data:image/png;base64,iVBORw0KGgo=";
    }

    void imageThatFailsKeepsItsAltText()
    {
        QFETCH(QString, path);
        QFETCH(QString, address);
        m_server.on("GET", "/text.png",
                    FakeProviderServer::Reply::text("this is no picture", 200, "image/png"));
        FakeProviderServer::Reply huge;
        huge.headers = {{"Content-Type", "image/png"},
                        {"Content-Length", QByteArray::number(ImageLoader::kMaxBytes + 1)}};
        huge.pieces = {{QByteArray(1024, 'x'), 0}};
        huge.sendLength = false;
        huge.end = FakeProviderServer::Reply::End::Hang;
        m_server.on("GET", "/huge.png", huge);
        // Silent past a shortened idle limit (the other cases keep it).
        m_server.on("GET", "/silent.png", FakeProviderServer::Reply::silence());
        m_server.on("GET", "/bomb.png",
                    FakeProviderServer::Reply::bytes(imagefixtures::pngClaiming(30000, 30000),
                                                     "image/png"));
        if (path == QLatin1String("/silent.png"))
            ImageLoader::shared()->setTimeouts(300, ImageLoader::kDeadlineMs);
        const QString url = path.isEmpty() ? address : m_server.url(path).toString();

        QSignalSpy finished(ImageLoader::shared(), &ImageLoader::finished);
        MarkdownView view(QStringLiteral("![the alt text](%1)").arg(url));
        view.settle();
        if (!path.isEmpty()) {
            QTRY_COMPARE(finished.count(), 1);
            QCOMPARE(finished.first().at(1).toBool(), false);
        } else {
            QVERIFY(!ImageLoader::isLoadable(QUrl(url)));
            QTest::qWait(50);
            QCOMPARE(finished.count(), 0);
        }
        QCOMPARE(view.document()->toPlainText(), QStringLiteral("the alt text"));
        QVERIFY(!hasImage(view.document(), url));
        QVERIFY(ImageLoader::shared()->cached(QUrl(url)).isNull());
        // Nothing is read from elsewhere for an address that is not loaded.
        if (path.isEmpty())
            QVERIFY(view.document()->resource(QTextDocument::ImageResource, QUrl(url)).isNull());
    }
};

QTEST_MAIN(MarkdownTest)
#include "tst_markdown.moc"

/*
 * Turns rendered Markdown into comparable text and drives the comparison of streamed against whole
 * rendering. dump writes one line per visible block: its block format, the table-cell geometry
 * when the block lies in a QTextTable, then each fragment's character format. The MarkdownContent
 * overload concatenates the finished pages and then the open document. compareStreamedWithWhole
 * feeds growing prefixes to one MarkdownContent. After each prefix it renders the same text fresh,
 * checks that render against wholeDump, then checks the streamed dump against it line by line. The
 * corpora supply text whose block boundaries shift as more arrives.
 */
#include "markdownfixtures.h"

#include "markdown/markdowncontent.h"
#include "markdown/markdowntextdocument.h"

#include <QBrush>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextTable>
#include <QtTest>

namespace markdownfixtures {

QString colourOf(const QBrush &brush)
{
    // A missing brush prints as empty, so "no background" differs from a transparent colour.
    return brush.style() == Qt::NoBrush ? QString() : brush.color().name(QColor::HexArgb);
}

QString dump(QTextDocument *document)
{
    QString out;
    // A document with no content dumps as nothing, rather than as the line for the single empty
    // block every QTextDocument keeps.
    if (auto *rendered = qobject_cast<MarkdownTextDocument *>(document); !rendered->hasContent())
        return out;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Hidden blocks are left out, so they never count as a difference.
        if (!block.isVisible())
            continue;
        const QTextBlockFormat f = block.blockFormat();
        QString cell;
        // The block is a table cell only when its innermost frame is a table.
        if (auto *table = qobject_cast<QTextTable *>(document->frameAt(block.position()))) {
            const QTextTableCell c = table->cellAt(block.position());
            const QTextTableFormat t = table->format();
            QStringList widths;
            for (const QTextLength &width : t.columnWidthConstraints())
                widths.append(QString::number(width.rawValue()));
            // The last call fills both %8 and %9 at once.
            cell = QStringLiteral(" cell %1,%2/%3x%4 header %5 lm %6 bm %7 widths %8 border %9")
                       .arg(c.row())
                       .arg(c.column())
                       .arg(table->rows())
                       .arg(table->columns())
                       .arg(t.headerRowCount())
                       .arg(t.leftMargin())
                       .arg(t.bottomMargin())
                       .arg(widths.join(QLatin1Char(',')), colourOf(t.borderBrush()));
        }
        // One header per block. `hr` reports whether a horizontal-rule width is set on the block.
        out += QStringLiteral("kind=%1 h=%2 lm=%3 ti=%4 mk=%5 al=%6 bm=%7 hr=%8 bg=%9%10 |")
                   .arg(f.intProperty(markdown::BlockKindProperty))
                   .arg(f.headingLevel())
                   .arg(f.leftMargin())
                   .arg(f.textIndent())
                   .arg(f.stringProperty(markdown::ListMarkerProperty))
                   .arg(int(f.alignment()))
                   .arg(f.bottomMargin())
                   .arg(f.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
                   .arg(colourOf(f.background()), cell);
        // Each fragment is a run of one character format. Line separators print as '\n' so soft
        // breaks show.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat c = fragment.charFormat();
            out += QStringLiteral("[%1 w%2 i%3 s%4 f%5 a%6 img%7 t%8 fg%9 bg%10]")
                       .arg(fragment.text().replace(QChar::LineSeparator, QLatin1Char('\n')))
                       .arg(c.fontWeight())
                       .arg(c.fontItalic())
                       .arg(c.fontStrikeOut())
                       .arg(c.fontFixedPitch())
                       .arg(c.anchorHref())
                       .arg(c.isImageFormat() ? c.toImageFormat().name()
                                              : c.stringProperty(markdown::ImageSourceProperty))
                       .arg(c.toolTip(), colourOf(c.foreground()), colourOf(c.background()));
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QString dump(MarkdownContent &content)
{
    QString out;
    // Pages come first, then the open document, in reading order.
    for (MarkdownTextDocument *page : content.pages())
        out += dump(page);
    return out + dump(content.openDocument());
}

// Covers lazy continuation, setext headings, a table interrupting a paragraph, a tight list
// turning loose, an ordered list after a blank line, lists nested in a quote, indented and fenced
// code, raw HTML, CRLF endings, a thematic break and a reference defined after its use. It has no
// final newline, so the last paragraph stays open.
const QString kStreamCorpus = QStringLiteral(
    "Intro paragraph with *emph* and **strong** text\nthat continues lazily.\n"
    "Setext heading\n==============\n\n"
    "Paragraph right above a table\n| a | b |\n|---|--:|\n| 1 | 2 |\n| 3 | 4 |\nafter table\n\n"
    "- tight one\n- tight two\n\n- now loose\n\n"
    "1) paren list\n2) second\n\n10) after a blank line\n\n"
    "> quote with\n> - list\n>   - nested\n\n"
    "    indented code\n    more\n\n"
    "```\nfenced ``` not closing\nstill code\n```\n\n"
    "<div>\n*raw* html block\n</div>\n\n"
    "Term with a [reference][ref] link.\r\nCRLF line\r\n\r\n"
    "***\n\n"
    "[ref]: https://example.com/ref\n\n"
    "Final paragraph with ![pic](https://127.0.0.1:1/p.png) and trailing text");

// Rows vary with n. Multiples of 11 lack a cell; this is tested first, so 77 is short. Multiples
// of 7 get code, an extra cell and CRLF: n=7 gives "| 7 | `code` 7 | 2 | extra |\r\n", while n=3
// gives "| 3 | i3 | 9 |\n".
QString tableRows(int first, int count, const QString &indent)
{
    QString rows;
    for (int n = first; n < first + count; ++n) {
        if (n % 11 == 0)
            rows += indent + QStringLiteral("| %1 | *short* row |\n").arg(n); // a cell missing
        else if (n % 7 == 0)
            rows += indent + QStringLiteral("| %1 | `code` %1 | 2 | extra |\r\n").arg(n);
        else
            rows += indent + QStringLiteral("| %1 | i%1 | %2 |\n").arg(n).arg(n * 3);
    }
    return rows;
}

QString longTableCorpus(bool more)
{
    // The table runs for 2 * kLongRows + 5 rows, then a line without pipes right after the rows.
    QString text = QStringLiteral("Intro\n\n| # | Name | Amount |\n|--:|:-----|:-----:|\n");
    text += tableRows(1, 2 * kLongRows + 5);
    text += QStringLiteral("A lazy last row\n\nThe paragraph after it.");
    if (!more)
        return text;
    // No blank line separates the paragraph from the table header, and the rows run straight into
    // a fence.
    text += QStringLiteral("\n\nParagraph right above\n| a | b |\n|---|---|\n");
    text += tableRows(1, 2 * kLongRows);
    text += QStringLiteral("```\nfenced\n```\n- an item\n\n  | a | b |\n  |---|---|\n");
    text += tableRows(1, kLongRows + 3, QStringLiteral("  "));
    text += QStringLiteral("\n> | q | r |\n> |---|---|\n");
    text += tableRows(1, kLongRows + 2, QStringLiteral("> "));
    text += QStringLiteral("\nThe end");
    return text;
}

QString wholeDump(const QString &text)
{
    // A fresh document gets every top-level block of one parse at once, styled from the
    // application font and palette.
    MarkdownTextDocument document;
    const markdown::NodePtr tree = markdown::parse(text);
    document.append(
        markdown::topLevelBlocks(tree.get()),
        markdown::Style::forPalette(QGuiApplication::font(), QGuiApplication::palette()), {});
    return dump(&document);
}

void compareStreamedWithWhole(const QString &text, int pieceSize, bool appended)
{
    // The fixed seed makes the random piece sizes repeat from run to run.
    QRandomGenerator random(12);
    MarkdownContent streamed;
    int pieces = 0;
    for (qsizetype start = 0; start < text.size(); ++pieces) {
        // For example, 100 characters with pieceSize 30 give prefixes of 30, 60, 90 and 100.
        // pieceSize 0 draws each size from 1 to 40.
        const qsizetype end =
            qMin(text.size(), start + (pieceSize ? pieceSize : random.bounded(1, 41)));
        const QString part = text.left(end);
        // Appended mode hands over only the new slice; otherwise the whole prefix replaces the
        // text.
        if (appended)
            streamed.appendMarkdown(QStringView(text).mid(start, end - start));
        else
            streamed.setMarkdown(part);
        start = end;
        // `pieces` is counted after each piece, so settling happens after the 5th, 10th and later
        // pieces, mixing settled and unsettled states.
        if (pieces % 5 == 4)
            streamed.settle();
        MarkdownContent whole;
        whole.setMarkdown(part);
        whole.settle();
        // Given whole, the text still ends up as one rendering in one go.
        QCOMPARE(dump(whole), wholeDump(part));
        const QStringList got = dump(streamed).split(QLatin1Char('\n'));
        const QStringList want = dump(whole).split(QLatin1Char('\n'));
        // Line by line, so a failure shows the block that differs.
        for (qsizetype i = 0; i < qMax(got.size(), want.size()); ++i) {
            if (got.value(i) != want.value(i))
                qDebug().noquote()
                    << "TEXT" << part.right(60) << "\nGOT" << got.mid(i - 2).join("\n") << "\nWANT"
                    << want.mid(i - 2).join("\n");
            QCOMPARE(got.value(i), want.value(i));
        }
    }
    // Once settled after the last piece, everything must have moved into finished pages.
    streamed.settle();
    QVERIFY(streamed.openDocument()->isEmpty());
}

} // namespace markdownfixtures

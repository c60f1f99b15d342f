// The Markdown renderer on arbitrary text. Beyond not crashing, what it makes must stay safe: no
// raw HTML turns into formatting, nothing is loaded, and only http, https and mailto links are
// clickable.
#include "markdown/markdownrenderer.h"
#include "markdown/markdownview.h"

#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>

#include <cmark-gfm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(detail));
    std::abort();
}

void checkFragment(const QTextFragment &fragment, const markdown::Style &style)
{
    const QTextCharFormat format = fragment.charFormat();
    if (format.isImageFormat())
        fail("an image was placed although none was loaded", format.toImageFormat().name());
    const QUrl link(format.anchorHref());
    if (MarkdownView::isOpenableLink(link)) {
        const QString scheme = link.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
            scheme != QLatin1String("mailto"))
            fail("a link with a forbidden scheme is clickable", format.anchorHref());
    }
    // Colours come only from the style: HTML such as <font color=…> must stay text.
    if (format.hasProperty(QTextFormat::ForegroundBrush)) {
        const QColor colour = format.foreground().color();
        if (colour != style.mutedText && colour != style.link)
            fail("text took a colour the style does not have", colour.name());
    }
    // A link's title reaches its tooltip escaped: the only tags left are the paragraph and line
    // breaks that plain text turns into.
    static const QRegularExpression plainTextTags(QStringLiteral("</?p( [^<>]*)?>|<br ?/?>"));
    if (QString(format.toolTip()).remove(plainTextTags).contains(QLatin1Char('<')))
        fail("a tooltip would show markup", format.toolTip());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_markdown";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const markdown::Style style = markdown::Style::forPalette(QGuiApplication::font(), QPalette());
    QTextDocument document;
    {
        markdown::Renderer renderer(&document, style,
                                    {[](const QUrl &) { return QPixmap(); },
                                     [](const QUrl &) {
                                     }});
        const markdown::NodePtr root = markdown::parse(text);
        for (cmark_node *block : markdown::topLevelBlocks(root.get()))
            renderer.append(block);
    }
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            checkFragment(it.fragment(), style);
    }
    return 0;
}

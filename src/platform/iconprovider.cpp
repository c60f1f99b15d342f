/*
 * Maps the screens' symbol names to bundled SVG files through a static table, recolours each
 * file's text and paints the result into transparent pixmaps sized for the screen's pixel ratio.
 * Both pixmap and tile resolve a name with the question-mark fallback, then pass the glyph to
 * drawGlyph, which builds an SVG renderer from the recoloured source. icon wraps pixmap.
 * resourcePath does its own lookup without the fallback, so callers can tell whether a name is
 * mapped. The table is built once, on first use, and every call shares it.
 */
#include "iconprovider.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace {

struct Glyph
{
    // The icon's base name; colouredSvg and resourcePath join it to the icons folder and the .svg
    // extension.
    const char *file;
    bool filled = false; // draw the shape filled as well as outlined ("circle.fill")
};

// Symbol name -> Lucide file under :/icons. Filled variants of a symbol share its outline form,
// except simple shapes where the fill is the whole point.
const QHash<QString, Glyph> &glyphs()
{
    // A function-local static, so the table is built on the first call and then shared. Several
    // symbol names point to the same file.
    static const QHash<QString, Glyph> table{
        {QStringLiteral("house"), {"house"}},
        {QStringLiteral("person"), {"user"}},
        {QStringLiteral("person.2"), {"users"}},
        {QStringLiteral("person.2.fill"), {"users"}},
        {QStringLiteral("person.circle.fill"), {"circle-user"}},
        {QStringLiteral("person.fill.viewfinder"), {"scan-face"}},
        {QStringLiteral("doc.text"), {"file-text"}},
        {QStringLiteral("doc.text.fill"), {"file-text"}},
        {QStringLiteral("doc.fill"), {"file"}},
        {QStringLiteral("doc.text.magnifyingglass"), {"file-search"}},
        {QStringLiteral("doc.on.doc"), {"copy"}},
        {QStringLiteral("waveform"), {"audio-waveform"}},
        {QStringLiteral("photo"), {"image"}},
        {QStringLiteral("photo.artframe"), {"image"}},
        {QStringLiteral("gear"), {"settings"}},
        {QStringLiteral("megaphone"), {"megaphone"}},
        {QStringLiteral("dollarsign.circle"), {"circle-dollar-sign"}},
        {QStringLiteral("bubble.left.and.bubble.right"), {"messages-square"}},
        {QStringLiteral("laptopcomputer"), {"laptop"}},
        {QStringLiteral("pencil"), {"pencil"}},
        {QStringLiteral("pencil.and.outline"), {"pencil-line"}},
        {QStringLiteral("lightbulb"), {"lightbulb"}},
        {QStringLiteral("lightbulb.fill"), {"lightbulb"}},
        {QStringLiteral("bolt"), {"zap"}},
        {QStringLiteral("bolt.fill"), {"zap"}},
        {QStringLiteral("briefcase"), {"briefcase"}},
        {QStringLiteral("message"), {"message-circle"}},
        {QStringLiteral("message.square"), {"message-square"}},
        {QStringLiteral("quote.bubble"), {"message-square-quote"}},
        {QStringLiteral("text.quote"), {"quote"}},
        {QStringLiteral("text.word.spacing"), {"whole-word"}},
        {QStringLiteral("chart.bar"), {"chart-column"}},
        {QStringLiteral("chart.bar.fill"), {"chart-column"}},
        {QStringLiteral("chart.pie"), {"chart-pie"}},
        {QStringLiteral("chart.line.uptrend.xyaxis"), {"chart-line"}},
        {QStringLiteral("cart"), {"shopping-cart"}},
        {QStringLiteral("hand.thumbsup"), {"thumbs-up"}},
        {QStringLiteral("hand.raised.fill"), {"hand"}},
        {QStringLiteral("envelope"), {"mail"}},
        {QStringLiteral("envelope.fill"), {"mail"}},
        {QStringLiteral("target"), {"target"}},
        {QStringLiteral("rectangle.3.offgrid"), {"layout-grid"}},
        {QStringLiteral("headphones"), {"headphones"}},
        {QStringLiteral("ladybug"), {"bug"}},
        {QStringLiteral("square.stack.3d.up"), {"layers"}},
        {QStringLiteral("list.bullet.clipboard"), {"clipboard-list"}},
        {QStringLiteral("list.clipboard"), {"clipboard-list"}},
        {QStringLiteral("mic"), {"mic"}},
        {QStringLiteral("mic.fill"), {"mic"}},
        {QStringLiteral("questionmark"), {"circle-question-mark"}},
        {QStringLiteral("moon.fill"), {"moon"}},
        {QStringLiteral("sun.max.fill"), {"sun"}},
        {QStringLiteral("info.circle.fill"), {"info"}},
        {QStringLiteral("chevron.down"), {"chevron-down"}},
        {QStringLiteral("chevron.up"), {"chevron-up"}},
        {QStringLiteral("chevron.left"), {"chevron-left"}},
        {QStringLiteral("chevron.right"), {"chevron-right"}},
        {QStringLiteral("circle.fill"), {"circle", true}},
        {QStringLiteral("checkmark"), {"check"}},
        {QStringLiteral("checkmark.seal"), {"badge-check"}},
        {QStringLiteral("paperplane.fill"), {"send"}},
        {QStringLiteral("brain"), {"brain"}},
        {QStringLiteral("brain.head.profile"), {"brain"}},
        {QStringLiteral("xmark.circle.fill"), {"circle-x"}},
        {QStringLiteral("arrow.down.circle"), {"circle-arrow-down"}},
        {QStringLiteral("magnifyingglass"), {"search"}},
        {QStringLiteral("trash"), {"trash-2"}},
        {QStringLiteral("wand.and.stars"), {"wand-sparkles"}},
        {QStringLiteral("exclamationmark.shield.fill"), {"shield-alert"}},
        {QStringLiteral("cpu.circle.fill"), {"cpu"}},
        {QStringLiteral("puzzle"), {"puzzle"}},
        {QStringLiteral("tag"), {"tag"}},
        {QStringLiteral("stop.fill"), {"square", true}},
        {QStringLiteral("plus"), {"plus"}},
    };
    return table;
}

const Glyph &glyphFor(const QString &symbol)
{
    const auto it = glyphs().constFind(symbol);
    // An unmapped name gets the "questionmark" glyph. That key must stay in the table, because
    // this second lookup is dereferenced without a check.
    return it != glyphs().constEnd() ? *it : *glyphs().constFind(QStringLiteral("questionmark"));
}

// The SVG source with its colour filled in; the set draws with "currentColor".
QByteArray colouredSvg(const Glyph &glyph, const QColor &color)
{
    QFile file(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(glyph.file)));
    // A missing resource gives empty bytes, and those make an invalid renderer, so drawGlyph then
    // draws nothing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // The #rrggbb form drops alpha; drawGlyph applies alpha as painter opacity instead. For
    // example, a half-transparent red becomes #ff0000 here and opacity 0.5 there.
    const QByteArray name = color.name(QColor::HexRgb).toLatin1();
    // For a filled glyph, every fill="none" also takes the colour, so an outline such as "circle"
    // becomes a solid disc.
    if (glyph.filled)
        svg.replace("fill=\"none\"", "fill=\"" + name + "\"");
    // The set strokes with currentColor, so this puts the same colour text on the strokes as the
    // fill step used.
    svg.replace("currentColor", name);
    return svg;
}

qreal pixelRatio()
{
    // Without a QGuiApplication there is no screen to ask, so pixmaps are drawn at ratio 1.
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

void drawGlyph(QPainter &painter, const Glyph &glyph, const QColor &color, const QRectF &box)
{
    QSvgRenderer renderer(colouredSvg(glyph, color));
    // An unreadable source leaves the box untouched, so the caller's pixmap stays transparent
    // there.
    if (!renderer.isValid())
        return;
    // save and restore keep the opacity change away from later drawing with the same painter.
    painter.save();
    // Multiplies into any opacity already set on the painter instead of replacing it.
    if (color.alphaF() < 1.0)
        painter.setOpacity(painter.opacity() * color.alphaF());
    // The renderer scales the SVG's view box to fill the box.
    renderer.render(&painter, box);
    painter.restore();
}

} // namespace

QString IconProvider::resourcePath(const QString &symbol)
{
    // Looks the name up directly rather than through glyphFor, so an unmapped name returns an
    // empty path instead of the question mark's path.
    const auto it = glyphs().constFind(symbol);
    if (it == glyphs().constEnd())
        return {};
    return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(it->file));
}

QPixmap IconProvider::pixmap(const QString &symbol, const QColor &color, int size)
{
    const qreal ratio = pixelRatio();
    // The backing store counts physical pixels. For example, size 16 at ratio 2 makes 32×32
    // pixels, and setting the ratio makes it paint as 16 logical pixels.
    QPixmap result(QSize(size, size) * ratio);
    result.setDevicePixelRatio(ratio);
    // Filled with transparency first, because a new QPixmap's contents are undefined.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is in logical coordinates, and the painter scales them by the pixmap's ratio.
    drawGlyph(painter, glyphFor(symbol), color, QRectF(0, 0, size, size));
    return result;
}

QIcon IconProvider::icon(const QString &symbol, const QColor &color, int size)
{
    return QIcon(pixmap(symbol, color, size));
}

QPixmap IconProvider::tile(const QString &symbol, const QColor &tileColor, int tileSize,
                           qreal radius, int glyphSize, const QColor &glyphColor)
{
    const qreal ratio = pixelRatio();
    QPixmap result(QSize(tileSize, tileSize) * ratio);
    result.setDevicePixelRatio(ratio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The radius is in logical pixels, like the tile's side.
    path.addRoundedRect(QRectF(0, 0, tileSize, tileSize), radius, radius);
    painter.fillPath(path, tileColor);
    // Centres the glyph. For example, a 28 tile with a 16 glyph gives an offset of 6 on both axes,
    // while 28 and 15 give 6.5, a half-pixel position. A glyph larger than the tile gets a
    // negative offset and is cut off at the pixmap's edges.
    const qreal offset = (tileSize - glyphSize) / 2.0;
    drawGlyph(painter, glyphFor(symbol), glyphColor, QRectF(offset, offset, glyphSize, glyphSize));
    return result;
}

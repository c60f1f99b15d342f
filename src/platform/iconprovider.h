#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Draws the symbols the screens name ("house", "doc.text", "chevron.left", ...) from the bundled
// Lucide icon set. A name without a mapping draws the question-mark symbol.
class IconProvider
{
public:
    // The resource file that draws `symbol`, or an empty string when the name has no mapping.
    static QString resourcePath(const QString &symbol);
    static bool hasSymbol(const QString &symbol) { return !resourcePath(symbol).isEmpty(); }

    // The symbol in `color`, `size` logical pixels square, sharp on the screen's pixel ratio.
    static QPixmap pixmap(const QString &symbol, const QColor &color, int size);
    static QIcon icon(const QString &symbol, const QColor &color, int size = 16);

    // The symbol in `glyphColor`, `glyphSize` pixels, centred on a rounded `tileSize` square filled
    // with `tileColor`: the coloured icon tiles of the sidebar rows and the agent cards.
    static QPixmap tile(const QString &symbol, const QColor &tileColor, int tileSize, qreal radius,
                        int glyphSize, const QColor &glyphColor = Qt::white);
};

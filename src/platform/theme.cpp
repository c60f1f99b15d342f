/*
 * Keeps the two colour schemes as fixed tables, turns either into a full QPalette, and offers the
 * named tints, WCAG contrast helpers and font sizes the screens draw with. The colour readers
 * query QApplication's palette on every call, so they report whichever scheme Appearance last
 * installed. Appearance is a never-deleted singleton holding the dark flag. setDarkMode stores the
 * flag and applyStored reads it back; both install the matching palette and signal only when the
 * flag actually flips. followAppearance ties a widget's restyle callback to that signal.
 */
#include "theme.h"

#include "defaultsstore.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace theme {
namespace {
// Settings key shared by setDarkMode, which writes it, and applyStored, which reads it.
const QString kDarkModeKey = QStringLiteral("isDarkMode");

// Member order is the order of the brace initialisers in kLight and kDark, so reordering fields
// silently swaps colours between roles.
struct Scheme
{
    QColor window, base, alternateBase, text, secondary, button, highlight, disabledText;
    // Text on the highlight, and the colour of links.
    QColor highlightedText, link;
};

const Scheme kLight{QColor(0xEC, 0xEC, 0xEC), QColor(0xFF, 0xFF, 0xFF), QColor(0xF5, 0xF5, 0xF5),
                    QColor(0x1D, 0x1D, 0x1F), QColor(0x80, 0x80, 0x80), QColor(0xFA, 0xFA, 0xFA),
                    QColor(0x00, 0x64, 0xE1), QColor(0xB0, 0xB0, 0xB0), QColor(Qt::white),
                    QColor(0x00, 0x7A, 0xFF)};
// The dark highlight (focus rings, accented icons) and links stand out at 4.5:1 from the window
// and the text background; a blue that light takes dark text over it.
const Scheme kDark{QColor(0x32, 0x32, 0x32), QColor(0x1E, 0x1E, 0x1E), QColor(0x28, 0x28, 0x28),
                   QColor(0xE8, 0xE8, 0xE8), QColor(0x98, 0x98, 0x98), QColor(0x45, 0x45, 0x45),
                   QColor(0x4C, 0x9B, 0xFF), QColor(0x6A, 0x6A, 0x6A), QColor(Qt::black),
                   QColor(0x4C, 0x9B, 0xFF)};

// Role-only setColor sets every colour group at once; only the disabled text roles and highlight
// are overridden afterwards. The 3D shades derive from the button colour, e.g. Light is the button
// lightened to 130%.
QPalette makePalette(const Scheme &s)
{
    QPalette p;
    p.setColor(QPalette::Window, s.window);
    p.setColor(QPalette::WindowText, s.text);
    p.setColor(QPalette::Base, s.base);
    p.setColor(QPalette::AlternateBase, s.alternateBase);
    p.setColor(QPalette::ToolTipBase, s.base);
    p.setColor(QPalette::ToolTipText, s.text);
    p.setColor(QPalette::PlaceholderText, s.secondary);
    p.setColor(QPalette::Text, s.text);
    p.setColor(QPalette::Button, s.button);
    p.setColor(QPalette::ButtonText, s.text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, s.highlight);
    p.setColor(QPalette::HighlightedText, s.highlightedText);
    p.setColor(QPalette::Link, s.link);
    // Visited links use the fixed purple tint in both schemes.
    p.setColor(QPalette::LinkVisited, tint(Tint::purple));
    p.setColor(QPalette::Light, s.button.lighter(130));
    p.setColor(QPalette::Midlight, s.button.lighter(115));
    p.setColor(QPalette::Mid, s.button.darker(130));
    p.setColor(QPalette::Dark, s.button.darker(160));
    p.setColor(QPalette::Shadow, Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, s.disabledText);
    // A disabled selection takes the muted secondary colour instead of the accent.
    p.setColor(QPalette::Disabled, QPalette::Highlight, s.secondary);
    return p;
}
} // namespace

QColor tint(Tint t)
{
    switch (t) {
    case Tint::blue:
        return QColor(0x00, 0x7A, 0xFF);
    case Tint::green:
        return QColor(0x34, 0xC7, 0x59);
    case Tint::orange:
        return QColor(0xFF, 0x95, 0x00);
    case Tint::purple:
        return QColor(0xAF, 0x52, 0xDE);
    case Tint::red:
        return QColor(0xFF, 0x3B, 0x30);
    case Tint::yellow:
        return QColor(0xFF, 0xCC, 0x00);
    case Tint::pink:
        return QColor(0xFF, 0x2D, 0x55);
    case Tint::teal:
        return QColor(0x30, 0xB0, 0xC7);
    case Tint::indigo:
        return QColor(0x58, 0x56, 0xD6);
    case Tint::cyan:
        return QColor(0x32, 0xAD, 0xE6);
    case Tint::gray:
        return QColor(0x8E, 0x8E, 0x93);
    case Tint::white:
        return QColor(Qt::white);
    }
    // Reached only for a value outside the enumerators, such as a cast integer; it repeats the
    // gray entry.
    return QColor(0x8E, 0x8E, 0x93);
}

QString tintName(Tint t)
{
    return tint(t).name(QColor::HexRgb);
}

QPalette lightPalette()
{
    return makePalette(kLight);
}

QPalette darkPalette()
{
    return makePalette(kDark);
}

QColor windowBackground()
{
    return QApplication::palette().color(QPalette::Window);
}

QColor controlBackground()
{
    return QApplication::palette().color(QPalette::Base);
}

QColor textBackground()
{
    // Reads the same Base role as controlBackground, so the two always agree.
    return QApplication::palette().color(QPalette::Base);
}

QColor primaryText()
{
    return QApplication::palette().color(QPalette::WindowText);
}

QColor secondaryText()
{
    return QApplication::palette().color(QPalette::PlaceholderText);
}

QColor focusMark(const QPalette &palette)
{
    // Always the Active group's highlight, whatever state the window is in.
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor focusMark()
{
    return focusMark(QApplication::palette());
}

QColor focusMarkOn(const QColor &background)
{
    // The palette in force is tried first, then light, then dark; the first reaching 3:1 against
    // the background wins.
    const QColor candidates[] = {focusMark(), focusMark(lightPalette()), focusMark(darkPalette())};
    for (const QColor &candidate : candidates)
        if (contrastRatio(candidate, background) >= 3.0)
            return candidate;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // No accent reaches 3:1, so black or white is used, whichever contrasts more; ties go to
    // black. Against gray 0x80 (luminance about 0.216), black gives 5.32 and white 3.95, so black.
    return contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
}

QList<QColor> surfaces(const QPalette &palette)
{
    QList<QColor> colors;
    // Active-group colours, in the order window, text background, alternate rows, buttons.
    for (const auto role :
         {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
        colors.append(palette.color(QPalette::Active, role));
    return colors;
}

double relativeLuminance(const QColor &color)
{
    const auto linear = [](double channel) {
        // sRGB linearisation: channels at or below 0.04045 scale linearly, the rest go through the
        // 2.4 power curve; 0.5 becomes about 0.214.
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    // toRgb converts colours specified in another model before the channels are read; alpha is
    // ignored.
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Lighter over darker, each offset by 0.05, so argument order does not matter; white against
    // black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QFont systemFont(int pixelSize, QFont::Weight weight)
{
    // Starts from the application font so family and other traits carry over; only pixel size and
    // weight are replaced.
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont headlineFont()
{
    return systemFont(13, QFont::DemiBold);
}

QFont subheadlineFont(QFont::Weight weight)
{
    return systemFont(11, weight);
}

QFont captionFont()
{
    return systemFont(10);
}

QFont bodyFont()
{
    return systemFont(13);
}

Appearance &Appearance::instance()
{
    // Created on the first call and never deleted.
    static Appearance *appearance = new Appearance; // lives as long as the process
    return *appearance;
}

void Appearance::setDarkMode(bool dark)
{
    // The setting is stored and the palette applied even when nothing changed; only the signal
    // depends on a change.
    defaults::setBoolean(kDarkModeKey, dark);
    const bool changed = dark != m_dark;
    m_dark = dark;
    applyPalette();
    if (changed)
        emit darkModeChanged(dark);
}

void Appearance::applyStored()
{
    // With nothing stored the light scheme is chosen, and if m_dark was already false no signal
    // fires.
    const bool dark = defaults::boolean(kDarkModeKey).value_or(false);
    const bool changed = dark != m_dark;
    m_dark = dark;
    applyPalette();
    if (changed)
        emit darkModeChanged(dark);
}

void Appearance::applyPalette() const
{
    // Skipped when there is no QApplication (none, or only a QCoreApplication); the flag is still
    // recorded.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setPalette(m_dark ? darkPalette() : lightPalette());
}

void followAppearance(QWidget *widget, const std::function<void()> &restyle)
{
    // Called once right away so the widget starts in the current scheme. The connection's context
    // is widget, so Qt drops it when the widget is destroyed.
    restyle();
    QObject::connect(&Appearance::instance(), &Appearance::darkModeChanged, widget,
                     [restyle](bool) { restyle(); });
}

} // namespace theme

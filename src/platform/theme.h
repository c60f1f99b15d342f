#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>

class QWidget;

// The application's look: a light and a dark palette on the Fusion style, the named tints and the
// text styles, all in one place. Screens never define colours of their own beyond these.
namespace theme {

// The standard named colours an agent, a tool row or a control may be tinted with.
enum class Tint
{
    blue,
    green,
    orange,
    purple,
    red,
    yellow,
    pink,
    teal,
    indigo,
    cyan,
    gray,
    white
};

QColor tint(Tint t);
// An "RGB" hex of the tint, for the few style sheets that need one.
QString tintName(Tint t);

QPalette lightPalette();
QPalette darkPalette();

// Colours of the scheme in force (the application palette), read at paint time so that a widget
// follows an appearance switch without being rebuilt.
QColor windowBackground();
QColor controlBackground();
QColor textBackground();
QColor primaryText();
QColor secondaryText();

// The colour of the keyboard focus mark in `palette` (the one in force when none is given): it
// stands at 3:1 or more from each of the scheme's surfaces.
QColor focusMark(const QPalette &palette);
QColor focusMark();
// The focus mark's colour beside `background`: the scheme's own where it stands at 3:1 from it
// (a fixed white panel in the dark appearance may not), else the other scheme's, else black or
// white.
QColor focusMarkOn(const QColor &background);
// What controls sit on in `palette`: the window, the text and control background, the
// alternating rows and the buttons.
QList<QColor> surfaces(const QPalette &palette);

// WCAG 2 relative luminance of an opaque colour (0 for black to 1 for white), and the contrast
// ratio of two (1:1 to 21:1).
double relativeLuminance(const QColor &color);
double contrastRatio(const QColor &a, const QColor &b);

// Text styles, in logical pixels.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont headlineFont();
QFont subheadlineFont(QFont::Weight weight = QFont::Normal);
QFont captionFont();
QFont bodyFont();

// The stored appearance setting ("isDarkMode") and the palette that follows it. One per process,
// so a switch made in one window reaches every window.
class Appearance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isDarkMode READ isDarkMode WRITE setDarkMode NOTIFY darkModeChanged)

public:
    static Appearance &instance();

    bool isDarkMode() const { return m_dark; }
    // Stores the setting and applies the palette to the whole application.
    void setDarkMode(bool dark);
    // Reads the stored setting (light when nothing is stored) and applies it.
    void applyStored();

signals:
    void darkModeChanged(bool dark);

private:
    Appearance() = default;
    void applyPalette() const;

    bool m_dark = false;
};

inline bool isDarkMode()
{
    return Appearance::instance().isDarkMode();
}

// Runs `restyle` now and again after every appearance switch, for as long as `widget` lives.
void followAppearance(QWidget *widget, const std::function<void()> &restyle);

} // namespace theme

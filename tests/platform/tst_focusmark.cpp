#include "platform/appstyle.h"
#include "platform/focusmark.h"
#include "platform/theme.h"
#include "platform/themepanel.h"
#include "support/testenv.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// A window in the scheme in force, with a button to hold the focus elsewhere and the control
// under test beside it.
struct Fixture
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QPushButton *elsewhere = nullptr;
    QWidget *control = nullptr;
};

using MakeControl = std::function<QWidget *(QWidget *parent)>;

Fixture makeFixture(const MakeControl &make)
{
    Fixture fixture;
    QWidget *window = fixture.window.get();
    window->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    fixture.elsewhere = new QPushButton(QStringLiteral("Elsewhere"), window);
    layout->addWidget(fixture.elsewhere);
    fixture.control = make(window);
    layout->addWidget(fixture.control);
    layout->addStretch(1);
    window->resize(320, 200);
    return fixture;
}

// Puts the focus on the other button as a click does, which marks nothing.
void clickElsewhere(const Fixture &fixture)
{
    // (The window may have given it the focus already when it was shown.)
    fixture.control->setFocus(Qt::MouseFocusReason);
    fixture.elsewhere->setFocus(Qt::MouseFocusReason);
}

// How many pixels of `after` stand at 3:1 or more from the same pixel of `before`.
int changedAtThreeToOne(const QImage &before, const QImage &after, const QRect &area)
{
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (theme::contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3.0)
                ++changed;
    return changed;
}

QWidget *blueFacedButton(QWidget *parent)
{
    // The "Save Settings" look: white text on blue with a white ring inside.
    auto *button = new QPushButton(QStringLiteral("Save Settings"), parent);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: 2px solid "
                       "transparent; border-radius: 10px; padding: 14px; }"
                       "QPushButton:focus { border-color: rgba(255, 255, 255, 200); }")
            .arg(theme::tintName(theme::Tint::blue)));
    return button;
}

QWidget *frameless(QWidget *field, QWidget *parent)
{
    // A field with no frame of its own on a rounded panel, as the forms draw them.
    auto *panel = new ThemePanel(&theme::controlBackground, 10, parent);
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(8, 8, 8, 8);
    field->setParent(panel);
    field->setObjectName(QStringLiteral("takesFocus"));
    panel->setObjectName(QStringLiteral("outline"));
    layout->addWidget(field);
    focusmark::markAround(field, panel);
    return panel;
}

QWidget *onFixedWhitePanel(QWidget *parent)
{
    // A panel that stays white in the dark appearance too, as the image studio's examples do.
    auto *panel = new ThemePanel([] { return QColor(Qt::white); }, 10, parent);
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(10, 10, 10, 10);
    auto *button = new QPushButton(QStringLiteral("Use This Prompt"), panel);
    button->setFlat(true);
    button->setObjectName(QStringLiteral("takesFocus"));
    layout->addWidget(button);
    return panel;
}

// The control that takes the focus in what a row built, and what its ring goes around.
QWidget *focusTarget(QWidget *built)
{
    auto *inside = built->findChild<QWidget *>(QStringLiteral("takesFocus"));
    return inside ? inside : built;
}

QWidget *outlined(QWidget *built)
{
    return built->objectName() == QLatin1String("outline") ? built : focusTarget(built);
}

} // namespace

class FocusMarkTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::init();
        QApplication::setStyle(makeAppStyle());
        focusmark::install();
    }

    void cleanup() { theme::Appearance::instance().setDarkMode(false); }

    void contrastFormula_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << QColor(0x4C, 0x9B, 0xFF) << QColor(0x4C, 0x9B, 0xFF) << 1.0;
        // The grey that just passes 4.5:1 on white.
        QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        QTest::newRow("order does not matter")
            << QColor(Qt::white) << QColor(0x76, 0x76, 0x76) << 4.54;
    }

    void contrastFormula()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY2(qAbs(theme::contrastRatio(a, b) - ratio) < 0.01,
                 qPrintable(QString::number(theme::contrastRatio(a, b))));
    }

    // The mark's colour stands out from everything a control sits on, in both appearances.
    void markColourStandsOutFromEverySurface_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << theme::lightPalette();
        QTest::newRow("dark") << theme::darkPalette();
    }

    void markColourStandsOutFromEverySurface()
    {
        QFETCH(QPalette, palette);
        const QColor mark = theme::focusMark(palette);
        for (const QColor &surface : theme::surfaces(palette))
            QVERIFY2(theme::contrastRatio(mark, surface) >= 3.0,
                     qPrintable(QStringLiteral("%1 on %2: %3:1")
                                    .arg(mark.name(), surface.name())
                                    .arg(theme::contrastRatio(mark, surface), 0, 'f', 2)));
    }

    // Beside a colour of neither scheme, the mark takes one that stands out from it.
    void markColourBesideAnyBackground_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("background");
        for (const bool dark : {false, true})
            for (const QColor &background :
                 {QColor(Qt::white), QColor(Qt::black), QColor(0x80, 0x80, 0x80),
                  theme::tint(theme::Tint::blue), theme::tint(theme::Tint::yellow)})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1 on %2")
                                   .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        background.name())))
                    << dark << background;
    }

    void markColourBesideAnyBackground()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, background);
        theme::Appearance::instance().setDarkMode(dark);
        QVERIFY(theme::contrastRatio(theme::focusMarkOn(background), background) >= 3.0);
        // The scheme's own where it stands out.
        for (const QColor &surface :
             theme::surfaces(dark ? theme::darkPalette() : theme::lightPalette()))
            QCOMPARE(theme::focusMarkOn(surface), theme::focusMark());
    }

    // Tab to a control: a ring of pixels around it changes at 3:1 or more from how they looked
    // with the focus elsewhere, whatever the control's own face, in both appearances.
    void tabShowsAMarkAtThreeToOne_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<MakeControl>("make");
        const QList<std::pair<const char *, MakeControl>> controls{
            {"blue-faced button", blueFacedButton},
            {"flat tool button",
             [](QWidget *parent) {
                 auto *button = new QToolButton(parent);
                 button->setAutoRaise(true);
                 button->setText(QStringLiteral("Edit"));
                 return button;
             }},
            {"menu",
             [](QWidget *parent) {
                 auto *menu = new QComboBox(parent);
                 menu->addItems({QStringLiteral("Informative"), QStringLiteral("Humorous")});
                 return menu;
             }},
            {"text field on a panel",
             [](QWidget *parent) {
                 auto *field = new QLineEdit;
                 field->setFrame(false);
                 return frameless(field, parent);
             }},
            {"button on a fixed white panel", onFixedWhitePanel},
            {"multi-line field",
             [](QWidget *parent) {
                 auto *field = new QPlainTextEdit(parent);
                 field->setFrameShape(QFrame::NoFrame);
                 field->setFixedHeight(60);
                 return field;
             }},
        };
        for (const bool dark : {false, true})
            for (const auto &[name, make] : controls)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                    QLatin1String(name), dark ? QStringLiteral("dark") : QStringLiteral("light"))))
                    << dark << make;
    }

    void tabShowsAMarkAtThreeToOne()
    {
        QFETCH(bool, dark);
        QFETCH(MakeControl, make);
        theme::Appearance::instance().setDarkMode(dark);
        Fixture fixture = makeFixture(make);
        QWidget *window = fixture.window.get();
        QWidget *control = focusTarget(fixture.control);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        clickElsewhere(fixture);
        QVERIFY(!focusmark::markedControl());
        const QImage before = window->grab().toImage();

        control->setFocus(Qt::TabFocusReason);
        QCOMPARE(focusmark::markedControl(), control);
        const QImage after = window->grab().toImage();
        // The ring lies around what the user sees as the control: the panel, for a field on one.
        const QRect around = QRect(outlined(fixture.control)->mapTo(window, QPoint(0, 0)),
                                   outlined(fixture.control)->size());
        const int outset = focusmark::kGap + focusmark::kWidth;
        QCOMPARE(focusmark::markedRect(), around.adjusted(-outset, -outset, outset, outset));
        // At least as many pixels as a line one pixel wide all round the control, all of them
        // outside the control's face.
        const QRect ring = focusmark::markedRect();
        int outside = 0;
        for (const QRect &band : {QRect(ring.left(), ring.top(), ring.width(), outset),
                                  QRect(ring.left(), around.bottom() + 1, ring.width(), outset),
                                  QRect(ring.left(), around.top(), outset, around.height()),
                                  QRect(around.right() + 1, around.top(), outset, around.height())})
            outside += changedAtThreeToOne(before, after, band);
        const int perimeter = 2 * (around.width() + around.height());
        QVERIFY2(outside >= perimeter, qPrintable(QStringLiteral("%1 pixels changed at 3:1, of a "
                                                                 "perimeter of %2")
                                                      .arg(outside)
                                                      .arg(perimeter)));
        // Gone again with the focus.
        fixture.elsewhere->setFocus(Qt::TabFocusReason);
        QCOMPARE(focusmark::markedControl(), fixture.elsewhere);
        QCOMPARE(changedAtThreeToOne(before, window->grab().toImage(), ring), 0);
    }

    // The pointer needs no ring to show where it is; a text field shows where typing goes.
    void aClickMarksOnlyTextFields()
    {
        Fixture fixture = makeFixture([](QWidget *parent) { return new QLineEdit(parent); });
        QWidget *window = fixture.window.get();
        auto *field = static_cast<QLineEdit *>(fixture.control);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QTest::mouseClick(field, Qt::LeftButton);
        QTest::mouseClick(fixture.elsewhere, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), fixture.elsewhere);
        QVERIFY(!focusmark::markedControl());
        QTest::mouseClick(field, Qt::LeftButton);
        QCOMPARE(focusmark::markedControl(), field);
        // Read-only text is read, not typed into.
        field->setReadOnly(true);
        fixture.elsewhere->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(field, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), field);
        QVERIFY(!focusmark::markedControl());
        // A screen the program opens after a click starts unmarked; after Tab, marked.
        fixture.elsewhere->setFocus(Qt::OtherFocusReason);
        QVERIFY(!focusmark::markedControl());
        // Back from a menu's list or another window: as it was.
        fixture.elsewhere->clearFocus();
        fixture.elsewhere->setFocus(Qt::ActiveWindowFocusReason);
        QVERIFY(!focusmark::markedControl());
        field->setFocus(Qt::TabFocusReason);
        fixture.elsewhere->setFocus(Qt::OtherFocusReason);
        QCOMPARE(focusmark::markedControl(), fixture.elsewhere);
        fixture.elsewhere->clearFocus();
        QVERIFY(!focusmark::markedControl());
        fixture.elsewhere->setFocus(Qt::ActiveWindowFocusReason);
        QCOMPARE(focusmark::markedControl(), fixture.elsewhere);
    }

    // The ring takes no click: a press on it reaches the control under it, and the layout is
    // as it was.
    void theRingLetsTheMouseThrough()
    {
        Fixture fixture = makeFixture(blueFacedButton);
        QWidget *window = fixture.window.get();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect elsewhere = fixture.elsewhere->geometry();
        const QRect control = fixture.control->geometry();
        fixture.control->setFocus(Qt::TabFocusReason);
        QVERIFY(focusmark::markedControl());
        QCOMPARE(fixture.elsewhere->geometry(), elsewhere);
        QCOMPARE(fixture.control->geometry(), control);
        // The ring's top edge lies in the gap between the two buttons, its box over the face.
        const QPoint onRing(control.center().x(), focusmark::markedRect().top() + 1);
        QCOMPARE(window->childAt(onRing), nullptr);
        const QPoint onFace = control.topLeft() + QPoint(2, 2);
        QCOMPARE(window->childAt(onFace), fixture.control);
    }

    // A chip in a strip just its height keeps its whole ring, outside the strip, at 3:1 from
    // what is there, in both appearances.
    void aChipInAStripJustItsHeightKeepsItsWholeRing()
    {
        for (const bool dark : {false, true}) {
            theme::Appearance::instance().setDarkMode(dark);
            Fixture fixture = makeFixture([](QWidget *parent) {
                auto *strip = new QScrollArea(parent);
                strip->setFrameShape(QFrame::NoFrame);
                strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                strip->setWidgetResizable(true);
                strip->viewport()->setAutoFillBackground(false);
                auto *row = new QWidget;
                auto *layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                auto *chip = new QPushButton(QStringLiteral("Summarize your text"), row);
                chip->setObjectName(QStringLiteral("takesFocus"));
                chip->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 10px; border: none; "
                                                   "border-radius: 12px; background: %1; }")
                                        .arg(QStringLiteral("rgba(142, 142, 147, 50)")));
                layout->addWidget(chip);
                layout->addStretch(1);
                strip->setWidget(row);
                row->setAutoFillBackground(false);
                strip->setFixedHeight(row->sizeHint().height());
                return strip;
            });
            QWidget *window = fixture.window.get();
            QWidget *chip = focusTarget(fixture.control);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            clickElsewhere(fixture);
            const QImage before = window->grab().toImage();
            chip->setFocus(Qt::TabFocusReason);
            QCOMPARE(focusmark::markedControl(), chip);
            const QRect face(chip->mapTo(window, QPoint(0, 0)), chip->size());
            const int outset = focusmark::kGap + focusmark::kWidth;
            const QRect ring = focusmark::markedRect();
            QCOMPARE(ring, face.adjusted(-outset, -outset, outset, outset));
            const QImage after = window->grab().toImage();
            const int changed =
                changedAtThreeToOne(before, after,
                                    QRect(ring.topLeft(), QSize(ring.width(), outset))) +
                changedAtThreeToOne(before, after,
                                    QRect(ring.left(), face.bottom() + 1, ring.width(), outset));
            QVERIFY2(changed >= 2 * face.width(),
                     qPrintable(QStringLiteral("%1: %2 pixels changed at 3:1")
                                    .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                    .arg(changed)));
        }
    }

    // The ring follows its control as the page scrolls; a scroll area cuts off no more of it
    // than lies beyond the area's edge, so a control flush with the edge keeps it whole.
    void theRingFollowsAndStaysInSight()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        auto *scroll = new QScrollArea(&window);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        layout->addWidget(scroll);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        QList<QPushButton *> buttons;
        for (int index = 0; index < 12; ++index) {
            buttons << new QPushButton(QStringLiteral("Button %1").arg(index), content);
            buttons.last()->setFixedHeight(40);
            column->addWidget(buttons.last());
        }
        scroll->setWidget(content);
        window.resize(300, 240);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int outset = focusmark::kGap + focusmark::kWidth;
        const QRect viewport(scroll->viewport()->mapTo(&window, QPoint(0, 0)),
                             scroll->viewport()->size());
        const auto face = [&window](const QWidget *button) {
            return QRect(button->mapTo(&window, QPoint(0, 0)), button->size());
        };

        QPushButton *button = buttons.at(2);
        button->setFocus(Qt::TabFocusReason);
        QCOMPARE(focusmark::markedControl(), button);
        QCOMPARE(focusmark::markedRect(), face(button).adjusted(-outset, -outset, outset, outset));

        // Scrolled on, the ring moves with the button.
        scroll->verticalScrollBar()->setValue(30);
        QTRY_COMPARE(focusmark::markedRect(),
                     face(button).adjusted(-outset, -outset, outset, outset));
        // Half scrolled out at the top, it shows no further out than the area's edge and its
        // own width.
        scroll->verticalScrollBar()->setValue(button->y() + 20);
        QTRY_COMPARE(focusmark::markedRect().top(), viewport.top() - outset);
        QCOMPARE(focusmark::markedRect().bottom(), face(button).bottom() + outset);
    }
};

QTEST_MAIN(FocusMarkTest)
#include "tst_focusmark.moc"

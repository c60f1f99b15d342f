#include "app/contentview.h"
#include "app/mainwindow.h"
#include "app/screens.h"
#include "conversations/askmeanythingview.h"
#include "platform/keyboardnavigation.h"
#include "platform/theme.h"
#include "shell/aiagentcardview.h"
#include "shell/aiagentdetailview.h"
#include "shell/categoryview.h"
#include "shell/homeview.h"
#include "shell/sidebarview.h"
#include "support/testenv.h"

#include <QDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A window with a button above a short scroll area that holds `count` buttons of 40 points and,
// last, a text editor `editorHeight` high.
struct ScrolledForm
{
    QWidget window;
    QPushButton *outside = nullptr;
    QScrollArea *area = nullptr;
    QList<QPushButton *> buttons;
    QPlainTextEdit *editor = nullptr;

    ScrolledForm(int count, int editorHeight)
    {
        auto *layout = new QVBoxLayout(&window);
        outside = new QPushButton(QStringLiteral("Outside"), &window);
        layout->addWidget(outside);
        area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        area->setFocusPolicy(Qt::NoFocus);
        area->setFixedHeight(200);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        for (int i = 0; i < count; ++i) {
            auto *button = new QPushButton(QStringLiteral("Button %1").arg(i), content);
            button->setFixedHeight(40);
            column->addWidget(button);
            buttons.append(button);
        }
        editor = new QPlainTextEdit(content);
        editor->setFixedHeight(editorHeight);
        editor->setTabChangesFocus(true);
        column->addWidget(editor);
        area->setWidget(content);
        window.resize(400, 300);
    }

    // The part of `widget` the area shows, in the area's viewport.
    QRect shown(QWidget *widget) const
    {
        const QRect inViewport(widget->mapTo(area->viewport(), QPoint()), widget->size());
        return inViewport.intersected(area->viewport()->rect());
    }

    bool fullyShown(QWidget *widget) const { return shown(widget).size() == widget->size(); }
};

const Category &categoryNamed(const QString &name)
{
    for (const Category &category : agentCategories()) {
        if (category.name == name)
            return category;
    }
    qFatal("no category %s", qPrintable(name));
}

// A button that counts its clicks.
int clicksOf(QAbstractButton *button, const std::function<void()> &press)
{
    int clicks = 0;
    const auto connection =
        QObject::connect(button, &QAbstractButton::clicked, button, [&clicks] { ++clicks; });
    press();
    QObject::disconnect(connection);
    return clicks;
}

} // namespace

class KeyboardNavigationTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::init();
        testenv::useInMemoryKeychain();
        QApplication::setStyle(QStringLiteral("Fusion"));
        registerScreens();
        keyboardnavigation::install();
    }

    void init()
    {
        testenv::clearSettings();
        theme::Appearance::instance().applyStored();
    }

    // However the focus gets to a control, the area scrolls until it shows it whole; of one
    // taller than the area, its top.
    void focusedControlsScrollIntoSight_data()
    {
        QTest::addColumn<int>("editorHeight");
        QTest::addColumn<bool>("backwards");
        QTest::newRow("Shift+Tab wraps to the last control") << 120 << true;
        QTest::newRow("taller than the area: its top") << 500 << true;
        QTest::newRow("Tab from outside") << 120 << false;
    }

    void focusedControlsScrollIntoSight()
    {
        QFETCH(int, editorHeight);
        QFETCH(bool, backwards);
        ScrolledForm form(12, editorHeight);
        form.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.window));
        QScrollBar *bar = form.area->verticalScrollBar();
        if (backwards) {
            // From the first control Shift+Tab wraps round to the editor at the bottom.
            form.outside->setFocus(Qt::TabFocusReason);
            QTest::keyClick(form.outside, Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), form.editor);
            if (editorHeight > form.area->viewport()->height())
                QTRY_COMPARE(form.shown(form.editor).top(), 0);
            else
                QTRY_VERIFY(form.fullyShown(form.editor));
            // And Tab wraps from it to the top of the page, through the button outside.
            QTest::keyClick(form.editor, Qt::Key_Tab);
            QTest::keyClick(form.outside, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), form.buttons.first());
            QTRY_VERIFY(form.fullyShown(form.buttons.first()));
        } else {
            bar->setValue(bar->maximum());
            form.outside->setFocus(Qt::TabFocusReason);
            QTest::keyClick(form.outside, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), form.buttons.first());
            QTRY_VERIFY(form.fullyShown(form.buttons.first()));
        }
        // A control given the focus by a call is brought into sight too.
        form.buttons.at(7)->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(form.fullyShown(form.buttons.at(7)));
        // What is in sight already stays where it is.
        const int value = bar->value();
        form.buttons.at(6)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), value);
    }

    // A press on any part of a control that shows focuses it where it is: the view does not move
    // under the pointer, so the release lands on the control and the click counts. A button that
    // is no click stop passes the focus to the card around it, which stays put as well.
    void pressOnAPartlyHiddenControl_data()
    {
        QTest::addColumn<bool>("topShows");
        QTest::addColumn<bool>("inCard");
        QTest::newRow("its top shows") << true << false;
        QTest::newRow("its bottom shows") << false << false;
        QTest::newRow("in a card cut off at its top") << false << true;
    }

    void pressOnAPartlyHiddenControl()
    {
        QFETCH(bool, topShows);
        QFETCH(bool, inCard);
        ScrolledForm form(12, 120);
        QAbstractButton *pressed = form.buttons.at(5);
        QWidget *focused = pressed;
        if (inCard) {
            // As a note card: the card is a stop, its button only one for Tab.
            focused = new QWidget(pressed);
            focused->setFocusPolicy(Qt::StrongFocus);
            focused->setGeometry(pressed->rect());
            pressed = new QToolButton(focused);
            pressed->setFocusPolicy(Qt::TabFocus);
            pressed->setGeometry(0, 20, 40, 20);
        }
        form.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.window));
        QScrollBar *bar = form.area->verticalScrollBar();
        const int viewport = form.area->viewport()->height();
        const int top = form.buttons.at(5)->mapTo(form.area->widget(), QPoint()).y();
        // Its top 10 points show at the bottom of the area, or its bottom 20 at the top.
        bar->setValue(topShows ? top - viewport + 10 : top + 20);
        QCOMPARE(form.shown(pressed).height(), topShows ? 10 : 20);
        const int value = bar->value();

        // The pointer stays where it pressed: the release reaches the pressed button there.
        const QPoint at(pressed->width() / 2, topShows ? 5 : pressed->height() - 5);
        const QPoint inWindow = pressed->mapTo(&form.window, at);
        const int clicks = clicksOf(pressed, [&] {
            QTest::mousePress(pressed, Qt::LeftButton, {}, at);
            QTest::qWait(120);
            QTest::mouseRelease(pressed, Qt::LeftButton, {},
                                pressed->mapFrom(&form.window, inWindow));
        });
        QCOMPARE(QApplication::focusWidget(), focused);
        QCOMPARE(bar->value(), value);
        QCOMPARE(clicks, 1);
    }

    // A focus move the program makes on its own (a run that ends) leaves the view where the user
    // scrolled it; typing or a click keep that place, while the keyboard moving the focus, or a
    // control disabled under it, follow and make the next such move follow again.
    void programmaticFocusKeepsTheUsersPlace_data()
    {
        QTest::addColumn<QString>("since");
        QTest::addColumn<bool>("follows");
        QTest::newRow("the program scrolled") << "program" << true;
        QTest::newRow("the user wheeled") << "wheel" << false;
        QTest::newRow("the user took the scroll bar") << "bar" << false;
        QTest::newRow("the user pressed Page Down") << "page down" << false;
        QTest::newRow("the user wheeled, then typed a letter") << "wheel, letter" << false;
        QTest::newRow("the user wheeled, then clicked a control") << "wheel, click" << false;
        QTest::newRow("the user wheeled, then an arrow moved the focus") << "wheel, arrow" << true;
        QTest::newRow("the user wheeled, the focused control was disabled")
            << "wheel, disable" << true;
    }

    void programmaticFocusKeepsTheUsersPlace()
    {
        QFETCH(QString, since);
        QFETCH(bool, follows);
        ScrolledForm form(12, 120);
        form.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.window));
        QApplication::setActiveWindow(&form.window);
        QScrollBar *bar = form.area->verticalScrollBar();
        form.buttons.first()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), form.buttons.first());
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), 0);

        QWidget *target = form.buttons.at(1);
        for (const QString &step : since.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("program")) {
                bar->setValue(bar->maximum());
            } else if (step == QLatin1String("wheel")) {
                QWidget *viewport = form.area->viewport();
                const QPoint centre = viewport->rect().center();
                // A turn of the wheel scrolls a page at the most.
                for (int i = 0; i < 10; ++i) {
                    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), QPoint(),
                                      QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                                      Qt::NoScrollPhase, false);
                    QApplication::sendEvent(viewport, &wheel);
                }
                QCOMPARE(bar->value(), bar->maximum());
            } else if (step == QLatin1String("bar")) {
                bar->triggerAction(QAbstractSlider::SliderToMaximum);
            } else if (step == QLatin1String("page down")) {
                for (int i = 0; i < 10; ++i)
                    QTest::keyClick(form.buttons.first(), Qt::Key_PageDown);
                QCOMPARE(bar->value(), bar->maximum());
            } else if (step == QLatin1String("letter")) {
                QTest::keyClick(form.buttons.first(), Qt::Key_A);
            } else if (step == QLatin1String("arrow")) {
                QTest::keyClick(form.buttons.first(), Qt::Key_Right);
                QCOMPARE(QApplication::focusWidget(), target);
            } else if (step == QLatin1String("click")) {
                QTest::mouseClick(form.outside, Qt::LeftButton);
                QCOMPARE(QApplication::focusWidget(), form.outside);
            } else if (step == QLatin1String("disable")) {
                // The focus passes on to the next control, as by Tab.
                form.buttons.first()->setEnabled(false);
                QCOMPARE(QApplication::focusWidget(), target);
            }
        }
        QCoreApplication::processEvents();
        const int value = bar->value();
        if (!target->hasFocus())
            target->setFocus(Qt::OtherFocusReason);
        if (follows) {
            QTRY_VERIFY(form.fullyShown(target));
        } else {
            QCoreApplication::processEvents();
            QCOMPARE(bar->value(), value);
        }
    }

    // Return presses the focused button as Space does, also where a window-wide Return shortcut
    // exists; in a dialog with a default button Return stays with that button.
    void returnPressesTheFocusedButton()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *plain = new QPushButton(QStringLiteral("Plain"), &window);
        auto *custom = new QPushButton(QStringLiteral("Send"), &window);
        custom->setShortcut(QKeySequence(Qt::Key_Return));
        layout->addWidget(plain);
        layout->addWidget(custom);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        plain->setFocus();
        QCOMPARE(clicksOf(plain, [&] { QTest::keyClick(plain, Qt::Key_Return); }), 1);
        QCOMPARE(clicksOf(custom, [&] { QTest::keyClick(plain, Qt::Key_Return); }), 0);
        QCOMPARE(
            clicksOf(plain, [&] { QTest::keyClick(plain, Qt::Key_Enter, Qt::KeypadModifier); }), 1);
        QCOMPARE(clicksOf(plain, [&] { QTest::keyClick(plain, Qt::Key_Space); }), 1);
        // With a modifier it is no press.
        QCOMPARE(
            clicksOf(plain, [&] { QTest::keyClick(plain, Qt::Key_Return, Qt::ShiftModifier); }), 0);

        QDialog sheet(&window);
        auto *sheetLayout = new QVBoxLayout(&sheet);
        auto *first = new QPushButton(QStringLiteral("First"), &sheet);
        auto *second = new QPushButton(QStringLiteral("Second"), &sheet);
        for (QPushButton *button : {first, second}) {
            button->setAutoDefault(false);
            sheetLayout->addWidget(button);
        }
        sheet.open();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        second->setFocus();
        // No default button: Return presses the focused one.
        QCOMPARE(clicksOf(second, [&] { QTest::keyClick(second, Qt::Key_Return); }), 1);
        QCOMPARE(clicksOf(first, [&] { QTest::keyClick(second, Qt::Key_Return); }), 0);
        // A default button takes Return wherever the focus is in the dialog.
        first->setDefault(true);
        QCOMPARE(clicksOf(first, [&] { QTest::keyClick(second, Qt::Key_Return); }), 1);
        QCOMPARE(clicksOf(second, [&] { QTest::keyClick(second, Qt::Key_Return); }), 0);
    }

    // Opening a screen from the one shown takes the keyboard into it; the sidebar keeps it when
    // a row was chosen there; "Back to all agents" gives it back to the card that was opened.
    void focusFollowsNavigation()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        ContentView *view = window.contentView();

        // A tile pressed with Return: the general chat opens with the focus in it.
        PromptOptionView *tile = view->detailView()->findChildren<PromptOptionView *>().first();
        tile->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tile, Qt::Key_Return);
        QWidget *chat = view->detailView();
        QVERIFY(qobject_cast<AskMeAnythingView *>(chat));
        QVERIFY(QApplication::focusWidget());
        QVERIFY2(chat->isAncestorOf(QApplication::focusWidget()),
                 QApplication::focusWidget()->metaObject()->className());
        QCOMPARE(QApplication::focusWidget(), keyboardnavigation::firstControl(chat));

        // A row chosen in the sidebar with the keyboard: the focus stays for the next row.
        QListWidget *list = view->sidebar()->list();
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentRow(
            view->sidebar()->rowOf(NavigationItem::category(categoryNamed("Marketing"))),
            QItemSelectionModel::ClearAndSelect);
        auto *page = qobject_cast<CategoryView *>(view->detailView());
        QVERIFY(page);
        QCOMPARE(QApplication::focusWidget(), list);

        // A card opened with Return: the agent's page has the focus, and back again the card.
        AIAgentCardView *card = page->grid()->findChildren<AIAgentCardView *>().at(1);
        const QString title = card->agent().title;
        card->setFocus(Qt::TabFocusReason);
        QTest::keyClick(card, Qt::Key_Return);
        QVERIFY(page->agentPage());
        QVERIFY(page->agentPage()->isAncestorOf(QApplication::focusWidget()));
        QPushButton *back = page->backButton();
        back->setFocus(Qt::BacktabFocusReason);
        QTest::keyClick(back, Qt::Key_Return);
        QVERIFY(page->grid());
        auto *again = qobject_cast<AIAgentCardView *>(QApplication::focusWidget());
        QVERIFY(again);
        QCOMPARE(again->agent().title, title);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

QTEST_MAIN(KeyboardNavigationTest)
#include "tst_keyboardnavigation.moc"

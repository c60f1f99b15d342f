/*
 * Checks the alert that stops a message carrying personal information, in two layers:
 * PiiAlertViewModel, whose checkForPII stores the original and redacted texts and raises
 * showAlert, and PiiAlertView, the sheet that present() opens over a parent widget from such a
 * model. The tests pin the order in which the model publishes its texts and its flag, and what the
 * sheet shows. They also cover how only its two buttons end it, that each button's callback runs
 * while the sheet is still up, and that the sheet then deletes itself. The rest checks the card's
 * fixed width, its fixed pane heights and its rendering under a dark palette.
 */
#include "privacy/piialertview.h"
#include "privacy/piialertviewmodel.h"
#include "privacy/piimanager.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

namespace {

// Most tests raise the alert with this message and expect exactly kSecretRedacted back, so any
// change in how the model redacts a password changes both constants together.
const QString kSecret = QStringLiteral("my password: hunter2");
const QString kSecretRedacted = QStringLiteral("my [PASSWORD]");

// Finds a pane by its accessible name and returns nullptr when none matches; callers dereference
// the result directly, so the names "Original Message" and "Redacted Message" are part of what
// these tests hold the sheet to.
QPlainTextEdit *pane(QWidget *sheet, const QString &title)
{
    for (auto *text : sheet->findChildren<QPlainTextEdit *>()) {
        if (text->accessibleName() == title)
            return text;
    }
    return nullptr;
}

// Dark window and base with white text, so anything drawn from the application palette instead of
// the card's own colours shows up dark against the white card.
QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Text, Qt::white);
    return dark;
}

// Runs only the pending deferred deletions, so a sheet that scheduled its own deletion is really
// gone and its QPointer reads null; without this, such a sheet would still be alive when the test
// checks.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class PiiAlertTest final : public QObject
{
    Q_OBJECT

private slots:
    void startsHidden()
    {
        // A fresh model has no finding: the flag is off and both texts are empty strings.
        const PiiAlertViewModel model;
        QVERIFY(!model.showAlert());
        QCOMPARE(model.originalMessage(), QString());
        QCOMPARE(model.redactedMessage(), QString());
    }

    // Both texts are published before the sheet is raised.
    void findingPublishesTextsThenRaises()
    {
        PiiAlertViewModel model;
        QStringList published;
        // Each handler reads the model at the moment its signal fires, so the last entry proves
        // both texts were already set when showAlertChanged was emitted.
        connect(&model, &PiiAlertViewModel::originalMessageChanged, this,
                [&] { published << "original:" + model.originalMessage(); });
        connect(&model, &PiiAlertViewModel::redactedMessageChanged, this,
                [&] { published << "redacted:" + model.redactedMessage(); });
        connect(&model, &PiiAlertViewModel::showAlertChanged, this, [&](bool shown) {
            published << QStringLiteral("showAlert:%1 with %2 / %3")
                             .arg(shown)
                             .arg(model.originalMessage(), model.redactedMessage());
        });

        QVERIFY(model.checkForPII(kSecret));
        QCOMPARE(published, QStringList({"original:" + kSecret, "redacted:" + kSecretRedacted,
                                         "showAlert:1 with " + kSecret + " / " + kSecretRedacted}));
        QVERIFY(model.showAlert());
    }

    void nothingFoundChangesNothing()
    {
        PiiAlertViewModel model;
        // A prior finding is raised and then hidden before the spies are attached, so only
        // emissions from the next check are counted.
        QVERIFY(model.checkForPII(kSecret));
        model.setShowAlert(false);
        QSignalSpy original(&model, &PiiAlertViewModel::originalMessageChanged);
        QSignalSpy shown(&model, &PiiAlertViewModel::showAlertChanged);

        // A check that finds nothing returns false and emits nothing, neither texts nor flag.
        QVERIFY(!model.checkForPII(QStringLiteral("What is the capital of France?")));
        QCOMPARE(original.count(), 0);
        QCOMPARE(shown.count(), 0);
        QVERIFY(!model.showAlert());
        // The texts of the last finding stay until the next one.
        QCOMPARE(model.originalMessage(), kSecret);
        QCOMPARE(model.redactedMessage(), kSecretRedacted);

        // A ten-digit number counts as a finding and is replaced by the phone token.
        QVERIFY(model.checkForPII(QStringLiteral("call 5551234567")));
        QCOMPARE(model.originalMessage(), QStringLiteral("call 5551234567"));
        QCOMPARE(model.redactedMessage(), QStringLiteral("call [PHONE_NUMBER]"));
        QVERIFY(model.showAlert());
    }

    void sheetShowsBothTexts()
    {
        QWidget screen;
        PiiAlertViewModel model;
        QVERIFY(model.checkForPII(kSecret));
        // The callbacks are empty here; present() shows the sheet at once, window-modal over the
        // screen widget.
        PiiAlertView *sheet = PiiAlertView::present(&model, &screen, {}, {});
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(pane(sheet, "Original Message")->toPlainText(), kSecret);
        QCOMPARE(pane(sheet, "Redacted Message")->toPlainText(), kSecretRedacted);
        QStringList labels;
        for (auto *label : sheet->findChildren<QLabel *>())
            labels << label->text();
        QVERIFY(labels.contains("Personal Information Detected"));
        QVERIFY(labels.contains("We've detected and redacted some potentially sensitive "
                                "information in your message."));
        QCOMPARE(sheet->sendOriginalButton()->accessibleName(), QStringLiteral("Send Original"));
        QCOMPARE(sheet->sendRedactedButton()->accessibleName(), QStringLiteral("Send Redacted"));
    }

    void buttonRunsItsCallbackThenCloses_data()
    {
        QTest::addColumn<bool>("redacted");
        QTest::newRow("Send Original") << false;
        QTest::newRow("Send Redacted") << true;
    }

    void buttonRunsItsCallbackThenCloses()
    {
        QFETCH(bool, redacted);
        QWidget screen;
        PiiAlertViewModel model;
        QVERIFY(model.checkForPII(kSecret));
        QStringList calls;
        // Records which button fired together with the flag and the redacted text as they are at
        // that moment; the expected "redacted 1 my [PASSWORD]" (or "original 1 …") shows the flag
        // is still 1 while the callback runs.
        const auto record = [&](const QString &which) {
            // The sheet is still up and the texts are in place while the callback runs.
            calls << QStringLiteral("%1 %2 %3")
                         .arg(which)
                         .arg(model.showAlert())
                         .arg(model.redactedMessage());
        };
        QPointer<PiiAlertView> sheet = PiiAlertView::present(
            &model, &screen, [&] { record("original"); }, [&] { record("redacted"); });

        QTest::mouseClick(redacted ? sheet->sendRedactedButton() : sheet->sendOriginalButton(),
                          Qt::LeftButton);
        QCOMPARE(calls, QStringList(QStringLiteral("%1 1 %2").arg(
                            redacted ? "redacted" : "original", kSecretRedacted)));
        QVERIFY(!model.showAlert());
        // Right after the click the sheet may be either hidden or already gone; only after
        // flushDeletes must it be deleted.
        QVERIFY(!sheet || !sheet->isVisible());
        flushDeletes();
        QVERIFY(sheet.isNull());
        // Closing through a button hides the alert but leaves the texts of the finding in the
        // model.
        QCOMPARE(model.originalMessage(), kSecret);
        QCOMPARE(model.redactedMessage(), kSecretRedacted);
    }

    // There is no cancel: neither Escape nor the window's close takes the sheet away.
    void onlyTheButtonsClose()
    {
        QWidget screen;
        PiiAlertViewModel model;
        QVERIFY(model.checkForPII(kSecret));
        int calls = 0;
        QPointer<PiiAlertView> sheet = PiiAlertView::present(
            &model, &screen, [&] { ++calls; }, [&] { ++calls; });
        // Escape, close() and reject() are each tried in turn; close() returning false means the
        // close was refused.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QVERIFY(!sheet->close());
        // If reject() scheduled a deletion, flushDeletes would carry it out, so the sheet still
        // being visible afterwards shows nothing was scheduled.
        sheet->reject();
        flushDeletes();
        QVERIFY(sheet && sheet->isVisible());
        QVERIFY(model.showAlert());
        QCOMPARE(calls, 0);
    }

    void returnDoesNotChoose()
    {
        QWidget screen;
        PiiAlertViewModel model;
        QVERIFY(model.checkForPII(kSecret));
        int calls = 0;
        QPointer<PiiAlertView> sheet = PiiAlertView::present(
            &model, &screen, [&] { ++calls; }, [&] { ++calls; });
        // Return must not trigger either button as a default, which would send a message without a
        // choice being made.
        QTest::keyClick(sheet, Qt::Key_Return);
        QCOMPARE(calls, 0);
        QVERIFY(sheet && sheet->isVisible());
    }

    void modelClosingTheSheet()
    {
        QWidget screen;
        PiiAlertViewModel model;
        QVERIFY(model.checkForPII(kSecret));
        int calls = 0;
        QPointer<PiiAlertView> sheet = PiiAlertView::present(
            &model, &screen, [&] { ++calls; }, [&] { ++calls; });
        // Turning the flag off from the model side closes and deletes the sheet without calling
        // either callback.
        model.setShowAlert(false);
        flushDeletes();
        QVERIFY(sheet.isNull());
        QCOMPARE(calls, 0);
    }

    // A callback that discards the screen (and so the sheet) must not crash the button.
    void callbackDiscardingTheScreen()
    {
        // The screen is allocated on the heap so the callback can delete it; deleting a parent
        // widget deletes its children at once, so the sheet is already null right after the click,
        // with no flushDeletes.
        auto *screen = new QWidget;
        PiiAlertViewModel model;
        QVERIFY(model.checkForPII(kSecret));
        QPointer<PiiAlertView> sheet =
            PiiAlertView::present(&model, screen, [&] { delete screen; }, {});
        QTest::mouseClick(sheet->sendOriginalButton(), Qt::LeftButton);
        QVERIFY(sheet.isNull());
        QVERIFY(!model.showAlert());
    }

    void modelGoneBeforeTheButton()
    {
        QWidget screen;
        // The model is deleted while the sheet is still open; the button must still run its
        // callback and the sheet must still delete itself.
        auto *model = new PiiAlertViewModel;
        QVERIFY(model->checkForPII(kSecret));
        bool called = false;
        QPointer<PiiAlertView> sheet =
            PiiAlertView::present(model, &screen, {}, [&] { called = true; });
        delete model;
        QTest::mouseClick(sheet->sendRedactedButton(), Qt::LeftButton);
        QVERIFY(called);
        flushDeletes();
        QVERIFY(sheet.isNull());
    }

    // A long message scrolls inside its pane; the pane and the sheet keep their height.
    void longMessageScrollsInItsPane()
    {
        QWidget screen;
        // 400 repetitions of a 21-character sentence give 8400 characters, far more than a pane of
        // 150 can show.
        const QString longText = QStringLiteral("call 5551234567 now. ").repeated(400);
        PiiAlertView shortSheet("a", "b", {}, {}, &screen);
        PiiAlertView longSheet(longText, PIIManager::redactPII(longText), {}, {}, &screen);
        // The size hint does not grow with the text, so a long message cannot push the sheet
        // taller than a short one.
        QCOMPARE(longSheet.sizeHint().height(), shortSheet.sizeHint().height());
        longSheet.resize(640, 700);
        longSheet.show();
        QPlainTextEdit *original = pane(&longSheet, "Original Message");
        // The box around each pane is 150 high; the surplus text goes to the pane's scroll bar,
        // whose maximum is then above 0.
        QCOMPARE(original->parentWidget()->height(), 150);
        QVERIFY(original->verticalScrollBar()->maximum() > 0);
    }

    // The sheet is the card, 600 wide whatever width it is offered; the panes stretch across
    // it, centred, inside its padding of 24.
    void sheetKeepsTheCardsWidth_data()
    {
        QTest::addColumn<int>("offeredWidth");
        QTest::newRow("wide sheet") << 900;
        QTest::newRow("just wide enough") << 640;
        QTest::newRow("narrow sheet") << 560;
    }

    void sheetKeepsTheCardsWidth()
    {
        QFETCH(int, offeredWidth);
        const int sheetWidth = 600;
        // 600 minus 24 of padding on each side gives 552.
        const int paneWidth = 600 - 2 * 24;
        QWidget screen;
        PiiAlertView sheet(kSecret, kSecretRedacted, {}, {}, &screen);
        sheet.resize(offeredWidth, 800);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(sheet.width(), sheetWidth);
        for (const QString title : {"Original Message", "Redacted Message"}) {
            const QWidget *box = pane(&sheet, title)->parentWidget();
            QCOMPARE(box->width(), paneWidth);
            // Horizontal centre of the box in sheet coordinates: a box at x = 24 with width 552
            // gives 24 + 276 = 300, which is sheetWidth / 2, with one pixel of rounding allowed.
            const int centre = box->mapTo(&sheet, QPoint(0, 0)).x() + box->width() / 2;
            QVERIFY2(qAbs(centre - sheetWidth / 2) <= 1, qPrintable(QString::number(centre)));
        }
    }

    // Only the card shows: nothing of the window around it (a margin, a painted shadow, the
    // window's own background) covers the screen below, and its rounded corners are cut out.
    // A dark palette makes any such background stand out from the white card.
    void onlyTheCardShows_data()
    {
        QTest::addColumn<QSize>("offered");
        QTest::newRow("as the chat presents it") << QSize(600, 400);
        QTest::newRow("offered more room") << QSize(900, 900);
    }

    void onlyTheCardShows()
    {
        QFETCH(QSize, offered);
        const QPalette before = QApplication::palette();
        QApplication::setPalette(darkPalette());
        QWidget screen;
        PiiAlertViewModel model;
        QVERIFY(model.checkForPII(kSecret));
        QPointer<PiiAlertView> sheet = PiiAlertView::present(&model, &screen, {}, {});
        // The minimum size is set after present(), the way the callers set it, so the sheet has to
        // keep its card size against the room it is offered.
        sheet->setMinimumSize(600, 400); // as the chat and the agent screens do
        sheet->resize(offered);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        // The image starts fully transparent, so any pixel render() leaves untouched keeps alpha
        // 0, which is how a cut-out corner is recognised.
        QImage image(sheet->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        sheet->render(&image);
        QApplication::setPalette(before);

        QVERIFY2(sheet->width() <= 600, qPrintable(QString::number(sheet->width())));
        // The card's padding leaves a band along the window's edge with nothing on it but the
        // card itself: every pixel there is either cut out or the card's light surface.
        constexpr int band = 12;
        // For a 600 by 400 image the inner rectangle runs from (12,12) and is 576 by 376; only the
        // 12-pixel band outside it is inspected.
        const QRect inner = image.rect().adjusted(band, band, -band, -band);
        QStringList stray;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // A band pixel passes if it is transparent or light; a lightness of 200 or less
                // means something dark was drawn in the band.
                if (inner.contains(x, y) || pixel.alpha() == 0 || pixel.lightness() > 200)
                    continue;
                // At most five offending pixels are named, to keep the failure message short.
                if (stray.size() < 5)
                    stray << QStringLiteral("(%1,%2) %3").arg(x).arg(y).arg(pixel.name());
            }
        }
        QVERIFY2(stray.isEmpty(), qPrintable(stray.join(", ")));
        // The corners outside the rounded card are not part of the window.
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
              QPoint(image.width() - 1, image.height() - 1)})
            QCOMPARE(image.pixelColor(corner).alpha(), 0);
        // The card itself reaches the window's edges: white right at its straight sides.
        for (const QPoint side : {QPoint(2, image.height() / 2), QPoint(image.width() / 2, 2),
                                  QPoint(image.width() - 3, image.height() / 2),
                                  QPoint(image.width() / 2, image.height() - 3)})
            QCOMPARE(image.pixelColor(side), QColor(Qt::white));
        // Neither squeezed nor stretched to the size offered: everything on the card has the
        // height it needs, the panes keep theirs and the buttons sit the card's padding above
        // its bottom.
        for (const QWidget *part : sheet->findChildren<QWidget *>()) {
            // Hidden widgets are skipped, since their geometry is not laid out.
            if (part->isVisible())
                QVERIFY2(part->height() >= part->minimumSizeHint().height(),
                         part->metaObject()->className());
        }
        QCOMPARE(pane(sheet, "Original Message")->parentWidget()->height(), 150);
        const QWidget *button = sheet->sendRedactedButton();
        // The bottom edge of the button, mapped into the sheet, must sit exactly 24 above the
        // sheet's bottom, which is the card's padding.
        QCOMPARE(button->mapTo(sheet, QPoint(0, button->height())).y(), sheet->height() - 24);
    }

    // The card is white in both appearances; its texts must stay dark on it.
    void textsReadableInDarkAppearance()
    {
        const QPalette before = QApplication::palette();
        QApplication::setPalette(darkPalette());

        QWidget screen;
        PiiAlertView sheet(kSecret, kSecretRedacted, {}, {}, &screen);
        sheet.resize(640, 760);
        sheet.show();
        // grab() can return an image at the screen's device pixel ratio, larger than the widget,
        // so coordinates are scaled when the pixels are read.
        const QImage image = sheet.grab().toImage();
        QApplication::setPalette(before);

        QLabel *title = nullptr;
        for (auto *label : sheet.findChildren<QLabel *>()) {
            if (label->text() == "Personal Information Detected")
                title = label;
        }
        QVERIFY(title);
        const QRect area(title->mapTo(&sheet, QPoint(0, 0)), title->size());
        int darkPixels = 0;
        int whitePixels = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                // Maps widget coordinates to image pixels: with a 640-wide sheet grabbed into a
                // 1280-wide image, widget x = 10 reads image x = 20.
                const int lightness = QColor(image.pixel(x * image.width() / sheet.width(),
                                                         y * image.height() / sheet.height()))
                                          .lightness();
                darkPixels += lightness < 100;
                whitePixels += lightness > 245;
            }
        }
        // More than half of the title's area must be near white, which shows the card stays white
        // under the dark palette.
        QVERIFY2(whitePixels > area.width() * area.height() / 2, "card is not white");
        QVERIFY2(darkPixels > 20, "title text is not dark");
        // The pane's own palette must give it dark text, since the dark application palette would
        // otherwise make its text white on the white card.
        QVERIFY(pane(&sheet, "Original Message")->palette().color(QPalette::Text).lightness() <
                100);
    }
};

// The sheets are real widgets, so the test needs a full QApplication.
QTEST_MAIN(PiiAlertTest)
#include "tst_piialert.moc"

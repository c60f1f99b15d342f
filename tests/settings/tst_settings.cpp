/*
 * Drives the settings screen through its view and view model and checks three things: what the
 * widgets show, what settings storage and the keychain hold after a save, and which confirmation
 * dialog appears. Settings storage is cleared and a new in-memory keychain is put in place before
 * every test. Each test builds a SettingsView, acts on it by mouse, keyboard, accessibility calls
 * or direct calls to save, then reads results back through the view's accessors, the view model,
 * the `stored` helper and the kept keychain handle. Each save opens a confirmation message box,
 * which the tests close with done or its OK button before the view is destroyed. Tab-order checks
 * start focus on one widget and let tabwalk collect the stops from there.
 */
#include "platform/defaultsstore.h"
#include "platform/linkbutton.h"
#include "platform/serviceconfig.h"
#include "settings/settingsview.h"
#include "settings/settingsviewmodel.h"
#include "support/tabwalk.h"
#include "support/testenv.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {
QString stored(const QString &key)
{
    return defaults::string(key).value_or(QStringLiteral("<none>"));
}
} // namespace

class SettingsTest final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. Fixing the style to Fusion means that geometry, focus and
    // click-position checks see one style, whatever the host platform would pick.
    void initTestCase()
    {
        testenv::init();
        QApplication::setStyle(QStringLiteral("Fusion"));
    }

    // Runs before every test function, so each test starts with no saved settings and its own
    // in-memory keychain. The handle is kept so tests can seed keys, make writes fail and read
    // back what a save wrote.
    void init()
    {
        testenv::clearSettings();
        m_keychain = testenv::useInMemoryKeychain();
    }

    // Every stop Tab reaches says what it is; the scroll area is none of them.
    void keyboardStopsAreNamed()
    {
        // The view must be shown, exposed and active for Tab to move focus between its widgets.
        SettingsView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        // Focus is placed on a key field with the Tab reason so the walk starts inside the form.
        // More than three stops shows the walk went past that one field.
        view.openAIKeyField()->setFocus(Qt::TabFocusReason);
        const QList<QWidget *> stops = tabwalk::tabStops();
        QVERIFY2(stops.size() > 3, qPrintable(tabwalk::describe(stops)));
        // The failure message lists every stop that has no accessible name, one per line.
        QVERIFY2(tabwalk::silentStops(stops).isEmpty(),
                 qPrintable(tabwalk::silentStops(stops).join(u'\n')));
    }

    // With "How It Works" open each provider link is one stop, and Shift+Tab walks back through
    // the same stops as Tab, the links included.
    void providerLinksAreOneStopEachBothWays()
    {
        SettingsView view;
        // The panel is opened before the view is shown, so the provider links inside it are
        // visible and take part in the focus chain.
        view.viewModel()->setShowHowItWorks(true);
        view.resize(600, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        view.howItWorksHeader()->setFocus(Qt::TabFocusReason);
        const QList<QWidget *> forward = tabwalk::tabStops();
        QList<QWidget *> links;
        // Only link stops are kept. Three providers must give exactly three, so a link that took
        // two stops, or none, changes the count.
        for (QWidget *stop : forward) {
            if (qobject_cast<LinkButton *>(stop))
                links << stop;
        }
        QCOMPARE(links.size(), 3);
        QVERIFY2(tabwalk::silentStops(forward).isEmpty(),
                 qPrintable(tabwalk::silentStops(forward).join(u'\n')));
        // The list starts with the widget that has focus after the forward walk. The final
        // comparison only passes if that widget is the first forward stop.
        QList<QWidget *> backward{QApplication::focusWidget()};
        // One press fewer than there are stops, so each stop is visited once. For stops A, B, C, D
        // the list becomes A, D, C, B. Reversing everything after the first entry gives A, B, C,
        // D, which must equal the forward order.
        for (int press = 1; press < forward.size(); ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            backward << QApplication::focusWidget();
        }
        std::reverse(backward.begin() + 1, backward.end());
        QCOMPARE(backward, forward);
    }

    // With nothing stored, the screen falls back to a default text model and a default image
    // model. Both are written to storage by a save.
    void firstRunShowsAndSavesTheFallbacks()
    {
        SettingsView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(view.textModelPicker()->currentData().toString(), QStringLiteral("gpt-4o-mini"));
        QCOMPARE(view.imageModelPicker()->currentData().toString(),
                 QStringLiteral("fal-ai/flux-pro"));
        // The cards exist because both fallback identifiers match rows in the pickers; see the
        // unknown-identifier test, where they are absent.
        QVERIFY(view.textCard());
        QVERIFY(view.imageCard());
        QStringList chips;
        for (QLabel *chip : view.imageChips())
            chips << chip->text();
        // The chips belong to the selected image model and change when it changes; see the next
        // test but one.
        QCOMPARE(chips, QStringList({"text-to-image", "inference"}));
        // All three key fields start empty and use Password echo, so typed keys are masked.
        for (QLineEdit *field :
             {view.openAIKeyField(), view.falAIKeyField(), view.claudeKeyField()}) {
            QVERIFY(field->text().isEmpty());
            QCOMPARE(field->echoMode(), QLineEdit::Password);
        }
        QCOMPARE(view.openAIKeyField()->placeholderText(), QStringLiteral("Enter OpenAI API Key"));
        QVERIFY(!view.showingSaveConfirmation());

        // A save with nothing typed still writes both model choices. Each keychain item then holds
        // an empty string rather than staying absent.
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);
        QCOMPARE(stored("selectedTextModel"), QStringLiteral("gpt-4o-mini"));
        QCOMPARE(stored("selectedImageModel"), QStringLiteral("fal-ai/flux-pro"));
        for (const char *item : {"openAIKey", "falAIKey", "claudeKey"})
            QCOMPARE(m_keychain->get(QString::fromLatin1(item)), std::optional<QString>(QString()));
        QVERIFY(view.showingSaveConfirmation());
        QMessageBox *alert = view.saveConfirmation();
        QVERIFY(alert);
        QCOMPARE(alert->text(), QStringLiteral("Settings Saved"));
        QCOMPARE(alert->informativeText(),
                 QStringLiteral("Your changes have been saved successfully."));
        // Window modality blocks input only to the settings window, not to the whole application.
        QCOMPARE(alert->windowModality(), Qt::WindowModal);
        // QTRY polls while events are processed, so the check passes once the box has been shown.
        QTRY_VERIFY(alert->isVisible());
        // Pressing OK dismisses the box and clears the view's confirmation flag.
        alert->button(QMessageBox::Ok)->click();
        QVERIFY(!view.showingSaveConfirmation());
    }

    void keysAreStoredExactlyAsTyped()
    {
        // The key is seeded before the view is built, so the view reads it at construction.
        m_keychain->set(QStringLiteral("claudeKey"), QStringLiteral("old-claude"));
        SettingsView view;
        QCOMPARE(view.claudeKeyField()->text(), QStringLiteral("old-claude"));
        // The field holds the stored key, but Password echo masks it, so the displayed text
        // differs from it.
        QCOMPARE(view.claudeKeyField()->displayText() == QStringLiteral("old-claude"), false);

        // Leading, inner and trailing spaces and a colon must reach the keychain untouched;
        // nothing is trimmed or rejected.
        QTest::keyClicks(view.openAIKeyField(), QStringLiteral("  sk-open ai "));
        QTest::keyClicks(view.falAIKeyField(), QStringLiteral("fal:key"));
        // Selecting all and pressing Delete empties the field, and the view model follows the
        // edit.
        view.claudeKeyField()->selectAll();
        QTest::keyClick(view.claudeKeyField(), Qt::Key_Delete);
        QCOMPARE(view.viewModel()->openAIKey(), QStringLiteral("  sk-open ai "));
        QVERIFY(view.viewModel()->claudeKey().isEmpty());
        view.save();
        QCOMPARE(*m_keychain->get(QStringLiteral("openAIKey")), QStringLiteral("  sk-open ai "));
        QCOMPARE(*m_keychain->get(QStringLiteral("falAIKey")), QStringLiteral("fal:key"));
        // A key that was cleared is saved as an empty string, not removed from the keychain.
        QCOMPARE(*m_keychain->get(QStringLiteral("claudeKey")), QString());
        // Closing the confirmation box before the view is destroyed keeps the box from outliving
        // its parent mid-test.
        view.saveConfirmation()->done(QMessageBox::Ok);
    }

    void pickingModelsAndLeavingWithoutSaving()
    {
        // A stored identifier that matches a row is shown by that row's display name in the
        // picker.
        defaults::setString(QStringLiteral("selectedTextModel"), QStringLiteral("claude-instant"));
        {
            SettingsView view;
            QCOMPARE(view.textModelPicker()->currentText(), QStringLiteral("Claude Instant"));
            const int dallE = view.imageModelPicker()->findData(QStringLiteral("DALL-E"));
            // setCurrentIndex alone does not emit activated, which Qt emits only for user picks.
            // The signal is emitted by hand so the view model sees the change as it would from a
            // user.
            view.imageModelPicker()->setCurrentIndex(dallE);
            emit view.imageModelPicker()->activated(dallE);
            QCOMPARE(view.viewModel()->selectedImageModel(), QStringLiteral("DALL-E"));
            QStringList chips;
            for (QLabel *chip : view.imageChips())
                chips << chip->text();
            // The chips follow the newly picked image model.
            QCOMPARE(chips, QStringList({"text-to-image", "high-quality"}));
            // This key is typed but never saved; the view is destroyed at the end of the block.
            QTest::keyClicks(view.openAIKeyField(), QStringLiteral("unsaved"));
        }
        // Nothing was saved; a fresh screen reads storage again.
        QCOMPARE(stored("selectedImageModel"), QStringLiteral("<none>"));
        // The second screen shows the fallback image model, an empty key field and a closed How It
        // Works panel. Picks, typed keys and the panel flag are not kept between screens unless
        // saved.
        SettingsView again;
        QCOMPARE(again.imageModelPicker()->currentData().toString(),
                 QStringLiteral("fal-ai/flux-pro"));
        QVERIFY(again.openAIKeyField()->text().isEmpty());
        QVERIFY(!again.viewModel()->showHowItWorks());
    }

    // Scrolling the page over a picker scrolls the page; it does not pick another model.
    void wheelOverAPickerLeavesTheChoice()
    {
        SettingsView view;
        view.resize(600, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QComboBox *picker = view.textModelPicker();
        const QPoint centre = picker->rect().center();
        // A delta of -120 is one wheel notch downward in Qt's eighth-of-a-degree units. It is
        // enough to move a combo box by one row if the box handled it.
        QWheelEvent wheel(centre, picker->mapToGlobal(centre), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // The event goes straight to the picker, which never had focus. Afterwards the choice must
        // be unchanged and the picker must still not have focus.
        QApplication::sendEvent(picker, &wheel);
        QCOMPARE(view.viewModel()->selectedTextModel(), QStringLiteral("gpt-4o-mini"));
        QCOMPARE(picker->currentData().toString(), QStringLiteral("gpt-4o-mini"));
        QVERIFY(!picker->hasFocus());
    }

    void unknownIdentifierIsKeptAndWrittenBack()
    {
        // The stored identifiers match no picker row, so both pickers show no row (index -1) and
        // neither card is built.
        defaults::setString(QStringLiteral("selectedTextModel"), QStringLiteral("gpt-9-retired"));
        defaults::setString(QStringLiteral("selectedImageModel"), QStringLiteral("fal-ai/gone"));
        SettingsView view;
        QCOMPARE(view.textModelPicker()->currentIndex(), -1);
        QCOMPARE(view.imageModelPicker()->currentIndex(), -1);
        QVERIFY(!view.textCard());
        QVERIFY(!view.imageCard());
        // Saving writes the unknown identifiers back unchanged instead of replacing them with the
        // fallbacks.
        view.save();
        QCOMPARE(stored("selectedTextModel"), QStringLiteral("gpt-9-retired"));
        QCOMPARE(stored("selectedImageModel"), QStringLiteral("fal-ai/gone"));
        view.saveConfirmation()->done(QMessageBox::Ok);

        // Picking a row replaces it.
        const int haiku =
            view.textModelPicker()->findData(QStringLiteral("claude-3-haiku-20240307"));
        // Picking a real row through index plus activated makes the text card appear. The next
        // save then overwrites the stored identifier.
        view.textModelPicker()->setCurrentIndex(haiku);
        emit view.textModelPicker()->activated(haiku);
        QVERIFY(view.textCard());
        view.save();
        QCOMPARE(stored("selectedTextModel"), QStringLiteral("claude-3-haiku-20240307"));
        view.saveConfirmation()->done(QMessageBox::Ok);
    }

    void failedKeychainWriteIsReported()
    {
        // Every keychain write now fails with this message, while settings storage still accepts
        // writes.
        m_keychain->failWritesWith = QStringLiteral("The keyring is locked.");
        SettingsView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int schnell =
            view.imageModelPicker()->findData(QStringLiteral("fal-ai/flux/schnell"));
        view.imageModelPicker()->setCurrentIndex(schnell);
        emit view.imageModelPicker()->activated(schnell);
        QTest::keyClicks(view.falAIKeyField(), QStringLiteral("secret-fal-key"));
        // The save goes through a real click on the save button rather than a direct call to save.
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);

        // The model choices are saved all the same.
        QCOMPARE(stored("selectedImageModel"), QStringLiteral("fal-ai/flux/schnell"));
        QCOMPARE(stored("selectedTextModel"), QStringLiteral("gpt-4o-mini"));
        // The failed write leaves the key absent, not stored as empty.
        QVERIFY(!m_keychain->get(QStringLiteral("falAIKey")).has_value());

        QMessageBox *alert = view.saveConfirmation();
        QVERIFY(alert);
        // The title and the body are joined, so each phrase may appear in either part.
        const QString shown = alert->text() + u'\n' + alert->informativeText();
        // The report must leave out the success wording and must include the failure sentence and
        // the keychain's own message. It must never include the key that was typed.
        QVERIFY2(!shown.contains(QStringLiteral("saved successfully")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("could not be saved to the system keychain")),
                 qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("The keyring is locked.")), qPrintable(shown));
        QVERIFY(!shown.contains(QStringLiteral("secret-fal-key")));
        alert->done(QMessageBox::Ok);
    }

    // Screen readers and dictation tools set a field's text through the accessibility interface,
    // without key presses: what the field shows is what is saved.
    void textSetByAssistiveTechnologyIsSaved_data()
    {
        // The row names and values: replace selects replaceText, insert selects insertText, and
        // value selects setText on the Value property.
        QTest::addColumn<QString>("how");
        QTest::newRow("set text contents") << QStringLiteral("replace");
        QTest::newRow("insert text") << QStringLiteral("insert");
        QTest::newRow("set value") << QStringLiteral("value");
    }

    void textSetByAssistiveTechnologyIsSaved()
    {
        QFETCH(QString, how);
        SettingsView view;
        const QString key = QStringLiteral("sk-dictated");
        for (QLineEdit *field :
             {view.openAIKeyField(), view.falAIKeyField(), view.claudeKeyField()}) {
            // The check fails here if the field has no accessible interface or if the interface
            // cannot edit text.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
            QVERIFY(accessible && accessible->editableTextInterface());
            // On an empty field, replacing the range from 0 to 0 and inserting at 0 both yield
            // just the key. Setting the Value replaces the whole text.
            if (how == QLatin1String("replace"))
                accessible->editableTextInterface()->replaceText(0, 0, key);
            else if (how == QLatin1String("insert"))
                accessible->editableTextInterface()->insertText(0, key);
            else
                accessible->setText(QAccessible::Value, key);
            QCOMPARE(field->text(), key);
        }
        // All three keys reaching the keychain shows that the view model picks up text changed
        // without key events, not only typed text.
        view.save();
        for (const char *item : {"openAIKey", "falAIKey", "claudeKey"})
            QCOMPARE(m_keychain->get(QString::fromLatin1(item)), std::optional<QString>(key));
        view.saveConfirmation()->done(QMessageBox::Ok);
    }

    // Assistive technology on Linux names a picker by the label it is the buddy of.
    void pickersAndKeyFieldsCarryTheirLabels()
    {
        SettingsView view;
        // Scans every label in the view for the one whose buddy is the control. If none is found,
        // the lambda returns an empty string, so the comparison fails instead of dereferencing
        // null.
        const auto labelOf = [&view](QWidget *control) {
            for (QLabel *label : view.findChildren<QLabel *>()) {
                if (label->buddy() == control)
                    return label->text();
            }
            return QString();
        };
        QCOMPARE(labelOf(view.textModelPicker()), QStringLiteral("Select Text Model"));
        QCOMPARE(labelOf(view.imageModelPicker()), QStringLiteral("Select Image Model"));
        const std::pair<QLineEdit *, QString> fields[] = {
            {view.openAIKeyField(), QStringLiteral("OpenAI API Key")},
            {view.falAIKeyField(), QStringLiteral("Fal AI API Key")},
            {view.claudeKeyField(), QStringLiteral("Claude API Key")},
        };
        for (const auto &[field, title] : fields) {
            QCOMPARE(labelOf(field), title);
            // The key fields also carry an accessible name equal to their label text, besides the
            // buddy link.
            QCOMPARE(field->accessibleName(), title);
        }
    }

    void howItWorksPanel()
    {
        SettingsView view;
        view.resize(600, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The panel body starts closed.
        QVERIFY(!view.howItWorksBody()->isVisible());
        // One click anywhere on the header row opens it; another closes it.
        QAbstractButton *header = view.howItWorksHeader();
        // The first click lands in the middle of the header.
        QTest::mouseClick(header, Qt::LeftButton, {},
                          QPoint(header->width() / 2, header->height() / 2));
        QVERIFY(view.viewModel()->showHowItWorks());
        QVERIFY(view.howItWorksBody()->isVisible());
        // The second click lands 2 px from the header's left edge. Clicks at both points must
        // toggle the panel, so the whole header is clickable.
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(2, header->height() / 2));
        QVERIFY(!view.howItWorksBody()->isVisible());
    }

    void providerLinks()
    {
        // A copy of the current config is edited with test addresses and installed only while the
        // view is built. Restoring it before any check means a failing check, which returns early,
        // still leaves the original config for later tests.
        ServiceConfig config = ServiceConfig::current();
        const ServiceConfig original = config;
        config.openAIHomePage = QStringLiteral("https://platform.example.test/keys");
        // A value with no scheme and no host; the label below shows how it is turned into text.
        config.falHomePage = QStringLiteral("fal-home");
        config.anthropicHomePage = QStringLiteral("https://console.example.org");
        ServiceConfig::setCurrent(config);
        SettingsView view;
        ServiceConfig::setCurrent(original);
        QStringList labels;
        // Each link is exposed to assistive technology with the Link role and with a name equal to
        // its visible text.
        for (LinkButton *link : view.providerLinks()) {
            labels << link->text();
            // One stop each, read as a link.
            QCOMPARE(QAccessible::queryAccessibleInterface(link)->role(), QAccessible::Link);
            QCOMPARE(QAccessible::queryAccessibleInterface(link)->text(QAccessible::Name),
                     link->text());
        }
        // A label is "Get it from" followed by the host of the configured address, with any scheme
        // or path dropped. A value that has no host, like the fal one, appears exactly as
        // configured.
        QCOMPARE(labels, QStringList({"Get it from platform.example.test", "Get it from fal-home",
                                      "Get it from console.example.org"}));
        // The link's URL keeps the full configured address, path included, even though its label
        // shows only the host.
        QCOMPARE(view.providerLinks().first()->url(),
                 QUrl(QStringLiteral("https://platform.example.test/keys")));
    }

private:
    // Handle to the in-memory keychain installed by init. Tests seed it, set failWritesWith on it
    // and read from it the keys the view saved.
    std::shared_ptr<InMemorySecureStore> m_keychain;
};

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"

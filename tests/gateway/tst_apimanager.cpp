/*
 * Tests APIManager against a fixed service configuration and a session keychain whose three keys
 * are emptied before every test, so each case starts from the configured hosts and the defaults it
 * writes itself. A case stores keys and a selected text or image model, then builds a manager or
 * calls loadAPIKeys on one, and checks the keys, the model names and the chat client the manager
 * holds. Together the cases pin down which model names get an OpenRouter client, which get an
 * OpenAI client and which get none. They also check that keys stored after construction appear
 * only after a reload.
 */
#include "gateway/apimanager.h"
#include "platform/console.h"
#include "platform/defaultsstore.h"
#include "platform/serviceconfig.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QtTest>

// Creation and reloading of the gateway, with the keys in the session's real keychain.
class APIManagerTest final : public QObject
{
    Q_OBJECT

    ServiceConfig m_config;

    // Writes the keys to the keychain and waits until all three are in.
    void storeKeys(const QString &openAI, const QString &claude, const QString &fal)
    {
        // The callbacks capture `ended` and `failures` by reference, so the wait below must keep
        // this frame alive until all three have reported; `context` lives exactly that long.
        QObject context;
        int ended = 0;
        QStringList failures;
        const std::pair<const char *, QString> items[] = {
            {"openAIKey", openAI}, {"claudeKey", claude}, {"falAIKey", fal}};
        for (const auto &[item, value] : items) {
            SecureStore().set(QString::fromLatin1(item), value, &context,
                              [&](const QString &failure) {
                                  ++ended;
                                  if (!failure.isEmpty())
                                      failures << failure;
                              });
        }
        // Each set reports once, with an empty failure on success, so a count of 3 means every
        // write has ended; up to 10 s is allowed for a slow keychain.
        QTRY_COMPARE_WITH_TIMEOUT(ended, 3, 10000);
        QCOMPARE(failures, QStringList());
    }

private slots:
    void initTestCase()
    {
        testenv::init();
        m_config.openAIHost = QStringLiteral("https://openai.test");
        m_config.openRouterHost = QStringLiteral("https://openrouter.test");
        m_config.openRouterKey = QStringLiteral("sk-or-v1-configured");
        m_config.togetherApiKey = QStringLiteral("together-configured");
        // init installs this configuration again, because invalidOpenRouterHostIsReported replaces
        // it with a broken one that must not reach later tests.
        ServiceConfig::setCurrent(m_config);
    }

    void init()
    {
        testenv::clearSettings();
        ServiceConfig::setCurrent(m_config);
        // Empty keys overwrite whatever an earlier test or the session left, which
        // defaultsWithNothingStored relies on.
        storeKeys({}, {}, {});
    }

    void defaultsWithNothingStored()
    {
        const APIManager api;
        QCOMPARE(api.selectedTextModel(), QStringLiteral("gpt-4o-mini"));
        QCOMPARE(api.selectedImageModel(), QStringLiteral("fal-ai/flux-pro"));
        QCOMPARE(api.openAIKey, QString());
        QCOMPARE(api.claudeKey, QString());
        QCOMPARE(api.falAIKey, QString());
        // These two come from the configuration, not the keychain, so they are present even with
        // nothing stored.
        QCOMPARE(api.openRouterKey(), m_config.openRouterKey);
        QCOMPARE(api.togetherApiKey(), m_config.togetherApiKey);
        QVERIFY(api.llmChat);
        QCOMPARE(api.llmChat->apiKey(), QString());
        // The default gpt-4o-mini still gets a client with an empty key, aimed at the configured
        // OpenAI host.
        QCOMPARE(api.llmChat->chatURL(),
                 QUrl(QStringLiteral("https://openai.test/v1/chat/completions")));
        QCOMPARE(api.llmChat->modelsURL(), QUrl(QStringLiteral("https://openai.test/v1/models")));
        QCOMPARE(api.textModels().size(), 12);
        QCOMPARE(api.imageModels().size(), 9);
    }

    void readsStoredKeysAndChoices()
    {
        storeKeys(QStringLiteral("sk-openai"), QStringLiteral("sk-ant"), QStringLiteral("fal-key"));
        defaults::setString(QStringLiteral("selectedTextModel"), QStringLiteral("gpt-4-turbo"));
        defaults::setString(QStringLiteral("selectedImageModel"), QStringLiteral("DALL-E"));
        const APIManager api;
        QCOMPARE(api.openAIKey, QStringLiteral("sk-openai"));
        QCOMPARE(api.claudeKey, QStringLiteral("sk-ant"));
        QCOMPARE(api.falAIKey, QStringLiteral("fal-key"));
        QCOMPARE(api.selectedTextModel(), QStringLiteral("gpt-4-turbo"));
        QCOMPARE(api.selectedImageModel(), QStringLiteral("DALL-E"));
        QCOMPARE(api.llmChat->apiKey(), QStringLiteral("sk-openai"));
    }

    void storedValuesAreKeptAsTheyAre_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << QString();
        QTest::newRow("unknown") << QStringLiteral("not-a-model");
        QTest::newRow("wrong case") << QStringLiteral("GPT-4o-mini");
    }

    void storedValuesAreKeptAsTheyAre()
    {
        QFETCH(QString, stored);
        defaults::setString(QStringLiteral("selectedTextModel"), stored);
        const APIManager api;
        QCOMPARE(api.selectedTextModel(), stored);
        // Empty, unknown and wrong-case names are returned exactly as stored rather than replaced
        // by the default, and with no usable model the manager holds no client.
        QVERIFY(!api.llmChat); // neither rule applies
    }

    void clientPerModel_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("chatURL"); // empty: no client
        QTest::addColumn<QString>("key");
        QTest::newRow("free") << "google/gemma-2-9b-it:free"
                              << "https://openrouter.test/api/v1/chat/completions"
                              << "sk-or-v1-configured";
        // A name that starts with gpt and also contains :free gets the OpenRouter client, so the
        // :free rule is checked first.
        QTest::newRow("gpt and free") << "gpt-x:free"
                                      << "https://openrouter.test/api/v1/chat/completions"
                                      << "sk-or-v1-configured";
        QTest::newRow("gpt outside catalogue") << "gpt-5"
                                               << "https://openai.test/v1/chat/completions"
                                               << "sk-openai";
        // With only an OpenAI key stored, a claude model yields no client at construction.
        QTest::newRow("claude") << "claude-3-opus-20240229"
                                << ""
                                << "";
        // ":free" only has to appear somewhere in the name, so "x:freeform" counts as free.
        QTest::newRow("free is substring") << "x:freeform"
                                           << "https://openrouter.test/api/v1/chat/completions"
                                           << "sk-or-v1-configured";
    }

    void clientPerModel()
    {
        QFETCH(QString, model);
        QFETCH(QString, chatURL);
        QFETCH(QString, key);
        storeKeys(QStringLiteral("sk-openai"), {}, {});
        defaults::setString(QStringLiteral("selectedTextModel"), model);
        const APIManager api;
        if (chatURL.isEmpty()) {
            QVERIFY(!api.llmChat);
            return;
        }
        QVERIFY(api.llmChat);
        QCOMPARE(api.llmChat->chatURL().toString(), chatURL);
        QCOMPARE(api.llmChat->apiKey(), key);
        if (model.contains(QLatin1String(":free")))
            QCOMPARE(api.llmChat->modelsURL().toString(),
                     QStringLiteral("https://openrouter.test/api/v1/models"));
    }

    void switchingToClaudeKeepsEarlierClient()
    {
        storeKeys(QStringLiteral("sk-openai"), QStringLiteral("sk-ant"), {});
        APIManager api;
        QVERIFY(api.llmChat);
        // The client is copied by value so that it can be compared after the reload below.
        const ChatCompletionClient before = *api.llmChat;
        defaults::setString(QStringLiteral("selectedTextModel"),
                            QStringLiteral("claude-3-haiku-20240307"));
        api.loadAPIKeys();
        QCOMPARE(api.selectedTextModel(), QStringLiteral("claude-3-haiku-20240307"));
        QVERIFY(api.llmChat);
        // Reloading with a model that neither rule covers leaves the earlier client unchanged
        // instead of clearing it.
        QVERIFY(*api.llmChat == before);
    }

    void loadAnnouncesTwoChangesEveryTime()
    {
        APIManager api;
        QSignalSpy text(&api, &APIManager::selectedTextModelChanged);
        QSignalSpy image(&api, &APIManager::selectedImageModelChanged);
        api.loadAPIKeys();
        api.loadAPIKeys();
        // Each of the two reloads emits both signals once, even though nothing changed; the emits
        // during construction come before the spies are connected and are not counted.
        QCOMPARE(text.count(), 2);
        QCOMPARE(image.count(), 2);
    }

    void keysChangedElsewhereArriveOnlyOnReload()
    {
        APIManager api;
        storeKeys(QStringLiteral("later"), {}, {});
        QCOMPARE(api.openAIKey, QString());
        api.loadAPIKeys();
        QCOMPARE(api.openAIKey, QStringLiteral("later"));
    }

    void invalidOpenRouterHostIsReported()
    {
        ServiceConfig broken = m_config;
        broken.openRouterHost = QStringLiteral("not a url");
        ServiceConfig::setCurrent(broken);
        QStringList lines;
        // The previous sink is restored before any comparison, so a failing QCOMPARE cannot return
        // early and leave the sink writing into this dead local list.
        const auto previous = console::setSink([&lines](const QString &l) { lines << l; });

        // Construction with an OpenAI model never touches the OpenRouter host, so no error is
        // logged yet; the single expected line comes from the reload with a :free model.
        defaults::setString(QStringLiteral("selectedTextModel"), QStringLiteral("gpt-4o-mini"));
        APIManager api;
        QVERIFY(api.llmChat);
        defaults::setString(QStringLiteral("selectedTextModel"),
                            QStringLiteral("google/gemma-2-9b-it:free"));
        api.loadAPIKeys();
        console::setSink(previous);

        QCOMPARE(lines, QStringList{QStringLiteral("Error: Invalid OpenRouter URLs")});
        // After the invalid host is reported, the manager keeps the earlier OpenAI client.
        QCOMPARE(api.llmChat->chatURL().toString(),
                 QStringLiteral("https://openai.test/v1/chat/completions"));
    }

    void streamingRule()
    {
        // As these cases show, streaming is expected for names that begin with lowercase gpt or
        // contain :free; a gpt elsewhere in the name or a different case does not count.
        QVERIFY(APIManager::streams(QStringLiteral("gpt-4o-mini")));
        QVERIFY(APIManager::streams(QStringLiteral("a:free")));
        QVERIFY(!APIManager::streams(QStringLiteral("claude-instant")));
        QVERIFY(!APIManager::streams(QStringLiteral("GPT-4o-mini")));
        QVERIFY(!APIManager::streams(QStringLiteral("my-gpt-4")));
    }
};

// No widgets are used, but the QTRY waits in storeKeys still need the event loop that this main
// provides.
QTEST_GUILESS_MAIN(APIManagerTest)
#include "tst_apimanager.moc"

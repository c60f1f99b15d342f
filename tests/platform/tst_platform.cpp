/*
 * Checks small platform helpers one at a time with Qt Test: stored defaults, building service
 * URLs, overlaying JSON configuration, mapping network errors, checking header values, formatting
 * UUIDs, swapping the console sink, and background jobs that leave the global thread pool free for
 * painting. Tests that read or write defaults clear the settings first, so no test depends on the
 * ones before it.
 */
#include "net/http.h"
#include "platform/background.h"
#include "platform/console.h"
#include "platform/defaultsstore.h"
#include "platform/serviceconfig.h"
#include "platform/util.h"
#include "support/testenv.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

class PlatformTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testenv::init(); }

    void defaultsKeepEmptyString()
    {
        // Clears values a previous test may have stored under the same key.
        testenv::clearSettings();
        QCOMPARE(defaults::string(QStringLiteral("k"), QStringLiteral("fallback")),
                 QStringLiteral("fallback"));
        defaults::setString(QStringLiteral("k"), QString());
        // An empty string that was stored counts as present, so the fallback is not used on the
        // next line.
        QVERIFY(defaults::string(QStringLiteral("k")).has_value());
        QCOMPARE(defaults::string(QStringLiteral("k"), QStringLiteral("fallback")), QString());
    }

    void defaultsBoolean()
    {
        testenv::clearSettings();
        QVERIFY(!defaults::boolean(QStringLiteral("isDarkMode")));
        defaults::setBoolean(QStringLiteral("isDarkMode"), true);
        QCOMPARE(defaults::boolean(QStringLiteral("isDarkMode")), std::optional<bool>(true));
        // A stored value that does not read as a boolean gives no value rather than false.
        defaults::setString(QStringLiteral("isDarkMode"), QStringLiteral("garbage"));
        QVERIFY(!defaults::boolean(QStringLiteral("isDarkMode")));
    }

    void serviceUrls_data()
    {
        QTest::addColumn<QString>("host");
        // Every row that expects an empty string expects serviceUrl to return no value at all.
        QTest::addColumn<QString>("expected"); // empty: no URL
        QTest::newRow("https") << "https://openrouter.ai"
                               << "https://openrouter.ai/api/v1/models";
        // The host's trailing slash must not double up with the path's leading slash.
        QTest::newRow("trailing slash") << "https://openrouter.ai/"
                                        << "https://openrouter.ai/api/v1/models";
        QTest::newRow("port") << "http://127.0.0.1:8080"
                              << "http://127.0.0.1:8080/api/v1/models";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("no scheme") << "openrouter.ai"
                                   << "";
        QTest::newRow("spaces") << "https://open router.ai"
                                << "";
        QTest::newRow("other scheme") << "ftp://openrouter.ai"
                                      << "";
    }

    void serviceUrls()
    {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        const auto url = serviceUrl(host, QStringLiteral("/api/v1/models"));
        QCOMPARE(url ? url->toString() : QString(), expected);
    }

    void configOverridesOnlyTextMembers()
    {
        ServiceConfig base;
        base.openAIHost = QStringLiteral("https://a");
        base.falHomePage = QStringLiteral("https://fal");
        const ServiceConfig c = ServiceConfig::fromJson(
            "{\"openAIHost\":\"https://b\",\"falHomePage\":7,\"togetherApiKey\":\"t\"}", base);
        QCOMPARE(c.openAIHost, QStringLiteral("https://b"));
        QCOMPARE(c.falHomePage, QStringLiteral("https://fal"));
        QCOMPARE(c.togetherApiKey, QStringLiteral("t"));
        // Input that does not parse as JSON returns the base unchanged.
        QCOMPARE(ServiceConfig::fromJson("not json", base).openAIHost, QStringLiteral("https://a"));
    }

    void shippedConfigHasHostsAndNoKeys()
    {
        const ServiceConfig c = ServiceConfig::fromJson([] {
            QFile f(QStringLiteral(":/services.json"));
            // Reads the configuration built in as a Qt resource. Every listed host must yield a
            // URL, and both key fields must be empty.
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }());
        for (const QString &host :
             {c.openAIHost, c.openRouterHost, c.anthropicHost, c.togetherHost, c.falQueueHost})
            QVERIFY2(serviceUrl(host, QStringLiteral("/x")).has_value(), qPrintable(host));
        QVERIFY(c.openRouterKey.isEmpty());
        QVERIFY(c.togetherApiKey.isEmpty());
    }

    void transferErrorTable_data()
    {
        QTest::addColumn<int>("qtError");
        QTest::addColumn<int>("code");
        // Each row pairs a Qt network error with the code expected in kURLErrorDomain. Anything
        // not in the table maps to -1.
        QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << -1003;
        QTest::newRow("timeout") << int(QNetworkReply::TimeoutError) << -1001;
        QTest::newRow("remote closed") << int(QNetworkReply::RemoteHostClosedError) << -1005;
        QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << -1004;
        QTest::newRow("offline") << int(QNetworkReply::TemporaryNetworkFailureError) << -1009;
        QTest::newRow("cancelled") << int(QNetworkReply::OperationCanceledError) << -999;
        QTest::newRow("tls") << int(QNetworkReply::SslHandshakeFailedError) << -1200;
        QTest::newRow("other") << int(QNetworkReply::UnknownNetworkError) << -1;
    }

    void transferErrorTable()
    {
        QFETCH(int, qtError);
        QFETCH(int, code);
        const Error e =
            http::transferError(QNetworkReply::NetworkError(qtError), QStringLiteral("qt says"));
        QCOMPARE(e.domain, kURLErrorDomain);
        QCOMPARE(e.code, code);
        QVERIFY(!e.localizedDescription.isEmpty());
    }

    void headerValues()
    {
        QVERIFY(http::isSafeHeaderValue("Bearer sk-abc"));
        QVERIFY(!http::isSafeHeaderValue("Bearer sk\r\nX-Evil: 1"));
        // The explicit length keeps the NUL byte, which the plain char-pointer constructor would
        // stop at.
        QVERIFY(!http::isSafeHeaderValue(QByteArray("a\0b", 3)));
    }

    void uuidIsUpperCaseCanonical()
    {
        static const QRegularExpression form(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        const QString a = uuidString();
        QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
        // A second call must give a different value.
        QVERIFY(a != uuidString());
    }

    void consoleSinkIsReplaceable()
    {
        QStringList lines;
        const auto previous = console::setSink([&lines](const QString &l) { lines << l; });
        console::print(QStringLiteral("hello"));
        // The previous sink is restored before the comparison, because a failed QCOMPARE returns
        // from the test and would leave the capturing lambda installed.
        console::setSink(previous);
        QCOMPARE(lines, QStringList{QStringLiteral("hello")});
    }

    // Qt's painting splits a large antialiased fill across Qt's global thread pool and waits for
    // the pieces: the app's long work leaves that pool free, also where it has one thread (one
    // core), so a window paints while a job runs.
    void backgroundWorkLeavesPaintingItsThreads()
    {
        QThreadPool &qtPool = *QThreadPool::globalInstance();
        const int threads = qtPool.maxThreadCount();
        // Limits the global pool to one thread, as on a single core. The scope guard puts back the
        // old count even when a QVERIFY returns early.
        qtPool.setMaxThreadCount(1);
        const auto restore = qScopeGuard([&] { qtPool.setMaxThreadCount(threads); });
        QSemaphore started;
        QSemaphore gate;
        const QFuture<bool> job = startInBackground([&] {
            started.release();
            // The job stays running until the gate opens. The timeout makes sure a stuck test
            // still ends after 20 seconds.
            return gate.tryAcquire(1, 20000);
        });
        // Makes sure the job is really running before painting starts, so the check below shows
        // that both overlapped.
        QVERIFY(started.tryAcquire(1, 20000));
        QImage image(1000, 800, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 122, 255, 13));
            painter.drawRoundedRect(QRectF(5, 5, 990, 790), 12, 12);
        }
        // Read before the gate is released. Afterward the job finishes at once, and this check
        // would no longer show anything.
        const bool paintedWhileTheJobRan = !job.isFinished();
        gate.release();
        QVERIFY(paintedWhileTheJobRan);
        QVERIFY(job.result());
        // Even a faint fill at alpha 13 shifts the centre pixel away from white, which shows the
        // painting actually took place.
        QVERIFY(image.pixelColor(500, 400) != QColor(Qt::white));
    }
};

// Creates a QCoreApplication instead of a QApplication, which is enough for this test's QImage and
// QPainter work.
QTEST_GUILESS_MAIN(PlatformTest)
#include "tst_platform.moc"

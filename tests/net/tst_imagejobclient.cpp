/*
 * Exercises ImageJobClient against a local scripted HTTP server: a job is submitted with POST, its
 * status is polled with GET until it reports completion, and the result is then fetched. Each test
 * builds a FakeProviderServer, a client aimed at its base URL and a context QObject. It starts a
 * job through the start helper and spins the event loop with wait until the completion callback
 * has stored a result. The checks cover the recorded requests, the relayed status updates, the
 * error domain, code and message for each failing stage, refusals made before anything is sent,
 * time limits, cancellation by destroying the context, and JSONValue reading.
 */
#include "net/imagejobclient.h"
#include "support/fakeproviderserver.h"
#include "support/imagefixtures.h"

#include <QPointer>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using Reply = FakeProviderServer::Reply;

// The fal queue client against a scripted queue on 127.0.0.1.
class ImageJobClientTest final : public QObject
{
    Q_OBJECT

    struct Run
    {
        // Filled by the completion callback and empty until the job finishes, which is exactly
        // what wait polls for.
        std::optional<Result<JSONValue>> result;
        // Every status update, in the order the progress callback delivered it.
        QList<QueueStatus> updates;
        // Counts completion callbacks, so tests can check that completion fires exactly once, or
        // never once the context is gone.
        int calls = 0;
    };

    // Starts a job and returns what it reports; `wait` spins until it completed.
    std::shared_ptr<Run> start(const ImageJobClient &client, QObject *context, const QString &appId,
                               int pollMs = 10, int timeoutMs = 5000, bool includeLogs = false)
    {
        // Owned through shared_ptr and captured by both callbacks, so the record stays valid
        // whenever the client calls back, even after this helper has returned.
        auto run = std::make_shared<Run>();
        // The body is always {"prompt":"a cat"}. pollMs and timeoutMs pass straight through so
        // tests can shrink the poll interval and the time limit.
        client.runJob(
            context, appId,
            JSONValue::object({{QStringLiteral("prompt"), QStringLiteral("a cat")}}), pollMs,
            timeoutMs, includeLogs,
            [run](const QueueStatus &update) { run->updates.append(update); },
            [run](const Result<JSONValue> &result) {
                run->result = result;
                ++run->calls;
            });
        return run;
    }

    // Processes events in slices of at most 10 ms until a result arrives or timeoutMs runs out. It
    // returns false on expiry, so QVERIFY(wait(run)) fails the test instead of hanging it.
    static bool wait(const std::shared_ptr<Run> &run, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!run->result && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return run->result.has_value();
    }

private slots:
    void runsAJobThroughTheQueue()
    {
        FakeProviderServer server;
        const QByteArray result =
            "{\"images\":[{\"url\":\"https://cdn.test/a.png\",\"width\":1024}],\"seed\":7}";
        // serveFalJob registers the submit, status and result routes for the app and returns their
        // paths. The three statuses are expected to be answered in the listed order, one per poll.
        const auto job = imagefixtures::serveFalJob(
            server, QStringLiteral("fal-ai/flux-pro"),
            {imagefixtures::falStatus("IN_QUEUE"),
             imagefixtures::falStatus("IN_PROGRESS", "[{\"message\":\"step 1\"}]"),
             imagefixtures::falStatus("COMPLETED")},
            Reply::json(result));
        const ImageJobClient client(QStringLiteral("key-id:key-secret"), server.baseUrl());
        QObject context;

        const auto run = start(client, &context, QStringLiteral("fal-ai/flux-pro"));
        // Completion must be delivered later through the event loop, so calls is still 0 the
        // moment start returns.
        QCOMPARE(run->calls, 0); // never from inside runJob
        QVERIFY(wait(run));
        QCOMPARE(run->calls, 1);
        QVERIFY(run->result->isSuccess());
        QCOMPARE(run->result->value(), JSONValue::parse(result).value());

        // One update per poll. The last status carries no logs, yet its logsText is expected to
        // read "[]".
        QCOMPARE(run->updates.size(), 3);
        QCOMPARE(run->updates[0].kind, QueueStatus::Kind::inQueue);
        QCOMPARE(run->updates[1].kind, QueueStatus::Kind::inProgress);
        QCOMPARE(run->updates[1].logsText(), QStringLiteral("[{\"message\":\"step 1\"}]"));
        QCOMPARE(run->updates[2].kind, QueueStatus::Kind::completed);
        QCOMPARE(run->updates[2].logsText(), QStringLiteral("[]"));

        const auto &requests = server.requests();
        // 1 POST, 3 status polls and 1 result fetch give the 5 recorded requests.
        QCOMPARE(requests.size(), 5); // submit, three polls, result
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].path, job.submitPath);
        QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(JSONValue::parse(requests[0].body).value(),
                 JSONValue::object({{QStringLiteral("prompt"), QStringLiteral("a cat")}}));
        for (int i = 1; i <= 3; ++i) {
            QCOMPARE(requests[i].method, QByteArray("GET"));
            // target includes the query string, so with includeLogs false every poll must ask for
            // logs=0.
            QCOMPARE(requests[i].target, job.statusPath + "?logs=0");
        }
        QCOMPARE(requests[4].method, QByteArray("GET"));
        QCOMPARE(requests[4].path, job.resultPath);
        // Every request, polls and the result fetch included, must carry the key with the "Key "
        // prefix.
        for (const auto &request : requests)
            QCOMPARE(request.header("Authorization"), QByteArray("Key key-id:key-secret"));
    }

    void asksForLogsWhenWanted()
    {
        FakeProviderServer server;
        const auto job =
            imagefixtures::serveFalJob(server, QStringLiteral("fal-ai/flux-pro"),
                                       {imagefixtures::falStatus("COMPLETED")}, Reply::json("{}"));
        const ImageJobClient client(QStringLiteral("k"), server.baseUrl());
        QObject context;
        const auto run = start(client, &context, QStringLiteral("fal-ai/flux-pro"), 10, 5000, true);
        QVERIFY(wait(run));
        // value(0) yields a default request if no poll was recorded, so the comparison fails
        // instead of indexing out of range.
        QCOMPARE(server.requestsTo(job.statusPath).value(0).target, job.statusPath + "?logs=1");
    }

    // Accepted identifiers give the expected submit target. Each segment is percent-encoded, so
    // "?" and "#" stay inside the path: "my model?x=1#y" becomes "/my%20model%3Fx=1%23y". Empty,
    // dot, parent, doubled or leading-slash segments must be refused.
    void applicationIdentifiers_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QByteArray>("target"); // empty: refused before anything is sent
        QTest::newRow("owner and alias") << "fal-ai/flux-pro" << QByteArray("/fal-ai/flux-pro");
        QTest::newRow("with a path") << "fal-ai/flux/dev" << QByteArray("/fal-ai/flux/dev");
        QTest::newRow("query and fragment stay in the path")
            << "my model?x=1#y" << QByteArray("/my%20model%3Fx=1%23y");
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("parent segment") << "../admin" << QByteArray();
        QTest::newRow("dot segment") << "fal-ai/./x" << QByteArray();
        QTest::newRow("empty segment") << "fal-ai//x" << QByteArray();
        QTest::newRow("leading slash") << "/fal-ai/x" << QByteArray();
    }

    void applicationIdentifiers()
    {
        QFETCH(QString, appId);
        QFETCH(QByteArray, target);
        FakeProviderServer server;
        const ImageJobClient client(QStringLiteral("k"), server.baseUrl());
        QObject context;
        const auto run = start(client, &context, appId);
        QVERIFY(wait(run));
        // The server has no routes here, so even an accepted identifier fails. That is why only
        // the recorded target is compared for those rows.
        QVERIFY(!run->result->isSuccess()); // no route: the queue answers 404
        if (target.isEmpty()) {
            // A refused identifier must report invalidApplication without a single request
            // reaching the server.
            QCOMPARE(run->result->error().code, int(ImageJobClient::invalidApplication));
            QVERIFY(server.requests().isEmpty());
        } else {
            QCOMPARE(server.requests().value(0).target, target);
        }
    }

    void failures_data()
    {
        // stage selects which route, submit, status or result, has its reply replaced by `reply`.
        QTest::addColumn<QByteArray>("stage"); // which request answers `reply`
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // The expected text shows how messages are built: a string detail follows a colon, a
        // validation list contributes its msg, and an empty body ends the sentence with a period.
        QTest::newRow("submit refused with a detail")
            << QByteArray("submit") << Reply::json("{\"detail\":\"Invalid key\"}", 401)
            << int(ImageJobClient::serviceError)
            << "The image service answered with HTTP status 401: Invalid key";
        QTest::newRow("submit with validation errors")
            << QByteArray("submit")
            << Reply::json(
                   "{\"detail\":[{\"loc\":[\"body\",\"prompt\"],\"msg\":\"field required\"}]}", 422)
            << int(ImageJobClient::serviceError)
            << "The image service answered with HTTP status 422: field required";
        QTest::newRow("submit error without a body")
            << QByteArray("submit") << Reply::text("", 500) << int(ImageJobClient::serviceError)
            << "The image service answered with HTTP status 500.";
        QTest::newRow("submit reply not JSON")
            << QByteArray("submit") << Reply::text("<html>") << int(ImageJobClient::invalidResponse)
            << "The image service sent a reply that could not be read: its reply is not JSON.";
        QTest::newRow("submit reply without request id")
            << QByteArray("submit") << Reply::json("{\"status_url\":\"x\"}")
            << int(ImageJobClient::invalidResponse)
            << "The image service sent a reply that could not be read: no request_id.";
        QTest::newRow("unknown status")
            << QByteArray("status") << Reply::json("{\"status\":\"FAILED\"}")
            << int(ImageJobClient::invalidResponse)
            << "The image service sent a reply that could not be read: unknown status \"FAILED\".";
        QTest::newRow("status error")
            << QByteArray("status") << Reply::json("{}", 503) << int(ImageJobClient::serviceError)
            << "The image service answered with HTTP status 503.";
        QTest::newRow("result error")
            << QByteArray("result") << Reply::json("{\"detail\":\"NSFW content\"}", 422)
            << int(ImageJobClient::serviceError)
            << "The image service answered with HTTP status 422: NSFW content";
    }

    void failures()
    {
        QFETCH(QByteArray, stage);
        QFETCH(Reply, reply);
        QFETCH(int, code);
        QFETCH(QString, text);
        FakeProviderServer server;
        const auto job = imagefixtures::serveFalJob(server, QStringLiteral("fal-ai/flux-pro"),
                                                    {imagefixtures::falStatus("COMPLETED")},
                                                    Reply::json("{\"images\":[]}"));
        // Any stage other than "submit" or "status" falls through to the result path.
        const QByteArray path = stage == "submit"   ? job.submitPath
                                : stage == "status" ? job.statusPath
                                                    : job.resultPath;
        // Registered after serveFalJob, this relies on the later route replacing the default reply
        // for that method and path.
        server.on(stage == "submit" ? "POST" : "GET", path, reply);
        const ImageJobClient client(QStringLiteral("k"), server.baseUrl());
        QObject context;
        const auto run = start(client, &context, QStringLiteral("fal-ai/flux-pro"));
        QVERIFY(wait(run));
        QVERIFY(!run->result->isSuccess());
        // Every failure in this table must be reported in ImageJobClient::errorDomain, unlike the
        // transport error in transferErrorsPassUnchanged.
        QCOMPARE(run->result->error().domain, ImageJobClient::errorDomain);
        QCOMPARE(run->result->error().code, code);
        QCOMPARE(run->result->error().localizedDescription, text);
        QCOMPARE(run->calls, 1);
    }

    void keyGoesOnlyToTheQueueHost()
    {
        FakeProviderServer queue;
        FakeProviderServer elsewhere;
        const QByteArray other = elsewhere.baseUrl().toUtf8();
        // The submit reply points status_url and response_url at a second server. The client must
        // stop with foreignAddress rather than send the key to that host.
        queue.on("POST", "/fal-ai/flux-pro",
                 Reply::json("{\"request_id\":\"1\",\"status_url\":\"" + other +
                             "/s\",\"response_url\":\"" + other + "/r\"}"));
        const ImageJobClient client(QStringLiteral("secret"), queue.baseUrl());
        QObject context;
        const auto run = start(client, &context, QStringLiteral("fal-ai/flux-pro"));
        QVERIFY(wait(run));
        QVERIFY(!run->result->isSuccess());
        QCOMPARE(run->result->error().code, int(ImageJobClient::foreignAddress));
        // Gives any stray request time to land on the other server before the check that it
        // received none.
        QTest::qWait(50);
        QVERIFY(elsewhere.requests().isEmpty());
    }

    void givesUpAtTheTimeLimit_data()
    {
        // With silentSubmit the POST is never answered, so the time limit has to cover the
        // submission as well as the polling.
        QTest::addColumn<bool>("silentSubmit");
        QTest::newRow("job never completes") << false;
        QTest::newRow("submission never answered") << true;
    }

    void givesUpAtTheTimeLimit()
    {
        QFETCH(bool, silentSubmit);
        FakeProviderServer server;
        const auto job = imagefixtures::serveFalJob(
            server, QStringLiteral("fal-ai/flux-pro"),
            {imagefixtures::falStatus("IN_QUEUE"), imagefixtures::falStatus("IN_PROGRESS")},
            Reply::json("{}"));
        if (silentSubmit)
            server.on("POST", job.submitPath, Reply::silence());
        const ImageJobClient client(QStringLiteral("k"), server.baseUrl());
        QObject context;
        QElapsedTimer clock;
        clock.start();
        // Polls every 20 ms with a 300 ms limit; the expected message renders that limit as "0.3
        // seconds".
        const auto run = start(client, &context, QStringLiteral("fal-ai/flux-pro"), 20, 300);
        QVERIFY(wait(run));
        QVERIFY(clock.elapsed() >= 250); // coarse timers may fire a little early
        QVERIFY(!run->result->isSuccess());
        QCOMPARE(run->result->error().code, int(ImageJobClient::timedOut));
        QCOMPARE(run->result->error().localizedDescription,
                 QStringLiteral("The image was not ready within 0.3 seconds."));
        // A silent submit never reaches polling, so the poll count is checked only for the other
        // row.
        QVERIFY(silentSubmit || *job.polls >= 2); // it kept asking

        // Nothing is asked after giving up, and nothing more is reported. (A poll already on
        // the wire when the client gave up may still reach the server: the wait lets it land.)
        QTest::qWait(100);
        // Snapshot taken once any in-flight poll has landed. The next 150 ms must bring no new
        // poll and no second completion.
        const int polls = *job.polls;
        QTest::qWait(150);
        QCOMPARE(*job.polls, polls);
        QCOMPARE(run->calls, 1);
    }

    void destroyingTheContextStopsTheJob_data()
    {
        // pollHangs leaves the second poll unanswered, so a request is in flight when the context
        // is deleted.
        QTest::addColumn<bool>("pollHangs");
        QTest::newRow("between polls") << false;
        QTest::newRow("while a poll is under way") << true;
    }

    void destroyingTheContextStopsTheJob()
    {
        QFETCH(bool, pollHangs);
        FakeProviderServer server;
        const auto job = imagefixtures::serveFalJob(
            server, QStringLiteral("fal-ai/flux-pro"),
            {imagefixtures::falStatus("IN_PROGRESS"),
             pollHangs ? Reply::silence() : imagefixtures::falStatus("IN_PROGRESS")},
            Reply::json("{}"));
        const ImageJobClient client(QStringLiteral("k"), server.baseUrl());
        auto *context = new QObject;
        const auto run = start(client, context, QStringLiteral("fal-ai/flux-pro"), 20);
        // QTRY_VERIFY keeps processing events until at least two polls have reached the server.
        QTRY_VERIFY(*job.polls >= 2);
        // Destroying the context must cancel the job outright. Unlike a timeout, no completion is
        // ever reported.
        delete context;
        const int polls = *job.polls;
        QTest::qWait(150);
        // Only a poll already sent before the deletion may still be counted.
        QVERIFY(*job.polls <= polls + 1); // at most the request already under way
        QCOMPARE(run->calls, 0);
    }

    void transferErrorsPassUnchanged()
    {
        // Listening and then closing leaves a local port with nothing behind it, so the connection
        // is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        const ImageJobClient client(QStringLiteral("k"),
                                    QStringLiteral("http://127.0.0.1:%1").arg(port));
        QObject context;
        const auto run = start(client, &context, QStringLiteral("fal-ai/flux-pro"));
        QVERIFY(wait(run));
        QVERIFY(!run->result->isSuccess());
        // Transport failures must keep their own URL-error domain and code instead of being
        // remapped into ImageJobClient::errorDomain.
        QCOMPARE(run->result->error().domain, kURLErrorDomain);
        QCOMPARE(run->result->error().code, -1004);
    }

    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("key");
        // An empty host means the client points at the fake server itself.
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("code");
        // A key containing CR LF must be refused with invalidCredentials before it can reach any
        // header.
        QTest::newRow("key with a line break")
            << "id:secret\r\nX-Injected: 1" << QString() << int(ImageJobClient::invalidCredentials);
        QTest::newRow("queue host not an address")
            << "id:secret"
            << "not a host" << int(ImageJobClient::invalidQueueAddress);
    }

    void refusedBeforeSending()
    {
        QFETCH(QString, key);
        QFETCH(QString, host);
        QFETCH(int, code);
        FakeProviderServer server;
        const ImageJobClient client(key, host.isEmpty() ? server.baseUrl() : host);
        QObject context;
        const auto run = start(client, &context, QStringLiteral("fal-ai/flux-pro"));
        // Refusals are reported through the event loop too, never from inside runJob.
        QCOMPARE(run->calls, 0);
        QVERIFY(wait(run));
        QCOMPARE(run->result->error().code, code);
        // Each refusal happens before any connection, so the server records nothing.
        QVERIFY(server.requests().isEmpty());
    }

    void jsonValueReading()
    {
        const JSONValue value =
            JSONValue::parse("{\"a\":[{\"b\":\"text\"},2,null],\"n\":1.5,\"t\":true}").value();
        // stringValue gives an optional. It holds the text for a string and is empty for the
        // number at index 1.
        QCOMPARE(value.member(QStringLiteral("a")).at(0).member(QStringLiteral("b")).stringValue(),
                 std::optional<QString>(QStringLiteral("text")));
        QVERIFY(!value.member(QStringLiteral("a")).at(1).stringValue());
        QVERIFY(value.member(QStringLiteral("a")).at(2).isNull());
        // at past the end and member on an absent key both give a null value instead of failing.
        // Index 3 of the three-element array is null.
        QVERIFY(value.member(QStringLiteral("a")).at(3).isNull());
        QVERIFY(value.member(QStringLiteral("missing")).isNull());
        QVERIFY(!value.contains(QStringLiteral("missing")));
        QCOMPARE(value.member(QStringLiteral("n")).numberValue(), std::optional<double>(1.5));
        QVERIFY(value.member(QStringLiteral("t")).isBool());
        // Serialising and parsing again must reproduce an equal value.
        QCOMPARE(JSONValue::parse(value.toJson()).value(), value);
        // toJson escapes the embedded quote.
        QCOMPARE(JSONValue(QStringLiteral("x\"y")).toJson(), QByteArray("\"x\\\"y\""));

        // A bare number, empty input and a truncated object must all be rejected, each with the
        // same error domain and code.
        for (const QByteArray &bad : {QByteArray("42"), QByteArray(""), QByteArray("{\"a\":")}) {
            const Result<JSONValue> parsed = JSONValue::parse(bad);
            QVERIFY2(!parsed.isSuccess(), bad.constData());
            QCOMPARE(parsed.error().domain, kCocoaErrorDomain);
            QCOMPARE(parsed.error().code, 3840);
        }
    }
};

// QTEST_GUILESS_MAIN runs the tests under QCoreApplication, which provides the event loop, sockets
// and timers without a GUI.
QTEST_GUILESS_MAIN(ImageJobClientTest)
#include "tst_imagejobclient.moc"

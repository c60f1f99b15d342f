// Every provider reply, end to end through the gateway: a loopback server answers each request with
// the fuzz input, so the one-shot readers (OpenAI, OpenRouter, Anthropic, DALL-E, Together, fal
// queue, transcription) and the chat stream all read bodies they have never seen. The first byte
// picks the route, the second the status and content type and the size of the pieces the body is
// written in. Whatever arrives, the completion is called exactly once.
#include "gateway/apimanager.h"
#include "platform/serviceconfig.h"
#include "support/fakeproviderserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

FakeProviderServer *server = nullptr;
APIManager *gateway = nullptr;
QString audioFile;

QByteArray body;
int status = 200;
QByteArray contentType;
int pieceSize = 0;

FakeProviderServer::Reply reply(const QByteArray &bytes)
{
    FakeProviderServer::Reply answer;
    answer.status = status;
    if (!contentType.isEmpty())
        answer.headers.append({"Content-Type", contentType});
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize)
        answer.pieces.append({bytes.mid(at, pieceSize), 0});
    return answer;
}

void route(const QByteArray &method, const QByteArray &path)
{
    server->on(method, path, [](const FakeProviderServer::Request &) { return reply(body); });
}

// The fal queue: a well-formed submission, then the input split in two at its first NUL byte is the
// first status and the result; later polls report completion.
int statusPolls = 0;

void routeFalQueue()
{
    server->on("POST", "/fal-ai/flux-pro", [](const FakeProviderServer::Request &) {
        const QByteArray base = server->baseUrl().toUtf8();
        return FakeProviderServer::Reply::json("{\"request_id\":\"r\",\"response_url\":\"" + base +
                                               "/fal-ai/flux-pro/requests/r\",\"status_url\":\"" +
                                               base + "/fal-ai/flux-pro/requests/r/status\"}");
    });
    server->on("GET", "/fal-ai/flux-pro/requests/r/status",
               [](const FakeProviderServer::Request &) {
                   if (statusPolls++ == 0)
                       return reply(body.left(body.indexOf('\0')));
                   return FakeProviderServer::Reply::json("{\"status\":\"COMPLETED\"}");
               });
    server->on("GET", "/fal-ai/flux-pro/requests/r", [](const FakeProviderServer::Request &) {
        const qsizetype split = body.indexOf('\0');
        return reply(split < 0 ? QByteArray() : body.mid(split + 1));
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_replies";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    server = new FakeProviderServer;
    pointServicesAt(*server);
    ServiceConfig config = ServiceConfig::current();
    config.openRouterKey = QStringLiteral("or-fuzz");
    config.togetherApiKey = QStringLiteral("together-fuzz");
    ServiceConfig::setCurrent(config);
    for (const char *path : {"/v1/chat/completions", "/api/v1/chat/completions", "/v1/messages",
                             "/v1/images/generations", "/v1/audio/transcriptions"})
        route("POST", path);
    routeFalQueue();

    auto *file = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/fuzz-XXXXXX.m4a"));
    file->open();
    file->write("not really audio");
    file->flush();
    audioFile = file->fileName();

    gateway = new APIManager;
    gateway->openAIKey = QStringLiteral("sk-fuzz");
    gateway->claudeKey = QStringLiteral("claude-fuzz");
    gateway->falAIKey = QStringLiteral("fal-fuzz");
    gateway->requestTimeoutMs = 2000;
    gateway->falPollIntervalMs = 1;
    gateway->falTimeoutMs = 2000;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int routeChoice = data[0] % 8;
    const int shape = data[1];
    static const int statuses[] = {200, 200, 200, 201, 400, 401, 429, 500};
    static const QByteArray types[] = {"application/json", "text/event-stream", "", "text/html"};
    status = statuses[shape % 8];
    contentType = types[(shape / 8) % 4];
    pieceSize = 1 + (shape / 32) * 97;
    body = QByteArray(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    statusPolls = 0;

    int completions = 0;
    const TextCompletion completion = [&completions](const TextResult &) {
        ++completions;
    };
    switch (routeChoice) {
    case 0:
        gateway->sendToOpenAI(QStringLiteral("q"), completion);
        break;
    case 1:
        gateway->sendToClaude(QStringLiteral("q"), completion);
        break;
    case 2:
        gateway->sendToOpenRouter(QStringLiteral("q"), QStringLiteral("m:free"), completion);
        break;
    case 3:
        gateway->setSelectedTextModel(QStringLiteral("gpt-4o-mini"));
        gateway->setupLLMChat();
        gateway->streamMessage(
            QStringLiteral("q"), [](const QString &) {}, completion);
        break;
    case 4:
        gateway->generateImageWithDallE(QStringLiteral("q"), completion);
        break;
    case 5:
        gateway->generateImageWithTogether(QStringLiteral("q"), completion);
        break;
    case 6:
        gateway->setSelectedImageModel(QStringLiteral("fal-ai/flux-pro"));
        gateway->generateImageWithFal(QStringLiteral("q"), completion);
        break;
    default:
        gateway->transcribeAudio(QUrl::fromLocalFile(audioFile), completion);
        break;
    }
    QElapsedTimer waited;
    waited.start();
    while (completions == 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // Anything still queued for this request must not call back a second time.
    QCoreApplication::processEvents();
    if (completions != 1) {
        std::fprintf(stderr, "the completion was called %d times\n", completions);
        std::abort();
    }
    return 0;
}

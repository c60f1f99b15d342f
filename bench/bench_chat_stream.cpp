// The general chat, offscreen, streams a 300 KB Markdown reply that the loopback fake provider
// server sends as 20,000 events with no delay between them. The server runs on a thread of its
// own. Prints the time from the server's first byte to the whole reply rendered, as a ratio to the
// server's own send time; the longest stall of the GUI thread's event loop during the stream; and
// the peak growth of the resident memory during the stream.
//
// With the argument "agent" first, a template agent (the marketing screen's "Blog Post Writing")
// takes the reply in place of the general chat: its Generate button is pressed on an empty form,
// and the same figures are printed.
//
// With the argument "large" it streams a 20 MiB reply in 320,000 events instead, and prints the
// time to the whole reply rendered and the peak memory growth as a multiple of the reply's size.
//
// Run it pinned to two cores (taskset -c 4,5): the GUI thread keeps to the first and the server to
// the last, so the server's send time is its own.
#include "agents/generatorviews.h"
#include "conversations/askmeanythingview.h"
#include "markdown/markdownview.h"
#include "markdownsample.h"
#include "platform/allocator.h"
#include "platform/defaultsstore.h"
#include "support/chatfixtures.h"
#include "support/fakeproviderserver.h"
#include "support/testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr qsizetype kReplySize = 300 * 1024;
constexpr int kEvents = 20000;
constexpr qsizetype kLargeReplySize = 20 * 1024 * 1024;
constexpr int kLargeEvents = 320000;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Keeps the calling thread to the first (or the last) core the process may use.
void pinThisThread(bool last)
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return;
    int chosen = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed) && (chosen < 0 || last))
            chosen = cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char **argv)
{
    // As the app does.
    useSystemPagesForLargeBlocks();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    testenv::init();
    const auto keychain = testenv::useInMemoryKeychain();

    const bool agent = argc > 1 && qstrcmp(argv[1], "agent") == 0;
    if (agent) {
        --argc;
        ++argv;
    }
    const bool large = argc > 1 && qstrcmp(argv[1], "large") == 0;
    // (A size in MiB after "large" scales the reply and the events alike.)
    const int mebibytes = large && argc > 2 ? qMax(1, atoi(argv[2])) : 20;
    const int eventCount = large ? kLargeEvents / 20 * mebibytes : kEvents;
    const QString reply =
        markdownsample::prose(large ? kLargeReplySize / 20 * mebibytes : kReplySize);
    QList<QByteArray> events{chatfixtures::roleEvent()};
    for (int i = 0; i < eventCount; ++i) {
        const qsizetype from = reply.size() * i / eventCount;
        const qsizetype to = reply.size() * (i + 1) / eventCount;
        events.append(chatfixtures::contentEvent(reply.mid(from, to - from)));
    }
    events << chatfixtures::usageEvent() << chatfixtures::doneEvent();

    // One clock for both threads.
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> sendStart{-1};
    std::atomic<qint64> sendEnd{-1};

    QThread serverThread;
    serverThread.start();
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    FakeProviderServer *server = nullptr;
    QMetaObject::invokeMethod(
        &serverContext,
        [&] {
            pinThisThread(true);
            server = new FakeProviderServer;
            server->on("POST", chatfixtures::kOpenAIPath, [&](const FakeProviderServer::Request &) {
                sendStart = clock.nsecsElapsed();
                return FakeProviderServer::Reply::sse(events);
            });
            QObject::connect(server, &FakeProviderServer::replyWritten, server,
                             [&] { sendEnd = clock.nsecsElapsed(); });
        },
        Qt::BlockingQueuedConnection);
    pointServicesAt(*server);
    pinThisThread(false);

    defaults::setString(QStringLiteral("selectedTextModel"), QStringLiteral("gpt-4o-mini"));
    keychain->set(QStringLiteral("openAIKey"), QStringLiteral("sk-bench"));
    // The screen, how the user starts the request, and whether it is still under way.
    std::unique_ptr<QWidget> screen;
    std::function<void()> start;
    std::function<bool()> busy;
    if (agent) {
        auto *generator = new MarketingGeneratorView(QStringLiteral("Blog Post Writing"));
        screen.reset(generator);
        start = [generator] {
            generator->generateButton()->click();
        };
        busy = [generator] {
            return generator->isGenerating();
        };
    } else {
        auto *chat = new AskMeAnythingView;
        screen.reset(chat);
        start = [chat] {
            chat->setNewMessage(QStringLiteral("Write a long answer."));
            chat->send();
        };
        busy = [chat] {
            return chat->isAIProcessing();
        };
    }
    screen->resize(900, 700);
    screen->show();
    QCoreApplication::processEvents();

    // The event loop's pulse: a tick every millisecond, the longest gap between two is the
    // longest stall; each tick also samples the resident memory.
    // Both from the server's first byte on: setting up the request is not part of the stream.
    qint64 residentBefore = -1;
    qint64 residentPeak = 0;
    qint64 lastTick = clock.nsecsElapsed();
    qint64 longestStall = 0;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    pulse.setInterval(1);
    QObject::connect(&pulse, &QTimer::timeout, &pulse, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 start = sendStart;
        if (start >= 0 && lastTick >= start) {
            longestStall = qMax(longestStall, now - lastTick);
            const qint64 resident = residentBytes();
            if (residentBefore < 0)
                residentBefore = resident;
            residentPeak = qMax(residentPeak, resident);
        }
        lastTick = now;
    });

    pulse.start();
    start();
    if (!busy()) {
        std::printf("error: the request did not start\n");
        return 1;
    }

    // The reply counts as rendered at the first turn of the event loop after its view has
    // rendered the whole text (the settling into one document afterwards is not part of the
    // stream). The view may hold more text than it has rendered yet.
    QList<MarkdownView *> views = screen->findChildren<MarkdownView *>();
    MarkdownView *view = views.isEmpty() ? nullptr : views.last();
    qint64 rendered = -1;
    QObject::connect(&pulse, &QTimer::timeout, &pulse, [&] {
        if (rendered < 0 && view && view->content().renderedLength() == reply.size())
            rendered = clock.nsecsElapsed();
    });

    QElapsedTimer waited;
    waited.start();
    const qint64 limitMs = large ? 300000 : 120000;
    while ((busy() || rendered < 0) && waited.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // A last frame may still be due.
    const qint64 settleBy = clock.nsecsElapsed() + 100'000'000;
    while (clock.nsecsElapsed() < settleBy && view && !view->content().isSettled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    pulse.stop();

    const bool whole = view && view->markdown() == reply;
    if (!whole || rendered < 0 || sendStart < 0 || sendEnd < 0) {
        std::printf("error: the reply did not arrive whole (%lld of %lld characters)\n",
                    qlonglong(view ? view->markdown().size() : 0), qlonglong(reply.size()));
        return 1;
    }

    const double sendMs = (sendEnd - sendStart) / 1e6;
    const double renderedMs = (rendered - sendStart) / 1e6;
    const double ratio = renderedMs / sendMs;
    const double stallMs = longestStall / 1e6;
    const double growthMiB = (residentPeak - residentBefore) / 1024.0 / 1024.0;
    std::printf("%s: reply of %lld characters in %d events\n",
                agent ? "template agent" : "general chat", qlonglong(reply.size()), eventCount);
    std::printf("server send time %.1f ms; first byte to whole reply rendered %.1f ms\n", sendMs,
                renderedMs);
    std::printf("\ntargets:\n");
    if (large) {
        // (The prose is ASCII: its size in characters is its size on the wire.)
        const double times = (residentPeak - residentBefore) / double(reply.size());
        std::printf("  whole reply rendered within seconds (under 10 s): %.1f s, %s\n",
                    renderedMs / 1000, verdict(renderedMs < 10000));
        std::printf("  peak memory growth under 10x the reply: %.1f MiB, %.1fx, %s\n", growthMiB,
                    times, verdict(times < 10));
    } else {
        std::printf("  first byte to rendered, as a ratio to the send time, at most 4: %.2f, %s\n",
                    ratio, verdict(ratio <= 4));
    }
    std::printf("  longest stall of the GUI event loop under 50 ms: %.1f ms, %s\n", stallMs,
                verdict(stallMs < 50));
    if (!large)
        std::printf("  peak memory growth under 20 MiB: %.1f MiB, %s\n", growthMiB,
                    verdict(growthMiB < 20));

    QMetaObject::invokeMethod(
        &serverContext, [&] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}

/*
 * Brings GStreamer up once per process, off the GUI thread, and records whether recording can
 * work. warmUp starts a detached thread that runs initialize, which through call_once runs
 * bringUp: it starts the core, makes one of each needed element, and picks the first AAC encoder
 * that can be made, stopping at the first failure with a sentence for the user in g_error. bringUp
 * publishes its results by storing g_ready with release order, and whenReady and aacEncoder read
 * g_error and g_encoder only after an acquire load sees it true. afterDrawing runs work after
 * pending drawing, and tellConsole carries console lines to the GUI thread.
 */
#include "gstreamer.h"

#include "platform/console.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace gstreamer {

namespace {

// The encoders Debian's plugin packages may give, the better first.
constexpr const char *kAacEncoders[] = {"avenc_aac", "fdkaacenc", "voaacenc", "faac"};

// One element the pipelines build, with what the console and the user are told to install when it
// cannot be made.
struct Needed
{
    const char *element;
    // What the user can do without it, and the Debian package that has it.
    const char *plugin;
    const char *package;
};
// Checked in this order; the first element that cannot be made ends the check, so only it is
// reported.
constexpr Needed kElements[] = {
    {"pulsesrc", "the PulseAudio plugin", "gstreamer1.0-pulseaudio"},
    {"capsfilter", "the core elements", "libgstreamer1.0-0"},
    {"fakesink", "the core elements", "libgstreamer1.0-0"},
    {"appsrc", "the app plugin", "gstreamer1.0-plugins-base"},
    {"audioconvert", "the audio converter plugin", "gstreamer1.0-plugins-base"},
    {"mp4mux", "the MPEG-4 plugin", "gstreamer1.0-plugins-good"},
    {"filesink", "the core elements", "libgstreamer1.0-0"},
};

std::once_flag g_once;
std::atomic<bool> g_ready{false};
// Written only by bringUp, before g_ready is set, and read only after g_ready is seen true.
std::optional<QString> g_error;
QString g_encoder;

// Makes one of each element and lets it go: loads its plugin and sets up its class, so that the
// first recording builds its pipeline without waiting for either. Opens no device.
bool preload(const char *name)
{
    GstElement *element = gst_element_factory_make(name, nullptr);
    if (!element)
        return false;
    // ref_sink turns the new element's floating reference into a plain one, so this unref destroys
    // it.
    gst_object_unref(gst_object_ref_sink(element));
    return true;
}

void bringUp()
{
    // initializeCore has its own once_flag, so gst_init_check runs once even if it was called
    // before this.
    if (const std::optional<QString> error = initializeCore()) {
        g_error = error;
    } else {
        for (const Needed &needed : kElements) {
            if (!preload(needed.element)) {
                tellConsole(QStringLiteral("The GStreamer element “%1” is missing: install %2 "
                                           "(Debian package %3).")
                                .arg(QString::fromLatin1(needed.element),
                                     QString::fromLatin1(needed.plugin),
                                     QString::fromLatin1(needed.package)));
                g_error = QStringLiteral("Recording needs %1 of GStreamer, which is not "
                                         "installed.")
                              .arg(QString::fromLatin1(needed.plugin));
                break;
            }
        }
        // After a missing element no encoder is tried, and g_encoder stays empty.
        for (const char *name : kAacEncoders) {
            if (!g_error && preload(name)) {
                g_encoder = QString::fromLatin1(name);
                break;
            }
        }
        if (!g_error && g_encoder.isEmpty()) {
            tellConsole(QStringLiteral("No GStreamer AAC encoder (avenc_aac, fdkaacenc, "
                                       "voaacenc or faac) is installed: install "
                                       "gstreamer1.0-libav."));
            g_error = QStringLiteral("Recording needs an AAC encoder for GStreamer, which is not "
                                     "installed.");
        }
    }
    // Set on failure too, so that waiters get the error; the release order makes every write above
    // visible to an acquire load that sees true.
    g_ready.store(true, std::memory_order_release);
}

} // namespace

void warmUp()
{
    static std::atomic<bool> started{false};
    // exchange lets only the first caller start a thread; later callers return at once.
    if (!started.exchange(true))
        std::thread([] { initialize(); }).detach();
}

std::optional<QString> initializeCore()
{
    static std::once_flag once;
    static std::optional<QString> error;
    std::call_once(once, [] {
        GError *failure = nullptr;
        if (!gst_init_check(nullptr, nullptr, &failure)) {
            tellConsole(QStringLiteral("GStreamer could not be started: ") +
                        QString::fromUtf8(failure ? failure->message : "unknown error"));
            error = QStringLiteral("The sound system (GStreamer) could not be started.");
        }
        // Frees the GError if gst_init_check set one; does nothing when it is null.
        g_clear_error(&failure);
    });
    return error;
}

std::optional<QString> initialize()
{
    std::call_once(g_once, bringUp);
    return g_error;
}

void whenReady(QObject *context, std::function<void(const std::optional<QString> &error)> work)
{
    if (g_ready.load(std::memory_order_acquire)) {
        // Already up: work runs inside this call, on the caller's thread.
        work(g_error);
        return;
    }
    warmUp();
    // Only the first tap after the launch can come this early: look again shortly.
    auto *poll = new QTimer(context);
    poll->setTimerType(Qt::PreciseTimer);
    poll->setInterval(2);
    // The timer and the connection both belong to `context`, so polling ends and work never runs
    // if `context` is destroyed first.
    QObject::connect(poll, &QTimer::timeout, context, [poll, work = std::move(work)] {
        if (!g_ready.load(std::memory_order_acquire))
            return;
        poll->deleteLater();
        // Stopped at once, so no further timeout reaches work before the deferred deletion.
        poll->stop();
        work(g_error);
    });
    poll->start();
}

namespace {

// Posted below the priority of Qt's update requests, so that the drawing pending when it is
// posted comes first.
class AfterDrawing final : public QObject
{
public:
    AfterDrawing(QObject *context, std::function<void()> work)
        : QObject(context), m_work(std::move(work))
    {
        // Qt::LowEventPriority is -1, so this event goes at -2.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority - 1);
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        deleteLater();
        // exchange empties m_work before the call, so the work runs once at most.
        if (m_work)
            std::exchange(m_work, nullptr)();
        return true;
    }

private:
    std::function<void()> m_work;
};

} // namespace

void afterDrawing(QObject *context, std::function<void()> work)
{
    // Owned by `context`: if `context` goes first, the object and its posted event go with it and
    // work never runs.
    new AfterDrawing(context, std::move(work));
}

void tellConsole(const QString &line)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application, or on its thread, the line is printed at once; otherwise it is
    // queued to the application's thread.
    if (!app || QThread::currentThread() == app->thread())
        console::print(line);
    else
        QMetaObject::invokeMethod(
            app, [line] { console::print(line); }, Qt::QueuedConnection);
}

QString aacEncoder()
{
    // Empty until bringUp has finished, and also when it failed before choosing an encoder.
    return g_ready.load(std::memory_order_acquire) ? g_encoder : QString();
}

} // namespace gstreamer

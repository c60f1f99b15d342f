#include "gstreamer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace gstreamer {

namespace {

// The encoders Debian's plugin packages may give, the better first.
constexpr const char *kAacEncoders[] = {"avenc_aac", "fdkaacenc", "voaacenc", "faac"};
constexpr const char *kElements[] = {"pulsesrc",     "capsfilter", "fakesink", "appsrc",
                                     "audioconvert", "mp4mux",     "filesink"};

std::once_flag g_once;
std::atomic<bool> g_ready{false};
std::optional<QString> g_error;
QString g_encoder;

// Makes one of each element and lets it go: loads its plugin and sets up its class, so that the
// first recording builds its pipeline without waiting for either. Opens no device.
bool preload(const char *name)
{
    GstElement *element = gst_element_factory_make(name, nullptr);
    if (!element)
        return false;
    gst_object_unref(gst_object_ref_sink(element));
    return true;
}

void bringUp()
{
    GError *error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        g_error = QStringLiteral("GStreamer could not be started: %1")
                      .arg(QString::fromUtf8(error ? error->message : "unknown error"));
        g_clear_error(&error);
    } else {
        for (const char *name : kElements) {
            if (!preload(name)) {
                g_error = QStringLiteral("The GStreamer element “%1” is missing.")
                              .arg(QString::fromLatin1(name));
                break;
            }
        }
        for (const char *name : kAacEncoders) {
            if (!g_error && preload(name)) {
                g_encoder = QString::fromLatin1(name);
                break;
            }
        }
        if (!g_error && g_encoder.isEmpty())
            g_error = QStringLiteral("No MPEG-4 AAC encoder is available.");
    }
    g_ready.store(true, std::memory_order_release);
}

} // namespace

void warmUp()
{
    static std::atomic<bool> started{false};
    if (!started.exchange(true))
        std::thread([] { initialize(); }).detach();
}

std::optional<QString> initialize()
{
    std::call_once(g_once, bringUp);
    return g_error;
}

void whenReady(QObject *context, std::function<void(const std::optional<QString> &error)> work)
{
    if (g_ready.load(std::memory_order_acquire)) {
        work(g_error);
        return;
    }
    warmUp();
    // Only the first tap after the launch can come this early: look again shortly.
    auto *poll = new QTimer(context);
    poll->setTimerType(Qt::PreciseTimer);
    poll->setInterval(2);
    QObject::connect(poll, &QTimer::timeout, context, [poll, work = std::move(work)] {
        if (!g_ready.load(std::memory_order_acquire))
            return;
        poll->deleteLater();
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
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority - 1);
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        deleteLater();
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
    new AfterDrawing(context, std::move(work));
}

QString aacEncoder()
{
    return g_ready.load(std::memory_order_acquire) ? g_encoder : QString();
}

} // namespace gstreamer

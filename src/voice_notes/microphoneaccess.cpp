/*
 * Decides microphone access on Linux by asking GStreamer's device monitor whether any audio source
 * device exists. The last answer is kept process-wide, as an atomic flag plus a reason guarded by
 * a mutex, so status() and whyNotGranted() can read it from any thread. requestAccess waits for
 * pending drawing, then runs the blocking look on a detached thread, and its answer callback runs
 * on that thread. current() builds the system layer on first use unless a test has installed its
 * own.
 */
#include "microphoneaccess.h"

#include "gstreamer.h"

#include <QCoreApplication>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// A function-local static that current() and setCurrent() share; it stays empty until first use.
std::shared_ptr<MicrophoneAccess> &installed()
{
    static std::shared_ptr<MicrophoneAccess> access;
    return access;
}

// What the last look found: -1 nobody looked yet, 0 no input, 1 an input.
std::atomic<int> g_found{-1};
std::mutex g_whyMutex;
QString g_why;

void setWhy(const QString &why)
{
    const std::lock_guard lock(g_whyMutex);
    g_why = why;
}

} // namespace

QString whyNoAudioInput()
{
    const std::lock_guard lock(g_whyMutex);
    return g_why;
}

bool audioInputExists()
{
    // When GStreamer cannot be brought up, its reason becomes the user's reason and the look
    // counts as "no input", so status() turns denied.
    if (const std::optional<QString> error = gstreamer::initialize()) {
        setWhy(*error);
        g_found.store(0);
        return false;
    }
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    const bool found = devices != nullptr;
    // Each listed device holds a reference, which is dropped before the list itself is freed.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    setWhy(found ? QString()
                 : QStringLiteral("No microphone was found. Check that the sound server "
                                  "(PulseAudio or PipeWire) is running and that a microphone is "
                                  "connected."));
    g_found.store(found ? 1 : 0);
    return found;
}

std::shared_ptr<MicrophoneAccess> MicrophoneAccess::current()
{
    // This also runs after setCurrent(nullptr), which brings the system layer back.
    if (!installed())
        installed() = std::make_shared<SystemMicrophoneAccess>();
    return installed();
}

void MicrophoneAccess::setCurrent(std::shared_ptr<MicrophoneAccess> access)
{
    installed() = std::move(access);
}

MicrophoneAuthorization SystemMicrophoneAccess::status() const
{
    // The value -1 (no look yet) maps to notDetermined; this layer never reports restricted.
    switch (g_found.load()) {
    case 1:
        return MicrophoneAuthorization::authorized;
    case 0:
        return MicrophoneAuthorization::denied;
    default:
        return MicrophoneAuthorization::notDetermined;
    }
}

QString SystemMicrophoneAccess::whyNotGranted() const
{
    const QString why = whyNoAudioInput();
    // An empty reason, before any look or after an input was found, falls back to the base
    // sentence.
    return why.isEmpty() ? MicrophoneAccess::whyNotGranted() : why;
}

void SystemMicrophoneAccess::requestAccess(std::function<void(bool granted)> answer)
{
    // Asking the sound server waits on it: never on the GUI thread. It brings GStreamer up, once
    // the screen asking is drawn.
    gstreamer::afterDrawing(QCoreApplication::instance(), [answer = std::move(answer)] {
        // The thread is detached, so `answer` runs on it and not on the GUI thread.
        std::thread([answer] { answer(audioInputExists()); }).detach();
    });
}

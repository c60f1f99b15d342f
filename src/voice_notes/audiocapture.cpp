#include "audiocapture.h"

#include "audiorecorder.h"

#include "platform/console.h"
#include "platform/util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <mutex>

// Whether the end of a recording is wanted, and whether the pipeline plays yet: the stop may come
// while the pipeline is still being started on another thread, and exactly one of the two sends
// the end then.
struct CaptureControl
{
    std::mutex mutex;
    bool playing = false;
    bool endWanted = false;
};

namespace {

constexpr const char *kFirstSample = "orvella-first-sample";
constexpr const char *kStartFailed = "orvella-start-failed";
constexpr const char *kSourceName = "microphone";
constexpr const char *kSinkName = "file";
// Each fragment of the file is playable on its own: what a killed app loses at most.
constexpr guint kFragmentMs = 500;

bool g_quitting = false;

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void postApplicationMessage(GstElement *element, GstStructure *structure)
{
    gst_element_post_message(element, gst_message_new_application(GST_OBJECT(element), structure));
}

// On the source's streaming thread: says when the first sample was taken, on the pipeline's clock
// (the monotonic system clock), and goes.
GstPadProbeReturn onFirstBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstElement *source = gst_pad_get_parent_element(pad);
    if (!source)
        return GST_PAD_PROBE_OK;
    GstClockTime taken = GST_CLOCK_TIME_NONE;
    if (buffer && GST_BUFFER_PTS_IS_VALID(buffer))
        taken = gst_element_get_base_time(source) + GST_BUFFER_PTS(buffer);
    postApplicationMessage(
        source, gst_structure_new(kFirstSample, "taken", G_TYPE_UINT64, guint64(taken), nullptr));
    gst_object_unref(source);
    return GST_PAD_PROBE_REMOVE;
}

void deleteControl(gpointer data)
{
    delete static_cast<std::shared_ptr<CaptureControl> *>(data);
}

// The jobs below run on GStreamer's threads: each waits on the sound server. They may run at the
// same time on two threads of the pool, and take turns here.
std::mutex g_jobs;
// Set on a pipeline once it was started or shut down: getting it ready then comes too late.
constexpr const char *kPlayed = "orvella-played";

// Unlocks the source and the sink, to follow the pipeline's state again.
void unlockEnds(GstElement *pipeline)
{
    for (const char *name : {kSourceName, kSinkName}) {
        if (GstElement *element = gst_bin_get_by_name(GST_BIN(pipeline), name)) {
            gst_element_set_locked_state(element, FALSE);
            gst_object_unref(element);
        }
    }
}

// Connects the source to the sound server, without opening the microphone, and readies everything
// behind it (the encoder takes tens of milliseconds to open on a busy machine), so that the tap has
// only the microphone to open. The source waits in READY, the file sink in NULL (it would open its
// file): both are kept out of the pipeline's state until the tap.
void getReady(GstElement *pipeline, gpointer)
{
    const std::lock_guard lock(g_jobs);
    if (g_object_get_data(G_OBJECT(pipeline), kPlayed))
        return;
    GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), kSourceName);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), kSinkName);
    if (source && sink) {
        gst_element_set_locked_state(source, TRUE);
        gst_element_set_locked_state(sink, TRUE);
        gst_element_set_state(source, GST_STATE_READY);
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
    }
    if (source)
        gst_object_unref(source);
    if (sink)
        gst_object_unref(sink);
}

void play(GstElement *pipeline, gpointer data)
{
    const std::shared_ptr<CaptureControl> &control =
        *static_cast<std::shared_ptr<CaptureControl> *>(data);
    GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
    {
        const std::lock_guard lock(g_jobs);
        g_object_set_data(G_OBJECT(pipeline), kPlayed, pipeline);
        unlockEnds(pipeline);
        result = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    if (result == GST_STATE_CHANGE_FAILURE)
        postApplicationMessage(pipeline, gst_structure_new_empty(kStartFailed));
    bool end = false;
    {
        const std::lock_guard lock(control->mutex);
        control->playing = true;
        end = control->endWanted;
    }
    if (end)
        gst_element_send_event(pipeline, gst_event_new_eos());
}

void sendEnd(GstElement *pipeline, gpointer)
{
    gst_element_send_event(pipeline, gst_event_new_eos());
}

void shutDown(GstElement *pipeline, gpointer)
{
    const std::lock_guard lock(g_jobs);
    g_object_set_data(G_OBJECT(pipeline), kPlayed, pipeline);
    unlockEnds(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
}

// Adds a new element of `factory` to `bin`; nothing when there is no such element.
GstElement *addElement(GstElement *bin, const QString &factory, const char *name = nullptr)
{
    GstElement *element = gst_element_factory_make(factory.toLatin1().constData(), name);
    if (element)
        gst_bin_add(GST_BIN(bin), element);
    return element;
}

} // namespace

AudioCapture::AudioCapture(QObject *parent) : QObject(parent)
{
    m_stopGuard.setSingleShot(true);
    m_stopGuard.setInterval(kStopTimeoutMs);
    connect(&m_stopGuard, &QTimer::timeout, this,
            [this] { onError(QStringLiteral("The recording did not finish in time.")); });
    // Once the event loop has ended nothing is finished by it: a recording still under way is
    // finished there and then.
    static bool watchingQuit = false;
    if (!watchingQuit) {
        watchingQuit = true;
        connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { g_quitting = true; });
    }
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AudioCapture::finishNow);
}

AudioCapture::~AudioCapture()
{
    release();
}

void AudioCapture::prepare()
{
    gstreamer::whenReady(this, [this](const std::optional<QString> &error) {
        if (error || m_started || m_done || m_pipeline || m_making)
            return;
        m_making = true;
        // Making the elements takes GStreamer's registry and type locks, which its own threads
        // hold at times: the screen that asks for a capture would wait for them.
        QPointer<AudioCapture> self(this);
        QThreadPool::globalInstance()->start([self] {
            auto made = std::make_shared<MadePipeline>(makePipeline());
            postToMain(QCoreApplication::instance(), [self, made] {
                if (self)
                    self->takePipeline(std::move(*made));
            });
        });
    });
}

void AudioCapture::takePipeline(MadePipeline made)
{
    m_making = false;
    if (m_done || m_pipeline)
        return;
    if (!made.pipeline) {
        onError(made.error);
        return;
    }
    adopt(std::move(made));
    // A tap that came meanwhile has waited for it.
    if (m_started)
        beginRecording();
    else
        gst_element_call_async(m_pipeline.get(), getReady, nullptr, nullptr);
}

void AudioCapture::start(const QString &path, qint64 tapNs)
{
    if (m_started || m_done)
        return;
    m_path = path;
    m_tapNs = tapNs;
    m_started = true;
    gstreamer::whenReady(this, [this](const std::optional<QString> &error) {
        if (m_done)
            return;
        if (error) {
            onError(*error);
            return;
        }
        // The pipeline being made on another thread comes sooner than a second one made here.
        if (m_making)
            return;
        if (!m_pipeline && !build())
            return;
        beginRecording();
    });
}

void AudioCapture::beginRecording()
{
    // A plain path: a URL would end the name at '#' or '?'.
    g_object_set(m_sink, "location", QFile::encodeName(m_path).constData(), nullptr);
    m_control = std::make_shared<CaptureControl>();
    m_control->endWanted = m_stopping;
    gst_element_call_async(m_pipeline.get(), play, new std::shared_ptr<CaptureControl>(m_control),
                           deleteControl);
}

bool AudioCapture::build()
{
    MadePipeline made = makePipeline();
    if (!made.pipeline) {
        onError(made.error);
        return false;
    }
    adopt(std::move(made));
    return true;
}

AudioCapture::MadePipeline AudioCapture::makePipeline()
{
    MadePipeline made;
    gstreamer::ObjectPtr<GstElement> owned(
        GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("orvella-recording"))));
    GstElement *pipeline = owned.get();
    const QStringList factories{QStringLiteral("pulsesrc"),     QStringLiteral("queue"),
                                QStringLiteral("audioconvert"), QStringLiteral("audioresample"),
                                QStringLiteral("capsfilter"),   gstreamer::aacEncoder(),
                                QStringLiteral("mp4mux"),       QStringLiteral("filesink")};
    QList<GstElement *> elements;
    for (const QString &factory : factories) {
        GstElement *element = addElement(pipeline, factory,
                                         elements.isEmpty()                        ? kSourceName
                                         : elements.size() == factories.size() - 1 ? kSinkName
                                                                                   : nullptr);
        if (!element) {
            made.error = QStringLiteral("The GStreamer element “%1” is missing.").arg(factory);
            return made;
        }
        elements.append(element);
    }
    for (qsizetype i = 1; i < elements.size(); ++i) {
        if (!gst_element_link(elements[i - 1], elements[i])) {
            made.error = QStringLiteral("The recording pipeline could not be built.");
            return made;
        }
    }
    GstCaps *caps = gst_caps_from_string("audio/x-raw,rate=44100,channels=2");
    g_object_set(elements[4], "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(elements[6], "fragment-duration", kFragmentMs, nullptr);
    // Each fragment reaches the disk as it is made.
    gst_util_set_object_arg(G_OBJECT(elements.last()), "buffer-mode", "unbuffered");

    // Timestamps on the monotonic clock, the one the tap was timed on.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
    GstPad *pad = gst_element_get_static_pad(elements.first(), "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onFirstBuffer, nullptr, nullptr);
    gst_object_unref(pad);
    made.sink = elements.last();
    made.pipeline = std::move(owned);
    return made;
}

void AudioCapture::adopt(MadePipeline made)
{
    m_pipeline = std::move(made.pipeline);
    m_sink = made.sink;
    m_bus.reset(gst_pipeline_get_bus(GST_PIPELINE(m_pipeline.get())));
    GPollFD pollFd;
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    m_busNotifier = new QSocketNotifier(pollFd.fd, QSocketNotifier::Read, this);
    connect(m_busNotifier, &QSocketNotifier::activated, this, &AudioCapture::readBus);
}

void AudioCapture::readBus()
{
    while (m_bus && !m_done) {
        GstMessage *message = gst_bus_pop(m_bus.get());
        if (!message)
            return;
        handle(message);
        gst_message_unref(message);
    }
}

void AudioCapture::handle(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        finish();
        break;
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "");
        g_clear_error(&error);
        onError(text.isEmpty() ? QStringLiteral("The recorder reported an error.") : text);
        break;
    }
    case GST_MESSAGE_APPLICATION: {
        const GstStructure *structure = gst_message_get_structure(message);
        if (gst_structure_has_name(structure, kStartFailed)) {
            onError(QStringLiteral("The microphone could not be opened."));
        } else if (gst_structure_has_name(structure, kFirstSample) && !m_soundDelay) {
            guint64 taken = GST_CLOCK_TIME_NONE;
            gst_structure_get_uint64(structure, "taken", &taken);
            const qint64 takenNs = taken == GST_CLOCK_TIME_NONE ? monotonicNs() : qint64(taken);
            m_soundDelay = std::max<qint64>(0, (takenNs - m_tapNs) / 1000000);
            emit soundStarted();
        }
        break;
    }
    default:
        break;
    }
}

void AudioCapture::stop()
{
    if (m_stopping || m_done)
        return;
    m_stopping = true;
    if (!m_control) {
        // Not playing yet (GStreamer is still coming up, or could not): nothing was recorded.
        finish();
        return;
    }
    m_stopGuard.start();
    requestEnd();
}

void AudioCapture::requestEnd()
{
    if (!m_control)
        return;
    bool playing = false;
    {
        const std::lock_guard lock(m_control->mutex);
        m_control->endWanted = true;
        playing = m_control->playing;
    }
    if (playing)
        gst_element_call_async(m_pipeline.get(), sendEnd, nullptr, nullptr);
}

void AudioCapture::finishAlone()
{
    setParent(nullptr);
    if (m_done || !m_started) {
        finish();
        deleteLater();
        return;
    }
    if (g_quitting) {
        finishNow();
        deleteLater();
        return;
    }
    m_keepAlive = std::make_unique<QEventLoopLocker>();
    connect(this, &AudioCapture::finished, this, &QObject::deleteLater);
    stop();
}

void AudioCapture::finishNow()
{
    if (m_done || !m_started)
        return;
    m_stopping = true;
    if (!m_control) {
        finish();
        return;
    }
    requestEnd();
    QElapsedTimer waited;
    waited.start();
    while (!m_done) {
        const qint64 left = kQuitWaitMs - waited.elapsed();
        if (left <= 0) {
            onError(QStringLiteral("The recording did not finish in time."));
            break;
        }
        GstMessage *message = gst_bus_timed_pop_filtered(
            m_bus.get(), GstClockTime(left) * GST_MSECOND,
            GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION));
        if (!message)
            continue;
        handle(message);
        gst_message_unref(message);
    }
}

void AudioCapture::onError(const QString &text)
{
    if (m_done || m_failed)
        return;
    m_failed = true;
    // One made ready in advance fails unseen; the next tap makes another.
    if (m_started) {
        console::print(QStringLiteral("Recording failed: ") + text);
        emit failed(text);
    }
    finish();
}

void AudioCapture::finish()
{
    if (m_done)
        return;
    if (m_started && !m_failed && !m_soundDelay) {
        onError(QStringLiteral("Nothing was recorded."));
        return;
    }
    m_done = true;
    m_stopGuard.stop();
    release();
    if (!m_started)
        return;
    // A file without sound is no recording; one that failed after its sound began keeps what it
    // holds.
    if (!m_soundDelay)
        QFile::remove(m_path);
    else if (!m_failed)
        m_result = fileURL();
    console::print(QStringLiteral("Recording stopped. File size: ") +
                   AudioRecorder::getFileSize(m_result));
    emit finished(m_result);
    m_keepAlive.reset();
}

void AudioCapture::release()
{
    delete m_busNotifier;
    m_busNotifier = nullptr;
    m_bus.reset();
    m_sink = nullptr;
    if (m_pipeline) {
        // Closing the microphone waits on the sound server too; the call holds its own reference.
        gst_element_call_async(m_pipeline.get(), shutDown, nullptr, nullptr);
        m_pipeline.reset();
    }
}

#include "audiocapture.h"

#include "audiorecorder.h"

#include "platform/console.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

// Keeps the length in the header of a file being recorded true to the fragments on disk. The muxer
// writes the length only when it finishes the file: a file cut off by a kill kept a header without
// one, and players took its first fragment for the whole. Runs on the muxer's streaming thread.
struct LengthKeeper
{
    // The file, set before the encoder starts.
    QByteArray path;
    int fd = -1;
    // Bytes handed to the file so far.
    guint64 position = 0;
    // The header's length: where its "mehd" box is in the file, the size of the field (4 or 8
    // bytes), and the header's timescale. Nothing is kept without it.
    struct Field
    {
        guint64 boxAt;
        int bytes;
        guint32 timescale;
    };
    std::optional<Field> field;
    // The end of the sound handed to the file so far, and the length the header claims.
    GstClockTime end = 0;
    GstClockTime claimed = 0;
    // Samples of the fragment being written still to come.
    guint32 samplesLeft = 0;
    int segments = 0;
    // The muxer is finishing the file (it writes the true length itself), or the header was not
    // what was expected.
    bool over = false;

    LengthKeeper() = default;
    LengthKeeper(const LengthKeeper &) = delete;
    LengthKeeper &operator=(const LengthKeeper &) = delete;
    ~LengthKeeper()
    {
        if (fd >= 0)
            ::close(fd);
    }

    void see(GstBuffer *buffer)
    {
        if (over)
            return;
        const gsize size = gst_buffer_get_size(buffer);
        // The muxer's boxes come in buffers of their own, without timestamps; the sound with them.
        if (!GST_BUFFER_PTS_IS_VALID(buffer)) {
            char type[4] = {};
            if (size >= 8 && gst_buffer_extract(buffer, 4, type, 4) == 4) {
                if (memcmp(type, "moov", 4) == 0 && !field) {
                    findLength(buffer);
                } else if (memcmp(type, "moof", 4) == 0) {
                    // A new fragment: the sound before it is on disk.
                    writeLength();
                    samplesLeft = fragmentSamples(buffer);
                }
            }
        } else if (GST_BUFFER_DURATION_IS_VALID(buffer)) {
            // At the fragment's last sample all the rest of it is on disk: the header says so now,
            // not half a second later when the next fragment comes.
            if (samplesLeft > 0 && --samplesLeft == 0)
                writeLength();
            end = std::max(end, GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer));
        }
        position += size;
    }

    void see(GstEvent *event)
    {
        // A second segment: the muxer goes back to write the finished header.
        if ((GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && ++segments > 1) ||
            GST_EVENT_TYPE(event) == GST_EVENT_EOS)
            over = true;
    }

    // Byte by byte: the boxes' fields are not aligned.
    static guint32 readBigEndian(const guint8 *data)
    {
        return guint32(data[0]) << 24 | guint32(data[1]) << 16 | guint32(data[2]) << 8 | data[3];
    }

    // The box of `type` among those in data[from, to), or nothing.
    static std::optional<std::pair<gsize, gsize>> findBox(const guint8 *data, gsize from, gsize to,
                                                          const char *type)
    {
        while (from + 8 <= to) {
            const gsize size = readBigEndian(data + from);
            if (size < 8 || size > to - from)
                return std::nullopt;
            if (memcmp(data + from + 4, type, 4) == 0)
                return std::pair(from, size);
            from += size;
        }
        return std::nullopt;
    }

    // The number of samples the fragment that `buffer` begins lists, or 0.
    static guint32 fragmentSamples(GstBuffer *buffer)
    {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return 0;
        guint32 samples = 0;
        const auto fragment = findBox(map.data, 0, map.size, "moof");
        const auto track = fragment ? findBox(map.data, fragment->first + 8,
                                              fragment->first + fragment->second, "traf")
                                    : std::nullopt;
        const auto run =
            track ? findBox(map.data, track->first + 8, track->first + track->second, "trun")
                  : std::nullopt;
        if (run && run->second >= 16)
            samples = readBigEndian(map.data + run->first + 12);
        gst_buffer_unmap(buffer, &map);
        return samples;
    }

    void findLength(GstBuffer *buffer)
    {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        const auto movie = findBox(map.data, 0, map.size, "moov");
        if (movie) {
            const auto [at, size] = *movie;
            const auto header = findBox(map.data, at + 8, at + size, "mvhd");
            const auto extends = findBox(map.data, at + 8, at + size, "mvex");
            const auto length = extends ? findBox(map.data, extends->first + 8,
                                                  extends->first + extends->second, "mehd")
                                        : std::nullopt;
            if (header && length && header->second >= 32 && length->second >= 16) {
                const guint8 *mvhd = map.data + header->first;
                const guint32 timescale = readBigEndian(mvhd + (mvhd[8] == 1 ? 28 : 20));
                const int bytes = map.data[length->first + 8] == 1 ? 8 : 4;
                if (length->second >= gsize(12 + bytes) && timescale > 0)
                    field = Field{position + length->first, bytes, timescale};
                // Opened while the file is surely the one the sink has just made.
                if (field)
                    fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            }
        }
        gst_buffer_unmap(buffer, &map);
    }

    void writeLength()
    {
        if (!field || end <= claimed)
            return;
        // Written only where the header's box is found.
        char type[4] = {};
        if (fd < 0 || ::pread(fd, type, 4, off_t(field->boxAt + 4)) != 4 ||
            memcmp(type, "mehd", 4) != 0) {
            over = true;
            return;
        }
        const guint64 value = gst_util_uint64_scale(end, field->timescale, GST_SECOND);
        const guint64 stored = field->bytes == 8 ? value : std::min<guint64>(value, G_MAXUINT32);
        guint8 bytes[8];
        for (int i = 0; i < field->bytes; ++i)
            bytes[i] = guint8(stored >> (8 * (field->bytes - 1 - i)));
        if (::pwrite(fd, bytes, size_t(field->bytes), off_t(field->boxAt + 12)) != field->bytes) {
            over = true;
            return;
        }
        claimed = end;
    }
};

// What the two pipelines of one recording share with the jobs that change their states and with
// the microphone's streaming thread.
struct CaptureControl
{
    // The encoder's state changes, one at a time: made ready, started, shut down.
    std::mutex encoderJobs;
    // Started or shut down (under `encoderJobs`): getting it ready then comes too late.
    bool encoderPlayed = false;

    // The rest under this one.
    std::mutex mutex;
    gstreamer::ObjectPtr<GstElement> input;
    // The microphone's sound that came before the encoder was ready, oldest first.
    std::deque<GstBuffer *> waiting;
    bool encoderReady = false;
    // When the first sample was taken, on the pipelines' clock: the file's time 0.
    GstClockTime firstTaken = GST_CLOCK_TIME_NONE;
    // The samples handed on so far. They come without a gap from the sound server, whereas the
    // source's timestamps follow the clock with the jitter of each delivery: the file's time is
    // counted in samples.
    guint64 samples = 0;
    // The stop, on the pipelines' clock; the end of the stream is given once the sound up to it is.
    GstClockTime endAt = GST_CLOCK_TIME_NONE;
    bool ended = false;

    LengthKeeper length;

    ~CaptureControl()
    {
        for (GstBuffer *buffer : waiting)
            gst_buffer_unref(buffer);
    }

    // With `mutex` held.
    void feed(GstBuffer *buffer)
    {
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(input.get(), "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
    }
    void endStream()
    {
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(input.get(), "end-of-stream", &flow);
    }
};

namespace {

constexpr const char *kFirstSample = "orvella-first-sample";
constexpr const char *kStartFailed = "orvella-start-failed";
constexpr const char *kSourceName = "microphone";
constexpr const char *kFormatName = "format";
constexpr const char *kJobs = "orvella-jobs";
constexpr const char *kSinkName = "file";
// What the microphone gives and the encoder takes.
constexpr const char *kRawCaps =
    "audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=2";
constexpr int kRate = 44100;
constexpr guint64 kFrameBytes = 4;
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

CaptureControl &controlOf(gpointer data)
{
    return **static_cast<std::shared_ptr<CaptureControl> *>(data);
}

gpointer shareControl(const std::shared_ptr<CaptureControl> &control)
{
    return new std::shared_ptr<CaptureControl>(control);
}

void deleteControl(gpointer data)
{
    delete static_cast<std::shared_ptr<CaptureControl> *>(data);
}

// The state changes of one microphone pipeline, one at a time, on GStreamer's threads: each may
// wait on the sound server.
struct MicrophoneJobs
{
    std::mutex mutex;
    // Started or shut down: getting it ready then comes too late.
    bool played = false;
};

MicrophoneJobs &jobsOf(GstElement *microphone)
{
    return *static_cast<MicrophoneJobs *>(g_object_get_data(G_OBJECT(microphone), kJobs));
}

// Connects the source to the sound server, without opening the microphone.
void getMicrophoneReady(GstElement *microphone, gpointer)
{
    MicrophoneJobs &jobs = jobsOf(microphone);
    const std::lock_guard lock(jobs.mutex);
    if (!jobs.played)
        gst_element_set_state(microphone, GST_STATE_READY);
}

void playMicrophone(GstElement *microphone, gpointer)
{
    MicrophoneJobs &jobs = jobsOf(microphone);
    const std::lock_guard lock(jobs.mutex);
    jobs.played = true;
    if (gst_element_set_state(microphone, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        postApplicationMessage(microphone, gst_structure_new_empty(kStartFailed));
}

void closeMicrophone(GstElement *microphone, gpointer)
{
    MicrophoneJobs &jobs = jobsOf(microphone);
    const std::lock_guard lock(jobs.mutex);
    jobs.played = true;
    gst_element_set_state(microphone, GST_STATE_NULL);
}

// Adds a new element of `factory` to `bin`; nothing when there is no such element.
GstElement *addElement(GstElement *bin, const QString &factory, const char *name = nullptr)
{
    GstElement *element = gst_element_factory_make(factory.toLatin1().constData(), name);
    if (element)
        gst_bin_add(GST_BIN(bin), element);
    return element;
}

// A new microphone pipeline (the default source, raw sound out of the element named `kFormatName`,
// to nowhere), being connected to the sound server in the background; nothing, with the missing
// element in `missing`, when it cannot be made.
GstElement *makeMicrophone(QString *missing)
{
    GstElement *microphone =
        GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("orvella-microphone")));
    const QString factories[] = {QStringLiteral("pulsesrc"), QStringLiteral("capsfilter"),
                                 QStringLiteral("fakesink")};
    const char *names[] = {kSourceName, kFormatName, nullptr};
    GstElement *elements[3] = {};
    for (int i = 0; i < 3; ++i) {
        elements[i] = addElement(microphone, factories[i], names[i]);
        if (!elements[i]) {
            *missing = factories[i];
            gst_object_unref(microphone);
            return nullptr;
        }
    }
    if (!gst_element_link_many(elements[0], elements[1], elements[2], nullptr)) {
        gst_object_unref(microphone);
        return nullptr;
    }
    GstCaps *caps = gst_caps_from_string(kRawCaps);
    g_object_set(elements[1], "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(elements[2], "sync", FALSE, nullptr);
    // Each buffer is stamped with when its sound was taken (the clock less what the sound server
    // still holds) and nothing is skipped. The default method lines the first buffer up with the
    // clock by skipping what was captured before the streaming thread first read it: on a busy
    // machine that thread comes late and the start of the take was lost.
    gst_util_set_object_arg(G_OBJECT(elements[0]), "slave-method", "re-timestamp");
    // Timestamps on the monotonic clock, the one the taps are timed on.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(microphone), clock);
    gst_object_unref(clock);
    g_object_set_data_full(G_OBJECT(microphone), kJobs, new MicrophoneJobs,
                           [](gpointer jobs) { delete static_cast<MicrophoneJobs *>(jobs); });
    gst_element_call_async(microphone, getMicrophoneReady, nullptr, nullptr);
    return microphone;
}

// A microphone connected ahead of the first tap of a new recorder, however soon the tap comes after
// the recorder was made: connecting takes tens of milliseconds on a busy machine. The next
// recording's capture takes it. Only the GUI thread touches it.
GstElement *g_spareMicrophone = nullptr;

void closeMicrophoneAsync(GstElement *microphone)
{
    gst_element_call_async(microphone, closeMicrophone, nullptr, nullptr);
    gst_object_unref(microphone);
}

// The spare microphone, or a new one when there is none. None is made in its place: the capture
// taking it is the next recording's, connected while it waits.
GstElement *takeMicrophone(QString *missing)
{
    GstElement *microphone = std::exchange(g_spareMicrophone, nullptr);
    return microphone ? microphone : makeMicrophone(missing);
}

GstPadProbeReturn onFileData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    LengthKeeper &length = controlOf(data).length;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        length.see(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        gst_buffer_list_foreach(
            GST_PAD_PROBE_INFO_BUFFER_LIST(info),
            [](GstBuffer **buffer, guint, gpointer keeper) -> gboolean {
                static_cast<LengthKeeper *>(keeper)->see(*buffer);
                return TRUE;
            },
            &length);
    } else if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        length.see(GST_PAD_PROBE_INFO_EVENT(info));
    }
    return GST_PAD_PROBE_OK;
}

// On the microphone's streaming thread: hands each buffer to the encoder, or keeps it until the
// encoder is ready, timed by its samples from the first one; ends the stream with the one that
// reaches the stop.
GstPadProbeReturn onMicrophoneBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstElement *element = gst_pad_get_parent_element(pad);
    if (!buffer || !element) {
        if (element)
            gst_object_unref(element);
        return GST_PAD_PROBE_OK;
    }
    const GstClockTime base = gst_element_get_base_time(element);
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) {
        GstClock *clock = gst_element_get_clock(element);
        pts = clock ? gst_clock_get_time(clock) - base : 0;
        if (clock)
            gst_object_unref(clock);
    }
    const guint64 frames = gst_buffer_get_size(buffer) / kFrameBytes;
    CaptureControl &control = controlOf(data);
    bool first = false;
    bool last = false;
    {
        const std::lock_guard lock(control.mutex);
        if (!control.ended) {
            first = !GST_CLOCK_TIME_IS_VALID(control.firstTaken);
            if (first)
                control.firstTaken = base + pts;
            // Shares the samples; only the timestamps are the encoder's own.
            GstBuffer *copy = gst_buffer_copy(buffer);
            GST_BUFFER_PTS(copy) = gst_util_uint64_scale(control.samples, GST_SECOND, kRate);
            control.samples += frames;
            const GstClockTime end = gst_util_uint64_scale(control.samples, GST_SECOND, kRate);
            GST_BUFFER_DURATION(copy) = end - GST_BUFFER_PTS(copy);
            GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
            last =
                GST_CLOCK_TIME_IS_VALID(control.endAt) && control.firstTaken + end >= control.endAt;
            if (control.encoderReady)
                control.feed(copy);
            else
                control.waiting.push_back(copy);
            if (last) {
                control.ended = true;
                if (control.encoderReady)
                    control.endStream();
            }
        }
    }
    if (first) {
        postApplicationMessage(element, gst_structure_new(kFirstSample, "taken", G_TYPE_UINT64,
                                                          guint64(base + pts), nullptr));
    }
    if (last) {
        // The sound up to the stop is in: the microphone closes.
        if (GstElement *microphone = GST_ELEMENT(gst_element_get_parent(element))) {
            gst_element_call_async(microphone, closeMicrophone, nullptr, nullptr);
            gst_object_unref(microphone);
        }
    }
    gst_object_unref(element);
    return GST_PAD_PROBE_OK;
}

// The microphone's errors and messages reach the recording through the encoder's bus, the one the
// GUI thread reads.
GstBusSyncReply forwardMessage(GstBus *, GstMessage *message, gpointer bus)
{
    if (GST_MESSAGE_TYPE(message) & (GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION))
        gst_bus_post(GST_BUS(bus), gst_message_ref(message));
    return GST_BUS_DROP;
}

// The jobs below run on GStreamer's threads: each may wait on the sound server or on the encoder.
// The microphone's and the encoder's run apart, so that opening the microphone never waits for the
// encoder to be ready.

// Readies the converter, the encoder and the muxer (the encoder takes tens of milliseconds to open
// on a busy machine). The file sink waits in NULL: it would open its file.
void getEncoderReady(GstElement *pipeline, gpointer data)
{
    CaptureControl &control = controlOf(data);
    const std::lock_guard lock(control.encoderJobs);
    if (control.encoderPlayed)
        return;
    if (GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), kSinkName)) {
        gst_element_set_locked_state(sink, TRUE);
        gst_object_unref(sink);
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
    }
}

void unlockSink(GstElement *pipeline)
{
    if (GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), kSinkName)) {
        gst_element_set_locked_state(sink, FALSE);
        gst_object_unref(sink);
    }
}

// Opens the file and hands the encoder the sound that came meanwhile.
void playEncoder(GstElement *pipeline, gpointer data)
{
    CaptureControl &control = controlOf(data);
    const std::lock_guard lock(control.encoderJobs);
    control.encoderPlayed = true;
    unlockSink(pipeline);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        postApplicationMessage(pipeline, gst_structure_new_empty(kStartFailed));
        return;
    }
    const std::lock_guard feeding(control.mutex);
    while (!control.waiting.empty()) {
        control.feed(control.waiting.front());
        control.waiting.pop_front();
    }
    control.encoderReady = true;
    if (control.ended)
        control.endStream();
}

void closeEncoder(GstElement *pipeline, gpointer data)
{
    CaptureControl &control = controlOf(data);
    const std::lock_guard lock(control.encoderJobs);
    control.encoderPlayed = true;
    unlockSink(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
}

} // namespace

AudioCapture::AudioCapture(QObject *parent) : QObject(parent)
{
    m_stopGuard.setSingleShot(true);
    m_stopGuard.setInterval(kStopTimeoutMs);
    connect(&m_stopGuard, &QTimer::timeout, this,
            [this] { onError(QStringLiteral("The recording did not finish in time.")); });
    m_endGuard.setSingleShot(true);
    m_endGuard.setInterval(kEndWaitMs);
    connect(&m_endGuard, &QTimer::timeout, this, &AudioCapture::endNow);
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
        if (error || m_started || m_done || m_pipeline || !build())
            return;
        gst_element_call_async(m_pipeline.get(), getEncoderReady, shareControl(m_control),
                               deleteControl);
    });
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
        if (!m_pipeline && !build())
            return;
        // A plain path: a URL would end the name at '#' or '?'.
        g_object_set(m_sink, "location", QFile::encodeName(m_path).constData(), nullptr);
        m_control->length.path = QFile::encodeName(m_path);
        m_launched = true;
        gst_element_call_async(m_microphone.get(), playMicrophone, nullptr, nullptr);
        gst_element_call_async(m_pipeline.get(), playEncoder, shareControl(m_control),
                               deleteControl);
    });
}

void AudioCapture::readyMicrophone()
{
    if (!g_spareMicrophone) {
        QString missing;
        g_spareMicrophone = makeMicrophone(&missing);
    }
}

bool AudioCapture::build()
{
    m_control = std::make_shared<CaptureControl>();
    QString missing;
    m_microphone.reset(takeMicrophone(&missing));
    m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("orvella-recording"))));
    const auto add = [&](const QString &factory, const char *name = nullptr) {
        GstElement *element = addElement(m_pipeline.get(), factory, name);
        if (!element && missing.isEmpty())
            missing = factory;
        return element;
    };
    GstElement *input = add(QStringLiteral("appsrc"));
    GstElement *convert = add(QStringLiteral("audioconvert"));
    GstElement *encoder = add(gstreamer::aacEncoder());
    GstElement *muxer = add(QStringLiteral("mp4mux"));
    m_sink = add(QStringLiteral("filesink"), kSinkName);
    if (!missing.isEmpty()) {
        onError(QStringLiteral("Recording needs a GStreamer plugin that is not installed."),
                QStringLiteral("the element “%1” is missing").arg(missing));
        return false;
    }
    if (!m_microphone || !gst_element_link_many(input, convert, encoder, muxer, m_sink, nullptr)) {
        onError(QStringLiteral("The recording could not be set up."),
                QStringLiteral("the pipeline could not be linked"));
        return false;
    }
    GstCaps *caps = gst_caps_from_string(kRawCaps);
    // Not live, and unbounded: it holds what the microphone gave until the encoder takes it.
    g_object_set(input, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", guint64(0), nullptr);
    gst_caps_unref(caps);
    g_object_set(muxer, "fragment-duration", kFragmentMs, nullptr);
    // Each fragment reaches the disk as it is made.
    gst_util_set_object_arg(G_OBJECT(m_sink), "buffer-mode", "unbuffered");
    GstPad *fileData = gst_element_get_static_pad(m_sink, "sink");
    gst_pad_add_probe(fileData,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                      GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      onFileData, shareControl(m_control), deleteControl);
    gst_object_unref(fileData);
    m_control->input.reset(GST_ELEMENT(gst_object_ref(input)));

    m_bus.reset(gst_pipeline_get_bus(GST_PIPELINE(m_pipeline.get())));
    attachMicrophone();
    GPollFD pollFd;
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    m_busNotifier = new QSocketNotifier(pollFd.fd, QSocketNotifier::Read, this);
    connect(m_busNotifier, &QSocketNotifier::activated, this, &AudioCapture::readBus);
    return true;
}

void AudioCapture::attachMicrophone()
{
    GstElement *format = gst_bin_get_by_name(GST_BIN(m_microphone.get()), kFormatName);
    GstPad *pad = gst_element_get_static_pad(format, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onMicrophoneBuffer, shareControl(m_control),
                      deleteControl);
    gst_object_unref(pad);
    gst_object_unref(format);
    GstBus *microphoneBus = gst_pipeline_get_bus(GST_PIPELINE(m_microphone.get()));
    gst_bus_set_sync_handler(microphoneBus, forwardMessage, gst_object_ref(m_bus.get()),
                             gst_object_unref);
    gst_object_unref(microphoneBus);
}

void AudioCapture::detachMicrophone()
{
    if (!m_microphone)
        return;
    GstBus *microphoneBus = gst_pipeline_get_bus(GST_PIPELINE(m_microphone.get()));
    gst_bus_set_sync_handler(microphoneBus, nullptr, nullptr, nullptr);
    gst_object_unref(microphoneBus);
    closeMicrophoneAsync(m_microphone.release());
}

bool AudioCapture::reconnectMicrophone()
{
    if (m_reconnected || !m_launched || m_soundDelay || m_stopping)
        return false;
    m_reconnected = true;
    // A connection made in advance belongs to the server that was running then: after the server
    // restarted it fails as soon as it is used. The spare was made as early: both go.
    console::print(QStringLiteral("The microphone's connection to the sound server had gone; "
                                  "connecting again."));
    dropSpareMicrophone();
    detachMicrophone();
    QString missing;
    m_microphone.reset(makeMicrophone(&missing));
    if (!m_microphone)
        return false;
    attachMicrophone();
    gst_element_call_async(m_microphone.get(), playMicrophone, nullptr, nullptr);
    return true;
}

void AudioCapture::dropSpareMicrophone()
{
    if (GstElement *spare = std::exchange(g_spareMicrophone, nullptr))
        closeMicrophoneAsync(spare);
}

bool AudioCapture::isFromMicrophone(GstMessage *message) const
{
    return m_microphone && GST_MESSAGE_SRC(message) &&
           gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(m_microphone.get()));
}

bool AudioCapture::isFromThisRecording(GstMessage *message) const
{
    GstObject *source = GST_MESSAGE_SRC(message);
    return !source || isFromMicrophone(message) ||
           (m_pipeline && gst_object_has_as_ancestor(source, GST_OBJECT(m_pipeline.get())));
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
    // What a microphone given up on still had to say.
    if (!isFromThisRecording(message))
        return;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        finish();
        break;
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "");
        g_clear_error(&error);
        if (isFromMicrophone(message))
            onMicrophoneError(text);
        else
            onError(QStringLiteral("The recording could not be written."), text);
        break;
    }
    case GST_MESSAGE_APPLICATION: {
        const GstStructure *structure = gst_message_get_structure(message);
        if (gst_structure_has_name(structure, kStartFailed)) {
            if (isFromMicrophone(message))
                onMicrophoneError(QStringLiteral("it could not be started"));
            else
                onError(QStringLiteral("The recording could not be written."),
                        QStringLiteral("the encoder could not be started"));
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

void AudioCapture::onMicrophoneError(const QString &detail)
{
    if (m_done || m_failed || m_lost)
        return;
    if (!m_soundDelay) {
        if (reconnectMicrophone())
            return;
        onError(kMicrophoneUnavailable, detail);
        return;
    }
    // Lost during the take (the server died, the device went away): the take ends here, as if
    // stopped, with the sound it holds. After the stop was asked for, it just ends sooner.
    m_lost = true;
    console::print(QStringLiteral("Recording ended: the microphone was lost (%1)").arg(detail));
    endNow();
    if (!m_stopping)
        emit microphoneLost(kMicrophoneLost);
}

void AudioCapture::stop()
{
    if (m_stopping || m_done)
        return;
    m_stopping = true;
    if (!m_launched) {
        // Not started yet (GStreamer is still coming up, or could not): nothing was recorded.
        finish();
        return;
    }
    m_stopGuard.start();
    m_endGuard.start();
    requestEnd(monotonicNs());
}

void AudioCapture::requestEnd(qint64 atNs)
{
    const std::lock_guard lock(m_control->mutex);
    if (!GST_CLOCK_TIME_IS_VALID(m_control->endAt))
        m_control->endAt = GstClockTime(atNs);
}

void AudioCapture::endNow()
{
    if (!m_control || m_done)
        return;
    {
        const std::lock_guard lock(m_control->mutex);
        if (m_control->ended)
            return;
        m_control->ended = true;
        if (m_control->encoderReady)
            m_control->endStream();
    }
    gst_element_call_async(m_microphone.get(), closeMicrophone, nullptr, nullptr);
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
    if (!m_launched) {
        finish();
        return;
    }
    requestEnd(monotonicNs());
    QElapsedTimer waited;
    waited.start();
    bool ending = false;
    while (!m_done) {
        const qint64 left = kQuitWaitMs - waited.elapsed();
        if (left <= 0) {
            onError(QStringLiteral("The recording did not finish in time."));
            break;
        }
        if (!ending && waited.elapsed() >= kEndWaitMs) {
            endNow();
            ending = true;
        }
        const qint64 wait = ending ? left : std::min(left, kEndWaitMs - waited.elapsed());
        GstMessage *message = gst_bus_timed_pop_filtered(
            m_bus.get(), GstClockTime(std::max<qint64>(wait, 1)) * GST_MSECOND,
            GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION));
        if (!message)
            continue;
        handle(message);
        gst_message_unref(message);
    }
}

void AudioCapture::onError(const QString &text, const QString &detail)
{
    if (m_done || m_failed)
        return;
    m_failed = true;
    // One made ready in advance fails unseen; the next tap makes another.
    if (m_started) {
        console::print(QStringLiteral("Recording failed: ") + text +
                       (detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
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
    m_endGuard.stop();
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
    // Closing the microphone waits on the sound server, and the encoder may wait on the file: each
    // call holds its own reference.
    detachMicrophone();
    if (m_pipeline) {
        gst_element_call_async(m_pipeline.get(), closeEncoder, shareControl(m_control),
                               deleteControl);
        m_pipeline.reset();
    }
}

/*
 * Test helpers for recorded audio. They inspect sound-server clients with pactl, inspect files
 * with gst-discoverer-1.0 and the MP4 header, and decode a file to mono 44.1 kHz floats to find
 * where a 440 Hz tone sounds. In decodeSamples, a probe on the pipeline's sink pad appends samples
 * under a mutex, and playToEnd runs the pipeline to end of stream; findTone then scans the result
 * in 10 ms windows. PrivateSoundServer runs its own PulseAudio, in which a sine tone plays into a
 * null sink that a microphone hears. It points PULSE_SERVER at that server from a successful start
 * until destruction, which puts the previous value back.
 */
#include "audiofixtures.h"

#include "voice_notes/audiocapture.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace audiofixtures {

// Returns the reason to skip a test, or nothing when audioInputExists reports an input.
std::optional<QString> whyNoAudio()
{
    if (!audioInputExists())
        return QStringLiteral("No audio input device: these tests record from the PulseAudio "
                              "server with a microphone that scripts/test-session.sh sets up");
    return std::nullopt;
}

// Counts the entries of `pactl list <list>` whose application.process.id is this process's id.
// Returns -1 when pactl fails or runs past 10 s.
int ownAtSoundServer(const QString &list)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), list});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    const QString pid = QString::number(QCoreApplication::applicationPid());
    return int(QString::fromUtf8(pactl.readAllStandardOutput())
                   .count(QStringLiteral("application.process.id = \"%1\"").arg(pid)));
}

// A field whose line is missing from the tool's output stays empty or 0. `output` always holds
// text worth reporting, including why the tool could not run.
Probe probe(const QUrl &file)
{
    Probe result;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0"));
    if (tool.isEmpty()) {
        result.output =
            QStringLiteral("gst-discoverer-1.0 is missing (scripts/deps.sh installs it)");
        return result;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, {QStringLiteral("-v"), file.toString(QUrl::FullyEncoded)});
    if (!process.waitForFinished(30000)) {
        result.output = QStringLiteral("gst-discoverer-1.0 did not finish");
        return result;
    }
    result.output = QString::fromUtf8(process.readAll());
    const auto capture = [&](const QString &pattern) {
        return QRegularExpression(pattern).match(result.output).captured(1).trimmed();
    };
    result.container = capture(QStringLiteral("container format: ([^\\n]+)"));
    result.audioCaps = capture(QStringLiteral("audio #\\d+: (audio/[^\\n]+)"));
    result.sampleRate = capture(QStringLiteral("Sample rate: (\\d+)")).toInt();
    result.channels = capture(QStringLiteral("Channels: (\\d+)")).toInt();
    const QRegularExpressionMatch duration =
        QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):(\\d+\\.\\d+)"))
            .match(result.output);
    // Example: "Duration: 0:01:02.500000000" gives 0 * 3600 + 1 * 60 + 2.5 = 62.5 s. A zero exit
    // without this line still leaves ok false.
    if (duration.hasMatch())
        result.seconds = duration.captured(1).toInt() * 3600 + duration.captured(2).toInt() * 60 +
                         duration.captured(3).toDouble();
    result.ok = process.exitCode() == 0 && duration.hasMatch();
    return result;
}

// Reads the ISO base media (MP4) header, where bytes 4 to 7 must be "ftyp" and bytes 8 to 11 are
// the major brand. Returns empty when the file is unreadable, shorter than 12 bytes, or has no
// "ftyp" there.
QByteArray majorBrand(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(12);
    if (head.size() < 12 || head.mid(4, 4) != "ftyp")
        return {};
    return head.mid(8, 4);
}

namespace {

// The mutex is needed because the probe runs on GStreamer's streaming thread while decodeSamples
// reads on the caller's thread.
struct Collected
{
    std::mutex mutex;
    std::vector<float> samples;
};

GstPadProbeReturn collect(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        auto *collected = static_cast<Collected *>(data);
        const std::lock_guard lock(collected->mutex);
        // The caps filter in decodeSamples fixes the format at mono F32LE, so the mapped bytes can
        // be read as floats directly.
        const auto *values = reinterpret_cast<const float *>(map.data);
        collected->samples.insert(collected->samples.end(), values,
                                  values + map.size / sizeof(float));
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

constexpr int kRate = 44100;
// kWindow is 441 samples, which is 10 ms at kRate.
constexpr int kWindow = kRate / 100;

// How much of the window's energy is at `hz` (Goertzel), and its root mean square.
std::pair<double, double> toneShare(const float *samples, int count, double hz)
{
    // Goertzel recurrence: s = x + 2cos(2πf/rate)·s1 − s2. The power at hz comes from the last two
    // states.
    const double coefficient = 2 * std::cos(2 * M_PI * hz / kRate);
    double previous = 0;
    double beforePrevious = 0;
    double energy = 0;
    for (int i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
        energy += double(samples[i]) * samples[i];
    }
    const double power = previous * previous + beforePrevious * beforePrevious -
                         coefficient * previous * beforePrevious;
    // A pure tone's Goertzel power over n samples is energy * n / 2.
    const double share = energy > 0 ? power / (energy * count / 2) : 0;
    return {share, std::sqrt(energy / count)};
}

} // namespace

// Takes ownership of the pipeline: it is played, stopped and unreferenced here. Returns true only
// when end of stream arrives within limitSeconds; an error or the timeout gives false.
bool playToEnd(GstElement *pipeline, int limitSeconds)
{
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage *message =
        gst_bus_timed_pop_filtered(bus, GstClockTime(limitSeconds) * GST_SECOND,
                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // Setting the pipeline to NULL before the last unref stops its streaming threads, so no probe
    // runs after this returns.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ended;
}

// Returns nothing when GStreamer fails to initialise, the pipeline cannot be built, or decoding
// errors or takes more than 60 s. Any samples gathered before such a failure are dropped.
std::optional<std::vector<float>> decodeSamples(const QString &path)
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return std::nullopt;
    GstElement *pipeline = gst_parse_launch(
        "filesrc name=source ! decodebin ! audioconvert ! audioresample ! "
        "audio/x-raw,format=F32LE,channels=1,rate=44100 ! fakesink name=sink sync=false",
        nullptr);
    if (!pipeline)
        return std::nullopt;
    GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    g_object_set(source, "location", QFile::encodeName(path).constData(), nullptr);
    gst_object_unref(source);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    Collected collected;
    // The probe is added before playing so that no buffer is missed. `collected` lives on this
    // stack frame, and playToEnd stops the pipeline before the function returns.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, collect, &collected, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    if (!playToEnd(pipeline, 60))
        return std::nullopt;
    const std::lock_guard lock(collected.mutex);
    return std::move(collected.samples);
}

QString ToneSpan::describe() const
{
    return QStringLiteral(
               "%1 s of sound, the tone from %2 s to %3 s with %4 silent windows of 10 ms "
               "between")
        .arg(seconds)
        .arg(firstTone)
        .arg(lastTone)
        .arg(gaps);
}

// Each full window counts as tone when its RMS is at least 0.05 and its 440 Hz share is at least
// 0.6; leftover samples shorter than a window are ignored. Example: tone in windows 100 to 199
// gives firstTone = 100 * 441 / 44100 = 1.0 s and lastTone = 200 * 441 / 44100 = 2.0 s. gaps
// counts the silent windows in between.
ToneSpan findTone(const std::vector<float> &samples)
{
    ToneSpan span;
    span.seconds = double(samples.size()) / kRate;
    int first = -1;
    int last = -1;
    const int windows = int(samples.size() / kWindow);
    std::vector<bool> silent(size_t(std::max(windows, 0)), false);
    for (int w = 0; w < windows; ++w) {
        const auto [share, rms] = toneShare(samples.data() + w * kWindow, kWindow, 440);
        // The test tone is at half of full scale (RMS 0.35); the window holds 4.4 periods of it,
        // so its share at 440 Hz is near 1 but not quite. A window where samples were dropped
        // on a busy machine holds a jump in the tone's phase: loud, with less of it at 440 Hz.
        silent[size_t(w)] = rms < 0.05;
        if (silent[size_t(w)] || share < 0.6)
            continue;
        if (first < 0)
            first = w;
        last = w;
    }
    if (first >= 0) {
        span.firstTone = double(first) * kWindow / kRate;
        span.lastTone = double(last + 1) * kWindow / kRate;
        span.gaps = int(std::count(silent.begin() + first, silent.begin() + last + 1, true));
    }
    return span;
}

// Records whether PULSE_SERVER was set, not only its value, so the destructor can tell unset apart
// from set to empty.
PrivateSoundServer::PrivateSoundServer()
{
    m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_previousServer = qgetenv("PULSE_SERVER");
}

// Kills the server first, then drops the spare microphone, which was tied to this server, then
// restores the environment.
PrivateSoundServer::~PrivateSoundServer()
{
    kill();
    AudioCapture::dropSpareMicrophone();
    if (m_hadServer)
        qputenv("PULSE_SERVER", m_previousServer);
    else
        qunsetenv("PULSE_SERVER");
}

// On failure, m_error says why and false is returned. If the failure comes after the server
// started, PULSE_SERVER already points at the private socket until the destructor restores it.
bool PrivateSoundServer::start()
{
    const QDir dir(m_dir.path());
    const QString socket = dir.filePath(QStringLiteral("native"));
    QFile config(dir.filePath(QStringLiteral("session.pa")));
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("The server's configuration could not be written");
        return false;
    }
    // As in scripts/test-session.sh: the defaults before the tone.
    config.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 "
                                "socket=%1\n")
                     .arg(socket)
                     .toUtf8());
    // The monitor of test_room becomes the default microphone, and the sine loaded last plays 440
    // Hz into test_room, so the microphone hears the tone that findTone looks for.
    config.write("load-module module-null-sink sink_name=test_room rate=44100 channels=2\n"
                 "load-module module-remap-source source_name=test_microphone "
                 "master=test_room.monitor\n"
                 "load-module module-null-sink sink_name=test_speaker\n"
                 "load-module module-loopback source=test_room.monitor sink=test_speaker "
                 "latency_msec=10\n"
                 "set-default-source test_microphone\n"
                 "set-default-sink test_speaker\n"
                 "load-module module-sine sink=test_room frequency=440\n");
    config.close();
    QDir().mkpath(dir.filePath(QStringLiteral("run")));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), dir.filePath(QStringLiteral("run")));
    // The child must not inherit a PULSE_SERVER that points at another server; this process's own
    // value changes only once the child has started.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    // A server of the session's bus holds the name every PulseAudio asks for there, and a second
    // one that cannot have it gives up: this one keeps off the bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=/nonexistent/orvella-test-bus"));
    m_process->setProcessEnvironment(environment);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start(QStringLiteral("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                      QStringLiteral("--system=no"), QStringLiteral("--use-pid-file=no"),
                      QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                      QStringLiteral("-F"), config.fileName(),
                      QStringLiteral("--log-target=file:") + dir.filePath(QStringLiteral("log"))});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("pulseaudio could not be started: ") + m_process->errorString();
        return false;
    }
    // PULSE_SERVER is set here so that pactl and parec below, and later clients in this process,
    // reach the private server.
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + socket));
    // Up once its microphone answers; the null sink's first block is a long one, so this also
    // waits for the tone to reach the microphone.
    QProcess listen;
    listen.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("for i in $(seq 100); do pactl info >/dev/null 2>&1 && break; "
                                 "sleep 0.1; done; timeout 10 parec --latency-msec=10 | "
                                 "head -c 3528 | wc -c")});
    // Success needs exactly 3528 bytes within 30 s. Failure can come from pactl getting no answer
    // in 100 tries spaced 0.1 s apart, from parec's 10 s timeout, or from a short byte count; the
    // server's log is then added to m_error.
    if (!listen.waitForFinished(30000) || listen.readAllStandardOutput().trimmed() != "3528") {
        QFile log(dir.filePath(QStringLiteral("log")));
        log.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("The private sound server did not come up: ") +
                  QString::fromUtf8(log.readAll());
        return false;
    }
    // A microphone connected in advance belongs to the server that was there before.
    AudioCapture::dropSpareMicrophone();
    return true;
}

// Repeated calls return at once, so the destructor's call after an explicit kill does nothing
// more.
void PrivateSoundServer::kill()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(10000);
    m_process.reset();
}

bool PrivateSoundServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

} // namespace audiofixtures

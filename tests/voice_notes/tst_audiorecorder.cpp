#include "app/application.h"
#include "platform/console.h"
#include "support/audiofixtures.h"
#include "support/testenv.h"
#include "voice_notes/audiocapture.h"
#include "voice_notes/audiorecorder.h"
#include "voice_notes/gstreamer.h"
#include "voice_notes/legacyrecordings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

using audiofixtures::FakeMicrophone;
using legacyrecordings::kDecodeLimit;

// What the suite runs in a process of its own, named by this variable: "adopt <folder>" looks
// through the folder as the app does and then taps the record button once; "record <folder>"
// records until a signal ends the process.
constexpr const char *kChildVariable = "ORVELLA_RECORDER_CHILD";

namespace {

struct Stopped
{
    int calls = 0;
    std::optional<QUrl> file;
};

// A tone of about `seconds` as AAC in a plain (not fragmented) MPEG-4 file, as earlier versions
// wrote their recordings: its index comes last.
bool writeTone(const QString &path, double seconds)
{
    if (gstreamer::initializeCore())
        return false;
    const QByteArray description =
        QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=1024 ! "
                       "audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_aac ! mp4mux ! "
                       "filesink name=sink")
            .arg(int(seconds * 44100 / 1024))
            .toLatin1();
    GstElement *pipeline = gst_parse_launch(description.constData(), nullptr);
    if (!pipeline)
        return false;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    g_object_set(sink, "location", QFile::encodeName(path).constData(), nullptr);
    gst_object_unref(sink);
    return audiofixtures::playToEnd(pipeline, 30);
}

// The hidden files an earlier version left that do not play, made from a whole recording: one
// killed while recording (sound, but the index, which comes last, is missing) and one made ready
// and closed before recording (595 bytes of boxes with no sound: the file type, empty media
// data, an index of nothing). Their paths, or nothing when one could not be written.
QStringList writeBroken(const QString &whole, const QString &folder)
{
    QFile file(whole);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto box = [](const char *type, const QByteArray &content) {
        const quint32 size = quint32(content.size() + 8);
        QByteArray header(4, 0);
        for (int i = 0; i < 4; ++i)
            header[i] = char(size >> (24 - 8 * i));
        return header + type + content;
    };
    const QByteArray fileType = box("ftyp", QByteArray("M4A \0\0\x02\0M4A mp42isom", 20));
    const QByteArray empty = fileType + box("mdat", {});
    const QByteArray idle = empty + box("moov", QByteArray(int(595 - empty.size() - 8), 0));
    const QList<std::pair<QString, QByteArray>> broken = {
        {QStringLiteral(".recording-killed.m4a"), bytes.left(bytes.size() / 2)},
        {QStringLiteral(".recording-idle.m4a"), idle}};
    QStringList paths;
    for (const auto &[name, content] : broken) {
        QFile out(QDir(folder).filePath(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            return {};
        paths.append(out.fileName());
    }
    return paths;
}

// The record streams this process holds open at the sound server.
int ownRecordStreams()
{
    return audiofixtures::ownAtSoundServer(QStringLiteral("source-outputs"));
}

// The connections this process holds open at the sound server.
int ownConnections()
{
    return audiofixtures::ownAtSoundServer(QStringLiteral("clients"));
}

std::shared_ptr<Stopped> stop(AudioRecorder &recorder)
{
    auto stopped = std::make_shared<Stopped>();
    recorder.stopRecording([stopped](const std::optional<QUrl> &file) {
        ++stopped->calls;
        stopped->file = file;
    });
    return stopped;
}

} // namespace

// The recorder: file names, the clock text, sizes, the microphone permission, and real
// recordings from the test session's PulseAudio source checked as AAC in MPEG-4.
class AudioRecorderTest final : public QObject
{
    Q_OBJECT

    QStringList m_console;
    console::Sink m_previousSink;
    std::shared_ptr<FakeMicrophone> m_microphone;
    QTemporaryDir m_dir;

    QStringList linesStartingWith(const QString &start) const
    {
        QStringList lines;
        for (const QString &line : m_console) {
            if (line.startsWith(start))
                lines.append(line);
        }
        return lines;
    }

    // A recorder on the system's microphone layer, writing into the test's folder, once it knows
    // there is a microphone.
    std::unique_ptr<AudioRecorder> realRecorder(const QString &folder = QString())
    {
        MicrophoneAccess::setCurrent(nullptr);
        auto recorder = std::make_unique<AudioRecorder>();
        recorder->recordingsFolder = folder.isEmpty() ? m_dir.path() : folder;
        if (!audiofixtures::whyNoAudio())
            QTest::qWaitFor([&] { return recorder->microphoneAccessGranted(); }, 20000);
        return recorder;
    }

    // Records `ms` of the tone from the tap on, and checks the file: it decodes to at least the
    // time between the taps less 0.1 s, and holds the sound up to the stop: at least the time from
    // the first sample to the stop less 50 ms (two AAC frames).
    void recordTake(AudioRecorder &recorder, int ms, QUrl *file)
    {
        QElapsedTimer sinceTap;
        sinceTap.start();
        recorder.startRecording();
        QVERIFY(recorder.isRecording());
        QTest::qWait(ms);
        const double between = sinceTap.elapsed() / 1000.0;
        const auto stopped = stop(recorder);
        QTRY_COMPARE_WITH_TIMEOUT(stopped->calls, 1, 20000);
        QVERIFY2(stopped->file, qPrintable(m_console.join(QLatin1Char('\n'))));
        const std::optional<double> seconds =
            legacyrecordings::decodedSeconds(stopped->file->toLocalFile());
        QVERIFY(seconds);
        const QString figures = QStringLiteral("%1 s in the file, %2 s between the taps, first "
                                               "sample %3 ms after the tap")
                                    .arg(*seconds)
                                    .arg(between)
                                    .arg(recorder.soundDelay().value_or(-1));
        QVERIFY2(*seconds >= between - 0.1, qPrintable(figures));
        QVERIFY(recorder.soundDelay());
        QVERIFY2(*seconds >= between - *recorder.soundDelay() / 1000.0 - 0.05,
                 qPrintable(QStringLiteral("The end is missing: ") + figures));
        // What the microphone heard is in it: the tone from the tap to the stop.
        verifyTone(stopped->file->toLocalFile(), between - 0.1);
        *file = *stopped->file;
    }

    // The file holds the test microphone's tone throughout, for at least `seconds`: from its
    // first 30 ms (the encoder's first frame may fade in) to its last 30 ms (its last frame may
    // be cut). A recorder that wrote silence, or sound from another source, fails here. On a
    // machine busy enough to starve the test's sound server a take may hold a silent 10 ms here
    // and there (bench_record_start counts them); more than two fail.
    static void verifyTone(const QString &path, double seconds)
    {
        const std::optional<std::vector<float>> samples = audiofixtures::decodeSamples(path);
        QVERIFY2(samples, qPrintable(path));
        const audiofixtures::ToneSpan tone = audiofixtures::findTone(*samples);
        QVERIFY2(tone.firstTone >= 0 && tone.firstTone <= 0.03 &&
                     tone.lastTone >= tone.seconds - 0.03 && tone.gaps <= 2 &&
                     tone.lastTone - tone.firstTone >= seconds,
                 qPrintable(QStringLiteral("Wanted the tone for %1 s: ").arg(seconds) +
                            tone.describe()));
    }

    void verifyNothingFailed() const
    {
        QVERIFY2(m_console.filter(QStringLiteral("failed")).isEmpty(),
                 qPrintable(m_console.join(QLatin1Char('\n'))));
    }

    // A recorder on a sound server of the test's own, once it has a microphone; nothing (the test
    // failed) when the server did not come up.
    std::unique_ptr<AudioRecorder> recorderOn(audiofixtures::PrivateSoundServer &server)
    {
        if (!server.start()) {
            QTest::qFail(qPrintable(server.error()), __FILE__, __LINE__);
            return nullptr;
        }
        auto recorder = realRecorder();
        if (!recorder->microphoneAccessGranted()) {
            QTest::qFail("No microphone on the private sound server", __FILE__, __LINE__);
            return nullptr;
        }
        return recorder;
    }

    QString startedFile() const
    {
        const QStringList started = linesStartingWith(QStringLiteral("Recording started at: "));
        return started.isEmpty()
                   ? QString()
                   : QUrl(started.last().mid(QStringLiteral("Recording started at: ").size()))
                         .toLocalFile();
    }

    // Everything in the folder, hidden files included.
    static QStringList filesIn(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden);
    }
    static QStringList hiddenFilesIn(const QString &folder)
    {
        return filesIn(folder).filter(QRegularExpression(QStringLiteral("^\\.")));
    }

    static void verifyRecording(const QUrl &file, double minSeconds, double maxSeconds)
    {
        QVERIFY(file.isLocalFile());
        QVERIFY2(QFileInfo(file.toLocalFile()).size() > 0, qPrintable(file.toString()));
        const QByteArray brand = audiofixtures::majorBrand(file.toLocalFile());
        QVERIFY2(brand == "mp42" || brand == "M4A " || brand == "isom", brand.constData());
        const audiofixtures::Probe probe = audiofixtures::probe(file);
        QVERIFY2(probe.ok, qPrintable(probe.output));
        // Fragmented, so that an app killed while recording leaves a playable file.
        QCOMPARE(probe.container, QStringLiteral("ISO fMP4"));
        QVERIFY2(probe.audioCaps.startsWith(QLatin1String("audio/mpeg, mpegversion=(int)4")),
                 qPrintable(probe.audioCaps));
        QCOMPARE(probe.sampleRate, 44100);
        QCOMPARE(probe.channels, 2);
        QVERIFY2(probe.seconds >= minSeconds && probe.seconds <= maxSeconds,
                 qPrintable(QString::number(probe.seconds)));
    }

    // The hidden files an earlier version may have left in `folder`: two that play, changed at
    // 1765750000, one cut off and one with no sound (writeBroken), beside a file of the user's.
    // `withSound` receives the content of each that holds sound.
    static void writeEarlierRecordings(const QString &folder, QMap<QString, QByteArray> *withSound)
    {
        QVERIFY(QDir().mkpath(folder));
        const QDir dir(folder);
        const QString good = dir.filePath(QStringLiteral(".recording-a.m4a"));
        QVERIFY(writeTone(good, 1.0));
        QVERIFY(QFile::copy(good, dir.filePath(QStringLiteral(".recording-b.m4a"))));
        QCOMPARE(writeBroken(good, folder).size(), 2);
        QFile kept(dir.filePath(QStringLiteral("kept.txt")));
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("not a recording") == 15);
        kept.close();
        const QDateTime changed = QDateTime::fromSecsSinceEpoch(1765750000);
        for (const QString &name :
             {QStringLiteral(".recording-a.m4a"), QStringLiteral(".recording-b.m4a")}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(changed, QFileDevice::FileModificationTime));
        }
        for (const QString &name :
             {QStringLiteral(".recording-a.m4a"), QStringLiteral(".recording-b.m4a"),
              QStringLiteral(".recording-killed.m4a")}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            withSound->insert(name, file.readAll());
        }
    }

    // Every file that held sound is still in `folder`, under whatever name.
    static void verifyKept(const QString &folder, const QMap<QString, QByteArray> &withSound)
    {
        QList<QByteArray> contents;
        for (const QString &name : filesIn(folder)) {
            QFile file(QDir(folder).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            contents.append(file.readAll());
        }
        for (auto it = withSound.begin(); it != withSound.end(); ++it) {
            const auto found = std::find(contents.begin(), contents.end(), it.value());
            QVERIFY2(found != contents.end(),
                     qPrintable(QStringLiteral("%1 is gone; the folder holds %2")
                                    .arg(it.key(), filesIn(folder).join(QStringLiteral(", ")))));
            contents.erase(found);
        }
    }

    // Starts a process that records into `folder` until a signal ends it, and waits until its
    // clock has reached a second; what it printed so far.
    static QString startRecordingChild(QProcess &child, const QString &folder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("record"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {folder});
        if (!child.waitForStarted(20000))
            return {};
        QString output;
        QElapsedTimer waited;
        waited.start();
        while (!output.contains(QStringLiteral("Clock: 1")) && waited.elapsed() < 60000) {
            child.waitForReadyRead(1000);
            output += QString::fromUtf8(child.readAllStandardOutput());
        }
        return output;
    }

    // What players read as the file's length is what it holds, within `tolerance` seconds.
    static void verifyReadLength(const QString &path, double tolerance)
    {
        const std::optional<double> held = legacyrecordings::decodedSeconds(path);
        QVERIFY2(held, qPrintable(path));
        const audiofixtures::Probe probe = audiofixtures::probe(QUrl::fromLocalFile(path));
        QVERIFY2(probe.ok, qPrintable(probe.output));
        QVERIFY2(qAbs(probe.seconds - *held) <= tolerance,
                 qPrintable(QStringLiteral("players read %1 s, the file holds %2 s")
                                .arg(probe.seconds)
                                .arg(*held)));
    }

    // Runs the adoption of `folder`, then a tap, in a process of its own whose GStreamer lacks
    // `plugins` (its plugin path holds every other plugin of the system's); what it printed.
    QString runAdoptionWithout(const QStringList &plugins, const QString &folder)
    {
        if (gstreamer::initializeCore())
            return {};
        GstPlugin *core = gst_registry_find_plugin(gst_registry_get(), "coreelements");
        if (!core) {
            QTest::qFail("The core elements plugin is not registered", __FILE__, __LINE__);
            return {};
        }
        const QString system = QFileInfo(QString::fromUtf8(gst_plugin_get_filename(core))).path();
        gst_object_unref(core);
        const QString plugins_dir =
            m_dir.filePath(QStringLiteral("plugins-") + QString::number(qHash(plugins.join(' '))));
        QDir().mkpath(plugins_dir);
        int linked = 0;
        for (const QString &name : QDir(system).entryList({QStringLiteral("*.so")}, QDir::Files)) {
            if (plugins.contains(name))
                continue;
            QFile::link(QDir(system).filePath(name), QDir(plugins_dir).filePath(name));
            ++linked;
        }
        for (const QString &plugin : plugins) {
            if (!QFileInfo::exists(QDir(system).filePath(plugin))) {
                QTest::qFail(qPrintable(plugin + QStringLiteral(" is not installed here")),
                             __FILE__, __LINE__);
                return {};
            }
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("adopt"));
        environment.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), plugins_dir);
        environment.insert(QStringLiteral("GST_REGISTRY_1_0"),
                           plugins_dir + QStringLiteral("/registry.bin"));
        environment.remove(QStringLiteral("GST_PLUGIN_PATH_1_0"));
        environment.remove(QStringLiteral("GST_PLUGIN_PATH"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {folder});
        if (!child.waitForFinished(120000)) {
            child.kill();
            QTest::qFail("The adopting process did not finish", __FILE__, __LINE__);
            return {};
        }
        const QString output = QString::fromUtf8(child.readAll());
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            QTest::qFail(qPrintable(QStringLiteral("The adopting process failed (%1 plugins "
                                                   "linked): %2")
                                        .arg(linked)
                                        .arg(output)),
                         __FILE__, __LINE__);
        return output;
    }

private slots:
    void initTestCase()
    {
        testenv::init();
        QVERIFY(m_dir.isValid());
        m_previousSink = console::setSink([this](const QString &line) { m_console.append(line); });
    }
    void cleanupTestCase() { console::setSink(m_previousSink); }
    void init()
    {
        m_console.clear();
        m_microphone = std::make_shared<FakeMicrophone>();
        MicrophoneAccess::setCurrent(m_microphone);
    }
    void cleanup() { MicrophoneAccess::setCurrent(nullptr); }

    void formatsTheClock_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00";
        QTest::newRow("just under a minute") << 59.95 << "00:59";
        QTest::newRow("a minute") << 60.0 << "01:00";
        QTest::newRow("61 s") << 61.0 << "01:01";
        QTest::newRow("600 ticks of 0.1 may fall short") << 59.99999999999 << "00:59";
        QTest::newRow("an hour has 60 minutes") << 3600.0 << "60:00";
        QTest::newRow("minutes are not capped") << 6000.0 << "100:00";
    }
    void formatsTheClock()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatTime(seconds), text);
    }

    void namesFilesByTheirStartTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("name");
        QTest::newRow("fraction") << 1765750000.25 << "1765750000.25.m4a";
        QTest::newRow("whole seconds keep a fraction") << 1765750000.0 << "1765750000.0.m4a";
        QTest::newRow("microseconds") << 1765750000.123456 << "1765750000.123456.m4a";
        QTest::newRow("shortest text that reads back") << 0.1 + 0.2 << "0.30000000000000004.m4a";
    }
    void namesFilesByTheirStartTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, name);
        QCOMPARE(recordingFileName(seconds), name);
        QCOMPARE(name.chopped(4).toDouble(), seconds);
    }

    void formatsFileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << qint64(0) << "Zero KB";
        QTest::newRow("one byte") << qint64(1) << "1 byte";
        QTest::newRow("bytes") << qint64(999) << "999 bytes";
        QTest::newRow("decimal kilobytes") << qint64(64000) << "64 KB";
        QTest::newRow("kilobytes are whole") << qint64(64499) << "64 KB";
        QTest::newRow("rounds up into megabytes") << qint64(999600) << "1 MB";
        QTest::newRow("megabytes to one place") << qint64(1234567) << "1.2 MB";
        QTest::newRow("gigabytes to two places") << qint64(1234567890) << "1.23 GB";
    }
    void formatsFileSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatFileSize(bytes), text);
    }

    void readsFileSizes()
    {
        QCOMPARE(AudioRecorder::getFileSize(std::nullopt), QStringLiteral("N/A"));
        const QString missing = m_dir.filePath(QStringLiteral("missing.m4a"));
        QCOMPARE(AudioRecorder::getFileSize(QUrl::fromLocalFile(missing)),
                 QStringLiteral("Error: The file “missing.m4a” couldn’t be opened because there "
                                "is no such file."));
        QFile file(m_dir.filePath(QStringLiteral("sized.m4a")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64000, 'x'));
        file.close();
        QCOMPARE(AudioRecorder::getFileSize(QUrl::fromLocalFile(file.fileName())),
                 QStringLiteral("64 KB"));
    }

    void settlesThePermission_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("granted");
        QTest::newRow("authorized") << int(MicrophoneAuthorization::authorized) << true;
        QTest::newRow("denied") << int(MicrophoneAuthorization::denied) << false;
        QTest::newRow("restricted") << int(MicrophoneAuthorization::restricted) << false;
    }
    void settlesThePermission()
    {
        QFETCH(int, status);
        QFETCH(bool, granted);
        m_microphone->state = MicrophoneAuthorization(status);
        AudioRecorder recorder;
        QCOMPARE(recorder.microphoneAccessGranted(), granted);
        QCOMPARE(m_microphone->requests, 0);
        QVERIFY(!recorder.isRecording());
        QCOMPARE(recorder.recordingTime(), 0.0);
    }

    void asksWhenUndetermined()
    {
        m_microphone->state = MicrophoneAuthorization::notDetermined;
        AudioRecorder recorder;
        QCOMPARE(m_microphone->requests, 1);
        QVERIFY(!recorder.microphoneAccessGranted());
        // The answer comes from elsewhere and is applied through the event loop.
        QSignalSpy granted(&recorder, &AudioRecorder::microphoneAccessGrantedChanged);
        m_microphone->pendingAnswer(true);
        QVERIFY(!recorder.microphoneAccessGranted());
        QTRY_VERIFY(recorder.microphoneAccessGranted());
        QCOMPARE(granted.count(), 1);
    }

    void refusesToStartWithoutAccess()
    {
        AudioRecorder recorder;
        const QString folder = m_dir.filePath(QStringLiteral("refused"));
        recorder.recordingsFolder = folder;
        QSignalSpy failed(&recorder, &AudioRecorder::recordingFailed);
        recorder.startRecording();
        QCOMPARE(m_console, QStringList{QStringLiteral("Microphone access not granted")});
        QCOMPARE(m_microphone->requests, 1);
        QVERIFY(!recorder.isRecording());
        QCOMPARE(failed.count(), 1);
        QVERIFY(QDir(folder).isEmpty());

        // Granted later, it records from the next start on.
        m_microphone->pendingAnswer(true);
        QTRY_VERIFY(recorder.microphoneAccessGranted());
    }

    void stopsWithNothingBeforeAnyStart()
    {
        AudioRecorder recorder;
        const auto stopped = stop(recorder);
        QCOMPARE(stopped->calls, 1);
        QVERIFY(!stopped->file);
        QCOMPARE(m_console, QStringList{QStringLiteral("Recording stopped. File size: N/A")});
    }

    void reportsAFolderThatCannotBeMade()
    {
        m_microphone->state = MicrophoneAuthorization::authorized;
        AudioRecorder recorder;
        recorder.recordingsFolder = QStringLiteral("/proc/orvella-recordings");
        QSignalSpy failed(&recorder, &AudioRecorder::recordingFailed);
        recorder.startRecording();
        QCOMPARE(m_console.size(), 1);
        QVERIFY2(m_console.first().startsWith(QLatin1String("Failed to start recording: ")),
                 qPrintable(m_console.first()));
        QVERIFY(!recorder.isRecording());
        QCOMPARE(failed.count(), 1);
        const auto stopped = stop(recorder);
        QVERIFY(!stopped->file);
    }

    // What is said from the moment the clock starts is in the file: the clock waits for the first
    // sample, and the file holds at least as much as the clock shows. The file may be longer by
    // what came in before the clock noticed it, never by more than the time between the taps.
    void recordsFromTheClocksStart()
    {
        auto recorder = realRecorder();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        QVERIFY(recorder->microphoneAccessGranted());
        QVERIFY(hiddenFilesIn(m_dir.path()).isEmpty());
        QSignalSpy ticks(recorder.get(), &AudioRecorder::recordingTimeChanged);

        const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        QElapsedTimer sinceTap;
        sinceTap.start();
        qint64 firstTick = -1;
        connect(recorder.get(), &AudioRecorder::recordingTimeChanged, this, [&](double seconds) {
            if (seconds > 0 && firstTick < 0)
                firstTick = sinceTap.elapsed();
        });
        recorder->startRecording();
        QVERIFY(recorder->isRecording());
        QCOMPARE(recorder->recordingTime(), 0.0);
        const QFileInfo info(startedFile());
        QCOMPARE(info.absolutePath(), QFileInfo(m_dir.path()).absoluteFilePath());
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.m4a$"))
                     .match(info.fileName())
                     .hasMatch(),
                 qPrintable(info.fileName()));
        const double startedAt = info.fileName().chopped(4).toDouble();
        QVERIFY(startedAt >= before - 0.01 &&
                startedAt <= QDateTime::currentMSecsSinceEpoch() / 1000.0 + 0.001);

        QTRY_VERIFY_WITH_TIMEOUT(recorder->recordingTime() >= 1.0, 20000);
        m_console.clear();
        const auto stopped = stop(*recorder);
        const double between = sinceTap.elapsed() / 1000.0;
        const double clock = recorder->recordingTime();
        // The clock counts ticks of 0.1 s on the event loop: each tick adds exactly 0.1.
        QVERIFY(qAbs(clock - (ticks.count() - 1) * 0.1) < 1e-9);
        QVERIFY(!recorder->isRecording());
        QTRY_COMPARE_WITH_TIMEOUT(stopped->calls, 1, 20000);
        QCOMPARE(stopped->file, std::optional<QUrl>(QUrl::fromLocalFile(info.filePath())));
        QTest::qWait(300);
        QCOMPARE(recorder->recordingTime(), clock);
        QCOMPARE(linesStartingWith(QStringLiteral("Recording stopped")),
                 QStringList{QStringLiteral("Recording stopped. File size: ") +
                             AudioRecorder::getFileSize(stopped->file)});
        QVERIFY(recorder->soundDelay());
        qInfo("First sample %lld ms after the start, clock started %lld ms after the tap; %.2f s "
              "on the clock, %.2f s between the taps",
              *recorder->soundDelay(), firstTick - 100, clock, between);
        // One AAC frame is 23 ms: the file may end that much short of the last sample. It may
        // begin with what the microphone's buffer (200 ms) held when the tap let the sound in.
        verifyRecording(*stopped->file, clock - 0.05, between + 0.25);
        recorder.reset();
        QVERIFY(hiddenFilesIn(m_dir.path()).isEmpty());
        QVERIFY(filesIn(m_dir.path()).contains(info.fileName()));
        QFile::remove(info.filePath());
    }

    // A start right after a stop, while the first file is still being finished, begins the second
    // recording and leaves the first one's completion in place.
    void aStartRightAfterAStopKeepsBothRecordings()
    {
        const auto recorder = realRecorder();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        QList<std::shared_ptr<Stopped>> stops;
        QStringList names;
        for (int i = 0; i < 2; ++i) {
            recorder->startRecording();
            // The first recording is still being finished.
            QCOMPARE(stops.isEmpty() ? 0 : stops[0]->calls, 0);
            names.append(startedFile());
            QTRY_VERIFY_WITH_TIMEOUT(recorder->recordingTime() >= 0.5, 20000);
            stops.append(stop(*recorder));
        }
        QTRY_VERIFY_WITH_TIMEOUT(stops[0]->calls == 1 && stops[1]->calls == 1, 20000);
        QVERIFY(names[0] != names[1]);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(stops[i]->file, std::optional<QUrl>(QUrl::fromLocalFile(names[i])));
            verifyRecording(*stops[i]->file, 0.45, 10);
        }
        for (const QString &name : names)
            QFile::remove(name);
    }

    // The microphone is opened at the tap and closed at the stop: while the recorder only waits
    // for a tap, this process holds no record stream at the sound server, and no file exists.
    void opensTheMicrophoneOnlyWhileRecording()
    {
        const QString folder = m_dir.filePath(QStringLiteral("waiting"));
        auto recorder = realRecorder(folder);
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        QTest::qWait(500);
        QCOMPARE(ownRecordStreams(), 0);
        QVERIFY(filesIn(folder).isEmpty());
        recorder->startRecording();
        QTRY_COMPARE_WITH_TIMEOUT(ownRecordStreams(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->recordingTime() >= 0.3, 20000);
        const auto stopped = stop(*recorder);
        QTRY_COMPARE_WITH_TIMEOUT(stopped->calls, 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ownRecordStreams(), 0, 20000);
        QCOMPARE(filesIn(folder), QStringList{QFileInfo(stopped->file->toLocalFile()).fileName()});
        recorder.reset();
        QTest::qWait(200);
        QCOMPARE(filesIn(folder).size(), 1);
        verifyNothingFailed();
    }

    // Every take has the sound from the tap to the stop, without a retry: a take of 0.5 s decodes
    // to at least the time between the taps less 0.1 s, however often it is done, the first tap
    // right after the recorder was made included.
    void everyTakeHoldsTheSoundFromTheTap()
    {
        for (int round = 0; round < 3; ++round) {
            auto recorder = realRecorder();
            if (const auto why = audiofixtures::whyNoAudio())
                QSKIP(qPrintable(*why));
            for (int take = 0; take < 4; ++take) {
                QUrl file;
                recordTake(*recorder, 500, &file);
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(
                        QStringLiteral("recorder %1, take %2").arg(round + 1).arg(take + 1)));
                QFile::remove(file.toLocalFile());
                // Quick re-taps as well as ones after a pause.
                QTest::qWait(take % 2 ? 300 : 0);
            }
        }
        verifyNothingFailed();
    }

    // The file is written where its path says, whatever the folder's name holds: a URL would end
    // the name at '#' or '?'. With an empty folder the documents folder under HOME is used.
    void recordsIntoAnyFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("underHome");
        QTest::newRow("#") << "C#-notes" << false;
        QTest::newRow("?") << "why?" << false;
        QTest::newRow("%") << "100% sure" << false;
        QTest::newRow("spaces and non-ASCII") << "Заметки été" << false;
        QTest::newRow("# in HOME") << "home#1" << true;
    }
    void recordsIntoAnyFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, underHome);
        const QString path = m_dir.filePath(folder);
        QVERIFY(QDir().mkpath(path));
        const QByteArray home = qgetenv("HOME");
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });
        if (underHome)
            qputenv("HOME", QFile::encodeName(path));
        const QString expected =
            underHome ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : path;
        QVERIFY2(expected.startsWith(path), qPrintable(expected));
        auto recorder = realRecorder(path);
        if (underHome)
            recorder->recordingsFolder.clear();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        QUrl file;
        recordTake(*recorder, 500, &file);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(QFileInfo(file.toLocalFile()).absolutePath(),
                 QFileInfo(expected).absoluteFilePath());
        QCOMPARE(QDir(expected).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(file.toLocalFile()).fileName()});
        QVERIFY(m_console.filter(QStringLiteral("Recording started at: "))
                    .first()
                    .endsWith(file.toString(QUrl::FullyEncoded)));
    }

    // What a killed app leaves: the file as it is on disk while recording still plays, up to its
    // last fragment.
    void aRecordingUnderWayIsPlayableAsItStands()
    {
        auto recorder = realRecorder();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        recorder->startRecording();
        const QString file = startedFile();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->recordingTime() >= 1.6, 20000);
        const QString snapshot = m_dir.filePath(QStringLiteral("killed.m4a"));
        QVERIFY(QFile::copy(file, snapshot));
        const std::optional<double> seconds = legacyrecordings::decodedSeconds(snapshot);
        QVERIFY(seconds);
        QVERIFY2(*seconds >= 0.9, qPrintable(QString::number(*seconds)));
        stop(*recorder);
        QTRY_VERIFY_WITH_TIMEOUT(
            !linesStartingWith(QStringLiteral("Recording stopped. File size: ")).isEmpty(), 20000);
        QFile::remove(snapshot);
        QFile::remove(file);
    }

    // Hidden recordings that earlier versions left: those that play get the visible name of their
    // start time, never over another file; one cut off without an index keeps its sound under a
    // visible name too; only one with no sound data at all goes.
    void adoptsTheHiddenRecordingsOfEarlierVersions()
    {
        const QString folder = m_dir.filePath(QStringLiteral("legacy"));
        QMap<QString, QByteArray> withSound;
        writeEarlierRecordings(folder, &withSound);
        if (QTest::currentTestFailed())
            return;
        const QDir dir(folder);
        const QDateTime changed =
            QFileInfo(dir.filePath(QStringLiteral(".recording-killed.m4a"))).lastModified();

        auto recorder = realRecorder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(hiddenFilesIn(folder).isEmpty(), 20000);
        QStringList adopted = dir.entryList({QStringLiteral("*.m4a")}, QDir::Files);
        const QStringList incomplete = adopted.filter(QStringLiteral(" (incomplete)"));
        QCOMPARE(incomplete.size(), 1);
        QVERIFY2(qAbs(incomplete.first().section(QLatin1Char(' '), 0, 0).toDouble() -
                      changed.toMSecsSinceEpoch() / 1000.0) < 0.01,
                 qPrintable(incomplete.first()));
        adopted.removeAll(incomplete.first());
        QCOMPARE(adopted.size(), 2);
        for (const QString &name : adopted) {
            const double start = name.chopped(4).toDouble();
            QVERIFY2(start >= 1765750000 - 1.5 && start < 1765750000, qPrintable(name));
            const std::optional<double> seconds =
                legacyrecordings::decodedSeconds(dir.filePath(name));
            QVERIFY(seconds && *seconds > 0.9);
        }
        verifyKept(folder, withSound);
        QVERIFY(dir.exists(QStringLiteral("kept.txt")));
        QVERIFY(m_console.isEmpty());
    }

    // A file that could not be looked at stays as it is, hidden, for the next start to look at
    // again: none is removed when GStreamer lacks the PulseAudio plugin (needed to record, not to
    // decode), when it lacks the AAC codecs, or when decoding reaches its limit. The tap then says
    // what is missing, and the console names the plugin.
    void keepsWhatItCouldNotLookAt_data()
    {
        QTest::addColumn<QStringList>("hiddenPlugins");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("tapSays");
        QTest::addColumn<QString>("consoleSays");
        const QStringList playable = {QStringLiteral(".recording-a.m4a"),
                                      QStringLiteral(".recording-b.m4a")};
        QTest::newRow("without the PulseAudio plugin")
            << QStringList{QStringLiteral("libgstpulseaudio.so")} << int(kDecodeLimit.count())
            << QStringList()
            << "Recording needs the PulseAudio plugin of GStreamer, which is not installed."
            << "gstreamer1.0-pulseaudio";
        QTest::newRow("without an AAC encoder")
            << QStringList{QStringLiteral("libgstlibav.so"), QStringLiteral("libgstvoaacenc.so")}
            << int(kDecodeLimit.count()) << QStringList()
            << "Recording needs an AAC encoder for GStreamer, which is not installed."
            << "No GStreamer AAC encoder";
        // The files that do not play fail before a decoder is needed.
        QTest::newRow("without an AAC decoder")
            << QStringList{QStringLiteral("libgstlibav.so"), QStringLiteral("libgstfaad.so")}
            << int(kDecodeLimit.count()) << playable << ""
            << "was left as it is";
        QTest::newRow("decode limit reached")
            << QStringList() << 0
            << playable + QStringList{QStringLiteral(".recording-idle.m4a"),
                                      QStringLiteral(".recording-killed.m4a")}
            << ""
            << "was left as it is";
    }
    void keepsWhatItCouldNotLookAt()
    {
        QFETCH(QStringList, hiddenPlugins);
        QFETCH(int, limitMs);
        QFETCH(QStringList, left);
        QFETCH(QString, tapSays);
        QFETCH(QString, consoleSays);
        const QString folder =
            m_dir.filePath(QStringLiteral("unlooked-%1").arg(QTest::currentDataTag()));
        QMap<QString, QByteArray> withSound;
        writeEarlierRecordings(folder, &withSound);
        if (QTest::currentTestFailed())
            return;
        QString output;
        if (hiddenPlugins.isEmpty()) {
            legacyrecordings::adopt(folder, std::chrono::milliseconds(limitMs));
            output = m_console.join(QLatin1Char('\n'));
        } else {
            output = runAdoptionWithout(hiddenPlugins, folder);
            if (QTest::currentTestFailed())
                return;
        }
        verifyKept(folder, withSound);
        // Decoding needs neither the sound server's plugin nor an encoder: then each file was
        // looked at as usual. What could not be looked at stays as it was, for the next start.
        QStringList hidden = hiddenFilesIn(folder);
        hidden.sort();
        left.sort();
        QCOMPARE(hidden, left);
        QVERIFY2(output.contains(consoleSays), qPrintable(output));
        if (!tapSays.isEmpty())
            QVERIFY2(output.contains(QStringLiteral("Tap: ") + tapSays), qPrintable(output));
    }

    // A file that does not play counts as broken once its demuxer gives up, not at the decoding
    // limit (30 s): many decodes at once on a few threads, each of them well within the limit.
    // (One that reached the limit ends the others' rounds.)
    void aBrokenRecordingCountsAsBrokenAtOnce()
    {
        const QString folder = m_dir.filePath(QStringLiteral("broken"));
        QVERIFY(QDir().mkpath(folder));
        const QString good = QDir(folder).filePath(QStringLiteral("whole.m4a"));
        QVERIFY(writeTone(good, 1.0));
        const QStringList broken = writeBroken(good, folder);
        QCOMPARE(broken.size(), 2);

        std::atomic<int> decoded{0};
        std::atomic<qint64> slowest{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int round = 0; round < 25 && slowest < 15000; ++round) {
                    for (const QString &path : broken) {
                        QElapsedTimer timer;
                        timer.start();
                        if (legacyrecordings::decodedSeconds(path))
                            ++decoded;
                        const qint64 ms = timer.elapsed();
                        qint64 before = slowest;
                        while (ms > before && !slowest.compare_exchange_weak(before, ms)) {
                        }
                    }
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(decoded.load(), 0);
        QVERIFY2(slowest < 15000, qPrintable(QStringLiteral("A decode took %1 ms").arg(slowest)));
        QVERIFY(QDir(folder).removeRecursively());
    }

    // SIGTERM (what logout and shutdown send), SIGINT and SIGHUP end the app as quitting does: the
    // take under way is finished and kept whole, up to the signal.
    void aSignalEndsTheAppAsQuittingDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aSignalEndsTheAppAsQuittingDoes()
    {
        QFETCH(int, signal);
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        const QString folder =
            m_dir.filePath(QStringLiteral("signal-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        QProcess child;
        const auto ending = qScopeGuard([&] {
            child.kill();
            child.waitForFinished();
        });
        QString output = startRecordingChild(child, folder);
        QVERIFY2(output.contains(QStringLiteral("Clock: 1")), qPrintable(output));
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        QTest::qWait(500);
        const double recorded = 1.0 + sinceSecond.elapsed() / 1000.0;
        QVERIFY(::kill(pid_t(child.processId()), signal) == 0);
        QVERIFY(child.waitForFinished(20000));
        output += QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("Recording stopped. File size: ")),
                 qPrintable(output));
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.m4a")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        // Up to the signal, less the time the child took to print its line and read the signal.
        verifyTone(QDir(folder).filePath(files.first()), recorded - 0.1);
    }

    // Players read a recording's length from its header. One cut off by a kill reads as long as
    // the sound it holds, within a fragment (its header is kept up to date while recording); a
    // finished one reads its true length.
    void aRecordingReadsAsLongAsItHolds()
    {
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        const QString folder = m_dir.filePath(QStringLiteral("killed"));
        QVERIFY(QDir().mkpath(folder));
        QProcess child;
        const QString output = startRecordingChild(child, folder);
        QVERIFY2(output.contains(QStringLiteral("Clock: 1")), qPrintable(output));
        // Some fragments more than the first, even with an encoder that lags a second behind.
        QTest::qWait(2500);
        child.kill();
        QVERIFY(child.waitForFinished(20000));
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.m4a")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString killed = QDir(folder).filePath(files.first());
        const std::optional<double> held = legacyrecordings::decodedSeconds(killed);
        QVERIFY(held && *held >= 1.5);
        // A fragment is half a second, and the last one may be cut off.
        verifyReadLength(killed, 0.55);
        if (QTest::currentTestFailed())
            return;

        auto recorder = realRecorder();
        QUrl finished;
        recordTake(*recorder, 1200, &finished);
        if (QTest::currentTestFailed())
            return;
        // Within an AAC frame or two.
        verifyReadLength(finished.toLocalFile(), 0.05);
        QFile::remove(finished.toLocalFile());
    }

    // While a recorder waits for a tap it holds one connection to the sound server, the next
    // recording's, and none once it is gone (the screen left, the window closed); a recorder made
    // again connects again. Two recorders (two windows) hold one each. While recording, the take
    // and the next recording are connected.
    void connectsOnceWhileIdle()
    {
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        // What earlier recorders of this process held has gone.
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), 0, 10000);
        auto recorder = realRecorder();
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), 1, 10000);
        // Nothing more comes.
        QTest::qWait(1000);
        QCOMPARE(ownConnections(), 1);

        recorder->startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->recordingTime() >= 0.5, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), 2, 10000);
        const auto stopped = stop(*recorder);
        QTRY_COMPARE_WITH_TIMEOUT(stopped->calls, 1, 20000);
        QVERIFY(stopped->file);
        QFile::remove(stopped->file->toLocalFile());
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), 1, 10000);
        QTest::qWait(1000);
        QCOMPARE(ownConnections(), 1);

        recorder.reset();
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), 0, 10000);

        recorder = realRecorder();
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), 1, 10000);
        auto second = realRecorder();
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), 2, 10000);
        QTest::qWait(1000);
        QCOMPARE(ownConnections(), 2);
        recorder.reset();
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), 1, 10000);
        // The one left records from its tap.
        QUrl file;
        recordTake(*second, 500, &file);
        QFile::remove(file.toLocalFile());
        second.reset();
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), 0, 10000);
        verifyNothingFailed();
    }

    // A sound server that restarted costs no tap: the microphone connected in advance belongs to
    // the old one, and the first tap after the restart records from the tap all the same. A
    // private server, so that the session's, which other suites record from, stays up.
    void aRestartedSoundServerCostsNoTap()
    {
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        audiofixtures::PrivateSoundServer server;
        const auto recorder = recorderOn(server);
        if (!recorder)
            return;
        QUrl file;
        recordTake(*recorder, 500, &file);
        if (QTest::currentTestFailed())
            return;
        // The next take's connections are made meanwhile.
        QTest::qWait(500);
        server.kill();
        QVERIFY2(server.start(), qPrintable(server.error()));
        for (int take = 0; take < 2; ++take) {
            recordTake(*recorder, 500, &file);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("take %1 after the restart").arg(take + 1)));
        }
        // Idle again, connected once to the new server.
        QTRY_COMPARE_WITH_TIMEOUT(ownConnections(), 1, 10000);
        QTest::qWait(1000);
        QCOMPARE(ownConnections(), 1);
        verifyNothingFailed();
    }

    // The server dying during a take ends the take as a stop would: the file holds the sound up to
    // then, and the recorder says in a sentence that the microphone was lost. A tap while there
    // is no server says what is wrong without the sound server's own words, and the first tap
    // once it is back records.
    void aSoundServerThatDiesEndsTheTakeAsAStop()
    {
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        audiofixtures::PrivateSoundServer server;
        const auto recorder = recorderOn(server);
        if (!recorder)
            return;
        QSignalSpy interrupted(recorder.get(), &AudioRecorder::recordingInterrupted);
        QSignalSpy failed(recorder.get(), &AudioRecorder::recordingFailed);
        recorder->startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->recordingTime() >= 1.0, 20000);
        server.kill();
        QTRY_COMPARE_WITH_TIMEOUT(interrupted.count(), 1, 20000);
        QCOMPARE(interrupted.first().first().toString(), AudioCapture::kMicrophoneLost);
        QVERIFY(!recorder->isRecording());
        const double clock = recorder->recordingTime();
        const auto stopped = stop(*recorder);
        QTRY_COMPARE_WITH_TIMEOUT(stopped->calls, 1, 20000);
        QVERIFY2(stopped->file, qPrintable(m_console.join(QLatin1Char('\n'))));
        verifyTone(stopped->file->toLocalFile(), clock - 0.1);
        QCOMPARE(failed.count(), 0);

        recorder->startRecording();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(failed.first().first().toString(), AudioCapture::kMicrophoneUnavailable);
        QVERIFY(!recorder->isRecording());
        const QString said = m_console.join(QLatin1Char('\n'));
        QVERIFY2(said.contains(QStringLiteral("Recording failed: ") +
                               AudioCapture::kMicrophoneUnavailable),
                 qPrintable(said));

        QVERIFY2(server.start(), qPrintable(server.error()));
        m_console.clear();
        QUrl file;
        recordTake(*recorder, 500, &file);
        verifyNothingFailed();
    }

    // With no sound server when the screen opens, a tap says so in a sentence; once a server is
    // there, the recorder notices by itself and a tap records.
    void aSoundServerThatStartsLaterIsNoticed()
    {
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        audiofixtures::PrivateSoundServer server;
        // Nothing answers there yet.
        qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") +
                                                  m_dir.filePath(QStringLiteral("no-server"))));
        AudioCapture::dropSpareMicrophone();
        MicrophoneAccess::setCurrent(nullptr);
        // The recorder takes the last look's answer.
        QVERIFY(!audioInputExists());
        auto recorder = std::make_unique<AudioRecorder>();
        recorder->recordingsFolder = m_dir.path();
        QVERIFY(!recorder->microphoneAccessGranted());
        QSignalSpy failed(recorder.get(), &AudioRecorder::recordingFailed);
        recorder->startRecording();
        QCOMPARE(failed.count(), 1);
        const QString reason = failed.first().first().toString();
        QVERIFY2(reason.startsWith(QLatin1String("No microphone was found.")), qPrintable(reason));

        QVERIFY2(server.start(), qPrintable(server.error()));
        QTRY_VERIFY_WITH_TIMEOUT(recorder->microphoneAccessGranted(), 20000);
        m_console.clear();
        QUrl file;
        recordTake(*recorder, 500, &file);
    }

    void finishesTheFileWhenDiscardedWhileRecording()
    {
        auto recorder = realRecorder();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        recorder->startRecording();
        const QString file = startedFile();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->recordingTime() >= 0.5, 20000);
        m_console.clear();
        recorder.reset();
        QTRY_VERIFY_WITH_TIMEOUT(
            !linesStartingWith(QStringLiteral("Recording stopped. File size: ")).isEmpty(), 20000);
        verifyRecording(QUrl::fromLocalFile(file), 0.45, 10);
        QFile::remove(file);
    }

    // Quitting ends the event loop: a recording under way is finished there and then, without it.
    // (Last: the application counts as quitting from here on.)
    void finishesTheRecordingWhenTheApplicationQuits()
    {
        auto recorder = realRecorder();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        recorder->startRecording();
        const QString file = startedFile();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->recordingTime() >= 0.5, 20000);
        m_console.clear();
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        QCOMPARE(linesStartingWith(QStringLiteral("Recording stopped. File size: ")).size(), 1);
        verifyRecording(QUrl::fromLocalFile(file), 0.45, 10);
        recorder.reset();
        QFile::remove(file);
    }
};

namespace {

// The processes the suite starts: see kChildVariable.
int runChild(int argc, char *argv[], const QByteArray &mode)
{
    QCoreApplication app(argc, argv);
    testenv::init();
    const QString folder = app.arguments().value(1);
    MicrophoneAccess::setCurrent(nullptr);
    if (mode == "adopt") {
        legacyrecordings::adopt(folder);
        AudioRecorder recorder;
        // Its own folder: the recorder looks through its folder too.
        recorder.recordingsFolder = QDir(folder).filePath(QStringLiteral("taps"));
        QObject::connect(&recorder, &AudioRecorder::recordingFailed, &app,
                         [](const QString &reason) {
                             console::print(QStringLiteral("Tap: ") + reason);
                             QCoreApplication::quit();
                         });
        QObject::connect(
            &recorder, &AudioRecorder::microphoneAccessGrantedChanged, &app,
            [&recorder] { recorder.startRecording(); }, Qt::SingleShotConnection);
        QObject::connect(&recorder, &AudioRecorder::isRecordingChanged, &app, [](bool recording) {
            if (recording) {
                console::print(QStringLiteral("Tap: recording"));
                QCoreApplication::quit();
            }
        });
        return app.exec();
    }
    if (mode == "record") {
        quitOnTerminationSignals();
        AudioRecorder recorder;
        recorder.recordingsFolder = folder;
        QObject::connect(&recorder, &AudioRecorder::microphoneAccessGrantedChanged, &app,
                         [&recorder](bool granted) {
                             if (granted && !recorder.isRecording())
                                 recorder.startRecording();
                         });
        QObject::connect(&recorder, &AudioRecorder::recordingTimeChanged, &app, [](double clock) {
            // Ten ticks of 0.1 add up to a little less than 1.
            if (clock > 0.95 && clock < 1.05)
                console::print(QStringLiteral("Clock: 1"));
        });
        if (recorder.microphoneAccessGranted())
            recorder.startRecording();
        return app.exec();
    }
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray child = qgetenv(kChildVariable);
    if (!child.isEmpty())
        return runChild(argc, argv, child);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    AudioRecorderTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiorecorder.moc"

#include "platform/console.h"
#include "support/audiofixtures.h"
#include "support/testenv.h"
#include "voice_notes/audiorecorder.h"
#include "voice_notes/gstreamer.h"
#include "voice_notes/legacyrecordings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using audiofixtures::FakeMicrophone;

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
    if (gstreamer::initialize())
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
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    GstMessage *message = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ended;
}

// The hidden files an earlier version left that do not play, made from a whole recording: one
// killed while recording (the index, which comes last, is missing) and one made ready and never
// started. Their paths, or nothing when one could not be written.
QStringList writeBroken(const QString &whole, const QString &folder)
{
    QFile file(whole);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const QList<std::pair<QString, QByteArray>> broken = {
        {QStringLiteral(".recording-killed.m4a"), bytes.left(bytes.size() / 2)},
        {QStringLiteral(".recording-idle.m4a"), bytes.left(40) + QByteArray(555, 0)}};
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
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("list"), QStringLiteral("source-outputs")});
    if (!pactl.waitForFinished(10000))
        return -1;
    const QString pid = QString::number(QCoreApplication::applicationPid());
    return int(QString::fromUtf8(pactl.readAllStandardOutput())
                   .count(QStringLiteral("application.process.id = \"%1\"").arg(pid)));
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
        *file = *stopped->file;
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
        QVERIFY2(m_console.filter(QStringLiteral("failed")).isEmpty(),
                 qPrintable(m_console.join(QLatin1Char('\n'))));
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
        QVERIFY2(m_console.filter(QStringLiteral("failed")).isEmpty(),
                 qPrintable(m_console.join(QLatin1Char('\n'))));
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
    // start time, never over another file; the rest (never started, cut off without an index) go.
    void adoptsTheHiddenRecordingsOfEarlierVersions()
    {
        const QString folder = m_dir.filePath(QStringLiteral("legacy"));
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

        auto recorder = realRecorder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(hiddenFilesIn(folder).isEmpty(), 20000);
        QStringList adopted = dir.entryList({QStringLiteral("*.m4a")}, QDir::Files);
        QCOMPARE(adopted.size(), 2);
        for (const QString &name : adopted) {
            const double start = name.chopped(4).toDouble();
            QVERIFY2(start >= 1765750000 - 1.5 && start < 1765750000, qPrintable(name));
            const std::optional<double> seconds =
                legacyrecordings::decodedSeconds(dir.filePath(name));
            QVERIFY(seconds && *seconds > 0.9);
        }
        QVERIFY(dir.exists(QStringLiteral("kept.txt")));
        QVERIFY(m_console.isEmpty());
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

QTEST_MAIN(AudioRecorderTest)
#include "tst_audiorecorder.moc"

#include "platform/console.h"
#include "support/audiofixtures.h"
#include "support/testenv.h"
#include "voice_notes/audiorecorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using audiofixtures::FakeMicrophone;

namespace {

struct Stopped
{
    int calls = 0;
    std::optional<QUrl> file;
};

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

    // A recorder on the system's microphone layer, writing into the test's folder.
    std::unique_ptr<AudioRecorder> realRecorder()
    {
        MicrophoneAccess::setCurrent(nullptr);
        auto recorder = std::make_unique<AudioRecorder>();
        recorder->recordingsFolder = m_dir.path();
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
        QCOMPARE(probe.container, QStringLiteral("ISO MP4/M4A"));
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
                startedAt <= QDateTime::currentMSecsSinceEpoch() / 1000.0);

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
        // The recording was written under a name of its own and renamed; the one made ready for
        // the next start goes with the recorder.
        recorder.reset();
        QTRY_VERIFY_WITH_TIMEOUT(hiddenFilesIn(m_dir.path()).isEmpty(), 20000);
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

    // The recording made ready in advance leaves nothing behind when no recording is made.
    void leavesNoFileWithoutARecording()
    {
        auto recorder = realRecorder();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        const QString folder = m_dir.filePath(QStringLiteral("unused"));
        recorder->recordingsFolder = folder;
        QTRY_VERIFY_WITH_TIMEOUT(!hiddenFilesIn(folder).isEmpty(), 20000);
        recorder.reset();
        QTRY_VERIFY_WITH_TIMEOUT(filesIn(folder).isEmpty(), 20000);
        QVERIFY2(m_console.isEmpty(), qPrintable(m_console.join(QLatin1Char('\n'))));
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
};

QTEST_MAIN(AudioRecorderTest)
#include "tst_audiorecorder.moc"

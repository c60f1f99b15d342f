#include "platform/console.h"
#include "support/audiofixtures.h"
#include "support/testenv.h"
#include "voice_notes/audiorecorder.h"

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

    static bool startWithSound(AudioRecorder &recorder)
    {
        return audiofixtures::startWithSound([&] { recorder.startRecording(); },
                                             [&] { return recorder.recordedDuration(); },
                                             [&] { recorder.stopRecording([](auto) {}); });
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

    void recordsAacInMpeg4()
    {
        const auto recorder = realRecorder();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        QVERIFY(recorder->microphoneAccessGranted());
        QSignalSpy ticks(recorder.get(), &AudioRecorder::recordingTimeChanged);

        const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        QVERIFY(startWithSound(*recorder));
        QVERIFY(recorder->isRecording());
        ticks.clear();
        const double clockAtSound = recorder->recordingTime();
        const QStringList started = linesStartingWith(QStringLiteral("Recording started at: "));
        QVERIFY(!started.isEmpty());
        const QUrl fileURL(started.last().mid(QStringLiteral("Recording started at: ").size()));
        QVERIFY2(fileURL.toString(QUrl::FullyEncoded).startsWith(QLatin1String("file:///")),
                 qPrintable(started.first()));
        const QFileInfo info(fileURL.toLocalFile());
        QCOMPARE(info.absolutePath(), QFileInfo(m_dir.path()).absoluteFilePath());
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.m4a$"))
                     .match(info.fileName())
                     .hasMatch(),
                 qPrintable(info.fileName()));
        const double startedAt = info.fileName().chopped(4).toDouble();
        QVERIFY(startedAt >= before - 0.01 &&
                startedAt <= QDateTime::currentMSecsSinceEpoch() / 1000.0);

        // From the first sound on, a second.
        QTest::qWait(1000);
        // The clock counts ticks of 0.1 s on the event loop: each tick adds exactly 0.1.
        QVERIFY2(recorder->recordingTime() >= 0.5 && recorder->recordingTime() <= 12,
                 qPrintable(QString::number(recorder->recordingTime())));
        QVERIFY(qAbs(recorder->recordingTime() - clockAtSound - ticks.count() * 0.1) < 1e-9);
        m_console.clear();

        const auto stopped = stop(*recorder);
        QVERIFY(!recorder->isRecording());
        QTRY_COMPARE_WITH_TIMEOUT(stopped->calls, 1, 20000);
        QCOMPARE(stopped->file, std::optional<QUrl>(fileURL));
        const double clock = recorder->recordingTime();
        QTest::qWait(300);
        QCOMPARE(recorder->recordingTime(), clock);

        const QStringList stoppedLines = linesStartingWith(QStringLiteral("Recording stopped"));
        QCOMPARE(stoppedLines, QStringList{QStringLiteral("Recording stopped. File size: ") +
                                           AudioRecorder::getFileSize(fileURL)});
        const double recorded = recorder->recordedDuration() / 1000.0;
        // What the file holds is what the recorder took in.
        QVERIFY2(recorded >= 0.2, qPrintable(QString::number(recorded)));
        verifyRecording(fileURL, recorded - 0.25, recorded + 0.25);
    }

    void keepsEveryRecording()
    {
        const auto recorder = realRecorder();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        QList<QUrl> files;
        for (int i = 0; i < 2; ++i) {
            QVERIFY(startWithSound(*recorder));
            const auto stopped = stop(*recorder);
            QTRY_COMPARE_WITH_TIMEOUT(stopped->calls, 1, 20000);
            QVERIFY(stopped->file);
            files.append(*stopped->file);
        }
        QVERIFY(files[0] != files[1]);
        for (const QUrl &file : files)
            QVERIFY(QFileInfo::exists(file.toLocalFile()));
    }

    void finishesTheFileWhenDiscardedWhileRecording()
    {
        auto recorder = realRecorder();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        QVERIFY(startWithSound(*recorder));
        const QString started = linesStartingWith(QStringLiteral("Recording started at: ")).last();
        const QUrl fileURL(started.mid(QStringLiteral("Recording started at: ").size()));
        m_console.clear();
        QTest::qWait(500);
        recorder.reset();
        QTRY_VERIFY_WITH_TIMEOUT(
            !linesStartingWith(QStringLiteral("Recording stopped. File size: ")).isEmpty(), 20000);
        verifyRecording(fileURL, 0.2, 10);
    }
};

QTEST_MAIN(AudioRecorderTest)
#include "tst_audiorecorder.moc"

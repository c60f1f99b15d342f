#include "audiocapture.h"

#include "audiorecorder.h"

#include "platform/console.h"

#include <QDir>
#include <QFile>
#include <QMediaFormat>
#include <QUuid>

namespace {

// How often a started capture looks whether sound has reached the file yet.
constexpr int kSoundWatchMs = 5;

} // namespace

AudioCapture::AudioCapture(QObject *parent) : QObject(parent)
{
    m_stopGuard.setSingleShot(true);
    m_stopGuard.setInterval(kStopTimeoutMs);
    connect(&m_stopGuard, &QTimer::timeout, this,
            [this] { onError(QStringLiteral("The recording did not finish in time.")); });
    m_soundWatch.setTimerType(Qt::PreciseTimer);
    m_soundWatch.setInterval(kSoundWatchMs);
    connect(&m_soundWatch, &QTimer::timeout, this, &AudioCapture::watchForSound);
    m_soundLate.setSingleShot(true);
    connect(&m_soundLate, &QTimer::timeout, this, &AudioCapture::soundLate);
}

AudioCapture::~AudioCapture()
{
    // The recorder leaves the session before the session and the input go.
    m_session.setRecorder(nullptr);
    m_session.setAudioInput(nullptr);
}

std::optional<QString> AudioCapture::prepare(const QString &folder)
{
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    if (!format.isSupported(QMediaFormat::Encode))
        return QStringLiteral("No MPEG-4 AAC encoder is available.");
    m_pendingPath =
        QDir(folder).filePath(QStringLiteral(".recording-%1.m4a")
                                  .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    m_session.setRecorder(&m_recorder);
    m_recorder.setMediaFormat(format);
    m_recorder.setAudioSampleRate(44100);
    m_recorder.setAudioChannelCount(2);
    m_recorder.setQuality(QMediaRecorder::HighQuality);
    // The full name, extension included, so the backend has none to add.
    m_recorder.setOutputLocation(QUrl::fromLocalFile(m_pendingPath));
    // The recorder joins the session in the same breath as the microphone, before the first
    // sound: joining a session through which sound already flows can stop the microphone for
    // good (the recorder's branch refuses the sound until it is ready, and the source gives up).
    m_session.setAudioInput(&m_input);
    m_recorder.record();
    if (m_recorder.error() != QMediaRecorder::NoError)
        return m_recorder.errorString();
    if (m_recorder.recorderState() != QMediaRecorder::RecordingState)
        return QStringLiteral("The recorder did not start.");
    // Paused, the recorder drops what the microphone hears until the start.
    m_recorder.pause();
    connect(&m_recorder, &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, const QString &text) { onError(text); });
    connect(&m_recorder, &QMediaRecorder::recorderStateChanged, this,
            &AudioCapture::onStateChanged);
    m_prepared = true;
    return std::nullopt;
}

void AudioCapture::start(const QUrl &fileURL, int patienceMs)
{
    if (!isReady())
        return;
    m_fileURL = fileURL;
    m_started = true;
    m_sinceStart.start();
    m_recorder.record();
    if (m_recorder.error() != QMediaRecorder::NoError) {
        onError(m_recorder.errorString());
        return;
    }
    m_soundWatch.start();
    m_soundLate.start(patienceMs);
}

void AudioCapture::watchForSound()
{
    // The recorder counts from its first sample on: anything above zero is sound in the file.
    if (m_recorder.duration() <= 0)
        return;
    m_soundWatch.stop();
    m_soundLate.stop();
    m_soundDelay = m_sinceStart.elapsed() - m_recorder.duration();
    emit soundStarted();
}

void AudioCapture::stop()
{
    if (m_stopping || m_done)
        return;
    m_stopping = true;
    m_soundWatch.stop();
    m_soundLate.stop();
    m_stopGuard.start();
    m_recorder.stop();
    if (m_recorder.recorderState() == QMediaRecorder::StoppedState)
        finish();
}

void AudioCapture::finishAlone()
{
    setParent(nullptr);
    if (m_done) {
        deleteLater();
        return;
    }
    m_keepAlive = std::make_unique<QEventLoopLocker>();
    connect(this, &AudioCapture::finished, this, &QObject::deleteLater);
    stop();
}

void AudioCapture::abandon()
{
    m_abandoned = true;
    finishAlone();
}

void AudioCapture::onError(const QString &text)
{
    if (m_done || m_failed)
        return;
    m_failed = true;
    m_soundWatch.stop();
    m_soundLate.stop();
    const QString reason =
        text.isEmpty() ? QStringLiteral("The recorder reported an error.") : text;
    // A capture that was only made ready fails unseen; the next start makes another.
    if (m_started && !m_abandoned) {
        console::print(QStringLiteral("Recording failed: ") + reason);
        emit failed(reason);
    }
    if (m_stopping || m_recorder.recorderState() == QMediaRecorder::StoppedState)
        finish();
    else
        stop();
}

void AudioCapture::onStateChanged(QMediaRecorder::RecorderState state)
{
    if (state == QMediaRecorder::StoppedState)
        finish();
}

void AudioCapture::finish()
{
    if (m_done)
        return;
    // Stopped before any sound came in: the file holds no playable stream.
    if (m_started && !m_abandoned && !m_failed && m_recorder.duration() <= 0)
        onError(QStringLiteral("Nothing was recorded."));
    if (m_done)
        return;
    m_done = true;
    m_soundWatch.stop();
    m_soundLate.stop();
    m_stopGuard.stop();
    if (m_started && !m_abandoned) {
        const std::optional<QUrl> file = keepFile();
        m_result = m_failed ? std::nullopt : file;
        console::print(QStringLiteral("Recording stopped. File size: ") +
                       AudioRecorder::getFileSize(m_result));
    } else if (m_prepared) {
        QFile::remove(m_pendingPath);
    }
    emit finished(m_result);
    m_keepAlive.reset();
}

std::optional<QUrl> AudioCapture::keepFile()
{
    if (!QFile::exists(m_pendingPath))
        return m_fileURL;
    // Should the name be taken, the recording stays under the name it was written to.
    if (!QFile::rename(m_pendingPath, m_fileURL.toLocalFile()))
        return QUrl::fromLocalFile(m_pendingPath);
    return m_fileURL;
}

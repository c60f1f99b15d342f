#include "audiocapture.h"

#include "audiorecorder.h"

#include "platform/console.h"

#include <QMediaFormat>

AudioCapture::AudioCapture(const QUrl &fileURL, QObject *parent)
    : QObject(parent), m_fileURL(fileURL)
{
    m_stopGuard.setSingleShot(true);
    m_stopGuard.setInterval(kStopTimeoutMs);
    connect(&m_stopGuard, &QTimer::timeout, this,
            [this] { onError(QStringLiteral("The recording did not finish in time.")); });
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &AudioCapture::beginRecording);
}

AudioCapture::~AudioCapture()
{
    // The recorder leaves the session before the session and the input go.
    m_session.setRecorder(nullptr);
    m_session.setAudioInput(nullptr);
}

std::optional<QString> AudioCapture::start()
{
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    if (!format.isSupported(QMediaFormat::Encode))
        return QStringLiteral("No MPEG-4 AAC encoder is available.");
    m_session.setAudioInput(&m_input);
    m_session.setRecorder(&m_recorder);
    m_recorder.setMediaFormat(format);
    m_recorder.setAudioSampleRate(44100);
    m_recorder.setAudioChannelCount(2);
    m_recorder.setQuality(QMediaRecorder::HighQuality);
    // The full name, extension included, so the backend has none to add.
    m_recorder.setOutputLocation(m_fileURL);
    connect(&m_recorder, &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, const QString &text) { onError(text); });
    connect(&m_recorder, &QMediaRecorder::recorderStateChanged, this,
            &AudioCapture::onStateChanged);
    m_settle.start();
    return std::nullopt;
}

void AudioCapture::beginRecording()
{
    if (m_stopping || m_done)
        return;
    m_started = true;
    m_recorder.record();
    if (m_recorder.error() != QMediaRecorder::NoError)
        onError(m_recorder.errorString());
    else if (m_recorder.recorderState() != QMediaRecorder::RecordingState)
        onError(QStringLiteral("The recorder did not start."));
}

void AudioCapture::stop()
{
    if (m_stopping || m_done)
        return;
    m_stopping = true;
    if (!m_started) {
        // Stopped before the recorder began: there is no file.
        m_settle.stop();
        finish();
        return;
    }
    m_stopGuard.start();
    m_recorder.stop();
    if (m_recorder.recorderState() == QMediaRecorder::StoppedState)
        finish();
}

std::optional<QUrl> AudioCapture::result() const
{
    if (m_failed)
        return std::nullopt;
    const QUrl actual = m_recorder.actualLocation();
    return actual.isEmpty() ? m_fileURL : actual;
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

void AudioCapture::onError(const QString &text)
{
    if (m_done || m_failed)
        return;
    m_failed = true;
    const QString reason =
        text.isEmpty() ? QStringLiteral("The recorder reported an error.") : text;
    console::print(QStringLiteral("Recording failed: ") + reason);
    emit failed(reason);
    // Once stopping, or before the recorder began, nothing more is waited for.
    if (m_stopping || !m_started || m_recorder.recorderState() == QMediaRecorder::StoppedState)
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
    if (!m_failed && m_recorder.duration() <= 0)
        onError(QStringLiteral("Nothing was recorded."));
    if (m_done)
        return;
    m_done = true;
    m_settle.stop();
    m_stopGuard.stop();
    const std::optional<QUrl> file = result();
    console::print(QStringLiteral("Recording stopped. File size: ") +
                   AudioRecorder::getFileSize(file));
    emit finished(file);
    m_keepAlive.reset();
}

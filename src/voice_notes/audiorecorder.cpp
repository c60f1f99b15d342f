#include "audiorecorder.h"

#include "audiocapture.h"

#include "platform/console.h"
#include "platform/util.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <chrono>
#include <cmath>

QString formatTime(double seconds)
{
    const auto t = qint64(std::trunc(seconds));
    const qint64 m = t / 60;
    const qint64 s = t - 60 * m;
    return QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

QString recordingFileName(double secondsSince1970)
{
    QString number = QString::number(secondsSince1970, 'f', QLocale::FloatingPointShortest);
    if (!number.contains(QLatin1Char('.')))
        number += QLatin1String(".0");
    return number + QLatin1String(".m4a");
}

QString formatFileSize(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    // Kilobytes whole, megabytes to one place, larger units to two; no trailing zeros.
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    while (std::round(value) >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    const int places = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    QString number = QString::number(value, 'f', places);
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

AudioRecorder::AudioRecorder(QObject *parent)
    : QObject(parent), m_access(MicrophoneAccess::current())
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] { setRecordingTime(m_recordingTime + 0.1); });
    checkMicrophonePermission();
}

AudioRecorder::~AudioRecorder()
{
    releaseCapture();
}

void AudioRecorder::checkMicrophonePermission()
{
    switch (m_access->status()) {
    case MicrophoneAuthorization::notDetermined:
        requestMicrophoneAccess();
        break;
    case MicrophoneAuthorization::authorized:
        setMicrophoneAccessGranted(true);
        break;
    default:
        setMicrophoneAccessGranted(false);
        break;
    }
}

void AudioRecorder::requestMicrophoneAccess()
{
    QPointer<AudioRecorder> self(this);
    m_access->requestAccess([self](bool granted) {
        if (!self)
            return;
        postToMain(self.data(), [self, granted] {
            if (self)
                self->setMicrophoneAccessGranted(granted);
        });
    });
}

void AudioRecorder::startRecording()
{
    if (!m_microphoneAccessGranted) {
        console::print(QStringLiteral("Microphone access not granted"));
        requestMicrophoneAccess();
        emit recordingFailed(QStringLiteral("Microphone access not granted"));
        return;
    }
    const QString folder = recordingsFolder.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                               : recordingsFolder;
    if (folder.isEmpty()) {
        failStart(QStringLiteral("There is no documents folder."));
        return;
    }
    if (!QDir().mkpath(folder)) {
        failStart(QStringLiteral("The folder “%1” could not be created.").arg(folder));
        return;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    const QUrl fileURL = QUrl::fromLocalFile(QDir(folder).filePath(recordingFileName(seconds)));

    auto *capture = new AudioCapture(fileURL, this);
    if (const std::optional<QString> refusal = capture->start()) {
        delete capture;
        failStart(*refusal);
        return;
    }
    releaseCapture();
    m_capture = capture;
    connect(capture, &AudioCapture::failed, this, &AudioRecorder::onCaptureFailed);

    setRecording(true);
    setRecordingTime(0);
    m_timer.start();
    console::print(QStringLiteral("Recording started at: ") + fileURL.toString(QUrl::FullyEncoded));
}

void AudioRecorder::stopRecording(StopCompletion done)
{
    setRecording(false);
    m_timer.stop();
    if (!m_capture) {
        console::print(QStringLiteral("Recording stopped. File size: ") +
                       getFileSize(std::nullopt));
        done(std::nullopt);
        return;
    }
    if (!m_capture->isActive()) {
        // Already finished (a second stop, or a recording that failed).
        const std::optional<QUrl> file = m_capture->result();
        console::print(QStringLiteral("Recording stopped. File size: ") + getFileSize(file));
        done(file);
        return;
    }
    connect(m_capture, &AudioCapture::finished, this,
            [done = std::move(done)](const std::optional<QUrl> &file) { done(file); });
    m_capture->stop();
}

qint64 AudioRecorder::recordedDuration() const
{
    return m_capture ? m_capture->duration() : 0;
}

QString AudioRecorder::getFileSize(const std::optional<QUrl> &url)
{
    if (!url)
        return QStringLiteral("N/A");
    const QFileInfo info(url->toLocalFile());
    if (!url->isLocalFile() || !info.exists())
        return QStringLiteral("Error: The file “%1” couldn’t be opened because there is no such "
                              "file.")
            .arg(info.fileName());
    return formatFileSize(info.size());
}

void AudioRecorder::setRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    emit isRecordingChanged(recording);
}

void AudioRecorder::setRecordingTime(double seconds)
{
    m_recordingTime = seconds;
    emit recordingTimeChanged(seconds);
}

void AudioRecorder::setMicrophoneAccessGranted(bool granted)
{
    m_microphoneAccessGranted = granted;
    emit microphoneAccessGrantedChanged(granted);
}

void AudioRecorder::failStart(const QString &reason)
{
    console::print(QStringLiteral("Failed to start recording: ") + reason);
    emit recordingFailed(reason);
}

void AudioRecorder::onCaptureFailed(const QString &reason)
{
    // The clock stops and the button goes back to idle; the capture has said why.
    m_timer.stop();
    setRecording(false);
    emit recordingFailed(reason);
}

void AudioRecorder::releaseCapture()
{
    if (!m_capture)
        return;
    AudioCapture *capture = m_capture;
    m_capture = nullptr;
    disconnect(capture, nullptr, this, nullptr);
    capture->finishAlone();
}

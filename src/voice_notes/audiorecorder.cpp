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

namespace {

// How long a started recording waits for its first sample before a fresh capture takes over. An
// open microphone delivers within tens of milliseconds; each capture that takes over is given twice
// as long as the one before, since one opened just now may need a good deal longer.
constexpr int kPatienceMs = 300;
constexpr int kMostPatienceMs = 5000;

} // namespace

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
    // Never early: the clock must not run ahead of the sound in the file.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] { setRecordingTime(m_recordingTime + 0.1); });
    // Later, so that the folder set right after creation is the one used.
    m_prepareTimer.setSingleShot(true);
    m_prepareTimer.setInterval(0);
    connect(&m_prepareTimer, &QTimer::timeout, this, &AudioRecorder::prepareNext);
    checkMicrophonePermission();
}

AudioRecorder::~AudioRecorder()
{
    // Recordings still being finished finish on their own, and tell nobody; the ready one closes
    // and leaves no file.
    const QList<AudioCapture *> captures = findChildren<AudioCapture *>(Qt::FindDirectChildrenOnly);
    for (AudioCapture *capture : captures) {
        disconnect(capture, nullptr, this, nullptr);
        capture->finishAlone();
    }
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
    const QString dir = folder();
    if (dir.isEmpty()) {
        failStart(QStringLiteral("There is no documents folder."));
        return;
    }
    if (!QDir().mkpath(dir)) {
        failStart(QStringLiteral("The folder “%1” could not be created.").arg(dir));
        return;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    const QUrl fileURL = QUrl::fromLocalFile(QDir(dir).filePath(recordingFileName(seconds)));

    QString refusal;
    AudioCapture *capture = takeCapture(dir, &refusal);
    if (!capture) {
        failStart(refusal);
        return;
    }
    if (AudioCapture *last = m_capture) {
        // A recording still being finished keeps its completion: it is transcribed all the same.
        disconnect(last, &AudioCapture::failed, this, nullptr);
        disconnect(last, &AudioCapture::soundStarted, this, nullptr);
        disconnect(last, &AudioCapture::soundLate, this, nullptr);
        if (last->isActive())
            connect(last, &AudioCapture::finished, last, &QObject::deleteLater);
        else
            last->deleteLater();
    }
    m_capture = capture;
    m_patienceMs = kPatienceMs;
    watch(capture);

    setRecording(true);
    setRecordingTime(0);
    console::print(QStringLiteral("Recording started at: ") + fileURL.toString(QUrl::FullyEncoded));
    capture->start(fileURL, m_patienceMs);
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
    prepareSoon();
}

qint64 AudioRecorder::recordedDuration() const
{
    return m_capture ? m_capture->duration() : 0;
}

std::optional<qint64> AudioRecorder::soundDelay() const
{
    return m_capture ? m_capture->soundDelay() : std::nullopt;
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
    if (granted) {
        prepareSoon();
    } else if (m_ready) {
        m_ready->finishAlone();
        m_ready = nullptr;
    }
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
    prepareSoon();
}

void AudioRecorder::watch(AudioCapture *capture)
{
    connect(capture, &AudioCapture::failed, this, &AudioRecorder::onCaptureFailed);
    connect(capture, &AudioCapture::soundStarted, this, [this] { m_timer.start(); });
    connect(capture, &AudioCapture::soundLate, this, &AudioRecorder::onSoundLate);
}

void AudioRecorder::onSoundLate()
{
    // Now and then the audio stack leaves a microphone that was opened as a recorder joined the
    // session without sound for good. The clock has not started: a fresh capture takes over the
    // same file name, and what it records from its first sample on is the recording.
    AudioCapture *stuck = m_capture;
    if (!stuck || !m_isRecording)
        return;
    const QUrl fileURL = stuck->fileURL();
    AudioCapture *capture = makeCapture(QFileInfo(fileURL.toLocalFile()).absolutePath(), nullptr);
    if (!capture)
        return; // The stuck one goes on waiting; a stop reports that nothing was recorded.
    disconnect(stuck, nullptr, this, nullptr);
    stuck->abandon();
    m_capture = capture;
    m_patienceMs = qMin(2 * m_patienceMs, kMostPatienceMs);
    watch(capture);
    capture->start(fileURL, m_patienceMs);
}

QString AudioRecorder::folder() const
{
    return recordingsFolder.isEmpty()
               ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
               : recordingsFolder;
}

void AudioRecorder::prepareSoon()
{
    if (m_microphoneAccessGranted)
        m_prepareTimer.start();
}

void AudioRecorder::prepareNext()
{
    if (!m_microphoneAccessGranted || m_isRecording || m_ready)
        return;
    const QString dir = folder();
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return; // The start says why.
    m_ready = makeCapture(dir, nullptr);
}

AudioCapture *AudioRecorder::takeCapture(const QString &folder, QString *refusal)
{
    if (AudioCapture *ready = m_ready) {
        m_ready = nullptr;
        if (ready->isReady())
            return ready;
        ready->finishAlone();
    }
    return makeCapture(folder, refusal);
}

AudioCapture *AudioRecorder::makeCapture(const QString &folder, QString *refusal)
{
    auto *capture = new AudioCapture(this);
    if (const std::optional<QString> why = capture->prepare(folder)) {
        delete capture;
        if (refusal)
            *refusal = *why;
        return nullptr;
    }
    return capture;
}

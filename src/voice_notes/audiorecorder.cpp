#include "audiorecorder.h"

#include "audiocapture.h"
#include "gstreamer.h"
#include "legacyrecordings.h"

#include "platform/console.h"
#include "platform/util.h"

#include <QCoreApplication>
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
    ++s_recorders;
    // Never early: the clock must not run ahead of the sound in the file.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] { setRecordingTime(m_recordingTime + 0.1); });
    // A sound server that was missing may start at any time: while there is none, look again now
    // and then, so that the tap after it is back records.
    m_lookAgain.setInterval(kLookAgainMs);
    connect(&m_lookAgain, &QTimer::timeout, this, [this] {
        // A look that waits on a hung server is not joined by more.
        if (!m_asking)
            requestMicrophoneAccess();
    });
    // The first tap then finds GStreamer up and a microphone connected; the look through the
    // folder may bring GStreamer up too. Both wait for the screen to be drawn, and the folder set
    // right after creation is the one looked through.
    gstreamer::afterDrawing(this, [this] {
        gstreamer::warmUp();
        gstreamer::whenReady(this, [this](const std::optional<QString> &error) {
            // A capture already built has its own connection: one more would only wait.
            if (!error && !(m_ready && m_ready->hasMicrophone()))
                AudioCapture::readyMicrophone();
        });
        const QString dir = folder();
        if (!dir.isEmpty())
            legacyrecordings::adoptInBackground(dir);
    });
    checkMicrophonePermission();
}

AudioRecorder::~AudioRecorder()
{
    // No screen is left to take the connection made ahead for one: it goes with the last.
    if (--s_recorders == 0)
        AudioCapture::dropSpareMicrophone();
    // Recordings still being finished finish on their own, and tell nobody.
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
    // The answer may come from another thread: it goes through the application object, which
    // outlives the recorder, and is applied only if the recorder is still there.
    QPointer<AudioRecorder> self(this);
    m_asking = true;
    m_access->requestAccess([self](bool granted) {
        postToMain(QCoreApplication::instance(), [self, granted] {
            if (self) {
                self->m_asking = false;
                self->setMicrophoneAccessGranted(granted);
            }
        });
    });
}

void AudioRecorder::startRecording()
{
    if (!m_microphoneAccessGranted) {
        console::print(QStringLiteral("Microphone access not granted"));
        requestMicrophoneAccess();
        emit recordingFailed(m_access->whyNotGranted());
        return;
    }
    const qint64 tapNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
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
    const QString path = QDir(dir).filePath(recordingFileName(seconds));

    if (AudioCapture *last = m_capture) {
        // A recording still being finished keeps its completion: it is transcribed all the same.
        disconnect(last, &AudioCapture::failed, this, nullptr);
        disconnect(last, &AudioCapture::microphoneLost, this, nullptr);
        disconnect(last, &AudioCapture::soundStarted, this, nullptr);
        if (last->isActive())
            connect(last, &AudioCapture::finished, last, &QObject::deleteLater);
        else
            last->deleteLater();
    }
    AudioCapture *capture = m_ready && m_ready->isReady() ? m_ready.data() : new AudioCapture(this);
    if (m_ready && m_ready != capture)
        m_ready->finishAlone();
    m_ready = nullptr;
    m_capture = capture;
    connect(capture, &AudioCapture::failed, this, &AudioRecorder::onCaptureFailed);
    connect(capture, &AudioCapture::microphoneLost, this, [this](const QString &reason) {
        if (!m_isRecording)
            return;
        m_timer.stop();
        setRecording(false);
        emit recordingInterrupted(reason);
    });
    connect(capture, &AudioCapture::soundStarted, this, [this] {
        if (m_isRecording)
            m_timer.start();
        // Off the way of this start: the next one finds its pipeline connected.
        prepareNext();
    });

    setRecording(true);
    setRecordingTime(0);
    console::print(QStringLiteral("Recording started at: ") +
                   QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    capture->start(path, tapNs);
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
    const bool wasRefused = m_refused;
    m_refused = !granted;
    m_microphoneAccessGranted = granted;
    emit microphoneAccessGrantedChanged(granted);
    if (granted) {
        m_lookAgain.stop();
        // Connections made before the refusal belong to a sound server that has gone since.
        if (wasRefused)
            AudioCapture::dropSpareMicrophone();
        prepareNext();
    } else {
        if (m_access->mayChangeByItself())
            m_lookAgain.start();
        if (m_ready) {
            m_ready->finishAlone();
            m_ready = nullptr;
        }
    }
}

void AudioRecorder::prepareNext()
{
    if (!m_microphoneAccessGranted || (m_ready && m_ready->isReady()))
        return;
    if (m_ready)
        m_ready->finishAlone();
    m_ready = new AudioCapture(this);
    m_ready->prepare();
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

QString AudioRecorder::folder() const
{
    return recordingsFolder.isEmpty()
               ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
               : recordingsFolder;
}

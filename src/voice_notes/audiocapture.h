#pragma once

#include <QAudioInput>
#include <QElapsedTimer>
#include <QEventLoopLocker>
#include <QMediaCaptureSession>
#include <QMediaRecorder>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

// One recording: a capture session of its own, from the default audio input, writing one MPEG-4
// AAC file. It is made ready before the user asks for it: the microphone is open and the recorder
// paused on a hidden file, so that starting only lets the sound through. Its file is finished only
// once the recorder reports it stopped, which comes later than the request to stop; then it gets
// the name that the start gave it.
class AudioCapture final : public QObject
{
    Q_OBJECT

public:
    explicit AudioCapture(QObject *parent = nullptr);
    ~AudioCapture() override;

    // Opens the microphone and readies the recorder on a hidden file in `folder`; the reason when
    // it cannot.
    std::optional<QString> prepare(const QString &folder);
    // Lets the sound into the file, which is named `fileURL` once finished. `soundStarted` follows
    // with the first sample written, or `soundLate` after `patienceMs` without one.
    void start(const QUrl &fileURL, int patienceMs);
    // Asks the recorder to stop; `finished` follows once the file is closed.
    void stop();

    // Prepared and neither started nor broken.
    bool isReady() const { return !m_started && !m_failed && !m_done; }
    // Recording, or stopped but not yet finished.
    bool isActive() const { return !m_done; }
    const QUrl &fileURL() const { return m_fileURL; }
    // How much sound the recorder has written so far, in milliseconds.
    qint64 duration() const { return m_recorder.duration(); }
    // From the start to the first sample written, in milliseconds, once there is one.
    std::optional<qint64> soundDelay() const { return m_soundDelay; }
    // The file once finished, or nothing when the recording failed or never started.
    std::optional<QUrl> result() const { return m_result; }

    // Finishes without an owner: stops if need be, keeps the application from quitting until the
    // file is closed (or, never started, removed), then deletes itself.
    void finishAlone();
    // Gives up a started capture that has no sound: it finishes alone, leaves no file and says
    // nothing.
    void abandon();

    // How long a stop may take before the recording counts as failed.
    static constexpr int kStopTimeoutMs = 15000;

signals:
    // The first sample reached the file.
    void soundStarted();
    // Started the given patience ago, and still no sound.
    void soundLate();
    // The file is complete and closed (with the file), or the recording failed or never started
    // (nothing).
    void finished(const std::optional<QUrl> &fileURL);
    // The recorder reported an error: the recording is over.
    void failed(const QString &reason);

private:
    void watchForSound();
    void onError(const QString &text);
    void onStateChanged(QMediaRecorder::RecorderState state);
    void finish();
    std::optional<QUrl> keepFile();

    QUrl m_fileURL;
    QString m_pendingPath;
    QMediaCaptureSession m_session;
    QAudioInput m_input;
    QMediaRecorder m_recorder;
    QTimer m_soundWatch;
    QTimer m_soundLate;
    QElapsedTimer m_sinceStart;
    QTimer m_stopGuard;
    std::unique_ptr<QEventLoopLocker> m_keepAlive;
    std::optional<qint64> m_soundDelay;
    std::optional<QUrl> m_result;
    bool m_prepared = false;
    bool m_started = false;
    bool m_abandoned = false;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_done = false;
};

#pragma once

#include <QAudioInput>
#include <QEventLoopLocker>
#include <QMediaCaptureSession>
#include <QMediaRecorder>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

// One recording: a capture session of its own, from the default audio input, writing one MPEG-4
// AAC file. Its file is finished only once the recorder reports it stopped, which comes later
// than the request to stop.
class AudioCapture final : public QObject
{
    Q_OBJECT

public:
    AudioCapture(const QUrl &fileURL, QObject *parent = nullptr);
    ~AudioCapture() override;

    // Starts recording (the recorder itself a moment later); the reason when it cannot.
    std::optional<QString> start();
    // Asks the recorder to stop; `finished` follows once the file is closed.
    void stop();
    // Recording, or stopped but not yet finished.
    bool isActive() const { return !m_done; }
    bool isStopping() const { return m_stopping; }
    const QUrl &fileURL() const { return m_fileURL; }
    // How much sound the recorder has taken in so far, in milliseconds.
    qint64 duration() const { return m_recorder.duration(); }
    // The file once finished, or nothing when the recording failed.
    std::optional<QUrl> result() const;

    // Finishes without an owner: stops if need be, keeps the application from quitting until the
    // file is closed, then deletes itself.
    void finishAlone();

    // How long a stop may take before the recording counts as failed.
    static constexpr int kStopTimeoutMs = 15000;
    // How long the session settles after the microphone is attached before the recorder starts:
    // a recorder started at once sometimes never receives a sound.
    static constexpr int kSettleMs = 300;

signals:
    // The file is complete and closed (with the file), or the recording failed (nothing).
    void finished(const std::optional<QUrl> &fileURL);
    // The recorder reported an error: the recording is over.
    void failed(const QString &reason);

private:
    void beginRecording();
    void onError(const QString &text);
    void onStateChanged(QMediaRecorder::RecorderState state);
    void finish();

    QUrl m_fileURL;
    QMediaCaptureSession m_session;
    QAudioInput m_input;
    QMediaRecorder m_recorder;
    QTimer m_settle;
    QTimer m_stopGuard;
    std::unique_ptr<QEventLoopLocker> m_keepAlive;
    bool m_started = false;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_done = false;
};

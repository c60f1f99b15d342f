#pragma once

#include "microphoneaccess.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AudioCapture;

// The clock as the record button shows it: whole minutes and seconds, "%02d:%02d" (minutes are
// not capped at 59).
QString formatTime(double seconds);

// The recording's file name for a start at `secondsSince1970`: the shortest decimal text of the
// number (always with a fraction) and ".m4a".
QString recordingFileName(double secondsSince1970);

// A byte count the way file sizes are shown: decimal units, "Zero KB", "512 bytes", "64 KB",
// "1.2 MB".
QString formatFileSize(qint64 bytes);

// The voice-notes screen's microphone: records one AAC file (MPEG-4 audio, 44.1 kHz, stereo) at a
// time into the documents folder and keeps a 0.1 s clock while it records. The microphone is
// opened at the tap and closed at the stop; the clock starts with the first sample.
class AudioRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(double recordingTime READ recordingTime NOTIFY recordingTimeChanged)
    Q_PROPERTY(bool microphoneAccessGranted READ microphoneAccessGranted NOTIFY
                   microphoneAccessGrantedChanged)

public:
    // Receives the finished file, or nothing when there is none.
    using StopCompletion = std::function<void(const std::optional<QUrl> &fileURL)>;

    // Checks the microphone permission at once.
    explicit AudioRecorder(QObject *parent = nullptr);
    // A recording still under way is stopped and its file finished on its own (kept, like any
    // recording with sound).
    ~AudioRecorder() override;

    bool isRecording() const { return m_isRecording; }
    double recordingTime() const { return m_recordingTime; }
    bool microphoneAccessGranted() const { return m_microphoneAccessGranted; }
    // From the tap of the current or last recording to its first sample, in milliseconds, once
    // there is one.
    std::optional<qint64> soundDelay() const;

    void checkMicrophonePermission();
    // Returns at once; the answer arrives later through the event loop.
    void requestMicrophoneAccess();

    // Starts a new recording, or says on the console why not. The clock starts once the first
    // sample is taken.
    void startRecording();
    // Stops the recording. `done` runs once the file is complete and closed (never inside this
    // call unless there is nothing to wait for), with the file, or nothing when no recording was
    // ever started or the recording failed. A recording started meanwhile does not cancel it.
    void stopRecording(StopCompletion done);

    // The size of the file for the console line of a stop: "N/A" without a file.
    static QString getFileSize(const std::optional<QUrl> &url);

    // Where recordings go; empty means the user's documents folder. Tests set their own.
    QString recordingsFolder;

    // How often a refused microphone is looked at again, when the refusal may end by itself.
    static constexpr int kLookAgainMs = 2000;

signals:
    void isRecordingChanged(bool isRecording);
    void recordingTimeChanged(double seconds);
    void microphoneAccessGrantedChanged(bool granted);
    // The recording stopped by itself with an error, or could not start; `reason` says why, in a
    // sentence for the user.
    void recordingFailed(const QString &reason);
    // The microphone went away during the recording: it is no longer recording, and a stop
    // hands back the file with the sound up to then. `reason` says so, for the user.
    void recordingInterrupted(const QString &reason);

private:
    void setRecording(bool recording);
    void setRecordingTime(double seconds);
    void setMicrophoneAccessGranted(bool granted);
    void failStart(const QString &reason);
    void onCaptureFailed(const QString &reason);
    QString folder() const;
    // Connects the next recording's pipeline to the sound server ahead of its tap (no stream from
    // the microphone, no file): the tap then only opens the microphone.
    void prepareNext();

    bool m_isRecording = false;
    double m_recordingTime = 0;
    bool m_microphoneAccessGranted = false;
    std::shared_ptr<MicrophoneAccess> m_access;
    // The capture of the current or last recording.
    QPointer<AudioCapture> m_capture;
    // The capture made ready for the next recording.
    QPointer<AudioCapture> m_ready;
    QTimer m_timer;
    QTimer m_lookAgain;
    // Access was refused by the last answer.
    bool m_refused = false;
    // An answer is awaited.
    bool m_asking = false;
    // Recorders alive, on the GUI thread.
    static inline int s_recorders = 0;
};

#pragma once

#include "gstreamer.h"

#include <QEventLoopLocker>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

class QSocketNotifier;
struct CaptureControl;

// One recording: two GStreamer pipelines of its own, the microphone (the default PulseAudio
// source) and the encoder (AAC into a fragmented MPEG-4 file). Both may be made ready in advance:
// the microphone connected to the sound server with no stream open, the encoder waiting without a
// file. At the tap the microphone opens without waiting for the encoder: its sound waits, with its
// timestamps, until the encoder takes it. At the stop the microphone goes on until it has delivered
// the sound up to the stop, then closes. The file has its final name from the start; each fragment
// written is playable, and the header's length follows the fragments, so a killed app leaves the
// recording up to its last fragment, and players read it as that long. Everything that may wait on
// the sound server runs on GStreamer's threads; the bus reaches the GUI thread through its file
// descriptor.
class AudioCapture final : public QObject
{
    Q_OBJECT

public:
    explicit AudioCapture(QObject *parent = nullptr);
    ~AudioCapture() override;

    // Builds the pipelines and readies them, in the background.
    void prepare();
    // Connects a microphone to the sound server ahead of the first recording's tap, if none is
    // yet; the next capture built takes it. GStreamer must be up.
    static void readyMicrophone();
    // Lets the microphone connected ahead go, as when the sound server has changed since or no
    // recorder is left.
    static void dropSpareMicrophone();
    // Built, with its microphone connected or being connected.
    bool hasMicrophone() const { return bool(m_microphone); }
    // Made ready (or being made ready) and neither started nor broken.
    bool isReady() const { return !m_started && !m_done; }
    // Starts recording into the file at `path` (a plain path, any characters); `tapNs` is when
    // the user asked for it, on the monotonic clock. `soundStarted` follows with the first sample.
    void start(const QString &path, qint64 tapNs);
    // Asks the recording to end; `finished` follows once the file is complete.
    void stop();

    // Recording, or stopped but not yet finished.
    bool isActive() const { return !m_done; }
    QUrl fileURL() const { return QUrl::fromLocalFile(m_path); }
    // From the tap to the first sample in the file, in milliseconds, once there is one.
    std::optional<qint64> soundDelay() const { return m_soundDelay; }
    // The file once finished, or nothing when the recording failed or held no sound.
    std::optional<QUrl> result() const { return m_result; }

    // Finishes without an owner: stops if need be, keeps the application from quitting until the
    // file is complete, then deletes itself.
    void finishAlone();
    // Finishes at once, as when the application quits: waits for the file without the event
    // loop, at most kQuitWaitMs.
    void finishNow();

    // How long a stop may take before the recording counts as failed.
    static constexpr int kStopTimeoutMs = 15000;
    // How long after the stop the microphone may take to deliver the sound up to it; a microphone
    // that delivers nothing more ends the file with what it holds.
    static constexpr int kEndWaitMs = 2000;
    static constexpr int kQuitWaitMs = 3000;

    static inline const QString kMicrophoneUnavailable = QStringLiteral(
        "The microphone could not be opened. Check that the sound server (PulseAudio or "
        "PipeWire) is running and that a microphone is connected.");
    static inline const QString kMicrophoneLost =
        QStringLiteral("The microphone was lost; the recording up to then was kept.");

signals:
    // The first sample reached the pipeline.
    void soundStarted();
    // The file is complete (with the file), or the recording failed or held no sound (nothing).
    void finished(const std::optional<QUrl> &fileURL);
    // The recording is over with an error; `reason` says why, in a sentence for the user.
    void failed(const QString &reason);
    // The microphone went away during the take: the take ends as if stopped there, and
    // `finished` follows with the file. `reason` says so, for the user.
    void microphoneLost(const QString &reason);

private:
    bool build();
    void readBus();
    void handle(GstMessage *message);
    void attachMicrophone();
    void detachMicrophone();
    // Replaces a microphone that failed to start with a new connection, once a recording; false
    // when that is not the cure.
    bool reconnectMicrophone();
    bool isFromMicrophone(GstMessage *message) const;
    bool isFromThisRecording(GstMessage *message) const;
    void onMicrophoneError(const QString &detail);
    void requestEnd(qint64 atNs);
    void endNow();
    // `text` for the user; `detail`, on the console only, says what GStreamer said.
    void onError(const QString &text, const QString &detail = QString());
    void finish();
    void release();

    QString m_path;
    qint64 m_tapNs = 0;
    gstreamer::ObjectPtr<GstElement> m_microphone;
    gstreamer::ObjectPtr<GstElement> m_pipeline;
    gstreamer::ObjectPtr<GstBus> m_bus;
    GstElement *m_sink = nullptr;
    QSocketNotifier *m_busNotifier = nullptr;
    std::shared_ptr<CaptureControl> m_control;
    QTimer m_stopGuard;
    QTimer m_endGuard;
    std::unique_ptr<QEventLoopLocker> m_keepAlive;
    std::optional<qint64> m_soundDelay;
    std::optional<QUrl> m_result;
    bool m_started = false;
    // The start was handed to GStreamer's threads.
    bool m_launched = false;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_lost = false;
    bool m_reconnected = false;
    bool m_done = false;
};

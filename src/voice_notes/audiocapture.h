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

// One recording: a GStreamer pipeline of its own (the default PulseAudio source, an AAC encoder,
// a fragmented MPEG-4 file). It may be made ready in advance: connected to the sound server, with
// no stream from the microphone and no file; the microphone is opened at the tap and closed at the
// stop. The file has its final name from the start; each fragment written is playable, so a
// killed app leaves the recording up to its last second. Everything that may wait on the sound
// server runs on GStreamer's threads; the bus reaches the GUI thread through its file descriptor.
class AudioCapture final : public QObject
{
    Q_OBJECT

public:
    explicit AudioCapture(QObject *parent = nullptr);
    ~AudioCapture() override;

    // Builds the pipeline and connects it to the sound server, in the background.
    void prepare();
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
    static constexpr int kQuitWaitMs = 3000;

signals:
    // The first sample reached the pipeline.
    void soundStarted();
    // The file is complete (with the file), or the recording failed or held no sound (nothing).
    void finished(const std::optional<QUrl> &fileURL);
    // The recording is over with an error; `reason` is the console's text.
    void failed(const QString &reason);

private:
    // A pipeline made and linked, not yet connected to this object; or why it could not be.
    struct MadePipeline
    {
        gstreamer::ObjectPtr<GstElement> pipeline;
        GstElement *sink = nullptr;
        QString error;
    };
    // Makes the pipeline; touches nothing of this object, so any thread may run it.
    static MadePipeline makePipeline();
    // Makes the pipeline on this thread (the tap cannot wait for another), or fails.
    bool build();
    void takePipeline(MadePipeline made);
    // Starts the pipeline recording into the file.
    void beginRecording();
    void adopt(MadePipeline made);
    void readBus();
    void handle(GstMessage *message);
    void requestEnd();
    void onError(const QString &text);
    void finish();
    void release();

    QString m_path;
    qint64 m_tapNs = 0;
    gstreamer::ObjectPtr<GstElement> m_pipeline;
    gstreamer::ObjectPtr<GstBus> m_bus;
    GstElement *m_sink = nullptr;
    QSocketNotifier *m_busNotifier = nullptr;
    std::shared_ptr<CaptureControl> m_control;
    QTimer m_stopGuard;
    std::unique_ptr<QEventLoopLocker> m_keepAlive;
    std::optional<qint64> m_soundDelay;
    std::optional<QUrl> m_result;
    // The pipeline is being made on another thread.
    bool m_making = false;
    bool m_started = false;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_done = false;
};

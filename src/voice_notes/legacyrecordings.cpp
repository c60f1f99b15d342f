#include "legacyrecordings.h"

#include "audiorecorder.h"
#include "gstreamer.h"

#include "platform/background.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <mutex>

namespace legacyrecordings {

namespace {

// A file that takes longer than this to decode counts as broken.
constexpr GstClockTime kDecodeLimit = 30 * GST_SECOND;

struct Decoded
{
    std::mutex mutex;
    GstClockTime total = 0;
};

GstPadProbeReturn countBuffer(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer && GST_BUFFER_DURATION_IS_VALID(buffer)) {
        auto *decoded = static_cast<Decoded *>(data);
        const std::lock_guard lock(decoded->mutex);
        decoded->total += GST_BUFFER_DURATION(buffer);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

std::optional<double> decodedSeconds(const QString &path)
{
    if (gstreamer::initialize())
        return std::nullopt;
    // The demuxer is the pipeline's own child, not one that decodebin plugs: decodebin drops the
    // errors of an element it plugs until that element is paused, and a demuxer reading the file
    // on its own thread may fail before then, leaving a broken file to wait for the limit.
    GError *error = nullptr;
    gstreamer::ObjectPtr<GstElement> pipeline(
        gst_parse_launch("filesrc name=source ! qtdemux ! decodebin ! audioconvert ! "
                         "fakesink name=sink sync=false",
                         &error));
    if (!pipeline || error) {
        g_clear_error(&error);
        return std::nullopt;
    }
    gstreamer::ObjectPtr<GstElement> source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "source"));
    gstreamer::ObjectPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    g_object_set(source.get(), "location", QFile::encodeName(path).constData(), nullptr);
    Decoded decoded;
    gstreamer::ObjectPtr<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, countBuffer, &decoded, nullptr);

    gstreamer::ObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    bool ended = false;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        GstMessage *message = gst_bus_timed_pop_filtered(
            bus.get(), kDecodeLimit, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message) {
            ended = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
            gst_message_unref(message);
        }
    }
    // Waits for the streaming threads: the probe is done with `decoded` after this.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    const std::lock_guard lock(decoded.mutex);
    if (!ended || decoded.total == 0)
        return std::nullopt;
    return double(decoded.total) / GST_SECOND;
}

void adopt(const QString &folder)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".recording-*.m4a")},
                                            QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        const std::optional<double> seconds = decodedSeconds(path);
        if (!seconds) {
            QFile::remove(path);
            continue;
        }
        const double changed = QFileInfo(path).lastModified().toMSecsSinceEpoch() / 1000.0;
        const double start = std::round((changed - *seconds) * 1000) / 1000;
        // Renaming never replaces a file: a name taken moves the start on by a millisecond.
        for (int step = 0; step < 1000; ++step) {
            if (QFile::rename(path, dir.filePath(recordingFileName(start + step / 1000.0))))
                break;
        }
    }
}

void adoptInBackground(const QString &folder)
{
    static QSet<QString> looked;
    const QString absolute = QDir(folder).absolutePath();
    if (looked.contains(absolute))
        return;
    looked.insert(absolute);
    backgroundPool().start([absolute] { adopt(absolute); });
}

} // namespace legacyrecordings

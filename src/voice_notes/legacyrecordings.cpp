#include "legacyrecordings.h"

#include "audiorecorder.h"
#include "gstreamer.h"

#include "platform/background.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <mutex>

namespace legacyrecordings {

namespace {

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

Look notLooked(const QString &why)
{
    return {Verdict::couldNotLook, 0, why};
}

// An error that says this installation cannot decode the file, or cannot read it now: nothing
// about the file itself.
bool isMissingOrUnreadable(const GError *error)
{
    return error->domain == GST_RESOURCE_ERROR ||
           (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) ||
           (error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND);
}

// The name a file gets, or the next free one: each name taken moves the time on by a millisecond.
bool renameToFree(const QString &path, const QDir &dir, double seconds, const QString &suffix)
{
    for (int step = 0; step < 1000; ++step) {
        QString name = recordingFileName(seconds + step / 1000.0);
        name.insert(name.size() - 4, suffix);
        if (QFile::rename(path, dir.filePath(name)))
            return true;
    }
    return false;
}

} // namespace

Look look(const QString &path, std::chrono::milliseconds limit)
{
    // GStreamer alone: the recorder's own elements (the PulseAudio source, an AAC encoder) play
    // no part in decoding.
    if (const std::optional<QString> error = gstreamer::initializeCore())
        return notLooked(*error);
    // The demuxer is the pipeline's own child, not one that decodebin plugs: decodebin drops the
    // errors of an element it plugs until that element is paused, and a demuxer reading the file
    // on its own thread may fail before then, leaving a broken file to wait for the limit.
    GError *error = nullptr;
    gstreamer::ObjectPtr<GstElement> pipeline(
        gst_parse_launch("filesrc name=source ! qtdemux ! decodebin ! audioconvert ! "
                         "fakesink name=sink sync=false",
                         &error));
    if (!pipeline || error) {
        const QString why = QString::fromUtf8(error ? error->message : "no pipeline");
        g_clear_error(&error);
        return notLooked(QStringLiteral("GStreamer cannot read MPEG-4 audio here (%1)").arg(why));
    }
    gstreamer::ObjectPtr<GstElement> source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "source"));
    gstreamer::ObjectPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    g_object_set(source.get(), "location", QFile::encodeName(path).constData(), nullptr);
    Decoded decoded;
    gstreamer::ObjectPtr<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, countBuffer, &decoded, nullptr);

    Look result = notLooked(QStringLiteral("decoding it took longer than %1 s")
                                .arg(std::chrono::duration<double>(limit).count()));
    gstreamer::ObjectPtr<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    QString missing;
    bool ended = false;
    bool failed = false;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        result = notLooked(QStringLiteral("the decoder could not be started"));
        failed = true;
    }
    const QDeadlineTimer deadline(limit);
    while (!failed && !ended) {
        const qint64 left = deadline.remainingTimeNSecs();
        GstMessage *message =
            left <= 0
                ? nullptr
                : gst_bus_timed_pop_filtered(
                      bus.get(), GstClockTime(left),
                      GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT));
        if (!message)
            break;
        const GstStructure *structure = gst_message_get_structure(message);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
            // decodebin asks for a plugin it lacks (an AAC decoder) before it gives up.
            if (structure && gst_structure_has_name(structure, "missing-plugin")) {
                const gchar *name = gst_structure_get_string(structure, "name");
                missing = QString::fromUtf8(name ? name : "a decoder");
            }
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            ended = true;
        } else {
            failed = true;
            GError *failure = nullptr;
            gst_message_parse_error(message, &failure, nullptr);
            if (!missing.isEmpty())
                result = notLooked(QStringLiteral("GStreamer lacks %1").arg(missing));
            else if (failure && isMissingOrUnreadable(failure))
                result = notLooked(QString::fromUtf8(failure->message));
            else
                result = {Verdict::doesNotPlay, 0, {}};
            g_clear_error(&failure);
        }
        gst_message_unref(message);
    }
    // Waits for the streaming threads: the probe is done with `decoded` after this.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    const std::lock_guard lock(decoded.mutex);
    if (ended)
        result = decoded.total == 0 ? Look{Verdict::doesNotPlay, 0, {}}
                                    : Look{Verdict::plays, double(decoded.total) / GST_SECOND, {}};
    return result;
}

std::optional<double> decodedSeconds(const QString &path)
{
    const Look found = look(path);
    if (found.verdict != Verdict::plays)
        return std::nullopt;
    return found.seconds;
}

bool mayHoldSound(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const qint64 size = file.size();
    qint64 at = 0;
    while (at < size) {
        if (!file.seek(at))
            return true;
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            return true;
        const auto bigEndian = [&](int offset, int bytes) {
            quint64 value = 0;
            for (int i = 0; i < bytes; ++i)
                value = (value << 8) | quint8(header[offset + i]);
            return value;
        };
        quint64 boxSize = bigEndian(0, 4);
        qint64 headerSize = 8;
        if (boxSize == 1) {
            if (header.size() < 16)
                return true;
            boxSize = bigEndian(8, 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = quint64(size - at);
        }
        // A box that does not fit is a file cut off or written over: it may hold anything.
        if (boxSize < quint64(headerSize) || boxSize > quint64(size - at))
            return true;
        if (header.mid(4, 4) == "mdat" && boxSize > quint64(headerSize))
            return true;
        at += qint64(boxSize);
    }
    return false;
}

void adopt(const QString &folder, std::chrono::milliseconds limit)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".recording-*.m4a")},
                                            QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        const Look found = look(path, limit);
        const double changed = QFileInfo(path).lastModified().toMSecsSinceEpoch() / 1000.0;
        switch (found.verdict) {
        case Verdict::plays:
            renameToFree(path, dir, std::round((changed - found.seconds) * 1000) / 1000, {});
            break;
        case Verdict::doesNotPlay:
            // The start of a recording that was cut off, or nothing recorded at all: only the
            // latter may go.
            if (mayHoldSound(path))
                renameToFree(path, dir, changed, QStringLiteral(" (incomplete)"));
            else
                QFile::remove(path);
            break;
        case Verdict::couldNotLook:
            gstreamer::tellConsole(QStringLiteral("The earlier recording %1 was left as it is: %2")
                                       .arg(path, found.why));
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

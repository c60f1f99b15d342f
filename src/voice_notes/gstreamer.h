#pragma once

#include <gst/gst.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

// GStreamer for the recorder: brought up once per process on a thread of its own, since reading
// the plugin registry and loading the encoder's libraries would stall a window.
namespace gstreamer {

struct ObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
// Holds one reference to a GStreamer object.
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Starts bringing GStreamer up in the background; returns at once.
void warmUp();
// Brings GStreamer up and loads the recorder's elements, or waits for the thread doing it. Blocks:
// never on the GUI thread. The reason when it cannot, in a sentence for the user; the console has
// been told the missing plugin.
std::optional<QString> initialize();
// Brings up GStreamer alone, without the recorder's elements (for decoding). Blocks: never on the
// GUI thread. The reason when it cannot.
std::optional<QString> initializeCore();
// Runs `work` on `context`'s thread once GStreamer is up (at once when it is), with the reason
// when it could not be brought up. Never runs once `context` is gone.
void whenReady(QObject *context, std::function<void(const std::optional<QString> &error)> work);
// Prints `line` on the console from the application's thread, posted there from any other.
void tellConsole(const QString &line);
// The AAC encoder the recorder uses; empty before GStreamer is up or when there is none.
QString aacEncoder();
// Runs `work` on `context`'s thread once the drawing pending there is done (never once `context`
// is gone). Bringing GStreamer up loads many libraries under the dynamic loader's lock, which the
// window needs too while it draws a new screen (Qt starts its painting threads, loads image
// formats): on a busy machine the drawing would wait for the bring-up.
void afterDrawing(QObject *context, std::function<void()> work);

} // namespace gstreamer

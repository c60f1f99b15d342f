#include "screens.h"

#include "conversations/askmeanythingview.h"
#include "image_studio/imagegeneratorview.h"
#include "shell/screenfactory.h"

void registerScreens()
{
    // Each screen registers here as it lands; unregistered kinds show a placeholder.
    screens::registerMaker(ScreenKind::AskMeAnything, [](const QString &, QWidget *parent) {
        return new AskMeAnythingView(parent);
    });
    // "Image Creation Studio" and the agent "Images and Logo Generator" both route here.
    screens::registerMaker(ScreenKind::ImageStudio, [](const QString &, QWidget *parent) {
        return new ImageGeneratorView(parent);
    });
}

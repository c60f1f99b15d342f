/*
 * Fills the shell's screen factory with one maker per screen kind. Each maker builds its view
 * under the given parent, which then owns it. Only the four generator views use the title
 * argument; the other makers ignore it. runOrvella calls this before opening the first window,
 * because content views build their screens through the factory.
 */
#include "screens.h"

#include "agents/generatorviews.h"
#include "conversations/askmeanythingview.h"
#include "conversations/chatwithpdfview.h"
#include "conversations/codedebuggerview.h"
#include "conversations/sampledatageneratorview.h"
#include "image_studio/imagegeneratorview.h"
#include "shell/screenfactory.h"
#include "voice_notes/voicenotesview.h"

void registerScreens()
{
    // Each screen registers here as it lands; unregistered kinds show a placeholder.
    screens::registerMaker(ScreenKind::AskMeAnything, [](const QString &, QWidget *parent) {
        // Every maker returns a fresh widget, so each visit to a screen starts from an empty
        // state.
        return new AskMeAnythingView(parent);
    });
    screens::registerMaker(ScreenKind::ChatWithPDF, [](const QString &, QWidget *parent) {
        return new ChatWithPDFView(parent);
    });
    screens::registerMaker(ScreenKind::VoiceNotes, [](const QString &, QWidget *parent) {
        return new VoiceNotesView(parent);
    });
    screens::registerMaker(ScreenKind::CodeDebugger, [](const QString &, QWidget *parent) {
        return new CodeDebuggerView(parent);
    });
    screens::registerMaker(ScreenKind::SampleDataGenerator, [](const QString &, QWidget *parent) {
        return new SampleDataGeneratorView(parent);
    });
    // The generator views receive the title handed to the maker.
    screens::registerMaker(ScreenKind::MarketingGenerator,
                           [](const QString &title, QWidget *parent) {
                               return new MarketingGeneratorView(title, parent);
                           });
    screens::registerMaker(ScreenKind::SalesGenerator, [](const QString &title, QWidget *parent) {
        return new SalesGeneratorView(title, parent);
    });
    screens::registerMaker(ScreenKind::CustomerSupportGenerator,
                           [](const QString &title, QWidget *parent) {
                               return new CustomerSupportGeneratorView(title, parent);
                           });
    screens::registerMaker(ScreenKind::HumanResourcesGenerator,
                           [](const QString &title, QWidget *parent) {
                               return new HumanResourcesGeneratorView(title, parent);
                           });
    // "Image Creation Studio" and the agent "Images and Logo Generator" both route here.
    screens::registerMaker(ScreenKind::ImageStudio, [](const QString &, QWidget *parent) {
        return new ImageGeneratorView(parent);
    });
}

#include "screens.h"

#include "conversations/askmeanythingview.h"
#include "conversations/chatwithpdfview.h"
#include "conversations/codedebuggerview.h"
#include "conversations/sampledatageneratorview.h"
#include "shell/screenfactory.h"

void registerScreens()
{
    // Each screen registers here as it lands; unregistered kinds show a placeholder.
    screens::registerMaker(ScreenKind::AskMeAnything, [](const QString &, QWidget *parent) {
        return new AskMeAnythingView(parent);
    });
    screens::registerMaker(ScreenKind::ChatWithPDF, [](const QString &, QWidget *parent) {
        return new ChatWithPDFView(parent);
    });
    screens::registerMaker(ScreenKind::CodeDebugger, [](const QString &, QWidget *parent) {
        return new CodeDebuggerView(parent);
    });
    screens::registerMaker(ScreenKind::SampleDataGenerator, [](const QString &, QWidget *parent) {
        return new SampleDataGeneratorView(parent);
    });
}

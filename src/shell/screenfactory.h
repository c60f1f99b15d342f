#pragma once

#include <QString>

#include <functional>

class QWidget;

// The screens the routing can open. The shell knows them only by kind; the application registers
// a maker for each kind it has, so every screen can be built and tested on its own.
enum class ScreenKind
{
    AskMeAnything,
    ChatWithPDF,
    VoiceNotes,
    ImageStudio,
    CodeDebugger,
    SampleDataGenerator,
    MarketingGenerator,
    SalesGenerator,
    CustomerSupportGenerator,
    HumanResourcesGenerator,
};

namespace screens {

// Builds a new screen. `initialTitle` is the agent title for the template-agent screens and
// empty for the others.
using Maker = std::function<QWidget *(const QString &initialTitle, QWidget *parent)>;

void registerMaker(ScreenKind kind, Maker maker);

// A new screen of that kind; a plain placeholder naming the screen while no maker is registered.
QWidget *make(ScreenKind kind, const QString &initialTitle, QWidget *parent);

// The screen's name, as the placeholder shows it ("Ask Me Anything", "Code Debugger", ...).
QString displayName(ScreenKind kind);

} // namespace screens

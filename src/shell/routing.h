#pragma once

#include "catalogue.h"
#include "screenfactory.h"

#include <QString>
#include <QStringList>

#include <optional>

// Which screen a title opens. Pure tables and lookups; the views only create what these choose.
namespace routing {

// The tools the sidebar lists, in display order; also the exact titles the tool routing tests.
const QStringList &toolTitles();

// Agent titles served by the template-agent screens (membership is all that matters).
const QStringList &marketingAgentTitles();
const QStringList &salesAgentTitles();
const QStringList &customerSupportAgentTitles();

// A working screen and what it is given: the agent title for the template-agent screens.
struct ScreenRoute
{
    ScreenKind kind;
    QString initialTitle;

    friend bool operator==(const ScreenRoute &, const ScreenRoute &) = default;
};

// The agent page's working screen for an agent title; nothing means the fallback panel.
std::optional<ScreenRoute> agentRoute(const QString &title);

// What a `tool` selection shows: a catalogue agent's page (looked up first), one of the four tool
// screens, or "Tool not implemented" (neither set).
struct ToolRoute
{
    std::optional<AIAgent> agent;
    std::optional<ScreenKind> screen;

    bool notImplemented() const { return !agent && !screen; }
};

ToolRoute toolRoute(const QString &title);

} // namespace routing

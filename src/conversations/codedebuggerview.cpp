/*
 * Maps the five debugger kinds to chip labels and instructions, and builds the configuration that
 * turns the shared instruction chat into the code debugger. The label table converts keys to
 * labels and labels back to keys. debuggerConfig pairs each key's label with its prompt from
 * debuggerSuggestionPrompts, so the chips appear in the prompt table's order. The view's key-based
 * accessors translate the base view's label-based state through the same label table.
 */
#include "codedebuggerview.h"

namespace {

// Each key's chip label, searched linearly in both directions; labels must stay distinct, or the
// reverse lookup returns only the first match.
const QList<QPair<DebuggerSuggestionKey, QString>> kRawValues{
    {DebuggerSuggestionKey::syntaxError, QStringLiteral("Syntax Error")},
    {DebuggerSuggestionKey::logicError, QStringLiteral("Logic Error")},
    {DebuggerSuggestionKey::runtimeError, QStringLiteral("Runtime Error")},
    {DebuggerSuggestionKey::performanceIssue, QStringLiteral("Performance Issue")},
    {DebuggerSuggestionKey::securityVulnerability, QStringLiteral("Security Vulnerability")},
};

InstructionChatConfig debuggerConfig()
{
    InstructionChatConfig config;
    // A key missing from the label table would give a chip with an empty label here.
    for (const auto &[key, instruction] : debuggerSuggestionPrompts())
        config.suggestions.append({rawValue(key), instruction});
    config.accent = theme::Tint::blue;
    config.idleSymbol = QStringLiteral("paperplane.fill");
    config.idleText = QStringLiteral("Send");
    config.processingText = QStringLiteral("Processing...");
    config.streamingText = QStringLiteral("Streaming...");
    config.streamingIndicatorText = QStringLiteral("streaming...");
    return config;
}

} // namespace

QString rawValue(DebuggerSuggestionKey key)
{
    for (const auto &[k, raw] : kRawValues) {
        if (k == key)
            return raw;
    }
    // Reached only for a key absent from the table; the caller gets an empty label.
    return {};
}

std::optional<DebuggerSuggestionKey> debuggerSuggestionKey(const QString &raw)
{
    for (const auto &[key, value] : kRawValues) {
        if (value == raw)
            return key;
    }
    return std::nullopt;
}

const QList<QPair<DebuggerSuggestionKey, QString>> &debuggerSuggestionPrompts()
{
    // Function-local static: built on the first call, and the returned reference stays valid for
    // the rest of the program.
    static const QList<QPair<DebuggerSuggestionKey, QString>> table{
        {DebuggerSuggestionKey::syntaxError,
         QStringLiteral("I'm encountering a syntax error in my code. Can you help me identify and "
                        "fix it?")},
        {DebuggerSuggestionKey::logicError,
         QStringLiteral("There seems to be a logic error in my program. Can you assist in finding "
                        "the issue?")},
        {DebuggerSuggestionKey::runtimeError,
         QStringLiteral("I'm getting a runtime error when executing my code. How can I resolve "
                        "this?")},
        {DebuggerSuggestionKey::performanceIssue,
         QStringLiteral("My code is running slowly. Can you suggest ways to optimize its "
                        "performance?")},
        {DebuggerSuggestionKey::securityVulnerability,
         QStringLiteral("I'm concerned about potential security vulnerabilities in my code. Can "
                        "you review and provide recommendations?")},
    };
    return table;
}

CodeDebuggerView::CodeDebuggerView(QWidget *parent) : InstructionChatView(debuggerConfig(), parent)
{
}

std::optional<DebuggerSuggestionKey> CodeDebuggerView::selectedDebuggerSuggestion() const
{
    const std::optional<QString> &label = selectedSuggestion();
    // A selected label that names no key also yields none.
    return label ? debuggerSuggestionKey(*label) : std::nullopt;
}

QList<DebuggerSuggestionKey> CodeDebuggerView::debuggerSuggestions() const
{
    QList<DebuggerSuggestionKey> keys;
    for (const QString &label : suggestionLabels())
        keys.append(*debuggerSuggestionKey(label));
    return keys;
}

#pragma once

#include "instructionchatview.h"

#include <QList>
#include <QPair>

#include <optional>

// The five kinds of code problem offered as chips; the raw value is the chip's label.
enum class DebuggerSuggestionKey
{
    syntaxError,
    logicError,
    runtimeError,
    performanceIssue,
    securityVulnerability
};

QString rawValue(DebuggerSuggestionKey key);
// The key whose raw value is `raw`, or none.
std::optional<DebuggerSuggestionKey> debuggerSuggestionKey(const QString &raw);

// Each key's instruction, one row per key; built once, on first use.
const QList<QPair<DebuggerSuggestionKey, QString>> &debuggerSuggestionPrompts();

using DebuggerMessageRole = InstructionChatRole;
using DebuggerMessage = InstructionChatMessage;

// The "Code Debugger" agent: a message about a code problem, optionally behind one of five
// instructions, redacted silently and answered by the selected text model.
class CodeDebuggerView final : public InstructionChatView
{
    Q_OBJECT

public:
    explicit CodeDebuggerView(QWidget *parent = nullptr);

    void sendDebuggerMessage() { sendMessage(); }

    const QList<DebuggerMessage> &debuggerMessages() const { return messages(); }
    const QString &debuggerInput() const { return input(); }
    void setDebuggerInput(const QString &text) { setInput(text); }
    bool isDebuggerProcessing() const { return isProcessing(); }
    std::optional<DebuggerSuggestionKey> selectedDebuggerSuggestion() const;
    void selectDebuggerSuggestion(DebuggerSuggestionKey key) { selectSuggestion(rawValue(key)); }
    const std::optional<QString> &debuggerErrorMessage() const { return errorMessage(); }
    // The chips, in the order shown: the table's keys, each once.
    QList<DebuggerSuggestionKey> debuggerSuggestions() const;
};

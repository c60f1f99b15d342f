#pragma once

#include "instructionchatview.h"

#include <QList>
#include <QPair>
#include <QStringList>

// Each output format's instruction, keyed by the format's name (also its chip label), in the
// order the chips show them; built once, on first use.
const QList<QPair<QString, QString>> &generatorSuggestionPrompts();

using GeneratorMessageRole = InstructionChatRole;
using GeneratorMessage = InstructionChatMessage;

// The "Sample Data Generator" agent: a description of the data wanted, optionally behind one of
// seven output formats, redacted silently and answered by the selected text model.
class SampleDataGeneratorView final : public InstructionChatView
{
    Q_OBJECT

public:
    explicit SampleDataGeneratorView(QWidget *parent = nullptr);

    void sendGeneratorMessage() { sendMessage(); }

    const QList<GeneratorMessage> &generatorMessages() const { return messages(); }
    const QString &generatorInput() const { return input(); }
    void setGeneratorInput(const QString &text) { setInput(text); }
    bool isGeneratorProcessing() const { return isProcessing(); }
    const std::optional<QString> &selectedGeneratorSuggestion() const
    {
        return selectedSuggestion();
    }
    const std::optional<QString> &generatorErrorMessage() const { return errorMessage(); }
    // The chips, in the order shown: the table's format names, each once.
    QStringList generatorSuggestions() const { return suggestionLabels(); }
};

/*
 * Builds the settings that turn the shared instruction chat screen into the sample data generator:
 * a green accent, a gear idle symbol, generating and streaming labels, and the format chips from
 * generatorSuggestionPrompts(). The view itself does nothing but hand these settings to its base.
 */
#include "sampledatageneratorview.h"

namespace {

InstructionChatConfig generatorConfig()
{
    InstructionChatConfig config;
    // Reads the same table that generatorSuggestionPrompts() returns, so each chip's label and its
    // instruction come from one row.
    config.suggestions = generatorSuggestionPrompts();
    config.accent = theme::Tint::green;
    config.idleSymbol = QStringLiteral("gear");
    config.idleText = QStringLiteral("Generate");
    config.processingText = QStringLiteral("Generating...");
    config.streamingText = QStringLiteral("Streaming...");
    config.streamingIndicatorText = QStringLiteral("Generating...");
    return config;
}

} // namespace

const QList<QPair<QString, QString>> &generatorSuggestionPrompts()
{
    // A function-local static is built on the first call, once even if first calls race, and the
    // returned reference stays valid for the rest of the program.
    static const QList<QPair<QString, QString>> table{
        {QStringLiteral("JSON"),
         QStringLiteral("Generate sample JSON data using the following information:")},
        {QStringLiteral("CSV"),
         QStringLiteral("Create sample data in CSV format with the following information:")},
        {QStringLiteral("SQL"),
         QStringLiteral("Generate SQL INSERT statements using the following information:")},
        {QStringLiteral("XML"),
         QStringLiteral("Create an XML structure using the following information:")},
        {QStringLiteral("YAML"),
         QStringLiteral("Generate YAML data using the following information:")},
        {QStringLiteral("HTML"),
         QStringLiteral("Create an HTML table using the following information:")},
        {QStringLiteral("Markdown"),
         QStringLiteral("Generate a Markdown table using the following information:")},
    };
    return table;
}

SampleDataGeneratorView::SampleDataGeneratorView(QWidget *parent)
    : InstructionChatView(generatorConfig(), parent)
{
}

/*
 * Checks, before a message is sent, that the gateway's selected text model is set, is in its
 * catalogue and can be used. A model on the OpenAI or Anthropic list also needs that service's key
 * to be non-empty; a model on the free list needs no key; any other catalogue entry is refused.
 * The first check that fails gives its message, and std::nullopt means the selection may be used.
 */
#include "modelvalidation.h"

#include "gateway/apimanager.h"

#include <QStringList>

#include <algorithm>

namespace {

// The identifiers the check knows, by the key each needs.
const QStringList kOpenAIModels{QStringLiteral("gpt-3.5-turbo-1106"), QStringLiteral("gpt-4-turbo"),
                                QStringLiteral("gpt-4o-mini")};
const QStringList kAnthropicModels{
    QStringLiteral("claude-instant"), QStringLiteral("claude-3-5-sonnet-20240620"),
    QStringLiteral("claude-3-opus-20240229"), QStringLiteral("claude-3-haiku-20240307")};
const QStringList kFreeModels{QStringLiteral("meta-llama/llama-3.1-8b-instruct:free"),
                              QStringLiteral("google/gemma-2-9b-it:free"),
                              QStringLiteral("qwen/qwen-2-vl-7b-instruct:free"),
                              QStringLiteral("nousresearch/hermes-3-llama-3.1-405b:free"),
                              QStringLiteral("mistralai/mistral-7b-instruct:free")};

} // namespace

std::optional<QString> validateModelSelection(const APIManager &apiManager)
{
    const QString &selected = apiManager.selectedTextModel();
    if (selected.isEmpty())
        return QStringLiteral("Please select a text model in Settings.");
    const QList<AIModel> &models = apiManager.textModels();
    // Matches on id alone, and only the id of the found row is used below.
    const auto row = std::find_if(models.cbegin(), models.cend(),
                                  [&](const AIModel &model) { return model.id == selected; });
    // A selection missing from the catalogue fails here even when one of the lists above names it.
    if (row == models.cend())
        return QStringLiteral("Invalid model selected. Please choose a valid model in Settings.");
    if (kOpenAIModels.contains(row->id)) {
        if (apiManager.openAIKey.isEmpty())
            return QStringLiteral("OpenAI API key is missing. Please add it in Settings.");
        return std::nullopt;
    }
    if (kAnthropicModels.contains(row->id)) {
        if (apiManager.claudeKey.isEmpty())
            return QStringLiteral("Claude API key is missing. Please add it in Settings.");
        return std::nullopt;
    }
    // Passing the catalogue check is enough here, since no key is needed.
    if (kFreeModels.contains(row->id))
        return std::nullopt;
    // Reached by a catalogue model that none of the three lists names.
    return QStringLiteral("Unsupported model selected. Please choose a valid model in Settings.");
}

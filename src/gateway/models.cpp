/*
 * Builds the two fixed model catalogues and gives each model type a hash that agrees with its
 * defaulted equality, so models can serve as keys in Qt's hashed containers. The text catalogue's
 * ids are what the chat gateway dispatches on.
 */
#include "models.h"

size_t qHash(const AIModel &model, size_t seed)
{
    // Every field that the defaulted == compares is hashed, so two equal models always get the
    // same hash.
    return qHashMulti(seed, model.id, model.name, model.icon, model.usage);
}

size_t qHash(const ImageModel &model, size_t seed)
{
    // The count goes in first, so that moving a tag between lists changes the hash.
    seed = qHashMulti(seed, model.id, model.name, model.features.size());
    // Tags are folded in one by one in list order, as == compares the lists in order, so the same
    // tags in another order hash differently.
    for (const QString &feature : model.features)
        seed = qHashMulti(seed, feature);
    return seed;
}

QList<AIModel> makeTextModels()
{
    // Each of the first three icons is a single character given by its code point; the Claude rows
    // use the plain text "AI" instead.
    const QString green = QStringLiteral("\U0001F7E2");
    const QString purple = QStringLiteral("\U0001F7E3");
    const QString free = QStringLiteral("\U0001F193");
    const QString ai = QStringLiteral("AI");
    // A row reaches a provider only through sendMessage: an id containing ":free" goes to
    // OpenRouter, and the other ids must also appear in kOpenAIModels or kClaudeModels. A row
    // added here without that match fails with unsupportedModel.
    return {
        {"gpt-3.5-turbo-1106", "GPT-3.5", green, "Balanced model for various tasks"},
        {"gpt-4-turbo", "GPT-4 Turbo", purple, "Advanced reasoning and broader knowledge"},
        {"gpt-4o-mini", "GPT-4o Mini", purple, "Fast responses for everyday tasks"},
        {"claude-instant", "Claude Instant", ai, "Fast responses for everyday tasks"},
        {"claude-3-5-sonnet-20240620", "Claude 3.5 Sonnet", ai,
         "Fastest and most compact Claude 3 model"},
        {"claude-3-opus-20240229", "Claude 3 Opus", ai, "Excels at writing and complex tasks"},
        {"claude-3-haiku-20240307", "Claude 3 Haiku", ai, "Efficient model for shorter tasks"},
        {"meta-llama/llama-3.1-8b-instruct:free", "Meta: Llama 3.1 8B (Free)", free,
         "Fast and efficient instruct-tuned model"},
        {"google/gemma-2-9b-it:free", "Google: Gemma 2 9B (Free)", free,
         "Efficient open-source language model"},
        {"qwen/qwen-2-vl-7b-instruct:free", "Qwen2 VL 7B (Free)", free,
         "Multimodal LLM from Qwen Team"},
        {"nousresearch/hermes-3-llama-3.1-405b:free", "Nous: Hermes 3 405B (Free)", free,
         "Generalist language model with advanced capabilities"},
        {"mistralai/mistral-7b-instruct:free", "Mistral: Mistral 7B Instruct (Free)", free,
         "High-performing 7.3B parameter model with optimizations for speed and context length"},
    };
}

QList<ImageModel> makeImageModels()
{
    // The last row's id equals kTogetherModel, the model sent to Together. A selected image
    // model's id is passed as the model to the fal job client as it stands.
    return {
        {"DALL-E", "DALL-E", {"text-to-image", "high-quality"}},
        {"fal-ai/flux-pro", "FLUX.1 [pro]", {"text-to-image", "inference"}},
        {"fal-ai/flux/schnell", "FLUX.1 [schnell]", {"text-to-image", "inference", "optimized"}},
        {"fal-ai/stable-diffusion-v3-medium", "Stable Diffusion V3",
         {"text-to-image", "inference", "optimized"}},
        {"fal-ai/fast-sdxl", "Stable Diffusion XL", {"text-to-image", "inference", "loras"}},
        {"fal-ai/stable-cascade", "Stable Cascade", {"text-to-image", "inference", "lcm"}},
        {"fal-ai/hyper-sdxl", "Hyper SDXL", {"text-to-image", "real-time"}},
        {"fal-ai/pixart-sigma", QStringLiteral("PixArt-\u03A3"), {"text-to-image", "inference", "realistic"}},
        {"black-forest-labs/FLUX.1-schnell-Free", "FLUX.1 [schnell] Free",
         {"text-to-image", "inference", "free"}},
    };
}

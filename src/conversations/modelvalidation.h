#pragma once

#include <QString>

#include <optional>

class APIManager;

// The model-and-key check of the screens that validate before sending. A screen calls it first
// thing after its empty-input test and, on a message, shows it as its error text and sends
// nothing:
//
//     if (const auto failure = validateModelSelection(*m_apiManager)) {
//         setErrorMessage(*failure);
//         return;
//     }
//
// Reads the gateway's model choice, catalogue and keys as they stand; no network.
std::optional<QString> validateModelSelection(const APIManager &apiManager);

#pragma once

#include "platform/error.h"

#include <QString>

#include <optional>

// The gateway's own failures, each with the fixed text the screens show.
class APIError
{
public:
    enum Case {
        jsonParsingFailed = 1,
        generalNetworkError,
        missingAPIKey,
        unsupportedModel,
        noData,
        invalidResponse,
        invalidRequestData,
        noInternetConnection,
        dnsResolutionFailed,
        requestTimedOut,
        connectionLost,
    };

    APIError(Case c, QString description = {}) : m_case(c), m_description(std::move(description)) {}

    Case kind() const { return m_case; }
    // The payload of jsonParsingFailed and generalNetworkError.
    const QString &description() const { return m_description; }

    QString errorDescription() const;

    // Boxes the case as an Error whose localized description is errorDescription().
    Error toError() const;
    operator Error() const { return toError(); }
    // The case an Error holds, when it came from the gateway.
    static std::optional<APIError> from(const Error &error);
    static bool is(const Error &error, Case c);

    static const QString domain;

private:
    Case m_case;
    QString m_description;
};

/*
 * Gives each gateway failure the text the screens show and converts it to and from the generic
 * Error. toError() stores the case number as the code under the "APIError" domain, with the fixed
 * text as the description and the raw payload as the detail. from() reverses this only for codes
 * inside the enum's range.
 */
#include "apierror.h"

const QString APIError::domain = QStringLiteral("APIError");

QString APIError::errorDescription() const
{
    // Only jsonParsingFailed and generalNetworkError append the payload; every other case shows
    // fixed text and ignores it.
    switch (m_case) {
    case jsonParsingFailed:
        return QStringLiteral("Failed to parse the server response: ") + m_description;
    case generalNetworkError:
        return QStringLiteral("A network error occurred: ") + m_description;
    case missingAPIKey:
        return QStringLiteral("API key is missing. Please add it in Settings.");
    case unsupportedModel:
        return QStringLiteral("Unsupported model selected. Please choose a valid model in Settings.");
    case noData:
        return QStringLiteral("No data received from the server.");
    case invalidResponse:
        return QStringLiteral("Invalid response received from the server.");
    case invalidRequestData:
        return QStringLiteral("Failed to prepare the request data.");
    case noInternetConnection:
        return QStringLiteral("No internet connection. Please check your network settings.");
    case dnsResolutionFailed:
        return QStringLiteral(
            "Unable to find the server. Please check your internet connection or try again later.");
    case requestTimedOut:
        return QStringLiteral("The request timed out. Please try again.");
    case connectionLost:
        return QStringLiteral("The network connection was lost. Please check your internet "
                              "connection and try again.");
    }
    // Reached only when m_case holds none of the listed cases, and gives an empty text.
    return {};
}

Error APIError::toError() const
{
    return Error{domain, int(m_case), errorDescription(), m_description};
}

std::optional<APIError> APIError::from(const Error &error)
{
    // The range check means Case(error.code) only ever gets a listed value: code 12 in this
    // domain, or code 0, gives nullopt rather than a case.
    if (error.domain != domain || error.code < jsonParsingFailed || error.code > connectionLost)
        return std::nullopt;
    return APIError(Case(error.code), error.detail);
}

bool APIError::is(const Error &error, Case c)
{
    return error.is(domain, int(c));
}

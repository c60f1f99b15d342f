/*
 * Checks come in order: a transfer error, then a missing or empty body, then parsing. A parse
 * failure keeps only the parser's description.
 */
#include "replyreader.h"

#include "apimanager.h"

std::variant<JSONValue, APIError> readJsonReply(const http::Response &response)
{
    if (response.error)
        return APIManager::mapNetworkError(*response.error);
    if (!response.data || response.data->isEmpty())
        return APIError(APIError::noData);
    Result<JSONValue> parsed = JSONValue::parse(*response.data);
    if (!parsed.isSuccess())
        return APIError(APIError::jsonParsingFailed, parsed.error().localizedDescription);
    return parsed.value();
}

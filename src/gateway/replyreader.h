#pragma once

#include "apierror.h"
#include "net/http.h"
#include "platform/jsonvalue.h"

#include <variant>

// The first steps every JSON reader of the gateway takes: a transfer error becomes its mapped
// case, a missing or empty body `noData`, a body that is not JSON `jsonParsingFailed`. The HTTP
// status is not looked at: an error reply that is JSON is read like any other.
std::variant<JSONValue, APIError> readJsonReply(const http::Response &response);

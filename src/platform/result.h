/*
 * Holds either a T or an Error in one std::variant: index 0 means success and index 1 means
 * failure. Only the two static factories build a Result.
 */
#pragma once

#include "error.h"

#include <QString>

#include <functional>
#include <utility>
#include <variant>

// Either a value or an Error, as every completion in the app receives it.
template <typename T>
class Result
{
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(Error error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return m_data.index() == 0; }
    // Call this only when isSuccess() is true; on a failure, std::get throws
    // std::bad_variant_access. The same holds for error() on a success.
    const T &value() const { return std::get<0>(m_data); }
    const Error &error() const { return std::get<1>(m_data); }

private:
    // The index tag picks the alternative, so success and failure stay apart even if T could be
    // converted from an Error.
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> tag, V &&v) : m_data(tag, std::forward<V>(v))
    {
    }
    std::variant<T, Error> m_data;
};

using TextResult = Result<QString>;
using TextCompletion = std::function<void(const TextResult &)>;
using ChunkCallback = std::function<void(const QString &)>;

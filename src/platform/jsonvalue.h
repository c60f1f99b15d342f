#pragma once

#include "result.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>

// A JSON value as the fal queue client sends and receives it. Reading never throws: a member or
// element that is absent, or a value of another kind, reads as null or as nothing.
class JSONValue
{
public:
    JSONValue() = default; // null
    JSONValue(QJsonValue value) : m_value(std::move(value)) {}
    JSONValue(const QString &text) : m_value(text) {}
    JSONValue(const char *text) : m_value(QString::fromUtf8(text)) {}
    JSONValue(double number) : m_value(number) {}
    JSONValue(int number) : m_value(number) {}
    JSONValue(bool flag) : m_value(flag) {}

    static JSONValue object(std::initializer_list<std::pair<QString, JSONValue>> members);
    static JSONValue array(const QList<JSONValue> &elements);

    // Parses a whole body that must be a JSON object or array (no bare scalars). A failure is the
    // parser error as the URL-loading world reports it: domain "NSCocoaErrorDomain", code 3840.
    static Result<JSONValue> parse(const QByteArray &json);

    bool isNull() const { return m_value.isNull() || m_value.isUndefined(); }
    bool isObject() const { return m_value.isObject(); }
    bool isArray() const { return m_value.isArray(); }
    bool isString() const { return m_value.isString(); }
    bool isNumber() const { return m_value.isDouble(); }
    bool isBool() const { return m_value.isBool(); }

    std::optional<QString> stringValue() const;
    std::optional<double> numberValue() const;
    std::optional<QList<JSONValue>> arrayValue() const;

    // Whether this is an object that has the member (null members included).
    bool contains(const QString &key) const;
    // The member of an object; null for anything else.
    JSONValue member(const QString &key) const;
    // The element of an array; null when out of range or not an array.
    JSONValue at(qsizetype index) const;

    // Compact UTF-8 text; a bare scalar is written as such.
    QByteArray toJson() const;

    const QJsonValue &raw() const { return m_value; }

    friend bool operator==(const JSONValue &a, const JSONValue &b)
    {
        return a.m_value == b.m_value;
    }

private:
    QJsonValue m_value;
};

inline const QString kCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");

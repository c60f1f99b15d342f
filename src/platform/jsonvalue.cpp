/*
 * Wraps a QJsonValue for building, parsing, reading and writing JSON. The builders copy each
 * member's wrapped value into a new object or array. parse accepts a top-level object or array and
 * reports a failure as an Error with the parser's reason in its detail. The accessors return
 * nullopt or a default-constructed JSONValue when the stored kind does not match, so lookups can
 * be chained without checks in between.
 */
#include "jsonvalue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

JSONValue JSONValue::object(std::initializer_list<std::pair<QString, JSONValue>> members)
{
    QJsonObject object;
    // With duplicate keys, insert overwrites, so the last pair wins.
    for (const auto &[key, value] : members)
        object.insert(key, value.m_value);
    return JSONValue(QJsonValue(object));
}

JSONValue JSONValue::array(const QList<JSONValue> &elements)
{
    QJsonArray array;
    for (const JSONValue &element : elements)
        array.append(element.m_value);
    return JSONValue(QJsonValue(array));
}

Result<JSONValue> JSONValue::parse(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull()) {
        // The wording users know from the platform's JSON reader; the parser's own reason and
        // position go to the detail for diagnostics.
        return Result<JSONValue>::failure(Error{
            kCocoaErrorDomain, 3840,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format."),
            QStringLiteral("%1 at offset %2")
                .arg(parseError.errorString())
                .arg(parseError.offset)});
    }
    // Anything else that parsed is an object, since a valid document holds one or the other.
    if (document.isArray())
        return Result<JSONValue>::success(JSONValue(QJsonValue(document.array())));
    return Result<JSONValue>::success(JSONValue(QJsonValue(document.object())));
}

std::optional<QString> JSONValue::stringValue() const
{
    if (!m_value.isString())
        return std::nullopt;
    return m_value.toString();
}

std::optional<double> JSONValue::numberValue() const
{
    // QJsonValue keeps every JSON number as a double, so integers come back as doubles too.
    if (!m_value.isDouble())
        return std::nullopt;
    return m_value.toDouble();
}

std::optional<QList<JSONValue>> JSONValue::arrayValue() const
{
    if (!m_value.isArray())
        return std::nullopt;
    QList<JSONValue> elements;
    const QJsonArray array = m_value.toArray();
    elements.reserve(array.size());
    for (const QJsonValue &element : array)
        elements.append(JSONValue(element));
    return elements;
}

bool JSONValue::contains(const QString &key) const
{
    return m_value.isObject() && m_value.toObject().contains(key);
}

JSONValue JSONValue::member(const QString &key) const
{
    if (!m_value.isObject())
        return {};
    // A missing key gives QJsonValue::Undefined, and the wrapper keeps it, so a missing key stays
    // distinct from a stored null.
    return JSONValue(m_value.toObject().value(key));
}

JSONValue JSONValue::at(qsizetype index) const
{
    if (!m_value.isArray())
        return {};
    const QJsonArray array = m_value.toArray();
    // An index out of range, negative ones included, gives a default value instead of reading past
    // the array.
    if (index < 0 || index >= array.size())
        return {};
    return JSONValue(array.at(index));
}

QByteArray JSONValue::toJson() const
{
    if (m_value.isObject())
        return QJsonDocument(m_value.toObject()).toJson(QJsonDocument::Compact);
    if (m_value.isArray())
        return QJsonDocument(m_value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar: wrap it in an array and strip the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{m_value}).toJson(QJsonDocument::Compact);
    // The compact output of [x] is "[" followed by x and "]", so dropping the first and last bytes
    // leaves the scalar. For example, [true] gives true, and ["a"] gives "a" with its quotes.
    return wrapped.mid(1, wrapped.size() - 2);
}

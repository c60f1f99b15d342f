#include "defaultsstore.h"

#include <QSettings>

namespace defaults {
namespace {
QSettings settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvella"),
                     QStringLiteral("Orvella"));
}

std::optional<QVariant> raw(const QString &key)
{
    const QSettings s = settings();
    if (!s.contains(key))
        return std::nullopt;
    return s.value(key);
}
} // namespace

std::optional<QString> string(const QString &key)
{
    const auto v = raw(key);
    // A value of another kind (a list, a corrupt entry) is not a string.
    if (!v || v->typeId() == QMetaType::QStringList || v->typeId() == QMetaType::QVariantList ||
        v->typeId() == QMetaType::QVariantMap || !v->canConvert<QString>())
        return std::nullopt;
    return v->toString();
}

QString string(const QString &key, const QString &fallback)
{
    return string(key).value_or(fallback);
}

void setString(const QString &key, const QString &value)
{
    settings().setValue(key, value);
}

std::optional<bool> boolean(const QString &key)
{
    const auto v = raw(key);
    if (!v)
        return std::nullopt;
    const QString text = v->toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

void setBoolean(const QString &key, bool value)
{
    settings().setValue(key, value);
}

std::optional<QByteArray> data(const QString &key)
{
    const auto v = raw(key);
    if (!v)
        return std::nullopt;
    return v->toByteArray();
}

void setData(const QString &key, const QByteArray &value)
{
    settings().setValue(key, value);
}

void remove(const QString &key)
{
    settings().remove(key);
}

void sync()
{
    settings().sync();
}

} // namespace defaults

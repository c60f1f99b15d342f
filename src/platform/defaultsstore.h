#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The user defaults store: QSettings under organisation and application "Orvella".
// A stored "" is a value of its own; only a missing key falls back to a default.
namespace defaults {

std::optional<QString> string(const QString &key);
QString string(const QString &key, const QString &fallback);
void setString(const QString &key, const QString &value);

std::optional<bool> boolean(const QString &key);
void setBoolean(const QString &key, bool value);

std::optional<QByteArray> data(const QString &key);
void setData(const QString &key, const QByteArray &value);

void remove(const QString &key);
void sync();

} // namespace defaults

#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The user defaults store: QSettings under organisation and application "Orvella".
// A stored "" is a value of its own; only a missing key falls back to a default.
//
// The file holds the voice notes' transcriptions, so it and its folder are kept readable by their
// owner only (0600 and 0700), also when they were made with wider rights.
namespace defaults {

std::optional<QString> string(const QString &key);
QString string(const QString &key, const QString &fallback);
void setString(const QString &key, const QString &value);

std::optional<bool> boolean(const QString &key);
void setBoolean(const QString &key, bool value);

std::optional<QByteArray> data(const QString &key);
void setData(const QString &key, const QByteArray &value);

// The stored value as the settings layer reads it, of whatever type (a list stays a list). A
// value of a type it cannot read comes back as the text the file holds for it, so that storing
// what was read keeps it.
std::optional<QVariant> value(const QString &key);
void setValue(const QString &key, const QVariant &value);

void remove(const QString &key);
void sync();

// The settings file.
QString fileName();

} // namespace defaults

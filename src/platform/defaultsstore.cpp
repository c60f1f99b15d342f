#include "defaultsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace defaults {
namespace {

// What QSettings writes for a value that holds nothing; there is no text to keep.
const QString kInvalidText = QStringLiteral("@Invalid()");

QSettings settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvella"),
                     QStringLiteral("Orvella"));
}

// Takes the group's and others' rights away from a file or folder of ours.
void narrowRights(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if (::stat(native.constData(), &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) != 0)
        ::chmod(native.constData(), info.st_mode & 0700);
}

// Like mkdir -p, but every folder it makes is the owner's alone from the start.
void makeFolders(const QString &path)
{
    QStringList missing;
    for (QString at = QDir::cleanPath(path); !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString &folder : std::as_const(missing))
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
}

// QSettings makes the file and its folder with the rights the umask leaves (0644 and 0755) and
// replaces the file through a temporary one that takes over the old file's rights. So the file
// is made here first, as the owner's alone, and wider rights found on it are narrowed.
void keepPrivate(const QString &fileName, bool create)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    if (create) {
        makeFolders(folder);
        const int fd = ::open(QFile::encodeName(fileName).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    narrowRights(folder);
    narrowRights(fileName);
}

// The text after "key=" in the file's top-level section, as written; the last one wins, as it
// does for QSettings.
std::optional<QString> entryText(const QString &fileName, const QString &key)
{
    QFile file(fileName);
    if (key.contains(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray wanted = key.toUtf8();
    bool topLevel = true;
    std::optional<QString> text;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            topLevel = line.toLower() == "[general]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (topLevel && equals > 0 && line.left(equals).trimmed() == wanted)
            text = QString::fromUtf8(line.mid(equals + 1).trimmed());
    }
    return text;
}

// The text of a value QSettings cannot read (of a type it does not know), when there is one.
std::optional<QString> unreadableText(const QSettings &s, const QString &key)
{
    if (s.value(key).isValid())
        return std::nullopt;
    const std::optional<QString> text = entryText(s.fileName(), key);
    if (!text || *text == kInvalidText)
        return std::nullopt;
    return text;
}

// QSettings writes back every value it has read, and one it could not read becomes "@Invalid()"
// at the next write of any key: such a value keeps its text instead.
template <typename Change> void write(Change change)
{
    QSettings s = settings();
    keepPrivate(s.fileName(), true);
    for (const QString &key : s.allKeys()) {
        if (const std::optional<QString> text = unreadableText(s, key))
            s.setValue(key, *text);
    }
    change(s);
    s.sync();
    keepPrivate(s.fileName(), false);
}

std::optional<QVariant> raw(const QString &key)
{
    const QSettings s = settings();
    keepPrivate(s.fileName(), false);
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
    setValue(key, value);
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
    setValue(key, value);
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
    setValue(key, value);
}

std::optional<QVariant> value(const QString &key)
{
    const QSettings s = settings();
    keepPrivate(s.fileName(), false);
    if (!s.contains(key))
        return std::nullopt;
    if (const std::optional<QString> text = unreadableText(s, key))
        return QVariant(*text);
    return s.value(key);
}

void setValue(const QString &key, const QVariant &value)
{
    write([&](QSettings &s) { s.setValue(key, value); });
}

void remove(const QString &key)
{
    write([&](QSettings &s) { s.remove(key); });
}

void sync()
{
    write([](QSettings &) {});
}

QString fileName()
{
    return settings().fileName();
}

} // namespace defaults

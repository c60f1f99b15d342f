/*
 * Builds the process-wide service configuration lazily. The first current() call loads the
 * compiled-in resource, lays a services.json found beside the executable over it, and caches the
 * result in a function-local optional that setCurrent() may replace at any time. fromJson copies
 * each known string member from a JSON object over a base, so a partial file changes only what it
 * names. serviceUrl joins a host and a path into an absolute http(s) URL, or gives nothing.
 */
#include "serviceconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file yields an empty array; fromJson then parses it into an empty
    // object and returns its base unchanged.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

ServiceConfig load()
{
    ServiceConfig config = ServiceConfig::fromJson(readFile(QStringLiteral(":/services.json")));
    // The local override needs the executable's directory, which is known only once a
    // QCoreApplication exists; without one the built-in values stand.
    if (QCoreApplication::instance()) {
        const QString local =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("services.json"));
        if (QFile::exists(local))
            config = ServiceConfig::fromJson(readFile(local), config);
    }
    return config;
}

std::optional<ServiceConfig> &slot()
{
    // Empty until the first current() or setCurrent(). The reference current() hands out stays
    // bound to this one contained object, so a later setCurrent() changes what earlier holders
    // read.
    static std::optional<ServiceConfig> config;
    return config;
}

} // namespace

const ServiceConfig &ServiceConfig::current()
{
    if (!slot())
        slot() = load();
    return *slot();
}

void ServiceConfig::setCurrent(const ServiceConfig &config)
{
    slot() = config;
}

ServiceConfig ServiceConfig::fromJson(const QByteArray &json, const ServiceConfig &base)
{
    ServiceConfig config = base;
    // Text that is not a JSON object gives an empty object here, so every member keeps its base
    // value.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const auto read = [&object](const char *name, QString &field) {
        const QJsonValue value = object.value(QLatin1String(name));
        // Only strings override. Null, numbers or an absent key leave the field as it was, while
        // an empty string does replace it.
        if (value.isString())
            field = value.toString();
    };
    read("openAIHost", config.openAIHost);
    read("openRouterHost", config.openRouterHost);
    read("anthropicHost", config.anthropicHost);
    read("togetherHost", config.togetherHost);
    read("falQueueHost", config.falQueueHost);
    read("openAIHomePage", config.openAIHomePage);
    read("anthropicHomePage", config.anthropicHomePage);
    read("falHomePage", config.falHomePage);
    read("openRouterKey", config.openRouterKey);
    read("togetherApiKey", config.togetherApiKey);
    return config;
}

std::optional<QUrl> serviceUrl(const QString &host, const QString &path)
{
    // StrictMode rejects malformed text rather than repairing it. The checks then demand a host
    // and an http or https scheme, so a bare host name without a scheme gives nothing.
    const QUrl base(host, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty() ||
        (base.scheme() != QLatin1String("https") && base.scheme() != QLatin1String("http")))
        return std::nullopt;
    QString basePath = base.path();
    // Trailing slashes are dropped so that a base path "/v1/" and path "/chat" join as "/v1/chat",
    // not "/v1//chat". A path without a leading slash is appended as it stands.
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    QUrl url = base;
    url.setPath(basePath + path);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

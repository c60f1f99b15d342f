#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where the services live and the deployment's own service keys. Read from the compiled-in
// ":/services.json", overridden by a services.json next to the executable. No secret is built in.
struct ServiceConfig
{
    QString openAIHost;
    QString openRouterHost;
    QString anthropicHost;
    QString togetherHost;
    QString falQueueHost;
    QString openAIHomePage;
    QString anthropicHomePage;
    QString falHomePage;
    QString openRouterKey;
    QString togetherApiKey;

    // The configuration in force for this process (loaded once, on first use).
    static const ServiceConfig &current();
    // Replaces the configuration in force (tests point the hosts at a loopback server).
    static void setCurrent(const ServiceConfig &config);

    // Reads a configuration file's JSON over `base`; members that are missing or not text keep
    // the value of `base`.
    static ServiceConfig fromJson(const QByteArray &json, const ServiceConfig &base = {});
};

// `path` on `host`, or nothing when the two do not form a valid absolute http(s) URL.
std::optional<QUrl> serviceUrl(const QString &host, const QString &path);

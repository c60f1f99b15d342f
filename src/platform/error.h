#pragma once

#include <QString>

// A failure as the screens see it: whoever raised it, the text to show is `localizedDescription`.
// `domain` and `code` let callers recognise particular failures (the gateway's own cases, the
// URL-loading codes of transfer errors).
struct Error
{
    QString domain;
    int code = 0;
    QString localizedDescription;
    // Extra text a domain may carry (the gateway keeps the payload of its described cases here).
    QString detail;

    bool is(const QString &d, int c) const { return domain == d && code == c; }
};

// Transfer errors use the URL-loading system's codes (-1001 timed out, -1003 host not found, ...).
inline const QString kURLErrorDomain = QStringLiteral("NSURLErrorDomain");

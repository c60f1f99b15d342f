#pragma once

#include <QList>
#include <QString>

namespace privacy {

struct Span
{
    qsizetype start;
    qsizetype end;
};

// `text` with every span (ascending, not overlapping) replaced by `token`.
inline QString replaceSpans(const QString &text, const QList<Span> &spans, const QString &token)
{
    if (spans.isEmpty())
        return text;
    QString out;
    out.reserve(text.size() + spans.size() * token.size());
    qsizetype from = 0;
    for (const Span &span : spans) {
        out += QStringView(text).mid(from, span.start - from);
        out += token;
        from = span.end;
    }
    out += QStringView(text).mid(from);
    return out;
}

} // namespace privacy

#pragma once

#include "privacy/redactionpatterns.h"

#include <QString>
#include <QStringList>

#include <unicode/regex.h>

#include <memory>
#include <utility>
#include <vector>

// The rules run the plain way, as written: ICU finds over the whole text and ICU's own
// search-and-replace. Slow on large inputs; the fast path must give exactly the same text.
namespace reference {

inline icu::UnicodeString toIcu(const QString &s)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(s.constData()), int32_t(s.size()));
}

inline QString fromIcu(const icu::UnicodeString &u)
{
    return QString(reinterpret_cast<const QChar *>(u.getBuffer()), u.length());
}

inline std::unique_ptr<icu::RegexPattern> compile(const QString &pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(toIcu(pattern), flags, parseError, status));
    return U_SUCCESS(status) ? std::move(p) : nullptr;
}

// The name step: for the greeting and then the sign-off pattern, every match is found first,
// then the name group of each is replaced, from the last match to the first.
class NameStep
{
public:
    explicit NameStep(const QStringList &names, QString token = QStringLiteral("[NAME]"))
        : m_empty(names.isEmpty()), m_token(std::move(token))
    {
        m_steps.push_back({compile(redaction::greetingPattern(names), UREGEX_CASE_INSENSITIVE), 3});
        m_steps.push_back({compile(redaction::signOffPattern(names), UREGEX_CASE_INSENSITIVE), 1});
    }

    QString apply(const QString &text) const
    {
        if (m_empty)
            return text;
        icu::UnicodeString t = toIcu(text);
        for (const auto &[pattern, group] : m_steps) {
            if (!pattern)
                continue;
            std::vector<std::pair<int32_t, int32_t>> ranges;
            {
                UErrorCode status = U_ZERO_ERROR;
                std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(t, status));
                while (m->find(status))
                    ranges.emplace_back(m->start(group, status), m->end(group, status));
            }
            for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
                t.replace(it->first, it->second - it->first, toIcu(m_token));
        }
        return fromIcu(t);
    }

private:
    bool m_empty;
    QString m_token;
    std::vector<std::pair<std::unique_ptr<icu::RegexPattern>, int>> m_steps;
};

// The rules, each a replace-all over the output of the one before.
inline QString rules(const QString &text)
{
    static const auto patterns = [] {
        std::vector<std::unique_ptr<icu::RegexPattern>> out;
        for (const auto &rule : redaction::rules())
            out.push_back(compile(rule.pattern, 0));
        return out;
    }();
    icu::UnicodeString t = toIcu(text);
    for (size_t i = 0; i < patterns.size(); ++i) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(patterns[i]->matcher(t, status));
        const icu::UnicodeString replaced =
            m->replaceAll(toIcu(redaction::rules()[int(i)].token), status);
        m.reset();
        t = replaced;
    }
    return fromIcu(t);
}

} // namespace reference

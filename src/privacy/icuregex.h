#pragma once

#include <QString>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace privacy {

// A compiled ICU pattern. Compiled patterns are immutable and may be shared between threads;
// a pattern that does not compile is simply invalid.
class IcuPattern
{
public:
    IcuPattern(const QString &pattern, uint32_t flags);

    bool isValid() const { return m_pattern != nullptr; }
    const icu::RegexPattern &get() const { return *m_pattern; }

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

// A matcher of one pattern over one text, without copying the text. Its bounds are transparent
// and non-anchoring, so whatever part of the text is searched, \b and look-around see the whole
// text and ^ matches only at its very start: a match found here is the match a search over the
// whole text finds at the same place.
class IcuMatcher
{
public:
    IcuMatcher(const IcuPattern &pattern, const QString &text);
    IcuMatcher(const IcuMatcher &) = delete;
    IcuMatcher &operator=(const IcuMatcher &) = delete;

    bool isValid() const { return m_matcher != nullptr; }

    // Searches another text from now on.
    void reset(const QString &text);

    // Restricts the following findNext() calls to [start, limit).
    void setRegion(qsizetype start, qsizetype limit);
    // The next match inside the region, after the previous one.
    bool findNext();
    // Whether a match starts exactly at `start`; it may end anywhere in the text.
    bool matchAt(qsizetype start);

    // Bounds of the last match or of one of its groups (-1 when the group took no part).
    qsizetype start(int group = 0) const;
    qsizetype end(int group = 0) const;

private:
    QString m_owner;           // keeps the characters alive
    icu::UnicodeString m_text; // read-only alias of m_owner's characters
    std::unique_ptr<icu::RegexMatcher> m_matcher;
};

} // namespace privacy

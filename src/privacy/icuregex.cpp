/*
 * Wraps ICU regular expressions over QString text without copying it. A pattern compiles once and
 * stays invalid (null) on any error, and each matcher aliases a QString it keeps alive. QString
 * and ICU both use UTF-16, so characters and indices pass between them unchanged. Callers must
 * check isValid() before setRegion, findNext, matchAt, start or end, which use the matcher without
 * a null check.
 */
#include "icuregex.h"

namespace privacy {

IcuPattern::IcuPattern(const QString &pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const icu::UnicodeString text(reinterpret_cast<const UChar *>(pattern.constData()),
                                  static_cast<int32_t>(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(text, flags, parseError, status));
    if (U_SUCCESS(status))
        m_pattern = std::move(compiled);
}

IcuMatcher::IcuMatcher(const IcuPattern &pattern, const QString &text)
    : m_owner(text), m_text(false, reinterpret_cast<const UChar *>(m_owner.constData()),
                            static_cast<int32_t>(m_owner.size()))
{
    if (!pattern.isValid())
        return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.get().matcher(status));
    if (U_FAILURE(status) || !matcher)
        return;
    matcher->reset(m_text);
    matcher->useTransparentBounds(true);
    matcher->useAnchoringBounds(false);
    m_matcher = std::move(matcher);
}

void IcuMatcher::reset(const QString &text)
{
    // The new characters are kept alive first, then m_text is re-pointed at them and the matcher
    // reset onto the changed alias.
    m_owner = text;
    m_text.setTo(false, reinterpret_cast<const UChar *>(m_owner.constData()),
                 static_cast<int32_t>(m_owner.size()));
    if (m_matcher)
        m_matcher->reset(m_text);
}

void IcuMatcher::setRegion(qsizetype start, qsizetype limit)
{
    UErrorCode status = U_ZERO_ERROR;
    m_matcher->region(start, limit, status);
}

bool IcuMatcher::findNext()
{
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m_matcher->find(status);
    return found && U_SUCCESS(status);
}

bool IcuMatcher::matchAt(qsizetype start)
{
    UErrorCode status = U_ZERO_ERROR;
    // Widens the region to the rest of the text so lookingAt tests only the start; this replaces
    // any earlier region.
    m_matcher->region(start, m_text.length(), status);
    const bool found = U_SUCCESS(status) && m_matcher->lookingAt(status);
    return found && U_SUCCESS(status);
}

qsizetype IcuMatcher::start(int group) const
{
    UErrorCode status = U_ZERO_ERROR;
    const int64_t s = m_matcher->start64(group, status);
    // -1 both for a group that took no part and for an error, such as asking before any match.
    return U_SUCCESS(status) ? s : -1;
}

qsizetype IcuMatcher::end(int group) const
{
    UErrorCode status = U_ZERO_ERROR;
    const int64_t e = m_matcher->end64(group, status);
    return U_SUCCESS(status) ? e : -1;
}

} // namespace privacy

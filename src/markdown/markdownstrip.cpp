#include "markdownstrip.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace {

struct Replacement
{
    const char16_t *pattern;
    const char16_t *replacement;
};

// In this order: headings, emphasis marks, links, fenced code, inline code, a quotation marker,
// a horizontal rule, a bullet, a list number.
constexpr Replacement kReplacements[] = {
    {u"^#{1,6}\\s", u""},
    {u"[*_]{1,3}", u""},
    {u"\\[([^\\]]+)\\]\\([^\\)]+\\)", u"$1"},
    {u"```[\\s\\S]*?```", u""},
    {u"`([^`]+)`", u"$1"},
    {u"^>\\s", u""},
    {u"^-{3,}|_{3,}|\\*{3,}$", u""},
    {u"^[\\*\\-+]\\s", u""},
    {u"^\\d+\\.\\s", u""},
};

icu::UnicodeString toUnicode(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromUnicode(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// The patterns, compiled once; they are constant and valid.
const std::vector<std::unique_ptr<icu::RegexPattern>> &patterns()
{
    static const std::vector<std::unique_ptr<icu::RegexPattern>> compiled = [] {
        std::vector<std::unique_ptr<icu::RegexPattern>> list;
        for (const Replacement &r : kReplacements) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            list.emplace_back(
                icu::RegexPattern::compile(icu::UnicodeString(r.pattern), 0, parseError, status));
            if (U_FAILURE(status))
                list.back().reset();
        }
        return list;
    }();
    return compiled;
}

} // namespace

QString stripMarkdown(const QString &markdown)
{
    icu::UnicodeString text = toUnicode(markdown);
    const auto &compiled = patterns();
    for (size_t i = 0; i < compiled.size(); ++i) {
        if (!compiled[i])
            continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(compiled[i]->matcher(text, status));
        if (U_FAILURE(status))
            continue;
        icu::UnicodeString replaced =
            matcher->replaceAll(icu::UnicodeString(kReplacements[i].replacement), status);
        if (U_SUCCESS(status))
            text = replaced;
    }
    // QString's white space is the Unicode separators, tab to carriage return and NEL: the set
    // trimmed here.
    return fromUnicode(text).trimmed();
}

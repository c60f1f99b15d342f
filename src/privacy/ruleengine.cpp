#include "ruleengine.h"

#include "icuregex.h"
#include "redactionpatterns.h"
#include "textspans.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>
#include <vector>

using privacy::IcuMatcher;
using privacy::IcuPattern;
using privacy::Span;

namespace redaction {

namespace {

// Plain ICU finds would be correct but slow: the e-mail pattern backtracks quadratically over
// long runs without a valid address, and trying nine patterns at every position of a large
// paste costs far too much. So every rule is searched only where it can match:
//  - e-mail: a direct scan that follows ICU's backtracking order (see emailSpans);
//  - the number rules: inside maximal runs of the characters the pattern can consume, with
//    enough digits; a match can never cross such a run, so searching inside it is exact;
//  - the credential rules: only where one of their labels stands right before ": ".

bool isAsciiAlnum(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool inLocalPart(char16_t c)
{
    return isAsciiAlnum(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-';
}

bool inDomain(char16_t c)
{
    return isAsciiAlnum(c) || c == u'.' || c == u'-';
}

// "[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}", searched the way ICU does. From any start,
// the greedy local part runs to the end of its run and cannot give back an "@" (not in its
// class), so a start matches only if that run is followed by "@", and every start in the run
// shares that fate. After the "@" the greedy domain part gives back characters from the end of
// its run, so the chosen dot is the last one followed by two letters, and the letters after it
// run as far as they go. Each character is looked at a bounded number of times.
QList<Span> emailSpans(const QString &text)
{
    QList<Span> spans;
    const auto *d = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qsizetype p = 0;
    while (p < n) {
        while (p < n && !inLocalPart(d[p]))
            ++p;
        if (p >= n)
            break;
        const qsizetype start = p;
        qsizetype at = p;
        while (at < n && inLocalPart(d[at]))
            ++at;
        p = at;
        if (at >= n || d[at] != u'@')
            continue;
        qsizetype domainEnd = at + 1;
        while (domainEnd < n && inDomain(d[domainEnd]))
            ++domainEnd;
        for (qsizetype dot = domainEnd - 1; dot >= at + 2; --dot) {
            if (d[dot] == u'.' && dot + 2 < n && isAsciiAlpha(d[dot + 1]) &&
                isAsciiAlpha(d[dot + 2])) {
                qsizetype end = dot + 3;
                while (end < n && isAsciiAlpha(d[end]))
                    ++end;
                spans.append({start, end});
                p = end;
                break;
            }
        }
    }
    return spans;
}

bool isDigit(char32_t cp)
{
    if (cp < 0x80)
        return cp >= U'0' && cp <= U'9';
    return u_charType(UChar32(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

struct WindowStats
{
    qsizetype digits = 0;
    qsizetype longestRun = 0;
    qsizetype others = 0; // characters of the rule's own punctuation
};

// Calls `fn(start, end, stats)` for every maximal run of digits and `punctuation` that holds
// at least one digit.
template <typename Fn> void forEachWindow(const QString &text, QStringView punctuation, Fn fn)
{
    const auto *d = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qsizetype windowStart = -1;
    qsizetype run = 0;
    WindowStats stats;
    for (qsizetype i = 0; i <= n;) {
        char32_t cp = 0;
        qsizetype next = i + 1;
        bool member = false;
        bool digit = false;
        if (i < n) {
            cp = d[i];
            if (QChar::isHighSurrogate(d[i]) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
                cp = QChar::surrogateToUcs4(d[i], d[i + 1]);
                next = i + 2;
            }
            digit = isDigit(cp);
            member = digit || (cp < 0x80 && punctuation.contains(QChar(char16_t(cp))));
        }
        if (member) {
            if (windowStart < 0) {
                windowStart = i;
                stats = {};
                run = 0;
            }
            if (digit) {
                ++stats.digits;
                stats.longestRun = std::max(stats.longestRun, ++run);
            } else {
                ++stats.others;
                run = 0;
            }
        } else if (windowStart >= 0) {
            if (stats.digits > 0)
                fn(windowStart, i, stats);
            windowStart = -1;
        }
        i = next;
    }
}

struct RuleSearch
{
    enum Kind
    {
        Email,
        Window,
        Labels
    } kind;
    QString punctuation;                            // Window: what the pattern consumes
    std::function<bool(const WindowStats &)> worth; // Window: can a match fit at all
    QStringList labels;                             // Labels: every way a match can begin
};

const std::vector<RuleSearch> &searches()
{
    using S = WindowStats;
    // One entry per rule of redaction::rules(), in the same order.
    static const std::vector<RuleSearch> table = {
        {RuleSearch::Email, {}, {}, {}},
        {RuleSearch::Window, {}, [](const S &s) { return s.longestRun >= 16; }, {}},
        {RuleSearch::Window, QStringLiteral("() -"), [](const S &s) { return s.digits >= 10; }, {}},
        {RuleSearch::Window,
         QStringLiteral("-"),
         [](const S &s) { return s.digits >= 9 && s.others >= 2; },
         {}},
        {RuleSearch::Window, QStringLiteral(" -"), [](const S &s) { return s.digits >= 16; }, {}},
        {RuleSearch::Window, QStringLiteral("-"), [](const S &s) { return s.longestRun >= 5; }, {}},
        {RuleSearch::Window,
         QStringLiteral("."),
         [](const S &s) { return s.digits >= 4 && s.others >= 3; },
         {}},
        {RuleSearch::Labels,
         {},
         {},
         {QStringLiteral("user"), QStringLiteral("username"), QStringLiteral("user name"),
          QStringLiteral("login")}},
        {RuleSearch::Labels,
         {},
         {},
         {QStringLiteral("pass"), QStringLiteral("password"), QStringLiteral("passphrase"),
          QStringLiteral("secret")}},
        {RuleSearch::Labels,
         {},
         {},
         {QStringLiteral("login"), QStringLiteral("login creds"),
          QStringLiteral("login credentials"), QStringLiteral("login info"),
          QStringLiteral("login information"), QStringLiteral("creds"),
          QStringLiteral("credentials")}},
    };
    return table;
}

const std::vector<IcuPattern> &compiledRules()
{
    static const std::vector<IcuPattern> patterns = [] {
        std::vector<IcuPattern> out;
        for (const Rule &rule : rules())
            out.emplace_back(rule.pattern, 0);
        return out;
    }();
    return patterns;
}

QList<Span> windowSpans(const QString &text, const IcuPattern &pattern, const RuleSearch &search)
{
    QList<Span> spans;
    std::unique_ptr<IcuMatcher> matcher;
    forEachWindow(text, search.punctuation,
                  [&](qsizetype start, qsizetype end, const WindowStats &stats) {
                      if (!search.worth(stats))
                          return;
                      if (!matcher)
                          matcher = std::make_unique<IcuMatcher>(pattern, text);
                      if (!matcher->isValid())
                          return;
                      matcher->setRegion(start, end);
                      while (matcher->findNext())
                          spans.append({matcher->start(), matcher->end()});
                  });
    return spans;
}

QList<Span> labelSpans(const QString &text, const IcuPattern &pattern, const RuleSearch &search)
{
    std::vector<qsizetype> starts;
    const QStringView view(text);
    for (qsizetype colon = view.indexOf(QStringView(u": ")); colon >= 0;
         colon = view.indexOf(QStringView(u": "), colon + 1)) {
        for (const QString &label : search.labels) {
            const qsizetype start = colon - label.size();
            if (start >= 0 && view.mid(start, label.size()) == label)
                starts.push_back(start);
        }
    }
    QList<Span> spans;
    if (starts.empty())
        return spans;
    std::sort(starts.begin(), starts.end());
    IcuMatcher matcher(pattern, text);
    if (!matcher.isValid())
        return spans;
    qsizetype searchFrom = 0;
    for (const qsizetype start : starts) {
        if (start < searchFrom || !matcher.matchAt(start))
            continue;
        spans.append({matcher.start(), matcher.end()});
        searchFrom = matcher.end();
    }
    return spans;
}

} // namespace

QString applyRules(const QString &text)
{
    const QList<Rule> &table = rules();
    const std::vector<IcuPattern> &patterns = compiledRules();
    const std::vector<RuleSearch> &how = searches();
    QString t = text;
    for (size_t i = 0; i < how.size(); ++i) {
        QList<Span> spans;
        switch (how[i].kind) {
        case RuleSearch::Email:
            spans = emailSpans(t);
            break;
        case RuleSearch::Window:
            spans = windowSpans(t, patterns[i], how[i]);
            break;
        case RuleSearch::Labels:
            spans = labelSpans(t, patterns[i], how[i]);
            break;
        }
        t = privacy::replaceSpans(t, spans, table[int(i)].token);
    }
    return t;
}

} // namespace redaction

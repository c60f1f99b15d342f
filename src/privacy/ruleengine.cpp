#include "ruleengine.h"

#include "icuregex.h"
#include "redactionpatterns.h"
#include "textspans.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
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
//  - the number rules: inside maximal runs of digits and number punctuation that hold enough
//    digits; a match can never cross such a run, so searching inside it is exact;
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

// What a window holds; a rule searches a window only if it holds enough for one match.
struct WindowStats
{
    qsizetype digits = 0;
    qsizetype longestRun = 0;
    qsizetype punctuation = 0;
};

struct Window
{
    qsizetype start;
    qsizetype end;
    WindowStats stats;
};

bool isNumberPunctuation(char16_t u)
{
    return u == u'(' || u == u')' || u == u' ' || u == u'-' || u == u'.';
}

// Whether ICU's \b looks through this character to the one before it (grapheme extenders and
// format characters); wider than ICU's own test, never narrower.
bool boundaryLooksThrough(char32_t cp)
{
    if (cp < 0x80)
        return false;
    const auto type = u_charType(UChar32(cp));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
           type == U_COMBINING_SPACING_MARK || type == U_FORMAT_CHAR ||
           u_hasBinaryProperty(UChar32(cp), UCHAR_GRAPHEME_EXTEND);
}

// Every maximal run of digits and of the characters any number rule consumes ("() -."),
// holding at least `minDigits` digits. A number rule's match never crosses the edge of such a
// run, so searching inside it gives what a search over the whole text gives. Two runs with
// nothing but characters \b looks through between them are one window: a token written at the
// end of the first changes the word boundary at the start of the second. It jumps from digit
// to digit and only then looks around, since in ordinary text digits are rare.
std::vector<Window> numberWindows(const QString &text, qsizetype minDigits)
{
    std::vector<Window> windows;
    const auto *d = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    const auto codePointAt = [&](qsizetype i, qsizetype *next) {
        if (QChar::isHighSurrogate(d[i]) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
            *next = i + 2;
            return QChar::surrogateToUcs4(d[i], d[i + 1]);
        }
        *next = i + 1;
        return char32_t(d[i]);
    };

    // Whether \b at `to` can look back through [from, to) into the window before.
    const auto joined = [&](qsizetype from, qsizetype to) {
        for (qsizetype q = from, next; q < to; q = next) {
            if (!boundaryLooksThrough(codePointAt(q, &next)))
                return false;
        }
        return true;
    };
    std::optional<Window> last;
    const auto flush = [&] {
        if (last && last->stats.digits >= minDigits)
            windows.push_back(*last);
    };

    qsizetype previousEnd = 0; // the character there, if any, is outside every window
    qsizetype i = 0;
    while (i < n) {
        const char16_t u = d[i];
        if (u < 0x80) {
            if (u < u'0' || u > u'9') {
                ++i;
                continue;
            }
        } else {
            qsizetype next;
            if (!isDigit(codePointAt(i, &next))) {
                i = next;
                continue;
            }
        }
        // A digit: the window reaches back over punctuation (there is no digit between the
        // previous window and here) and forward over digits and punctuation.
        Window w{i, i, {}};
        while (w.start > previousEnd && isNumberPunctuation(d[w.start - 1])) {
            --w.start;
            ++w.stats.punctuation;
        }
        qsizetype run = 0;
        while (w.end < n) {
            qsizetype next;
            const char32_t cp = codePointAt(w.end, &next);
            if (isDigit(cp)) {
                ++w.stats.digits;
                w.stats.longestRun = std::max(w.stats.longestRun, ++run);
            } else if (cp < 0x80 && isNumberPunctuation(char16_t(cp))) {
                ++w.stats.punctuation;
                run = 0;
            } else {
                break;
            }
            w.end = next;
        }
        previousEnd = w.end;
        i = w.end;
        if (last && joined(last->end, w.start)) {
            last->end = w.end;
            last->stats.digits += w.stats.digits;
            last->stats.punctuation += w.stats.punctuation;
            last->stats.longestRun = std::max(last->stats.longestRun, w.stats.longestRun);
        } else {
            flush();
            last = w;
        }
    }
    flush();
    return windows;
}

// No number rule matches fewer digits than this.
constexpr qsizetype kFewestDigits = 4;

// The least a window must hold for a rule to match in it.
struct Needs
{
    qsizetype digits = 0;
    qsizetype longestRun = 0;
    qsizetype punctuation = 0;

    bool metBy(const WindowStats &s) const
    {
        return s.digits >= digits && s.longestRun >= longestRun && s.punctuation >= punctuation;
    }
};

struct RuleSearch
{
    enum Kind
    {
        Email,
        Numbers,
        Labels
    } kind;
    Needs needs;        // Numbers
    QStringList labels; // Labels: every way a match can begin, right before ": "
};

const std::vector<RuleSearch> &searches()
{
    // One entry per rule of redaction::rules(), in the same order.
    static const std::vector<RuleSearch> table = {
        {RuleSearch::Email, {}, {}},
        {RuleSearch::Numbers, {16, 16, 0}, {}}, // sixteen digits in a row
        {RuleSearch::Numbers, {10, 0, 0}, {}},  // phone
        {RuleSearch::Numbers, {9, 0, 2}, {}},   // SSN
        {RuleSearch::Numbers, {16, 0, 0}, {}},  // card
        {RuleSearch::Numbers, {5, 5, 0}, {}},   // postal code
        {RuleSearch::Numbers, {4, 0, 3}, {}},   // IP address
        {RuleSearch::Labels,
         {},
         {QStringLiteral("user"), QStringLiteral("username"), QStringLiteral("user name"),
          QStringLiteral("login")}},
        {RuleSearch::Labels,
         {},
         {QStringLiteral("pass"), QStringLiteral("password"), QStringLiteral("passphrase"),
          QStringLiteral("secret")}},
        {RuleSearch::Labels,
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

// The number rules, run window by window: all of them, in order, on a small copy of one window
// with the context that \b and the card rule's look-around read around it (back to the first
// character \b does not look through, and one character after). A match never crosses a window and
// a token never becomes part of a later match, so each window can go through every rule before the
// next one, and the text is rewritten once for all of them.
QList<privacy::Edit> numberEdits(const QString &text, const std::vector<size_t> &ruleIndices)
{
    QList<privacy::Edit> edits;
    const std::vector<Window> windows = numberWindows(text, kFewestDigits);
    if (windows.empty())
        return edits;
    const auto &how = searches();
    const auto &table = rules();
    const auto &patterns = compiledRules();
    std::vector<std::unique_ptr<IcuMatcher>> matchers(ruleIndices.size());
    const auto *d = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    const auto stepBack = [&](qsizetype i) {
        return (i >= 2 && QChar::isLowSurrogate(d[i - 1]) && QChar::isHighSurrogate(d[i - 2]))
                   ? i - 2
                   : i - 1;
    };
    const auto codePointAt = [&](qsizetype i) {
        return (i + 1 < n && QChar::isHighSurrogate(d[i]) && QChar::isLowSurrogate(d[i + 1]))
                   ? QChar::surrogateToUcs4(d[i], d[i + 1])
                   : char32_t(d[i]);
    };

    for (const Window &w : windows) {
        bool worth = false;
        for (size_t r : ruleIndices)
            worth = worth || how[r].needs.metBy(w.stats);
        if (!worth)
            continue;
        qsizetype contextStart = w.start;
        while (contextStart > 0) {
            contextStart = stepBack(contextStart);
            if (!boundaryLooksThrough(codePointAt(contextStart)))
                break;
        }
        qsizetype contextEnd = w.end;
        if (contextEnd < n)
            contextEnd += (contextEnd + 1 < n && QChar::isHighSurrogate(d[contextEnd]) &&
                           QChar::isLowSurrogate(d[contextEnd + 1]))
                              ? 2
                              : 1;
        QString local = text.mid(contextStart, contextEnd - contextStart);
        const qsizetype regionStart = w.start - contextStart;
        qsizetype regionEnd = w.end - contextStart;
        bool changed = false;
        for (size_t k = 0; k < ruleIndices.size(); ++k) {
            const size_t r = ruleIndices[k];
            // The window's first statistics bound what is left after earlier tokens.
            if (!how[r].needs.metBy(w.stats))
                continue;
            if (!matchers[k])
                matchers[k] = std::make_unique<IcuMatcher>(patterns[r], local);
            else
                matchers[k]->reset(local);
            IcuMatcher &m = *matchers[k];
            if (!m.isValid())
                continue;
            QList<Span> spans;
            m.setRegion(regionStart, regionEnd);
            while (m.findNext())
                spans.append({m.start(), m.end()});
            if (spans.isEmpty())
                continue;
            m.reset(QString());
            const qsizetype before = local.size();
            privacy::Rewriter().replace(local, spans, table[int(r)].token);
            regionEnd += local.size() - before;
            changed = true;
        }
        if (changed)
            edits.append({w.start, w.end, local.mid(regionStart, regionEnd - regionStart)});
    }
    return edits;
}

// Where ": " stands; the three credential rules need it right after their label.
std::vector<qsizetype> colonSpaces(const QString &text)
{
    std::vector<qsizetype> out;
    const QStringView view(text);
    for (qsizetype colon = view.indexOf(u':'); colon >= 0; colon = view.indexOf(u':', colon + 1)) {
        if (colon + 1 < view.size() && view[colon + 1] == u' ')
            out.push_back(colon);
    }
    return out;
}

QList<Span> labelSpans(const QString &text, const std::vector<qsizetype> &colons,
                       const IcuPattern &pattern, const RuleSearch &search)
{
    std::vector<qsizetype> starts;
    const QStringView view(text);
    for (const qsizetype colon : colons) {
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
    QString t = text;
    privacy::Rewriter rewriter;
    applyRules(t, rewriter);
    return t;
}

void applyRules(QString &t, privacy::Rewriter &rewriter)
{
    const QList<Rule> &table = rules();
    const std::vector<IcuPattern> &patterns = compiledRules();
    const std::vector<RuleSearch> &how = searches();
    std::vector<qsizetype> colons;
    bool colonsValid = false;
    for (size_t i = 0; i < how.size();) {
        switch (how[i].kind) {
        case RuleSearch::Email:
            rewriter.replace(t, emailSpans(t), table[int(i)].token);
            ++i;
            break;
        case RuleSearch::Numbers: {
            // Consecutive number rules run together, window by window.
            std::vector<size_t> block;
            for (; i < how.size() && how[i].kind == RuleSearch::Numbers; ++i)
                block.push_back(i);
            rewriter.replace(t, numberEdits(t, block));
            break;
        }
        case RuleSearch::Labels: {
            if (!colonsValid) {
                colons = colonSpaces(t);
                colonsValid = true;
            }
            const QList<Span> spans = labelSpans(t, colons, patterns[i], how[i]);
            if (!spans.isEmpty()) {
                rewriter.replace(t, spans, table[int(i)].token);
                colonsValid = false;
            }
            ++i;
            break;
        }
        }
    }
}

} // namespace redaction

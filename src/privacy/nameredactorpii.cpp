#include "nameredactorpii.h"

#include "icuregex.h"
#include "namecandidatefinder.h"
#include "redactionpatterns.h"
#include "textspans.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

using privacy::IcuMatcher;
using privacy::IcuPattern;
using privacy::NameCandidateFinder;
using privacy::Span;

namespace {

enum class Step
{
    Greeting,
    SignOff
};

// Reduced patterns with more names than this are not worth caching: the full one serves.
constexpr size_t kMaxReducedNames = 16;
constexpr size_t kMaxCachedPatterns = 512;

// One matcher per pattern for the duration of one call, over one text.
class MatcherPool
{
public:
    explicit MatcherPool(const QString &text) : m_text(text) {}

    IcuMatcher &get(const std::shared_ptr<const IcuPattern> &pattern)
    {
        auto &slot = m_matchers[pattern.get()];
        if (!slot.second) {
            slot.first = pattern;
            slot.second = std::make_unique<IcuMatcher>(*pattern, m_text);
        }
        return *slot.second;
    }

private:
    const QString &m_text;
    std::map<const IcuPattern *,
             std::pair<std::shared_ptr<const IcuPattern>, std::unique_ptr<IcuMatcher>>>
        m_matchers;
};

// "my name is", the longest greeting word; a text character folds to at least one of its
// characters and takes at most two UTF-16 units.
constexpr qsizetype kLongestGreeting = 10;

char32_t codePointAt(const QString &t, qsizetype i, qsizetype *next)
{
    const auto *d = reinterpret_cast<const char16_t *>(t.constData());
    if (QChar::isHighSurrogate(d[i]) && i + 1 < t.size() && QChar::isLowSurrogate(d[i + 1])) {
        *next = i + 2;
        return QChar::surrogateToUcs4(d[i], d[i + 1]);
    }
    *next = i + 1;
    return d[i];
}

// Wider than ICU's \s (the White_Space property), never narrower.
bool maybeWhiteSpace(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || u_isUWhiteSpace(UChar32(cp)) ||
           u_isWhitespace(UChar32(cp)) || u_isspace(UChar32(cp));
}

// Where the greeting word of a greeting that starts at `start` (0 or a full stop) must begin,
// or -1 when none can. After a full stop ICU's "\s+" takes the whole white-space run and a
// greeting word cannot begin with white space, so the word begins where the run ends; and
// every greeting word begins with a letter that folds to d, g, h or m.
qsizetype greetingWordAt(const QString &t, qsizetype start)
{
    qsizetype word = start;
    if (start > 0 || (!t.isEmpty() && t[0] == u'.')) {
        qsizetype next = start + 1;
        for (word = start + 1; word < t.size(); word = next) {
            if (!maybeWhiteSpace(codePointAt(t, word, &next)))
                break;
        }
        if (word == start + 1)
            return -1;
    }
    if (word >= t.size())
        return -1;
    qsizetype next;
    codePointAt(t, word, &next);
    UChar folded[8];
    UErrorCode status = U_ZERO_ERROR;
    const int len = u_strFoldCase(folded, 8, reinterpret_cast<const UChar *>(t.constData()) + word,
                                  int32_t(next - word), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || len < 1)
        return -1;
    const UChar first = folded[0];
    return first == u'd' || first == u'g' || first == u'h' || first == u'm' ? word : -1;
}

} // namespace

// The exact patterns are ICU's; what makes the step fast is trying them only where the
// candidate finder saw a listed name, and only with the names seen there. A name that cannot
// match at a place changes nothing about which alternative ICU picks there, so the result is
// the one the full patterns give over the whole text.
struct NameRedactorPII::Engine
{
    explicit Engine(const QStringList &list)
        : names(list), finder(list),
          greeting(std::make_shared<IcuPattern>(redaction::greetingPattern(list),
                                                UREGEX_CASE_INSENSITIVE)),
          signOff(std::make_shared<IcuPattern>(redaction::signOffPattern(list),
                                               UREGEX_CASE_INSENSITIVE))
    {
    }

    std::shared_ptr<const IcuPattern> pattern(Step step, const std::vector<int> &subset)
    {
        const auto &full = step == Step::Greeting ? greeting : signOff;
        if (subset.size() > kMaxReducedNames || subset.size() == size_t(names.size()))
            return full;
        const std::lock_guard lock(mutex);
        auto key = std::make_pair(step, subset);
        if (const auto it = reduced.find(key); it != reduced.end())
            return it->second;
        if (reduced.size() >= kMaxCachedPatterns)
            reduced.clear();
        auto compiled = compile(step, subset, full);
        reduced.emplace(std::move(key), compiled);
        return compiled;
    }

    std::shared_ptr<const IcuPattern> compile(Step step, const std::vector<int> &subset,
                                              const std::shared_ptr<const IcuPattern> &full) const
    {
        QStringList some;
        for (int index : subset)
            some << names[index];
        const QString text = step == Step::Greeting ? redaction::greetingPattern(some)
                                                    : redaction::signOffPattern(some);
        auto compiled = std::make_shared<IcuPattern>(text, UREGEX_CASE_INSENSITIVE);
        return compiled->isValid() ? compiled : full;
    }

    QList<Span> greetings(const QString &t, const std::vector<NameCandidateFinder::Candidate> &at)
    {
        QList<Span> spans;
        MatcherPool pool(t);
        const qsizetype n = t.size();
        qsizetype searchFrom = 0;
        size_t ci = 0;
        // A greeting starts at the start of the text or at a full stop; its word starts right
        // after that, or after the white space that follows the full stop, and its name comes
        // after one space, a few characters further on.
        for (qsizetype start = 0; start >= 0; start = t.indexOf(u'.', start + 1)) {
            if (start < searchFrom)
                continue;
            const qsizetype word = greetingWordAt(t, start);
            if (word < 0)
                continue;
            const qsizetype nameLimit = std::min(n, word + 2 * kLongestGreeting + 1);
            while (ci < at.size() && at[ci].position <= word)
                ++ci;
            std::vector<int> subset;
            for (size_t k = ci; k < at.size() && at[k].position <= nameLimit; ++k) {
                if (t[at[k].position - 1] == u' ')
                    subset.push_back(at[k].name);
            }
            if (subset.empty())
                continue;
            std::sort(subset.begin(), subset.end());
            subset.erase(std::unique(subset.begin(), subset.end()), subset.end());
            IcuMatcher &m = pool.get(pattern(Step::Greeting, subset));
            if (m.isValid() && m.matchAt(start)) {
                spans.append({m.start(3), m.end(3)});
                searchFrom = m.end();
            }
        }
        return spans;
    }

    QList<Span> signOffs(const QString &t, const std::vector<NameCandidateFinder::Candidate> &at)
    {
        QList<Span> spans;
        MatcherPool pool(t);
        qsizetype searchFrom = 0;
        std::vector<int> subset;
        for (size_t k = 0; k < at.size();) {
            const qsizetype position = at[k].position;
            subset.clear();
            for (; k < at.size() && at[k].position == position; ++k)
                subset.push_back(at[k].name);
            if (position < searchFrom)
                continue;
            IcuMatcher &m = pool.get(pattern(Step::SignOff, subset));
            if (m.isValid() && m.matchAt(position)) {
                spans.append({m.start(1), m.end(1)});
                searchFrom = m.end();
            }
        }
        return spans;
    }

    const QStringList names;
    const NameCandidateFinder finder;
    const std::shared_ptr<const IcuPattern> greeting;
    const std::shared_ptr<const IcuPattern> signOff;

    std::mutex mutex;
    std::map<std::pair<Step, std::vector<int>>, std::shared_ptr<const IcuPattern>> reduced;
};

NameRedactorPII::NameRedactorPII(const QString &replaceWith, const QStringList &wellKnownNames)
    : m_replaceWith(replaceWith), m_wellKnownNames(wellKnownNames),
      m_engine(std::make_shared<Engine>(wellKnownNames))
{
}

NameRedactorPII::~NameRedactorPII() = default;

QString NameRedactorPII::redact(const QString &text) const
{
    QString t = text;
    privacy::Rewriter rewriter;
    redact(t, rewriter);
    return t;
}

void NameRedactorPII::redact(QString &t, privacy::Rewriter &rewriter) const
{
    if (m_wellKnownNames.isEmpty())
        return;
    auto candidates = m_engine->finder.find(t);
    if (candidates.empty())
        return;
    if (m_engine->greeting->isValid()) {
        const QList<Span> spans = m_engine->greetings(t, candidates);
        if (!spans.isEmpty()) {
            rewriter.replace(t, spans, m_replaceWith);
            QList<std::pair<qsizetype, qsizetype>> replaced;
            replaced.reserve(spans.size());
            for (const Span &span : spans)
                replaced.append({span.start, span.end});
            candidates = m_engine->finder.refresh(candidates, replaced, m_replaceWith.size(), t);
        }
    }
    if (m_engine->signOff->isValid())
        rewriter.replace(t, m_engine->signOffs(t, candidates), m_replaceWith);
}

QStringList NameRedactorPII::loadWellKnownNames()
{
    return loadWellKnownNames(QStringLiteral(":/well-known-names.json"));
}

QStringList NameRedactorPII::loadWellKnownNames(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray())
        return {};
    QStringList names;
    const QJsonArray array = document.array();
    names.reserve(array.size());
    for (const QJsonValue &value : array) {
        if (!value.isString())
            return {};
        names << value.toString();
    }
    return names;
}

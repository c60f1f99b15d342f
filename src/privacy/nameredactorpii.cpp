#include "nameredactorpii.h"

#include "icuregex.h"
#include "namecandidatefinder.h"
#include "redactionpatterns.h"
#include "textspans.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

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
        // A greeting starts at the start of the text or at a full stop, and its name comes
        // after a space and before the next full stop.
        for (qsizetype start = 0; start >= 0;) {
            const qsizetype nextDot = t.indexOf(u'.', start + 1);
            const qsizetype limit = nextDot < 0 ? n + 1 : nextDot;
            while (ci < at.size() && at[ci].position <= start)
                ++ci;
            if (start >= searchFrom) {
                std::vector<int> subset;
                for (size_t k = ci; k < at.size() && at[k].position < limit; ++k) {
                    if (t[at[k].position - 1] == u' ')
                        subset.insert(subset.end(), at[k].names.begin(), at[k].names.end());
                }
                if (!subset.empty()) {
                    std::sort(subset.begin(), subset.end());
                    subset.erase(std::unique(subset.begin(), subset.end()), subset.end());
                    IcuMatcher &m = pool.get(pattern(Step::Greeting, subset));
                    if (m.isValid() && m.matchAt(start)) {
                        spans.append({m.start(3), m.end(3)});
                        searchFrom = m.end();
                    }
                }
            }
            start = nextDot;
        }
        return spans;
    }

    QList<Span> signOffs(const QString &t, const std::vector<NameCandidateFinder::Candidate> &at)
    {
        QList<Span> spans;
        MatcherPool pool(t);
        qsizetype searchFrom = 0;
        for (const auto &candidate : at) {
            if (candidate.position < searchFrom)
                continue;
            const std::vector<int> subset(candidate.names.begin(), candidate.names.end());
            IcuMatcher &m = pool.get(pattern(Step::SignOff, subset));
            if (m.isValid() && m.matchAt(candidate.position)) {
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
    if (m_wellKnownNames.isEmpty())
        return text;
    QString t = text;
    auto candidates = m_engine->finder.find(t);
    if (candidates.empty())
        return t;
    if (m_engine->greeting->isValid()) {
        const QList<Span> spans = m_engine->greetings(t, candidates);
        if (!spans.isEmpty()) {
            t = privacy::replaceSpans(t, spans, m_replaceWith);
            candidates = m_engine->finder.find(t);
        }
    }
    if (m_engine->signOff->isValid())
        t = privacy::replaceSpans(t, m_engine->signOffs(t, candidates), m_replaceWith);
    return t;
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

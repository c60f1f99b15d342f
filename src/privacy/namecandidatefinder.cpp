#include "namecandidatefinder.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <iterator>

namespace privacy {

namespace {

bool isAsciiWord(char16_t u)
{
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'_';
}

// Two ASCII word characters side by side never have a word boundary between them (neither can
// be a combining or format character), whatever ICU's finer rules say elsewhere.
bool surelyNoBoundary(const char16_t *d, qsizetype n, qsizetype pos)
{
    return pos > 0 && pos < n && isAsciiWord(d[pos - 1]) && isAsciiWord(d[pos]);
}

// Full case folding of one code point into `out`; returns the number of UTF-16 units.
int fold(char32_t cp, const char16_t *src, int srcLen, char16_t *out, int outCap)
{
    if (cp < 0x80) {
        out[0] = (cp >= U'A' && cp <= U'Z') ? char16_t(cp + 32) : char16_t(cp);
        return 1;
    }
    UErrorCode status = U_ZERO_ERROR;
    const int len =
        u_strFoldCase(reinterpret_cast<UChar *>(out), outCap, reinterpret_cast<const UChar *>(src),
                      srcLen, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || len > outCap) {
        std::copy(src, src + srcLen, out);
        return srcLen;
    }
    return len;
}

} // namespace

NameCandidateFinder::NameCandidateFinder(const QStringList &names)
{
    m_asciiRoot.fill(-1);
    m_nodes.emplace_back();
    for (int i = 0; i < names.size(); ++i) {
        icu::UnicodeString folded(reinterpret_cast<const UChar *>(names[i].constData()),
                                  static_cast<int32_t>(names[i].size()));
        folded.foldCase(U_FOLD_CASE_DEFAULT);
        int node = 0;
        for (int32_t k = 0; k < folded.length(); ++k)
            node = addChild(node, folded.charAt(k));
        m_nodes[node].names.push_back(i);
        // Every text code point (one or two units) folds to at least one unit of the name,
        // and the word boundary after the name looks at one more unit.
        m_reach = std::max<qsizetype>(m_reach, 2 * qsizetype(folded.length()) + 1);
        if (folded.length() > 0 && folded.countChar32() == 1)
            m_singleCodePoint[folded.char32At(0)].push_back(i);
    }
}

int NameCandidateFinder::child(int node, char16_t unit) const
{
    if (node == 0) {
        if (unit < 0x80)
            return m_asciiRoot[unit];
        return m_otherRoot.value(unit, -1);
    }
    for (const auto &[u, next] : m_nodes[node].children) {
        if (u == unit)
            return next;
    }
    return -1;
}

int NameCandidateFinder::addChild(int node, char16_t unit)
{
    const int existing = child(node, unit);
    if (existing >= 0)
        return existing;
    const int created = static_cast<int>(m_nodes.size());
    m_nodes.emplace_back();
    m_nodes[node].children.emplace_back(unit, created);
    if (node == 0) {
        if (unit < 0x80)
            m_asciiRoot[unit] = created;
        else
            m_otherRoot.insert(unit, created);
    }
    return created;
}

std::vector<NameCandidateFinder::Candidate> NameCandidateFinder::find(const QString &text) const
{
    std::vector<Candidate> out;
    find(reinterpret_cast<const char16_t *>(text.constData()), text.size(), 0, text.size(), out);
    return out;
}

std::vector<NameCandidateFinder::Candidate>
NameCandidateFinder::refresh(const std::vector<Candidate> &before,
                             const QList<std::pair<qsizetype, qsizetype>> &spans,
                             qsizetype tokenSize, const QString &text) const
{
    // The result at a position depends on the unit before it and on the m_reach units from
    // it on. Old candidates clear of every replaced span keep their result, shifted; the
    // places whose neighbourhood now holds a token are looked at again. Everything is
    // produced in ascending order, so one pass builds the list.
    const auto *d = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    std::vector<Candidate> out;
    out.reserve(before.size() + spans.size());
    size_t next = 0;
    qsizetype shift = 0;
    qsizetype scanned = -1; // new positions up to here have been looked at again
    for (const auto &[start, end] : spans) {
        while (next < before.size() && before[next].position < start - m_reach) {
            if (before[next].position + shift > scanned)
                out.push_back({before[next].position + shift, before[next].name});
            ++next;
        }
        while (next < before.size() && before[next].position <= end)
            ++next;
        const qsizetype tokenStart = start + shift;
        qsizetype from = std::max(scanned + 1, std::max<qsizetype>(0, tokenStart - m_reach));
        if (from > 0 && from < n && QChar::isLowSurrogate(d[from]) &&
            QChar::isHighSurrogate(d[from - 1]))
            --from; // never start inside a surrogate pair
        const qsizetype to = std::min(n, tokenStart + tokenSize);
        if (from <= to) {
            find(d, n, from, to, out);
            scanned = to;
        }
        shift += tokenSize - (end - start);
    }
    for (; next < before.size(); ++next) {
        if (before[next].position + shift > scanned)
            out.push_back({before[next].position + shift, before[next].name});
    }
    return out;
}

void NameCandidateFinder::find(const char16_t *d, qsizetype n, qsizetype from, qsizetype to,
                               std::vector<Candidate> &out) const
{
    const bool emptyName = !m_nodes[0].names.empty();
    std::vector<int> names;

    for (qsizetype s = from; s <= to;) {
        // Inside a run of ASCII letters and digits there is no word boundary to start at.
        if (s > 0 && isAsciiWord(d[s - 1])) {
            while (s < n && s <= to && isAsciiWord(d[s]))
                ++s;
            if (s > to)
                break;
        }
        const bool pair =
            s + 1 < n && QChar::isHighSurrogate(d[s]) && QChar::isLowSurrogate(d[s + 1]);
        const qsizetype next = pair ? s + 2 : s + 1;
        // Most places fail on their first character; names that fold to one code point are
        // in the trie too, so an ASCII character without a branch there starts no name.
        if (s < n && d[s] < 0x80 && !emptyName) {
            const char16_t u = d[s];
            if (m_asciiRoot[(u >= u'A' && u <= u'Z') ? u + 32 : u] < 0) {
                s = next;
                continue;
            }
        }
        names.clear();
        const auto accept = [&](int name, qsizetype end) {
            if (!surelyNoBoundary(d, n, end) &&
                std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        };
        if (emptyName) {
            for (int name : m_nodes[0].names)
                accept(name, s);
        }
        // Walk the trie along the folded text; a name counts only where it ends on a whole
        // code point of the text, never inside the folding of one.
        int node = 0;
        qsizetype pos = s;
        while (pos < n && node >= 0) {
            qsizetype after = pos + 1;
            char32_t cp = d[pos];
            if (pos + 1 < n && QChar::isHighSurrogate(d[pos]) &&
                QChar::isLowSurrogate(d[pos + 1])) {
                cp = QChar::surrogateToUcs4(d[pos], d[pos + 1]);
                after = pos + 2;
            }
            if (pos == s && !m_singleCodePoint.isEmpty()) {
                const auto it =
                    m_singleCodePoint.constFind(char32_t(u_foldCase(cp, U_FOLD_CASE_DEFAULT)));
                if (it != m_singleCodePoint.cend()) {
                    for (int name : *it)
                        accept(name, after);
                }
            }
            char16_t folded[8];
            const int len = fold(cp, d + pos, int(after - pos), folded, 8);
            for (int k = 0; k < len && node >= 0; ++k)
                node = child(node, folded[k]);
            pos = after;
            if (node >= 0) {
                for (int name : m_nodes[node].names)
                    accept(name, pos);
            }
        }
        std::sort(names.begin(), names.end());
        for (int name : names)
            out.push_back({s, name});
        s = next;
    }
}

} // namespace privacy

#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace privacy {

// The places in a text where a listed name could match as a whole word, ignoring case the way
// ICU does (full case folding of the text, one code point at a time). It is a cheap superset:
// a place it leaves out cannot hold a match, so the exact patterns need to be tried only at
// the places it reports, and only with the names it reports there.
class NameCandidateFinder
{
public:
    // A listed name (its index in the list) that may match at a position. Candidates come
    // ordered by position, then by name.
    struct Candidate
    {
        qsizetype position;
        int name;
    };

    explicit NameCandidateFinder(const QStringList &names);

    std::vector<Candidate> find(const QString &text) const;

    // The candidates of `text` after `spans` of the text `before` had been replaced by a token
    // of `tokenSize` characters: only the places near a replacement are looked at again.
    std::vector<Candidate> refresh(const std::vector<Candidate> &before,
                                   const QList<std::pair<qsizetype, qsizetype>> &spans,
                                   qsizetype tokenSize, const QString &text) const;

private:
    // Appends the candidates at positions [from, to] of the text.
    void find(const char16_t *d, qsizetype n, qsizetype from, qsizetype to,
              std::vector<Candidate> &out) const;

    struct Node
    {
        std::vector<std::pair<char16_t, int>> children;
        std::vector<int> names;
    };

    int child(int node, char16_t unit) const;
    int addChild(int node, char16_t unit);

    std::vector<Node> m_nodes;
    std::array<int, 128> m_asciiRoot;
    QHash<char16_t, int> m_otherRoot;
    // Names that fold to one code point are compared with simple folding by ICU.
    QHash<char32_t, std::vector<int>> m_singleCodePoint;
    // How far the result at a position can depend on the text after it, in UTF-16 units.
    qsizetype m_reach = 1;
};

} // namespace privacy

#pragma once

#include <QList>
#include <QString>

#include <algorithm>
#include <cstring>
#include <vector>

namespace privacy {

struct Span
{
    qsizetype start;
    qsizetype end;
};

struct Edit
{
    qsizetype start;
    qsizetype end;
    QString replacement;
};

// Replaces spans in a text step after step. The first step that changes anything copies the
// text into a buffer of its own, with room to grow; later steps rewrite that buffer in place.
// On a large paste fresh memory (and its page faults) costs more than the copying itself.
class Rewriter
{
public:
    // `text` with every span (ascending, not overlapping) replaced by `token`.
    void replace(QString &text, const QList<Span> &spans, const QString &token)
    {
        apply(
            text, spans.size(), [&](qsizetype i) { return spans[i].start; },
            [&](qsizetype i) { return spans[i].end; },
            [&](qsizetype) { return QStringView(token); });
    }

    // `text` with every edit (ascending, not overlapping) applied.
    void replace(QString &text, const QList<Edit> &edits)
    {
        apply(
            text, edits.size(), [&](qsizetype i) { return edits[i].start; },
            [&](qsizetype i) { return edits[i].end; },
            [&](qsizetype i) { return QStringView(edits[i].replacement); });
    }

private:
    template <typename StartFn, typename EndFn, typename ReplacementFn>
    void apply(QString &text, qsizetype count, StartFn startOf, EndFn endOf,
               ReplacementFn replacementOf)
    {
        if (count == 0)
            return;
        qsizetype size = text.size();
        for (qsizetype i = 0; i < count; ++i)
            size += replacementOf(i).size() - (endOf(i) - startOf(i));
        if (text.isDetached() && text.capacity() >= std::max(size, text.size()))
            inPlace(text, count, startOf, endOf, replacementOf, size);
        else
            intoCopy(text, count, startOf, endOf, replacementOf, size);
    }

    template <typename StartFn, typename EndFn, typename ReplacementFn>
    static void intoCopy(QString &text, qsizetype count, StartFn startOf, EndFn endOf,
                         ReplacementFn replacementOf, qsizetype size)
    {
        QString out;
        out.reserve(size + size / 4 + 64);
        out.resize(size);
        QChar *dst = out.data();
        const QChar *src = text.constData();
        qsizetype from = 0;
        for (qsizetype i = 0; i < count; ++i) {
            dst = std::copy(src + from, src + startOf(i), dst);
            const QStringView r = replacementOf(i);
            dst = std::copy(r.begin(), r.end(), dst);
            from = endOf(i);
        }
        std::copy(src + from, src + text.size(), dst);
        text = std::move(out);
    }

    // The kept pieces of text shift by the growth of the replacements before them. A piece
    // moving right must wait until the pieces right of it have moved, a piece moving left
    // until those left of it have; a piece moving right never lands on a later piece that
    // moves left (and the other way round), so one pass does it: runs of right movers from
    // their end, everything else from the front. The replacements go in last, into the gaps.
    template <typename StartFn, typename EndFn, typename ReplacementFn>
    static void inPlace(QString &text, qsizetype count, StartFn startOf, EndFn endOf,
                        ReplacementFn replacementOf, qsizetype size)
    {
        const qsizetype oldSize = text.size();
        if (size > oldSize)
            text.resize(size);
        QChar *d = text.data();
        const qsizetype pieces = count + 1;
        const auto pieceStart = [&](qsizetype i) {
            return i == 0 ? 0 : endOf(i - 1);
        };
        const auto pieceEnd = [&](qsizetype i) {
            return i == count ? oldSize : startOf(i);
        };
        std::vector<qsizetype> shift(pieces, 0);
        for (qsizetype i = 1; i < pieces; ++i)
            shift[i] = shift[i - 1] + replacementOf(i - 1).size() - (endOf(i - 1) - startOf(i - 1));
        const auto move = [&](qsizetype i) {
            if (shift[i] != 0)
                std::memmove(d + pieceStart(i) + shift[i], d + pieceStart(i),
                             (pieceEnd(i) - pieceStart(i)) * sizeof(QChar));
        };
        for (qsizetype i = 0; i < pieces;) {
            if (shift[i] <= 0) {
                move(i++);
                continue;
            }
            qsizetype j = i;
            while (j < pieces && shift[j] > 0)
                ++j;
            for (qsizetype k = j - 1; k >= i; --k)
                move(k);
            i = j;
        }
        for (qsizetype i = 0; i < count; ++i) {
            const QStringView r = replacementOf(i);
            std::copy(r.begin(), r.end(), d + pieceEnd(i) + shift[i]);
        }
        if (size < oldSize)
            text.resize(size);
    }
};

} // namespace privacy

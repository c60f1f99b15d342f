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

// Replaces spans in a text step after step. The first step that changes anything copies the
// text into a buffer of its own, with room to grow; later steps rewrite that buffer in place.
// On a large paste fresh memory (and its page faults) costs more than the copying itself.
class Rewriter
{
public:
    // `text` with every span (ascending, not overlapping) replaced by `token`.
    void replace(QString &text, const QList<Span> &spans, const QString &token)
    {
        if (spans.isEmpty())
            return;
        qsizetype size = text.size();
        for (const Span &span : spans)
            size += token.size() - (span.end - span.start);
        if (text.isDetached() && text.capacity() >= std::max(size, text.size()))
            replaceInPlace(text, spans, token, size);
        else
            replaceIntoCopy(text, spans, token, size);
    }

private:
    static void replaceIntoCopy(QString &text, const QList<Span> &spans, const QString &token,
                                qsizetype size)
    {
        QString out;
        out.reserve(size + size / 4 + 64);
        out.resize(size);
        QChar *dst = out.data();
        const QChar *src = text.constData();
        qsizetype from = 0;
        for (const Span &span : spans) {
            dst = std::copy(src + from, src + span.start, dst);
            dst = std::copy(token.constData(), token.constData() + token.size(), dst);
            from = span.end;
        }
        std::copy(src + from, src + text.size(), dst);
        text = std::move(out);
    }

    // The kept pieces of text shift by the growth of the replacements before them. A piece
    // moving right must wait until the pieces right of it have moved, a piece moving left
    // until those left of it have; a piece moving right never lands on a later piece that
    // moves left (and the other way round), so one pass does it: runs of right movers from
    // their end, everything else from the front. The tokens go in last, into the gaps.
    static void replaceInPlace(QString &text, const QList<Span> &spans, const QString &token,
                               qsizetype size)
    {
        const qsizetype oldSize = text.size();
        if (size > oldSize)
            text.resize(size);
        QChar *d = text.data();
        const qsizetype pieces = spans.size() + 1;
        const auto pieceStart = [&](qsizetype i) {
            return i == 0 ? 0 : spans[i - 1].end;
        };
        const auto pieceEnd = [&](qsizetype i) {
            return i == pieces - 1 ? oldSize : spans[i].start;
        };
        std::vector<qsizetype> shift(pieces, 0);
        for (qsizetype i = 1; i < pieces; ++i)
            shift[i] = shift[i - 1] + token.size() - (spans[i - 1].end - spans[i - 1].start);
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
        for (qsizetype i = 0; i + 1 < pieces; ++i)
            std::copy(token.constData(), token.constData() + token.size(),
                      d + pieceEnd(i) + shift[i]);
        if (size < oldSize)
            text.resize(size);
    }
};

} // namespace privacy

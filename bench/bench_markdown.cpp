// Streams Markdown replies piece by piece into a MarkdownView that sits in a transcript row
// (avatar, tinted bubble, copy button) below earlier rows in a scroll area, on the platform the
// application runs on (offscreen in tests), and prints the main-thread time: in total and per piece
// over the first and the last thousand pieces. The cost of a piece must not grow with the length of
// the reply.
//
// Each piece is handed to the view, rendered, laid out, the queued calls run and the transcript's
// widget layout run, all inside the timer, as a frame of its own (as when pieces arrive slower than
// the frame rate; pieces that arrive faster share a frame and cost less). Painting is timed apart:
// it happens at most once per frame whatever the number of pieces, and covers the visible part.
//
// Replies: prose (headings, paragraphs, lists, code, quotes, now and then a table) of 200 KB in
// 10,000 pieces and of 800 KB in pieces of the same length, a reply that is one long table, and
// 200 KB of prose with reference-style links whose definitions are spread through it, and the same
// with the definitions of 20 labels that the whole reply refers to at its end (each definition
// that arrives renders again every block from the first that names its label).
//
// "bench_markdown restyle" times switches between the light and the dark appearance instead, up
// to the window painted again: with one long reply read at its end, and with a long conversation.
#include "markdown/markdownview.h"
#include "markdownsample.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr qsizetype kSmallReply = 200 * 1024;
constexpr qsizetype kLargeReply = 800 * 1024;
constexpr int kSmallPieces = 10000;
constexpr int kWindow = 1000;
constexpr int kTableRows = 1000;
// Labels that the prose with sources refers to, all defined at its end.
constexpr int kSourceLabels = 20;
// A reply that takes longer than this is cut short.
constexpr qint64 kBudgetNs = 120'000'000'000;

using markdownsample::prose;
using markdownsample::proseWithReferences;
using markdownsample::table;

struct Run
{
    QList<qint64> costs; // nanoseconds per piece
    qint64 total = 0;
    qint64 firstPaint = 0; // one repaint of the visible part, early and at the end
    qint64 lastPaint = 0;
};

qint64 timeRepaint(QScrollArea &area)
{
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    const QPixmap frame = area.viewport()->grab();
    return frame.isNull() ? 0 : timer.nsecsElapsed();
}

// A transcript row as the chat shows one: an avatar, the text in a bubble, a copy button.
QWidget *row(QWidget *text)
{
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *avatar = new QLabel;
    avatar->setFixedSize(24, 24);
    line->addWidget(avatar, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    line->addLayout(column, 1);
    auto *bubble = new QFrame;
    auto *inside = new QVBoxLayout(bubble);
    inside->setContentsMargins(10, 10, 10, 10);
    inside->addWidget(text);
    column->addWidget(bubble);
    column->addWidget(new QPushButton(QStringLiteral("Copy")), 0, Qt::AlignLeft);
    return row;
}

// A transcript in a scroll area: `earlier` turns of the conversation, each with a reply of
// `earlierLength` characters, then a question and the view its reply goes to.
MarkdownView *transcript(QScrollArea &area, int earlier, qsizetype earlierLength)
{
    area.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(15);
    for (int i = 0; i < earlier; ++i) {
        layout->addWidget(row(new QLabel(QStringLiteral("An earlier question"))));
        auto *reply = new MarkdownView(prose(earlierLength));
        reply->settle();
        layout->addWidget(row(reply));
    }
    layout->addWidget(row(new QLabel(QStringLiteral("The question"))));
    auto *view = new MarkdownView;
    layout->addWidget(row(view));
    layout->addStretch();
    area.setWidget(content);
    area.resize(800, 600);
    area.show();
    QCoreApplication::processEvents();
    return view;
}

Run stream(const QString &reply, int pieces)
{
    QScrollArea area;
    MarkdownView *view = transcript(area, 3, 2000);

    Run run;
    run.costs.reserve(pieces);
    QElapsedTimer timer;
    // Piece i ends at (i + 1) * size / pieces: exactly `pieces` pieces of nearly equal length.
    for (int i = 0; i < pieces; ++i) {
        const qsizetype from = reply.size() * i / pieces;
        const qsizetype to = reply.size() * (i + 1) / pieces;
        const QStringView piece = QStringView(reply).mid(from, to - from);
        timer.start();
        view->appendText(piece);
        view->flush();
        // (A very long reply goes on over pages: the last one is where the text grows.)
        view->content().pages().last()->documentLayout()->documentSize();
        view->openDocument()->documentLayout()->documentSize();
        // What the event loop would run before the next frame: the queued calls the text areas
        // made, then the widget layout. (Repaints wait: they are timed apart.)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const qint64 ns = timer.nsecsElapsed();
        // The rest of the event loop's turn, untimed: repaints are dropped (they are timed apart,
        // and at most one a frame), and the queue of posted events is emptied, as each turn of
        // the loop does.
        QCoreApplication::removePostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents();
        run.costs.append(ns);
        run.total += ns;
        if (run.costs.size() == kWindow)
            run.firstPaint = timeRepaint(area);
        if (run.total > kBudgetNs) {
            std::printf("  (stopped after %d of %d pieces: over %lld s)\n", i + 1, pieces,
                        kBudgetNs / 1000'000'000);
            break;
        }
    }
    run.lastPaint = timeRepaint(area);
    view->settle();
    if (view->document()->toPlainText().isEmpty())
        std::printf("error: nothing was rendered\n");
    return run;
}

// The main-thread time of a switch between the light and the dark appearance, up to the window
// painted in the new one, with a conversation of `earlier` settled replies of `earlierLength`
// characters and a last one of `lastLength`, read at its end.
qint64 restyle(int earlier, qsizetype earlierLength, qsizetype lastLength)
{
    QScrollArea area;
    MarkdownView *view = transcript(area, earlier, earlierLength);
    // Rendered as the window renders it, a slice a turn of the event loop, until it settles.
    view->setMarkdown(prose(lastLength));
    while (!view->content().isSettled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    timeRepaint(area);
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
    QElapsedTimer timer;
    timer.start();
    QApplication::setPalette(dark);
    QCoreApplication::sendPostedEvents();
    const QPixmap frame = area.viewport()->grab();
    const qint64 ns = timer.nsecsElapsed();
    QApplication::setPalette(QPalette());
    return frame.isNull() ? 0 : ns;
}

double lastOverFirst(const Run &run)
{
    const int window = qMin<int>(kWindow, int(run.costs.size() / 2));
    qint64 first = 0;
    qint64 last = 0;
    for (int i = 0; i < window; ++i) {
        first += run.costs[i];
        last += run.costs[run.costs.size() - 1 - i];
    }
    return double(last) / double(first);
}

void report(const char *name, qsizetype size, const Run &run)
{
    const int window = qMin<int>(kWindow, int(run.costs.size() / 2));
    qint64 first = 0;
    qint64 last = 0;
    qint64 worst = 0;
    for (int i = 0; i < window; ++i) {
        first += run.costs[i];
        last += run.costs[run.costs.size() - 1 - i];
    }
    for (qint64 cost : run.costs)
        worst = qMax(worst, cost);
    std::printf("%s: %lld characters in %lld pieces, total main-thread time %.1f ms\n", name,
                qlonglong(size), qlonglong(run.costs.size()), run.total / 1e6);
    std::printf(
        "  per piece: first %d %.1f us, last %d %.1f us, last/first %.2f, longest %.1f ms\n",
        window, first / 1e3 / window, window, last / 1e3 / window, double(last) / double(first),
        worst / 1e6);
    std::printf("  one repaint of the visible part: after %d pieces %.1f us, at the end %.1f us\n",
                kWindow, run.firstPaint / 1e3, run.lastPaint / 1e3);
}

void reportRestyle()
{
    std::printf("switch of the appearance, up to the window painted again:\n");
    std::printf("  one reply of 300 KB: %.1f ms\n", restyle(0, 0, 300 * 1024) / 1e6);
    std::printf("  one reply of 4 MiB: %.1f ms\n", restyle(0, 0, 4 * 1024 * 1024) / 1e6);
    std::printf("  40 replies of 20 KB: %.1f ms\n", restyle(39, 20 * 1024, 20 * 1024) / 1e6);
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const QString small = prose(kSmallReply);
    const QString large = prose(kLargeReply);
    const QString longTable = table(kTableRows);
    // Pieces of the same length in both prose replies.
    const int largePieces = int(kSmallPieces * (kLargeReply / kSmallReply));
    const int tablePieces = int(longTable.size() * kSmallPieces / kSmallReply);

    const QString references = proseWithReferences(kSmallReply);
    const QString sources = proseWithReferences(kSmallReply, kSourceLabels);

    // "bench_markdown large" streams only the 800 KB reply (for a profiler), "bench_markdown
    // references" only the prose with references, "bench_markdown table" only the table.
    if (argc > 1 && std::strcmp(argv[1], "large") == 0) {
        report("prose 800 KB", large.size(), stream(large, largePieces));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "references") == 0) {
        report("prose with references", references.size(), stream(references, kSmallPieces));
        report("prose with sources at the end", sources.size(), stream(sources, kSmallPieces));
        return 0;
    }
    // "bench_markdown restyle" only times switches of the appearance.
    if (argc > 1 && std::strcmp(argv[1], "restyle") == 0) {
        reportRestyle();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "table") == 0) {
        const Run run = stream(longTable, tablePieces);
        report("one table", longTable.size(), run);
        std::printf("  last/first per piece %.2f\n", lastOverFirst(run));
        return 0;
    }
    const Run smallRun = stream(small, kSmallPieces);
    report("prose 200 KB", small.size(), smallRun);
    const Run largeRun = stream(large, largePieces);
    report("prose 800 KB", large.size(), largeRun);
    const Run tableRun = stream(longTable, tablePieces);
    report("one table", longTable.size(), tableRun);
    const Run referencesRun = stream(references, kSmallPieces);
    report("prose with references", references.size(), referencesRun);
    const Run sourcesRun = stream(sources, kSmallPieces);
    report("prose with sources at the end", sources.size(), sourcesRun);

    const double exponent =
        std::log(double(largeRun.total) / double(smallRun.total)) / std::log(4.0);
    std::printf("\ntargets:\n");
    std::printf("  200 KB in 10,000 pieces under 1 s: %.0f ms, %s\n", smallRun.total / 1e6,
                verdict(smallRun.total < 1000'000'000));
    std::printf("  last/first per piece at 800 KB at most 1.5: %.2f, %s\n", lastOverFirst(largeRun),
                verdict(lastOverFirst(largeRun) <= 1.5));
    std::printf("  growth exponent from 200 KB to 800 KB at most 1.1: %.2f, %s\n", exponent,
                verdict(exponent <= 1.1));
    std::printf("  one table: last/first per piece %.2f\n", lastOverFirst(tableRun));
    std::printf("  prose with references: last/first per piece %.2f\n",
                lastOverFirst(referencesRun));
    std::printf("  prose with sources at the end: last/first per piece %.2f\n",
                lastOverFirst(sourcesRun));
    return 0;
}

// Streams a 200 KB Markdown reply (prose, lists, code blocks, quotes, now and then a table) in
// 10,000 pieces into a MarkdownView inside a scroll area, on the platform the application runs on
// (offscreen in tests), and prints the main-thread time: in total and per piece over the first and
// the last thousand pieces. The cost of a piece must not grow with the length of the reply.
//
// Each piece is rendered and laid out as a frame of its own, as when pieces arrive slower than the
// frame rate (pieces that arrive faster share a frame and cost less). Painting is timed apart: it
// happens at most once per frame whatever the number of pieces, and covers the visible part.
#include "markdown/markdownview.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cstdio>

namespace {

constexpr qsizetype kReplySize = 200 * 1024;
constexpr int kPieces = 10000;
constexpr int kWindow = 1000;

QString section(int n)
{
    QString s;
    s += QStringLiteral("## Section %1\n\n").arg(n);
    s += QStringLiteral("This is paragraph %1 with some *emphasis*, **strong text**, `inline code` "
                        "and a [link](https://example.com/%1). It goes on for a while so that it "
                        "wraps across several lines in the view, as the prose of a reply does.\n\n")
             .arg(n);
    s += QStringLiteral("- first point about %1\n- second point with **bold**\n  - nested detail\n"
                        "- third point\n\n")
             .arg(n);
    s += QStringLiteral("1. step one\n2. step two\n3. step three\n\n");
    s += QStringLiteral(
             "```cpp\nint compute%1(int x)\n{\n    int y = x * %1;\n    return y + 1;\n}\n"
             "```\n\n")
             .arg(n);
    if (n % 20 == 0) {
        s += QStringLiteral("| Name | Value | Note |\n|:-----|------:|:----:|\n");
        for (int r = 0; r < 5; ++r)
            s += QStringLiteral("| item %1 | %2 | ok |\n").arg(r).arg(r * n);
        s += QLatin1Char('\n');
    }
    s += QStringLiteral("> A quoted remark for section %1.\n\n").arg(n);
    return s;
}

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

Run stream(const QString &reply)
{
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *view = new MarkdownView;
    layout->addWidget(view);
    layout->addStretch();
    area.setWidget(content);
    area.resize(800, 600);
    area.show();
    QCoreApplication::processEvents();

    Run run;
    run.costs.reserve(kPieces);
    QString text;
    QElapsedTimer timer;
    // Piece i ends at (i + 1) * size / kPieces: exactly kPieces pieces of nearly equal length.
    for (int i = 0; i < kPieces; ++i) {
        const qsizetype from = reply.size() * i / kPieces;
        const qsizetype to = reply.size() * (i + 1) / kPieces;
        text += QStringView(reply).mid(from, to - from);
        timer.start();
        view->setMarkdown(text);
        view->flush();
        view->document()->documentLayout()->documentSize();
        view->openDocument()->documentLayout()->documentSize();
        const qint64 ns = timer.nsecsElapsed();
        run.costs.append(ns);
        run.total += ns;
        if (run.costs.size() == kWindow)
            run.firstPaint = timeRepaint(area);
    }
    run.lastPaint = timeRepaint(area);
    view->settle();
    if (view->document()->toPlainText().isEmpty())
        std::printf("error: nothing was rendered\n");
    return run;
}

void report(const Run &run)
{
    const int window = qMin<int>(kWindow, int(run.costs.size() / 2));
    qint64 first = 0;
    qint64 last = 0;
    for (int i = 0; i < window; ++i) {
        first += run.costs[i];
        last += run.costs[run.costs.size() - 1 - i];
    }
    std::printf("%lld pieces, total main-thread time %.1f ms\n", qlonglong(run.costs.size()),
                run.total / 1e6);
    std::printf("per piece: first %d %.1f us, last %d %.1f us, last/first %.2f\n", window,
                first / 1e3 / window, window, last / 1e3 / window, double(last) / double(first));
    std::printf("one repaint of the visible part: after %d pieces %.1f us, at the end %.1f us\n",
                kWindow, run.firstPaint / 1e3, run.lastPaint / 1e3);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    QString reply;
    for (int n = 1; reply.size() < kReplySize; ++n)
        reply += section(n);
    reply.truncate(kReplySize);
    std::printf("reply: %lld characters\n", qlonglong(reply.size()));

    report(stream(reply));
    return 0;
}

#pragma once

#include <QString>

// Markdown replies for the benchmarks: prose as a model writes it (headings, paragraphs, lists,
// code, quotes, now and then a table), the same with reference-style links, and a reply that is
// one long table.
namespace markdownsample {

inline QString section(int n)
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

// Prose of exactly `size` characters.
inline QString prose(qsizetype size)
{
    QString reply;
    for (int n = 1; reply.size() < size; ++n)
        reply += section(n);
    reply.truncate(size);
    return reply;
}

// Prose of exactly `size` characters whose links are reference-style: each section refers to its
// own definition, given at the section's end, and to one of an earlier section. Or, with `labels`,
// each section refers to one of that many labels, all defined at the very end (as a list of
// sources).
inline QString proseWithReferences(qsizetype size, int labels = 0)
{
    QString definitions = labels > 0 ? QStringLiteral("\n\n") : QString();
    for (int label = 1; label <= labels; ++label)
        definitions += QStringLiteral("[source %1]: https://example.com/sources/%1\n").arg(label);
    QString reply;
    for (int n = 1; reply.size() < size - definitions.size(); ++n) {
        QString s = section(n);
        const QString link = QStringLiteral("[link](https://example.com/%1)").arg(n);
        if (labels > 0) {
            s.replace(link, QStringLiteral("[link][Source %1]").arg(n % labels + 1));
        } else {
            s.replace(link, QStringLiteral("[link][ref %1] (see also [section %2][Ref  %2])")
                                .arg(n)
                                .arg((n + 1) / 2));
            s += QStringLiteral("[ref %1]: https://example.com/ref/%1 \"Reference %1\"\n\n").arg(n);
        }
        reply += s;
    }
    reply.truncate(size - definitions.size());
    return reply + definitions;
}

inline QString table(int rows)
{
    QString reply =
        QStringLiteral("| Row | Name | Amount | Note |\n|----:|:-----|------:|:----:|\n");
    for (int r = 1; r <= rows; ++r)
        reply += QStringLiteral("| %1 | item %2 | %3.50 | ok |\n").arg(r).arg(r * 7).arg(r * 13);
    return reply;
}

} // namespace markdownsample

#pragma once

#include <QString>

// A reply's text without its Markdown marks, for copying as plain text: nine regular-expression
// replacements in a fixed order, each over the whole text (no multi-line mode, so "^" and "$"
// stand for the start and end of the text), then white space trimmed from both ends.
QString stripMarkdown(const QString &markdown);

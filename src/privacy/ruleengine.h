#pragma once

#include "textspans.h"

#include <QString>

namespace redaction {

// Runs the rules of redaction::rules() in order, each on the output of the one before, with the
// result of a plain ICU search-and-replace over the whole text, in time linear in its length.
QString applyRules(const QString &text);
void applyRules(QString &text, privacy::Rewriter &rewriter);

} // namespace redaction

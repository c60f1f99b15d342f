#pragma once

#include <QSet>
#include <QString>

// The titles that key the human-resources agent table; the routing only asks whether a title is
// one of them (exact text equality).
const QSet<QString> &hrAgentTitles();

/*
 * Builds the three human-resources titles once, on first call, and hands every caller that same
 * set.
 */
#include "hragents.h"

const QSet<QString> &hrAgentTitles()
{
    static const QSet<QString> titles{
        QStringLiteral("Interactive Employee Training Agent"),
        QStringLiteral("Job Description Generator"),
        QStringLiteral("Employee Survey Generator"),
    };
    return titles;
}

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The pattern texts of the privacy guard, in ICU syntax. They are the single source for the
// redaction engine and for anything that wants to run the rules the plain way.
namespace redaction {

// "(?:" + the names in list order, each matched literally, joined with "|" + ")".
QString namesAlternation(const QStringList &names);

// Greeting at the start of the text or after a full stop and white space; group 3 is the name.
QString greetingPattern(const QStringList &names);

// A name directly before a sign-off; group 1 is the name.
QString signOffPattern(const QStringList &names);

struct Rule
{
    QString pattern; // case-sensitive, no options
    QString token;   // replaces the whole match, literally
};

// The rules in the order they run, each on the output of the one before.
const QList<Rule> &rules();

} // namespace redaction

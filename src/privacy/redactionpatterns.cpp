#include "redactionpatterns.h"

namespace redaction {

namespace {

// Names are plain text: every ASCII character that could mean something to the regex engine is
// escaped, so "Jean-Luc" or "J.R." match only themselves.
QString escapedName(const QString &name)
{
    QString out;
    out.reserve(name.size() * 2);
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool plain = u >= 0x80 || u == u' ' || (u >= u'0' && u <= u'9') ||
                           (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        if (!plain)
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace

QString namesAlternation(const QStringList &names)
{
    QStringList escaped;
    escaped.reserve(names.size());
    for (const QString &name : names)
        escaped << escapedName(name);
    return QStringLiteral("(?:") + escaped.join(QLatin1Char('|')) + QStringLiteral(")");
}

QString greetingPattern(const QStringList &names)
{
    return QStringLiteral(
               R"re((^|\.\s+)(dear|hi|hello|greetings|hey|hey there|my name|my name is) (\b)re") +
           namesAlternation(names) + QStringLiteral(R"re(\b))re");
}

QString signOffPattern(const QStringList &names)
{
    return QStringLiteral(R"re((\b)re") + namesAlternation(names) +
           QStringLiteral(
               R"re(\b),? (thx|thanks|thank you|regards|best|[a-z]+ly|[a-z]+ regards|all the best|happy [a-z]+ing|take care|have a [a-z]+ (weekend|night|day)))re");
}

const QList<Rule> &rules()
{
    // Sixteen digits in a row are a card number: they are taken before the phone rule, whose
    // ten-digit form would otherwise cut them and leave the last six digits in the text. Only
    // other digits bound them, not letters: "cc4111111111111111" loses the whole card too.
    // The three credential rules keep their label and the value after it together, so the
    // secret itself is gone and ordinary words ("compass", "users") stay as they are.
    static const QList<Rule> table = {
        {QStringLiteral(R"re([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})re"),
         QStringLiteral("[EMAIL_ADDRESS]")},
        {QStringLiteral(R"re((?<!\d)\d{16}(?!\d))re"), QStringLiteral("[CREDIT_CARD]")},
        {QStringLiteral(R"re(\(\d{3}\) \d{3}-\d{4}|\d{10})re"), QStringLiteral("[PHONE_NUMBER]")},
        {QStringLiteral(R"re(\b\d{3}-\d{2}-\d{4}\b)re"), QStringLiteral("[SSN]")},
        {QStringLiteral(R"re(\b(?:\d{4}[ -]?){3}\d{4}\b)re"), QStringLiteral("[CREDIT_CARD]")},
        {QStringLiteral(R"re(\b\d{5}(?:-\d{4})?\b)re"), QStringLiteral("[ZIP_CODE]")},
        {QStringLiteral(R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re"), QStringLiteral("[IP_ADDRESS]")},
        {QStringLiteral(R"re((?:user( ?name)?|login): \S+)re"), QStringLiteral("[USERNAME]")},
        {QStringLiteral(R"re((?:pass(word|phrase)?|secret): \S+)re"), QStringLiteral("[PASSWORD]")},
        {QStringLiteral(
             R"re((?:login( cred(ential)?s| info(rmation)?)?|cred(ential)?s): \S+ /? \S+)re"),
         QStringLiteral("[CREDENTIALS]")},
    };
    return table;
}

} // namespace redaction

// The fast redaction path against the plain run of the same patterns, on many varied inputs
// built from the pieces the patterns care about and from characters where ICU's Unicode rules
// matter (white space, digits, word boundaries, case folding).

#include "privacy/nameredactorpii.h"
#include "privacy/piimanager.h"
#include "referenceredaction.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Pieces that randomText joins with random separators and in random case, grouped by the rule they
// exercise. Near misses such as "bestseller", "thanksgiving", "compass" and "users" sit next to
// real matches.
const QStringList kFragments = {
    // greetings and sign-offs
    "hi",
    "Hi",
    "HELLO",
    "dear",
    "hey",
    "hey there",
    "my name",
    "my name is",
    "greetings",
    "thanks",
    "thx",
    "thank you",
    "regards",
    "kind regards",
    "best",
    "bestseller",
    "really",
    "all the best",
    "happy coding",
    "happy hol",
    "take care",
    "have a nice weekend",
    "have a good day",
    "Have A Long night",
    "thanksgiving",
    "sincerely",
    // e-mail shapes
    "@",
    "a@b.co",
    "jane.doe+x@mail.example.com",
    "x@y.z",
    ".com",
    ".c",
    "ab",
    "-",
    "%",
    "+",
    "user@host",
    "@@",
    "a.b.c",
    "..",
    "_",
    // numbers
    "123",
    "4567",
    "12345",
    "123456",
    "5551234567",
    "(555) 123-4567",
    "555-123-4567",
    "123-45-6789",
    "1234 5678 9012 3456",
    "1234-5678-9012-3456",
    "4111111111111111",
    "41111111111111112",
    "192.168.0.1",
    "1.2.3.4",
    "12345-6789",
    "0",
    "9",
    // credential labels
    "user",
    "username",
    "user name",
    "login",
    "pass",
    "password",
    "passphrase",
    "secret",
    "creds",
    "credentials",
    "login info",
    "login information",
    "login creds",
    "login credentials",
    ": ",
    ":",
    " / ",
    "/",
    "compass",
    "users",
    // tokens already present
    "[NAME]",
    "[EMAIL_ADDRESS]",
    "[PHONE_NUMBER]",
};

// Single characters, several where ICU differs from simpler engines: Unicode white space and
// digits, combining and format characters at word boundaries, characters with special case
// folding (Kelvin sign, long s, sharp s, ligatures, dotted capital I), surrogate pairs and a
// lone surrogate.
const QString kChars = QString::fromUtf16(
    u"aAbBeEkKnNsSyY0123456789 .,!?:;-_/+%@()[]'\"\t\n\r"
    u"\u00A0\u2003\u200B\u0085\u0301\u0308\u00AD\u200D\u00E9\u00C9\u212A\u017F\u00DF\u1E9E"
    u"\uFB01\uFB00\u0130\u0131\u0660\u0665\u0969\uFF11\u00B2");
// Code points outside the Basic Multilingual Plane, each two UTF-16 units, plus a lone high
// surrogate of one unit. They are kept apart from kChars because kChars is indexed by QChar, which
// would split a pair; appended from here, each stays whole.
const QStringList kWideChars = {QString::fromUtf16(u"\U0001D7CF"),
                                QString::fromUtf16(u"\U00010400"),
                                QString::fromUtf16(u"\U00010428"), QString(QChar(0xD800))};

// Two of the four outcomes keep the case as given, so the text stays unchanged half the time and
// becomes upper or lower case a quarter of the time each.
QString randomCase(const QString &s, QRandomGenerator &rng)
{
    switch (rng.bounded(4)) {
    case 0:
        return s.toUpper();
    case 1:
        return s.toLower();
    default:
        return s;
    }
}

// Builds 1 to maxPieces pieces, each followed by a separator. For kind 0 to 9: 0–2 is a name (when
// the list is not empty), 3–5 a fragment, 6–7 one character, 8 a wide character and 9 a number
// below 10^9. With an empty names list, kinds 0–2 fall through to fragments, which then take six
// tenths of the pieces.
QString randomText(QRandomGenerator &rng, const QStringList &names, int maxPieces)
{
    // Listing a single space three times makes it the most likely separator; the empty string lets
    // pieces run together with nothing between them.
    static const QStringList separators = {" ",   " ",       " ",  "  ", ", ", ",", ". ",
                                           ".\n", ".\u00A0", "! ", "",   "\n", ": "};
    QString out;
    // bounded(maxPieces) gives 0 to maxPieces − 1, so maxPieces 30 gives 1 to 30 pieces.
    const int pieces = 1 + rng.bounded(maxPieces);
    for (int i = 0; i < pieces; ++i) {
        const int kind = rng.bounded(10);
        if (kind < 3 && !names.isEmpty())
            out += randomCase(names[rng.bounded(names.size())], rng);
        else if (kind < 6)
            out += randomCase(kFragments[rng.bounded(kFragments.size())], rng);
        else if (kind < 8)
            out += kChars[rng.bounded(kChars.size())];
        else if (kind < 9)
            out += kWideChars[rng.bounded(kWideChars.size())];
        else
            out += QString::number(rng.bounded(1000000000));
        // A separator also follows the last piece, so texts often end in white space or
        // punctuation.
        out += separators[rng.bounded(separators.size())];
    }
    return out;
}

// Sentences shaped like the name patterns: greetings, names, sign-offs, in random order and
// with random separators, so that matches (and near misses) are frequent.
QString randomLetter(QRandomGenerator &rng, const QStringList &names)
{
    // Mixed-case spellings appear here and through randomCase, because the name step ignores
    // letter case.
    static const QStringList greetings = {"Hi",         "hello",     "Dear", "hey there",
                                          "My name is", "Greetings", "hey"};
    static const QStringList signOffs = {"thanks",    "Thank you",       "kind regards", "best",
                                         "sincerely", "have a nice day", "take care",    "Jr",
                                         "thx",       "happy coding",    "all the best"};
    static const QStringList joins = {" ", ", ", ",", "  ", ". ", ".\n", "! ", " and "};
    QString out;
    // Each of the 1 to 12 parts has equal odds of being a greeting, a name or a sign-off. With no
    // names, case 1 falls through, so sign-offs take two thirds of the parts.
    const int parts = 1 + rng.bounded(12);
    for (int i = 0; i < parts; ++i) {
        switch (rng.bounded(3)) {
        case 0:
            out += randomCase(greetings[rng.bounded(greetings.size())], rng);
            break;
        case 1:
            if (!names.isEmpty()) {
                out += randomCase(names[rng.bounded(names.size())], rng);
                break;
            }
            Q_FALLTHROUGH();
        default:
            out += randomCase(signOffs[rng.bounded(signOffs.size())], rng);
        }
        out += joins[rng.bounded(joins.size())];
    }
    return out;
}

QString escaped(const QString &s)
{
    QString out;
    for (const QChar c : s) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace

// Each slot feeds the same generated text to the production redaction and to the reference
// implementation and stops at the first output that differs. Fixed seeds make every run produce
// the same inputs, so a failure can be repeated.
class RedactionEquivalenceTest final : public QObject
{
    Q_OBJECT

private slots:
    void nameStepMatchesPlainRun_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("token");
        const QString name = QStringLiteral("[NAME]");
        QTest::newRow("two names") << QStringList{"Anna", "Bob"} << name;
        QTest::newRow("prefixes in both orders")
            << QStringList{"Mary", "Mary Ann", "Ann", "Annabel", "Bob Jr", "Bob"} << name;
        // These names fold differently under Unicode case rules: sharp s against "ss", the Kelvin
        // sign against k, dotted capital I, a Deseret letter outside the BMP, and the "ffi"
        // ligature.
        QTest::newRow("case folding")
            << QStringList{"Fiona",    "Strasse",    "Kai",          "\u00DF", "K",
                           "Zo\u00EB", "\u0130lker", "\U00010400bc", "s",      "Ffi"}
            << name;
        QTest::newRow("punctuation")
            << QStringList{"A.J", "Jean-Luc", "Ann(", "O'Neil", "x+y"} << name;
        // An empty entry must not make the fast path match where the plain run does not.
        QTest::newRow("empty entry") << QStringList{"Anna", ""} << name;
        // Names that hold the token: the sign-off step must see what the greetings left.
        QTest::newRow("names around the token")
            << QStringList{"Anna", "Dear NAME", "NAME Jr", "Bob"} << "NAME";
        // Loaded when the rows are built; an empty result would leave this row with no names.
        QTest::newRow("shipped list") << NameRedactorPII::loadWellKnownNames() << name;
    }

    void nameStepMatchesPlainRun()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, token);
        // The reference takes the names first and the token second, and NameRedactorPII takes them
        // the other way round.
        const reference::NameStep plain(names, token);
        const NameRedactorPII fast(token, names);
        // Odd iterations use randomText with up to 30 pieces, and even ones use randomLetter.
        QRandomGenerator rng(20240611);
        for (int i = 0; i < 4000; ++i) {
            const QString text = i % 2 ? randomText(rng, names, 30) : randomLetter(rng, names);
            const QString expected = plain.apply(text);
            const QString actual = fast.redact(text);
            // QFAIL ends the slot, so only the first mismatch is reported.
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("input: \"%1\"\nexpected: \"%2\"\nactual:   \"%3\"")
                                     .arg(escaped(text), escaped(expected), escaped(actual))));
        }
    }

    void rulesMatchPlainRun()
    {
        QRandomGenerator rng(7);
        for (int i = 0; i < 6000; ++i) {
            // An empty names list means the generated text never contains names, only fragments,
            // characters and numbers.
            const QString text = randomText(rng, {}, 25);
            const QString expected = reference::rules(text);
            const QString actual = PIIManager::applyRules(text);
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("input: \"%1\"\nexpected: \"%2\"\nactual:   \"%3\"")
                                     .arg(escaped(text), escaped(expected), escaped(actual))));
        }
    }

    // Short texts packed with what the rules and the shortcuts care about, side by side with
    // no separator: runs of digits joined by characters that \b looks through (combining
    // marks, format characters), labels and colons, e-mail pieces and earlier tokens.
    void rulesMatchPlainRunOnDenseInputs()
    {
        // Atoms are joined with no separator, so digits end up against combining marks, format
        // characters and letters, and labels end up against colons and earlier tokens.
        const QStringList atoms = {"0",      "1",      "9",      "12",         "555",
                                   "1234",   "12345",  "123456", "5551234567", "4111111111111111",
                                   "(",      ")",      " ",      "-",          ".",
                                   "\u0301", "\u00AD", "\u200D", "\u0903",     "\u20DD",
                                   "\uFE0F", "\u0660", "\uFF11", "\U0001D7CF", "a",
                                   "Z",      "_",      "@",      "x@y.co",     "[NAME]",
                                   ":",      ": ",     " : ",    "user",       "pass",
                                   "login",  "creds",  " / ",    "/",          "\u00A0",
                                   "\n"};
        QRandomGenerator rng(15);
        for (int i = 0; i < 40000; ++i) {
            QString text;
            // Each text has 1 to 60 atoms.
            const int pieces = 1 + rng.bounded(60);
            for (int k = 0; k < pieces; ++k)
                text += atoms[rng.bounded(atoms.size())];
            const QString expected = reference::rules(text);
            const QString actual = PIIManager::applyRules(text);
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("input: \"%1\"\nexpected: \"%2\"\nactual:   \"%3\"")
                                     .arg(escaped(text), escaped(expected), escaped(actual))));
        }
    }

    // The same for the name step: greetings, names and sign-offs with no separator between
    // them, names with special case folding, and names that hold the token.
    void nameStepMatchesPlainRunOnDenseInputs()
    {
        // Lists "Mary" before "Mary Ann" so that a shorter entry comes first, and includes entries
        // holding "NAME" for the run where the token is "NAME".
        const QStringList names = {"Anna", "Bob",        "Mary",         "Mary Ann", "\u00DF",
                                   "K",    "\u0130lker", "\U00010400bc", "Strasse",  "Ffi",
                                   "s",    "NAME Jr",    "Dear NAME"};
        const QStringList atoms = {"hi",
                                   "Hi ",
                                   "hey there ",
                                   "my name is ",
                                   "My Name ",
                                   "dear ",
                                   "greetings ",
                                   " ",
                                   ", ",
                                   ",",
                                   ".",
                                   ". ",
                                   ".\n",
                                   ".\u00A0",
                                   "Anna",
                                   "anna",
                                   "BOB",
                                   "mary ann",
                                   "Mary",
                                   "\u00DF",
                                   "ss",
                                   "SS",
                                   "\u1E9E",
                                   "\u212A",
                                   "k",
                                   "\u0130lker",
                                   "i\u0307lker",
                                   "\U00010428BC",
                                   "stra\u00DFe",
                                   "\uFB03",
                                   "thanks",
                                   "thx",
                                   "kindly",
                                   "best",
                                   "regards",
                                   "kind regards",
                                   "have a nice day",
                                   "happy coding",
                                   "all the best",
                                   "take care",
                                   "Jr",
                                   "\u0301",
                                   "\u00AD",
                                   "\u200D",
                                   "\u017F",
                                   "\u0131",
                                   "[NAME]",
                                   "NAME",
                                   "x",
                                   "1",
                                   "_"};
        // Runs once with each token; the generator is seeded again with 3 inside the loop, so both
        // tokens get the same 20000 texts.
        for (const QString token : {"[NAME]", "NAME"}) {
            const NameRedactorPII fast(token, names);
            const reference::NameStep plain(names, token);
            QRandomGenerator rng(3);
            for (int i = 0; i < 20000; ++i) {
                QString text;
                const int pieces = 1 + rng.bounded(40);
                for (int k = 0; k < pieces; ++k)
                    text += atoms[rng.bounded(atoms.size())];
                const QString expected = plain.apply(text);
                const QString actual = fast.redact(text);
                if (actual != expected)
                    QFAIL(qPrintable(
                        QStringLiteral("input: \"%1\"\nexpected: \"%2\"\nactual:   \"%3\"")
                            .arg(escaped(text), escaped(expected), escaped(actual))));
            }
        }
    }

    // Longer texts: many candidates, windows and matches in one run, and the name step and the
    // rules together with the shipped list.
    void wholeRedactionMatchesPlainRunOnLongTexts()
    {
        // Loads the shipped list, the same list that PIIManager::redactPII uses through its shared
        // redactor.
        const QStringList names = NameRedactorPII::loadWellKnownNames();
        const reference::NameStep plain(names);
        QRandomGenerator rng(99);
        for (int i = 0; i < 40; ++i) {
            const QString text = randomText(rng, names, 1500);
            // The reference runs its name step first and then the rules, the same order as
            // redactPII.
            const QString expected = reference::rules(plain.apply(text));
            const QString actual = PIIManager::redactPII(text);
            // Only the input goes into the message, because the texts here can run to 1500 pieces.
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("input: \"%1\"").arg(escaped(text))));
        }
    }
};

// Creates no application object; the generators and comparisons need no event loop.
QTEST_APPLESS_MAIN(RedactionEquivalenceTest)
#include "tst_redactionequivalence.moc"

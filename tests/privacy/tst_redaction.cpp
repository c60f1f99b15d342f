/*
 * Checks the redaction of personal data against fixed cases. NameRedactorPII puts a token in place
 * of a listed name that follows a greeting or comes before a sign-off. PIIManager::applyRules puts
 * bracketed tokens in place of e-mail addresses, numbers and labelled credentials.
 * PIIManager::redactPII runs the name step first and the rules after it, as nameStepThenRules
 * expects. Data-driven slots pair one input with its exact expected output, and the other slots
 * cover an empty names list, a long unbroken token, the shipped names list and loading a names
 * file from disk.
 */
#include "privacy/nameredactorpii.h"
#include "privacy/piimanager.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Token used for every name redactor built here; shippedNamesList also checks that the built-in
// redactor uses this same token.
const QString kName = QStringLiteral("[NAME]");

QString u(const char16_t *s)
{
    return QString::fromUtf16(s);
}

} // namespace

// Each slot builds its own redactor or calls the static PIIManager functions, so no state is
// shared between slots or rows.
class RedactionTest final : public QObject
{
    Q_OBJECT

private slots:
    // All rows use the names Anna and Bob (see nameStep) and the token [NAME].
    void nameStep_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // Greetings: at the start of the text or after a full stop and white space, then
        // exactly one space and a listed name, letter case ignored.
        QTest::newRow("greeting") << "Hi Anna, can you help?"
                                  << "Hi [NAME], can you help?";
        QTest::newRow("lower case") << "hello anna"
                                    << "hello [NAME]";
        QTest::newRow("upper case") << "HI ANNA"
                                    << "HI [NAME]";
        QTest::newRow("my name is") << "My name is Bob"
                                    << "My name is [NAME]";
        QTest::newRow("hey there") << "hey there Anna"
                                   << "hey there [NAME]";
        QTest::newRow("dear") << "Dear Bob, best wishes"
                              << "Dear [NAME], best wishes";
        // The greeting must be followed directly by one space, so a comma in between stops the
        // match.
        QTest::newRow("comma after greeting") << "Hi, Anna"
                                              << "Hi, Anna";
        QTest::newRow("two spaces") << "Hi  Anna"
                                    << "Hi  Anna";
        // "hi" is neither at the start of the text nor after a full stop and white space, so it is
        // no greeting.
        QTest::newRow("mid-sentence") << "I said hi Anna"
                                      << "I said hi Anna";
        // A line break counts as the white space after the full stop.
        QTest::newRow("after full stop and line break") << "Done.\nHi Anna"
                                                        << "Done.\nHi [NAME]";
        // Only a full stop opens a new greeting position; an exclamation mark does not.
        QTest::newRow("after exclamation mark") << "Done!\nHi Anna"
                                                << "Done!\nHi Anna";
        // A full stop needs white space after it before a greeting can match.
        QTest::newRow("full stop without space") << "Done.Hi Anna"
                                                 << "Done.Hi Anna";
        // Both greetings match, one at the start of the text and one after ". ", and each name is
        // replaced where it stands.
        QTest::newRow("each match in place") << "Hi Anna. Hello Bob."
                                             << "Hi [NAME]. Hello [NAME].";
        // The name must end at a word boundary, so "Anna" inside "Annabel" is not taken.
        QTest::newRow("longer word") << "Hi Annabel"
                                     << "Hi Annabel";
        // With no greeting before it and no sign-off after it, a bare name stays.
        QTest::newRow("name alone") << "Anna"
                                    << "Anna";

        // Sign-offs: right after a listed name, with an optional comma and one space.
        QTest::newRow("sign-off") << "Anna, thanks"
                                  << "[NAME], thanks";
        QTest::newRow("kind regards") << "Bob kind regards"
                                      << "[NAME] kind regards";
        QTest::newRow("have a nice weekend") << "Anna, have a nice weekend"
                                             << "[NAME], have a nice weekend";
        // A sign-off only counts when it comes after the name.
        QTest::newRow("sign-off before the name") << "Thanks, Anna"
                                                  << "Thanks, Anna";
        // The sign-off need not end at a word boundary: "thanks" at the front of "thanksgiving" is
        // enough.
        QTest::newRow("open-ended sign-off") << "Anna, thanksgiving"
                                             << "[NAME], thanksgiving";
        QTest::newRow("any -ly word") << "Bob really"
                                      << "[NAME] really";
        // Only the name directly before the sign-off is replaced; "Anna" has no greeting before
        // it.
        QTest::newRow("second name before the sign-off") << "Anna Bob, thanks"
                                                         << "Anna [NAME], thanks";
        // The greeting step replaces Anna first, so the sign-off step then finds "[NAME], thanks",
        // which holds no listed name, and the text ends up with one token.
        QTest::newRow("greeting then sign-off") << "Hi Anna, thanks"
                                                << "Hi [NAME], thanks";

        // Where ICU's Unicode rules decide.
        QTest::newRow("no-break space after full stop")
            << u(u"Done.\u00A0Hi Anna") << u(u"Done.\u00A0Hi [NAME]");
        QTest::newRow("em space after full stop")
            << u(u"Done.\u2003Hi Anna") << u(u"Done.\u2003Hi [NAME]");
        // U+200B is not white space under ICU, so the full stop is not followed by white space and
        // no greeting position opens.
        QTest::newRow("zero-width space is no white space")
            << u(u"Done.\u200BHi Anna") << u(u"Done.\u200BHi Anna");
        // After the greeting only a plain space is accepted; a no-break space is not, even though
        // it counts after a full stop.
        QTest::newRow("no-break space after greeting") << u(u"Hi\u00A0Anna") << u(u"Hi\u00A0Anna");
        // The combining mark joins the word, so there is no word boundary right after "Anna" and
        // the name does not match.
        QTest::newRow("combining mark ends no word") << u(u"Hi Anna\u0301") << u(u"Hi Anna\u0301");
        // Under case-insensitive matching the Kelvin sign folds to k, so the word after the comma
        // counts as a sign-off.
        QTest::newRow("Kelvin sign is a letter k")
            << u(u"Anna, \u212Aindly") << u(u"[NAME], \u212Aindly");
    }

    void nameStep()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Built once per row with the two names in this order; redact is called on a const object.
        const NameRedactorPII redactor(kName, {QStringLiteral("Anna"), QStringLiteral("Bob")});
        QCOMPARE(redactor.redact(text), expected);
    }

    // The alternation is ordered: the first listed name that lets the pattern match wins.
    void nameListOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QStringList shortFirst{"Mary", "Mary Ann"};
        const QStringList longFirst{"Mary Ann", "Mary"};
        // With "Mary" tried first, the greeting pattern is already satisfied after "Mary" (a space
        // follows, which is a word boundary), so " Ann" is left in the text.
        QTest::newRow("greeting, short first") << shortFirst << "Hi Mary Ann"
                                               << "Hi [NAME] Ann";
        // With "Mary Ann" first, the longer entry matches before "Mary" is tried.
        QTest::newRow("greeting, long first") << longFirst << "Hi Mary Ann"
                                              << "Hi [NAME]";
        // The sign-off pattern goes on after the name, so ICU backtracks to the longer one.
        QTest::newRow("sign-off, short first") << shortFirst << "Mary Ann, thanks"
                                               << "[NAME], thanks";
    }

    void nameListOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The redactor is built for each row because the names list changes from row to row.
        QCOMPARE(NameRedactorPII(kName, names).redact(text), expected);
    }

    void nameEntriesAreLiteral_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The dot in "A.J" matches only a literal dot.
        QTest::newRow("dot is a dot") << "Hi A.J"
                                      << "Hi [NAME]";
        QTest::newRow("dot is no wildcard") << "Hi AxJ"
                                            << "Hi AxJ";
        // The hyphen in an entry is taken as written.
        QTest::newRow("hyphen") << "Hi Jean-Luc"
                                << "Hi [NAME]";
        // An unbalanced bracket in one entry does not break the pattern for the others.
        QTest::newRow("other names still work") << "Hi Bob"
                                                << "Hi [NAME]";
    }

    void nameEntriesAreLiteral()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // "Ann(" has an unbalanced bracket; if it were read as pattern syntax, the rows for the
        // other entries would fail.
        const NameRedactorPII redactor(kName, {"A.J", "Jean-Luc", "Ann(", "Bob"});
        QCOMPARE(redactor.redact(text), expected);
    }

    void emptyNamesListChangesNothing()
    {
        // With no names, no text changes, even a greeting before a name that other tests do
        // redact.
        const NameRedactorPII redactor(kName, {});
        for (const QString text : {"hi there", "Many thanks", "Hi Anna"})
            QCOMPARE(redactor.redact(text), text);
    }

    void rules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // Empty input gives empty output.
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("nothing to find") << "Nothing to see here, move along."
                                         << "Nothing to see here, move along.";
        // None of the tokens has the shape of a rule's input (for example, [PASSWORD] has no colon
        // and value), so the output of an earlier pass is left alone.
        QTest::newRow("tokens already present")
            << "[EMAIL_ADDRESS] [PHONE_NUMBER] [SSN] [PASSWORD]"
            << "[EMAIL_ADDRESS] [PHONE_NUMBER] [SSN] [PASSWORD]";

        // 1. e-mail, before everything else
        QTest::newRow("e-mail") << "mail jane.doe+tag@example.co.uk now"
                                << "mail [EMAIL_ADDRESS] now";
        QTest::newRow("e-mail holding user") << "superuser@example.com"
                                             << "[EMAIL_ADDRESS]";
        // The top-level part needs at least two letters, so ".c" is too short.
        QTest::newRow("one-letter top level") << "a@b.c"
                                              << "a@b.c";
        QTest::newRow("no domain") << "x@y"
                                   << "x@y";
        // The match stops at ".cd", the last part with two letters; the trailing ".e" stays as
        // text.
        QTest::newRow("last dot with two letters") << "first@a.b.cd.e"
                                                   << "[EMAIL_ADDRESS].e";

        // 2. phone
        QTest::newRow("phone with brackets") << "(555) 123-4567"
                                             << "[PHONE_NUMBER]";
        QTest::newRow("ten digits") << "call 5551234567"
                                    << "call [PHONE_NUMBER]";
        // Groups split by hyphens alone are not a phone number; brackets or ten digits in a row
        // are.
        QTest::newRow("hyphens only") << "555-123-4567"
                                      << "555-123-4567";
        // The phone match takes the first ten digits and does not require a boundary after them,
        // which leaves the eleventh digit "1" behind.
        QTest::newRow("eleven digits") << "12345678901"
                                       << "[PHONE_NUMBER]1";

        // 3. social-security number
        QTest::newRow("SSN") << "SSN 123-45-6789."
                             << "SSN [SSN].";
        // "123-45-6789" is followed by a digit, so the SSN rule fails; the five digits "67890"
        // after the last hyphen then match the postal-code rule.
        QTest::newRow("SSN too long") << "123-45-67890"
                                      << "123-45-[ZIP_CODE]";

        // 4. card numbers; sixteen digits in a row are a card, not a phone number
        QTest::newRow("card with spaces") << "1234 5678 9012 3456"
                                          << "[CREDIT_CARD]";
        QTest::newRow("card with hyphens") << "1234-5678-9012-3456"
                                           << "[CREDIT_CARD]";
        QTest::newRow("sixteen digits") << "card 4111111111111111 ok"
                                        << "card [CREDIT_CARD] ok";
        // The card rule needs no word boundary before the digits, so letters directly in front do
        // not stop it.
        QTest::newRow("sixteen digits after letters") << "cc4111111111111111"
                                                      << "cc[CREDIT_CARD]";
        QTest::newRow("sixteen digits between underscores") << "card_4111111111111111_exp"
                                                            << "card_[CREDIT_CARD]_exp";
        // Seventeen digits are no card: the phone rule takes the first ten ("4111111111"), and the
        // seven left ("1111112") match no other rule.
        QTest::newRow("seventeen digits") << "41111111111111112"
                                          << "[PHONE_NUMBER]1111112";

        // 5. postal code
        QTest::newRow("zip") << "12345"
                             << "[ZIP_CODE]";
        QTest::newRow("zip+4") << "12345-6789"
                               << "[ZIP_CODE]";
        // A postal code is exactly five digits (or five, a hyphen and four), so six digits in a
        // row stay.
        QTest::newRow("six digits") << "123456"
                                    << "123456";

        // 6. IP address
        QTest::newRow("IP") << "192.168.0.1"
                            << "[IP_ADDRESS]";
        // Any four dot-separated numbers match, so a four-part version number is redacted too.
        QTest::newRow("version number") << "version 1.2.3.4"
                                        << "version [IP_ADDRESS]";
        // Three parts are too few for an address.
        QTest::newRow("three parts") << "1.2.3"
                                     << "1.2.3";

        // 7-9. credentials: the label and its value go together, words alone stay
        QTest::newRow("password") << "password: hunter2"
                                  << "[PASSWORD]";
        // The value is one run without spaces, so only "correct" goes and " horse" is left.
        QTest::newRow("passphrase") << "passphrase: correct horse"
                                    << "[PASSWORD] horse";
        QTest::newRow("secret") << "secret: s3cr3t!"
                                << "[PASSWORD]";
        QTest::newRow("username") << "username: bob"
                                  << "[USERNAME]";
        QTest::newRow("user name") << "user name: bob"
                                   << "[USERNAME]";
        QTest::newRow("login") << "login: bob"
                               << "[USERNAME]";
        // The credentials value may contain " / ", so both sides are taken up to the end of the
        // text.
        QTest::newRow("creds") << "creds: alice / hunter2"
                               << "[CREDENTIALS]";
        QTest::newRow("login credentials") << "login credentials: alice / pw"
                                           << "[CREDENTIALS]";
        QTest::newRow("login info") << "login info: a / b"
                                    << "[CREDENTIALS]";
        // No word boundary is required before the label, so "my" stays and the rest is replaced.
        QTest::newRow("label inside a word") << "mypassword: x"
                                             << "my[PASSWORD]";
        QTest::newRow("compass") << "compass"
                                 << "compass";
        QTest::newRow("users") << "users"
                               << "users";
        QTest::newRow("superuser") << "superuser"
                                   << "superuser";
        QTest::newRow("passing") << "passing"
                                 << "passing";
        // Each label needs a colon and one space directly after it; the words alone (rows above)
        // never match.
        QTest::newRow("word without colon") << "my password is safe"
                                            << "my password is safe";
        QTest::newRow("username without colon") << "my username is bob"
                                                << "my username is bob";
        QTest::newRow("login info without colon") << "login info"
                                                  << "login info";
        // Labels are matched in lower case only.
        QTest::newRow("case-sensitive") << "Password: hunter2"
                                        << "Password: hunter2";
        QTest::newRow("colon without space") << "password:hunter2"
                                             << "password:hunter2";
        // The e-mail rule runs first, so the user label's value is the [EMAIL_ADDRESS] token, and
        // both are swallowed into [USERNAME].
        QTest::newRow("e-mail value") << "user: bob@example.com"
                                      << "[USERNAME]";

        // Unicode digits count, superscripts do not; a combining mark ends no number.
        QTest::newRow("Arabic-Indic digits")
            << u(u"\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669")
            << "[PHONE_NUMBER]";
        QTest::newRow("full-width digits") << u(u"\uFF11\uFF12\uFF13\uFF14\uFF15") << "[ZIP_CODE]";
        // Each mathematical digit is a surrogate pair, so five digits take ten UTF-16 units and
        // still count as five.
        QTest::newRow("mathematical digits")
            << u(u"\U0001D7CF\U0001D7D0\U0001D7D1\U0001D7D2\U0001D7D3") << "[ZIP_CODE]";
        // Superscript digits are not decimal digits, so nothing matches.
        QTest::newRow("superscripts")
            << u(u"\u00B2\u00B3\u2074\u2075\u2076") << u(u"\u00B2\u00B3\u2074\u2075\u2076");
        // The combining mark joins the last digit, so there is no word boundary after "12345" and
        // the postal-code rule does not match.
        QTest::newRow("combining mark after digits") << u(u"12345\u0301") << u(u"12345\u0301");

        // Pasted data without spaces: nothing to find, nothing changes.
        QTest::newRow("token") << "QmFzZTY0IGVuY29kZWQgdGV4dCB3aXRoIG5vIHNwYWNlcw=="
                               << "QmFzZTY0IGVuY29kZWQgdGV4dCB3aXRoIG5vIHNwYWNlcw==";
        // The part after the @ has no dot, so there is no domain and no e-mail match.
        QTest::newRow("token with @") << "aGVsbG8gd29ybGQ+Zm9v@YmFyYmF6cXV4"
                                      << "aGVsbG8gd29ybGQ+Zm9v@YmFyYmF6cXV4";
    }

    // applyRules runs only the rules; no name step is involved here.
    void rules()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(PIIManager::applyRules(text), expected);
    }

    void longTokenStaysUnchanged()
    {
        // Builds a 20000-character token, for which redactPII must return exactly the input.
        QString token;
        for (int i = 0; i < 20000; ++i)
            token += QChar(u"ABCDEFGHIJabcdefghij0123456789+/"[i * 7 % 32]);
        // The character set has no dot, so the inserted @ has no domain after it.
        token.insert(token.size() - 40, u'@');
        QCOMPARE(PIIManager::redactPII(token), token);
    }

    void nameStepThenRules()
    {
        // The greeting name and both rule matches are replaced in one call, which shows the name
        // step and the rules running together.
        QCOMPARE(PIIManager::redactPII("Hi Anna, mail me at anna@example.com or call 5551234567."),
                 QStringLiteral("Hi [NAME], mail me at [EMAIL_ADDRESS] or call [PHONE_NUMBER]."));
        // Common words that follow greetings or come before sign-offs must stay unchanged, which
        // holds only while the shipped list leaves them out.
        const QString ordinary = QStringLiteral(
            "I will go. Hi will you come? Dear may, thanks. Mark, regards. Grace, thanks. "
            "Bill, best of luck.");
        QCOMPARE(PIIManager::redactPII(ordinary), ordinary);
    }

    void shippedNamesList()
    {
        // Without an argument, loadWellKnownNames reads the shipped list, and the list must not be
        // empty.
        const QStringList names = NameRedactorPII::loadWellKnownNames();
        QVERIFY(!names.isEmpty());
        // The shared redactor from PIIManager must hold the shipped list unchanged and in the same
        // order.
        QCOMPARE(PIIManager::nameRedactor().wellKnownNames(), names);
        QCOMPARE(PIIManager::nameRedactor().replaceWith(), kName);
        // Ordinary words that must never appear in the shipped list, compared in lower case.
        const QStringList words{"will",  "may",  "mark",  "grace", "bill", "rose", "joy",   "hope",
                                "faith", "jack", "frank", "art",   "pat",  "sue",  "dawn",  "april",
                                "june",  "ray",  "max",   "tom",   "said", "best", "thanks"};
        for (int i = 0; i < names.size(); ++i) {
            // The failure message gives the index of the blank entry.
            QVERIFY2(!names[i].trimmed().isEmpty(), qPrintable(QString::number(i)));
            QVERIFY2(!words.contains(names[i].toLower()), qPrintable(names[i]));
            // An earlier entry that begins a later one at a word boundary would hide it.
            for (int j = 0; j < i; ++j) {
                // For example, "Mary" before "Mary Ann": "Mary Ann" starts with "Mary", is longer,
                // and has a space at index 4, so the check fails, just as nameListOrder shows the
                // greeting taking only "Mary".
                const bool hides = names[i].startsWith(names[j], Qt::CaseInsensitive) &&
                                   names[i].size() > names[j].size() &&
                                   !names[i][names[j].size()].isLetterOrNumber();
                QVERIFY2(!hides, qPrintable(names[j] + " hides " + names[i]));
            }
        }
    }

    void namesFileFailures_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QStringList>("expected");
        // Each failure gives an empty list rather than an error.
        QTest::newRow("missing") << QByteArray() << QStringList();
        QTest::newRow("not JSON") << QByteArray("Anna, Bob") << QStringList();
        QTest::newRow("object") << QByteArray(R"({"names": ["Anna"]})") << QStringList();
        // One entry that is not a string rejects the whole file, not just that entry.
        QTest::newRow("number in array") << QByteArray(R"(["Anna", 7])") << QStringList();
        // Entries are returned in file order, with no sorting.
        QTest::newRow("valid, in file order")
            << QByteArray(R"(["Zoe", "Anna"])") << QStringList{"Zoe", "Anna"};
    }

    void namesFileFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        // The file lives in a new temporary directory, so no other run can leave a file at this
        // path.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("well-known-names.json"));
        // With empty content no file is written, so the path does not exist for the "missing" row.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QCOMPARE(NameRedactorPII::loadWellKnownNames(path), expected);
    }
};

// Creates no application object; the tests need no event loop.
QTEST_APPLESS_MAIN(RedactionTest)
#include "tst_redaction.moc"

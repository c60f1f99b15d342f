/*
 * Checks the gateway's error values and model catalogues. Every APIError kind is checked for its
 * user text, and for keeping its payload after being boxed into an Error and unpacked again.
 * Network error codes are checked for the kinds they map to. Both catalogues are checked for size,
 * order and selected entries, and model rows for equality and hashing.
 */
#include "gateway/apierror.h"
#include "gateway/apimanager.h"
#include "gateway/models.h"

#include <QtTest>

class ErrorsAndModelsTest final : public QObject
{
    Q_OBJECT

private slots:
    // Only jsonParsingFailed and generalNetworkError put the payload into their text; the
    // empty-payload rows below check the fixed texts.
    void errorTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("text");
        QTest::newRow("json") << int(APIError::jsonParsingFailed) << "bad token"
                              << "Failed to parse the server response: bad token";
        QTest::newRow("json empty") << int(APIError::jsonParsingFailed) << ""
                                    << "Failed to parse the server response: ";
        QTest::newRow("network") << int(APIError::generalNetworkError) << "refused"
                                 << "A network error occurred: refused";
        QTest::newRow("key") << int(APIError::missingAPIKey) << "" << "API key is missing. Please add it in Settings.";
        QTest::newRow("model") << int(APIError::unsupportedModel) << ""
                               << "Unsupported model selected. Please choose a valid model in Settings.";
        QTest::newRow("noData") << int(APIError::noData) << "" << "No data received from the server.";
        QTest::newRow("invalid") << int(APIError::invalidResponse) << "" << "Invalid response received from the server.";
        QTest::newRow("request") << int(APIError::invalidRequestData) << "" << "Failed to prepare the request data.";
        QTest::newRow("offline") << int(APIError::noInternetConnection) << ""
                                 << "No internet connection. Please check your network settings.";
        QTest::newRow("dns") << int(APIError::dnsResolutionFailed) << ""
                             << "Unable to find the server. Please check your internet connection or try again later.";
        QTest::newRow("timeout") << int(APIError::requestTimedOut) << "" << "The request timed out. Please try again.";
        QTest::newRow("lost") << int(APIError::connectionLost) << ""
                              << "The network connection was lost. Please check your internet connection and try again.";
    }

    // The kind is passed as an int because the data column holds a plain int; it is cast back to
    // APIError::Case here.
    void errorTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, payload);
        QFETCH(QString, text);
        const APIError e(APIError::Case(kind), payload);
        QCOMPARE(e.errorDescription(), text);
        // Boxing into a plain Error keeps the text. is() then recognises the kind, and from()
        // returns the original payload.
        const Error boxed = e;
        QCOMPARE(boxed.localizedDescription, text);
        QVERIFY(APIError::is(boxed, APIError::Case(kind)));
        QCOMPARE(APIError::from(boxed)->description(), payload);
    }

    void foreignErrorsAreNotAPIErrors()
    {
        // An Error from the URL domain is not recognised as an APIError, so from() returns an
        // empty value.
        QVERIFY(!APIError::from(Error{kURLErrorDomain, 3, QStringLiteral("x"), {}}));
    }

    void networkMapping_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("kind");
        // -1009 maps to noInternetConnection, -1006 and -1003 to dnsResolutionFailed, -1005 to
        // connectionLost and -1001 to requestTimedOut. Other codes, such as -1004 and -999, become
        // generalNetworkError.
        QTest::newRow("-1009") << -1009 << int(APIError::noInternetConnection);
        QTest::newRow("-1006") << -1006 << int(APIError::dnsResolutionFailed);
        QTest::newRow("-1003") << -1003 << int(APIError::dnsResolutionFailed);
        QTest::newRow("-1005") << -1005 << int(APIError::connectionLost);
        QTest::newRow("-1001") << -1001 << int(APIError::requestTimedOut);
        QTest::newRow("-1004") << -1004 << int(APIError::generalNetworkError);
        QTest::newRow("-999") << -999 << int(APIError::generalNetworkError);
    }

    void networkMapping()
    {
        QFETCH(int, code);
        QFETCH(int, kind);
        // The domain is not looked at.
        const APIError e = APIManager::mapNetworkError(Error{QStringLiteral("Other"), code, QStringLiteral("desc"), {}});
        QCOMPARE(int(e.kind()), kind);
        // Only the general kind keeps the original description, appended to its own prefix.
        if (kind == APIError::generalNetworkError)
            QCOMPARE(e.errorDescription(), QStringLiteral("A network error occurred: desc"));
    }

    void catalogues()
    {
        const auto text = makeTextModels();
        const auto image = makeImageModels();
        // The text catalogue has 12 models and the image catalogue has 9. The third and fourth
        // text models share one usage text.
        QCOMPARE(text.size(), 12);
        QCOMPARE(image.size(), 9);
        QCOMPARE(text.first().id, QStringLiteral("gpt-3.5-turbo-1106"));
        QCOMPARE(text.first().icon, QStringLiteral("\U0001F7E2"));
        QCOMPARE(text.at(2).usage, text.at(3).usage);
        QCOMPARE(text.last().icon, QStringLiteral("\U0001F193"));
        QCOMPARE(image.last().id, QStringLiteral("black-forest-labs/FLUX.1-schnell-Free"));
        // A name of 8 UTF-16 units that takes 9 UTF-8 bytes has exactly one character outside
        // ASCII, and that character takes two bytes.
        QCOMPARE(image.at(7).name.size(), 8);
        QCOMPARE(image.at(7).name.toUtf8().size(), 9);
        // All 12 text model ids are different.
        QSet<QString> ids;
        for (const AIModel &m : text)
            ids.insert(m.id);
        QCOMPARE(ids.size(), 12);
    }

    void rowEquality()
    {
        // Equality compares the list in order: the same items in another order, or with one more
        // item, make a different row.
        const ImageModel a{"x", "X", {"a", "b"}};
        QVERIFY(a == (ImageModel{"x", "X", {"a", "b"}}));
        QVERIFY(!(a == ImageModel{"x", "X", {"b", "a"}}));
        QVERIFY(!(a == ImageModel{"x", "X", {"a", "b", "c"}}));
        // The hash is asserted to differ for this pair, so the list takes part in it.
        QVERIFY(qHash(a) != qHash(ImageModel{"x", "X", {"a", "b", "c"}}));
        // The usage text takes part in both the equality and the hash of a text model.
        const AIModel m{"id", "n", "i", "u1"};
        const AIModel other{"id", "n", "i", "u2"};
        QVERIFY(!(m == other));
        QVERIFY(qHash(m) != qHash(other));
        QVERIFY(m == (AIModel{"id", "n", "i", "u1"}));
    }
};

// Runs without a GUI, since only the event loop and data types are needed.
QTEST_GUILESS_MAIN(ErrorsAndModelsTest)
#include "tst_errorsandmodels.moc"

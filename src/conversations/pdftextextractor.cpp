#include "pdftextextractor.h"

#include <QPdfSelection>
#include <QPromise>
#include <QThreadPool>

#include <memory>

namespace pdftext {

QString extractText(QPdfDocument &document, const std::function<bool()> &cancelled)
{
    QString text;
    const int pages = document.pageCount();
    for (int page = 0; page < pages; ++page) {
        if (cancelled && cancelled())
            break;
        const QString pageText = document.getAllText(page).text();
        if (pageText.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += pageText;
    }
    return text;
}

QFuture<PdfExtraction> extractInBackground(const QString &path)
{
    // QPromise cannot be copied, the pool takes a copyable function: the two share it.
    auto promise = std::make_shared<QPromise<PdfExtraction>>();
    QFuture<PdfExtraction> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path] {
        PdfExtraction result;
        result.path = path;
        {
            // The worker's own document: QPdfDocument is not shared between threads, and the
            // library's global lock is taken per call, so the page view can draw in between.
            QPdfDocument document;
            result.error = document.load(path);
            if (result.loaded()) {
                result.pageCount = document.pageCount();
                result.text = extractText(document, [&promise] { return promise->isCanceled(); });
            }
        }
        if (!promise->isCanceled())
            promise->addResult(std::move(result));
        promise->finish();
    });
    return future;
}

QString loadFailureLine(const QString &path, QPdfDocument::Error error)
{
    QString reason;
    switch (error) {
    case QPdfDocument::Error::FileNotFound:
        reason = QStringLiteral("the file was not found");
        break;
    case QPdfDocument::Error::InvalidFileFormat:
        reason = QStringLiteral("it is not a PDF file or it is damaged");
        break;
    case QPdfDocument::Error::IncorrectPassword:
        reason = QStringLiteral("it is protected by a password");
        break;
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        reason = QStringLiteral("its security scheme is not supported");
        break;
    default:
        reason = QStringLiteral("it could not be read");
        break;
    }
    return QStringLiteral("Could not open the PDF \"%1\": %2").arg(path, reason);
}

} // namespace pdftext

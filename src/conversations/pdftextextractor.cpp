#include "pdftextextractor.h"

#include "pdfreaderprotocol.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPdfSelection>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <utility>

namespace pdftext {
namespace {

QString &programOverride()
{
    static QString program;
    return program;
}

std::chrono::milliseconds &stallTimeoutValue()
{
    static std::chrono::milliseconds timeout{5000};
    return timeout;
}

} // namespace

QString joinPages(const QStringList &pageTexts)
{
    qsizetype size = 0;
    for (const QString &pageText : pageTexts)
        size += pageText.size() + 1;
    QString text;
    text.reserve(size);
    for (const QString &pageText : pageTexts) {
        if (pageText.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += pageText;
    }
    return text;
}

QString extractText(QPdfDocument &document)
{
    QStringList pages;
    const int count = document.pageCount();
    pages.reserve(count);
    for (int page = 0; page < count; ++page)
        pages << document.getAllText(page).text();
    return joinPages(pages);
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

QString readerProgram()
{
    if (!programOverride().isEmpty())
        return programOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/orvella-pdf-reader");
}

void setReaderProgram(const QString &program)
{
    programOverride() = program;
}

std::chrono::milliseconds stallTimeout()
{
    return stallTimeoutValue();
}

void setStallTimeout(std::chrono::milliseconds timeout)
{
    stallTimeoutValue() = timeout;
}

} // namespace pdftext

namespace {

// A file this big keeps one more helper busy long enough to be worth its start.
constexpr qint64 kBytesPerHelper = 48 * 1024;
// Longer than any record header the helper writes.
constexpr qsizetype kMaxHeader = 64;

QPdfDocument::Error errorFromCode(const QByteArray &code)
{
    bool ok = false;
    const int value = code.toInt(&ok);
    if (!ok || value <= int(QPdfDocument::Error::None) ||
        value > int(QPdfDocument::Error::UnsupportedSecurityScheme))
        return QPdfDocument::Error::Unknown;
    return QPdfDocument::Error(value);
}

} // namespace

struct PdfReader::Helper
{
    QProcess *process = nullptr;
    QTimer *stall = nullptr;
    int part = 0;
    QByteArray buffer;
    // The next page it is to report, and the texts of those it has, joined.
    int nextPage = 0;
    QString text;
    bool done = false;
};

PdfReader::PdfReader(QObject *parent) : QObject(parent)
{
    connect(&m_join, &QFutureWatcherBase::finished, this, &PdfReader::joined);
}

PdfReader::~PdfReader()
{
    m_running = false;
    stopHelpers();
}

int PdfReader::helperCount(qint64 bytes, int cores)
{
    const qint64 wanted = (qMax<qint64>(bytes, 1) + kBytesPerHelper - 1) / kBytesPerHelper;
    return int(qBound(qint64(1), wanted, qint64(qMax(cores, 1))));
}

void PdfReader::start(const QString &path)
{
    stopHelpers();
    m_join.setFuture(QFuture<QString>());
    m_path = path;
    m_running = true;
    m_pageCount = -1;
    const int parts = helperCount(QFileInfo(path).size(), QThread::idealThreadCount());
    const QString program = pdftext::readerProgram();
    for (int part = 0; part < parts; ++part) {
        auto helper = std::make_unique<Helper>();
        Helper *h = helper.get();
        h->part = part;
        h->process = new QProcess(this);
        h->process->setStandardErrorFile(QProcess::nullDevice());
        h->stall = new QTimer(this);
        h->stall->setSingleShot(true);
        h->stall->setInterval(pdftext::stallTimeout());
        connect(h->stall, &QTimer::timeout, this, [this] { fail(QPdfDocument::Error::Unknown); });
        connect(h->process, &QProcess::readyReadStandardOutput, this,
                [this, h] { readOutput(*h); });
        connect(h->process, &QProcess::finished, this, [this, h] { helperFinished(*h); });
        connect(h->process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail(QPdfDocument::Error::Unknown);
        });
        m_helpers.push_back(std::move(helper));
        h->process->start(program, {path, QString::number(part), QString::number(parts)},
                          QIODevice::ReadOnly);
        // A failed start has given up on the whole file already.
        if (!m_running)
            return;
        h->stall->start();
    }
}

bool PdfReader::isRunning() const
{
    return m_running;
}

QList<QProcess *> PdfReader::helpers() const
{
    QList<QProcess *> processes;
    for (const auto &helper : m_helpers) {
        if (helper->process->state() != QProcess::NotRunning)
            processes << helper->process;
    }
    return processes;
}

void PdfReader::readOutput(Helper &helper)
{
    if (!m_running)
        return;
    helper.buffer += helper.process->readAllStandardOutput();
    helper.stall->start();
    using namespace pdfreaderprotocol;
    bool progressed = false;
    qsizetype at = 0;
    while (at < helper.buffer.size()) {
        const qsizetype end = helper.buffer.indexOf('\n', at);
        if (end < 0) {
            if (helper.buffer.size() - at > kMaxHeader)
                return fail(QPdfDocument::Error::Unknown);
            break;
        }
        const QList<QByteArray> fields = helper.buffer.mid(at, end - at).split(' ');
        const QByteArray &kind = fields.first();
        if (kind == kPage && fields.size() == 3 && m_pageCount >= 0) {
            // A helper writes its pages in order.
            bool indexOk = false;
            bool sizeOk = false;
            const int index = fields[1].toInt(&indexOk);
            const qsizetype size = fields[2].toLongLong(&sizeOk);
            if (!indexOk || !sizeOk || size < 0 || index != helper.nextPage ||
                index >= firstPageOfPart(m_pageCount, helper.part + 1, int(m_helpers.size())))
                return fail(QPdfDocument::Error::Unknown);
            if (helper.buffer.size() - (end + 1) < size)
                break; // the rest of the text is still on its way
            // The helper's share is joined as it arrives, so that little is left to do at the end.
            if (size > 0) {
                if (!helper.text.isEmpty())
                    helper.text += QLatin1Char('\n');
                helper.text += QString::fromUtf8(helper.buffer.constData() + end + 1, size);
            }
            ++helper.nextPage;
            at = end + 1 + size;
        } else if (kind == kPages && fields.size() == 2) {
            bool ok = false;
            const int count = fields[1].toInt(&ok);
            if (!ok || count < 0 || (m_pageCount >= 0 && count != m_pageCount))
                return fail(QPdfDocument::Error::Unknown);
            m_pageCount = count;
            helper.nextPage = firstPageOfPart(count, helper.part, int(m_helpers.size()));
            at = end + 1;
        } else if (kind == kDone && fields.size() == 1 && m_pageCount >= 0) {
            if (helper.nextPage !=
                firstPageOfPart(m_pageCount, helper.part + 1, int(m_helpers.size())))
                return fail(QPdfDocument::Error::Unknown);
            helper.done = true;
            at = end + 1;
        } else if (kind == kError && fields.size() == 2) {
            return fail(errorFromCode(fields[1]));
        } else {
            return fail(QPdfDocument::Error::Unknown);
        }
        progressed = true;
    }
    helper.buffer.remove(0, at);
    if (progressed)
        emit this->progressed();
}

void PdfReader::helperFinished(Helper &helper)
{
    readOutput(helper);
    if (!m_running)
        return;
    helper.stall->stop();
    const bool clean =
        helper.process->exitStatus() == QProcess::NormalExit && helper.process->exitCode() == 0;
    if (!clean || !helper.done || !helper.buffer.isEmpty())
        return fail(QPdfDocument::Error::Unknown);
    succeedIfComplete();
}

void PdfReader::succeedIfComplete()
{
    for (const auto &helper : m_helpers) {
        if (!helper->done || helper->process->state() != QProcess::NotRunning)
            return;
    }
    QStringList parts;
    for (const auto &helper : m_helpers)
        parts << std::exchange(helper->text, QString());
    stopHelpers();
    m_join.setFuture(pdftext::inBackground<QString>(
        [parts = std::move(parts)] { return pdftext::joinPages(parts); }));
}

void PdfReader::joined()
{
    if (!m_running || m_join.future().resultCount() == 0)
        return;
    PdfExtraction extraction;
    extraction.path = m_path;
    extraction.pageCount = m_pageCount;
    extraction.text = m_join.future().takeResult();
    m_running = false;
    emit finished(extraction);
}

void PdfReader::fail(QPdfDocument::Error error)
{
    if (!m_running)
        return;
    m_running = false;
    stopHelpers();
    PdfExtraction extraction;
    extraction.path = m_path;
    extraction.error = error;
    emit finished(extraction);
}

void PdfReader::stopHelpers()
{
    for (const auto &helper : m_helpers) {
        helper->stall->stop();
        helper->stall->deleteLater();
        QProcess *process = helper->process;
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            continue;
        }
        // Deleting a running QProcess waits for it to end; a killed helper is left to go in its
        // own time and takes its object with it.
        process->kill();
        process->setParent(nullptr);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
    m_helpers.clear();
}

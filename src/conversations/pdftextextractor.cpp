/*
 * Reads a PDF's text in helper processes, each started on the file's path, fed page ranges on its
 * standard input and answering with records on its standard output. start() picks the number of
 * helpers from the file size. readOutput() parses each helper's records into the one shared
 * m_pageTexts, and askForMore() hands out ranges from the shared m_nextRequest once a helper
 * reports the page count. helperFinished() checks each exit; when every page is done,
 * succeedIfComplete() joins the texts through startInBackground, and joined() reports. A stall
 * timer, a bad record, a failed start or an unclean exit sends everything to fail(), which ends
 * every helper and reports once.
 */
#include "pdftextextractor.h"

#include "pdfreaderprotocol.h"

#include "platform/background.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPdfSelection>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <utility>

namespace pdftext {
namespace {

// A process-wide setting kept in a function-local static; while it is empty, readerProgram() falls
// back to the program beside the executable.
QString &programOverride()
{
    static QString program;
    return program;
}

// Read by start() for each helper's timer, so a change affects only later starts.
std::chrono::milliseconds &stallTimeoutValue()
{
    static std::chrono::milliseconds timeout{5000};
    return timeout;
}

} // namespace

QString joinPages(const QStringList &pageTexts)
{
    // Reserves room for every page plus one separator each, so the appends never reallocate.
    qsizetype size = 0;
    for (const QString &pageText : pageTexts)
        size += pageText.size() + 1;
    QString text;
    text.reserve(size);
    for (const QString &pageText : pageTexts) {
        // Blank pages add neither text nor separator: {"a", "", "b"} gives "a\nb".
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
    // A document with no pages gives an empty text.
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
    // Unknown, DataNotYetAvailable and None all fall here.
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
// Page ranges are handed out a few pages at a time, and each helper has two asked for so that it
// never waits on the app between them.
constexpr int kMaxPagesPerRequest = 8;
constexpr int kRequestsPerHelper = 4;
constexpr int kRequestsAhead = 2;

QPdfDocument::Error errorFromCode(const QByteArray &code)
{
    bool ok = false;
    const int value = code.toInt(&ok);
    // Only codes between None and UnsupportedSecurityScheme pass; "0" (None) or a non-number
    // becomes Unknown, so an error record never reads as success.
    if (!ok || value <= int(QPdfDocument::Error::None) ||
        value > int(QPdfDocument::Error::UnsupportedSecurityScheme))
        return QPdfDocument::Error::Unknown;
    return QPdfDocument::Error(value);
}

} // namespace

// One per helper process; its fields are touched only from the connections made in start().
struct PdfReader::Helper
{
    QProcess *process = nullptr;
    QTimer *stall = nullptr;
    QByteArray buffer;
    bool loaded = false;
    // The ranges asked for and not yet done, oldest first, and the next page it is to report.
    std::deque<std::pair<int, int>> requests;
    int nextPage = 0;
};

PdfReader::PdfReader(QObject *parent) : QObject(parent)
{
    // The background join of the page texts ends in joined().
    connect(&m_join, &QFutureWatcherBase::finished, this, &PdfReader::joined);
}

PdfReader::~PdfReader()
{
    // Marks the run over first, so nothing that still arrives gets reported.
    m_running = false;
    stopHelpers();
}

int PdfReader::helperCount(qint64 bytes, int cores)
{
    // Rounds up: 100000 bytes gives (100000 + 49151) / 49152 = 3 helpers, which 8 cores allow; 0
    // bytes still gives 1.
    const qint64 wanted = (qMax<qint64>(bytes, 1) + kBytesPerHelper - 1) / kBytesPerHelper;
    return int(qBound(qint64(1), wanted, qint64(qMax(cores, 1))));
}

void PdfReader::start(const QString &path)
{
    stopHelpers();
    // Drops any earlier join; joined() ignores a future without a result, such as this empty one.
    m_join.setFuture(QFuture<QString>());
    m_path = path;
    m_running = true;
    m_pageCount = -1;
    m_nextRequest = 0;
    m_pageTexts.clear();
    // A file that cannot be sized counts as 0 bytes and gets one helper.
    const int parts = helperCount(QFileInfo(path).size(), QThread::idealThreadCount());
    const QString program = pdftext::readerProgram();
    for (int part = 0; part < parts; ++part) {
        auto helper = std::make_unique<Helper>();
        Helper *h = helper.get();
        h->process = new QProcess(this);
        // Standard error is thrown away; only standard output carries records.
        h->process->setStandardErrorFile(QProcess::nullDevice());
        h->stall = new QTimer(this);
        h->stall->setSingleShot(true);
        h->stall->setInterval(pdftext::stallTimeout());
        // One stalled helper fails the whole file, not just itself.
        connect(h->stall, &QTimer::timeout, this, [this] { fail(QPdfDocument::Error::Unknown); });
        connect(h->process, &QProcess::readyReadStandardOutput, this,
                [this, h] { readOutput(*h); });
        connect(h->process, &QProcess::finished, this, [this, h] { helperFinished(*h); });
        connect(h->process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail(QPdfDocument::Error::Unknown);
        });
        m_helpers.push_back(std::move(helper));
        // The path is the helper's one argument; ReadWrite opens its standard input for the range
        // requests.
        h->process->start(program, {path}, QIODevice::ReadWrite);
        // A failed start has given up on the whole file already.
        if (!m_running)
            return;
        // The timer runs from the start on, so loading the file counts against it too.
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
        // Helpers that have already ended are left out.
        if (helper->process->state() != QProcess::NotRunning)
            processes << helper->process;
    }
    return processes;
}

void PdfReader::readOutput(Helper &helper)
{
    if (!m_running)
        return;
    // The timer restarts on any output, even when no whole record has arrived yet.
    helper.buffer += helper.process->readAllStandardOutput();
    helper.stall->start();
    using namespace pdfreaderprotocol;
    bool progressed = false;
    qsizetype at = 0;
    while (at < helper.buffer.size()) {
        const qsizetype end = helper.buffer.indexOf('\n', at);
        if (end < 0) {
            // A line still without its newline after 64 bytes cannot be a header, so the helper
            // fails.
            if (helper.buffer.size() - at > kMaxHeader)
                return fail(QPdfDocument::Error::Unknown);
            break;
        }
        const QList<QByteArray> fields = helper.buffer.mid(at, end - at).split(' ');
        const QByteArray &kind = fields.first();
        // A page record before the page count has been reported finds no requests and fails in the
        // last branch.
        if (kind == kPage && fields.size() == 3 && !helper.requests.empty()) {
            // A helper writes the pages asked for in order.
            bool indexOk = false;
            bool sizeOk = false;
            const int index = fields[1].toInt(&indexOk);
            const qsizetype size = fields[2].toLongLong(&sizeOk);
            if (!indexOk || !sizeOk || size < 0 || index != helper.nextPage ||
                index >= helper.requests.front().second)
                return fail(QPdfDocument::Error::Unknown);
            // The header is parsed again on the next read; at stays before it until the whole text
            // has arrived.
            if (helper.buffer.size() - (end + 1) < size)
                break; // the rest of the text is still on its way
            // The index is below the end of a range that stops at m_pageCount, so it lies inside
            // m_pageTexts.
            m_pageTexts[index] = QString::fromUtf8(helper.buffer.constData() + end + 1, size);
            ++helper.nextPage;
            at = end + 1 + size;
        } else if (kind == kPages && fields.size() == 2 && !helper.loaded) {
            bool ok = false;
            const int count = fields[1].toInt(&ok);
            // Every helper loads the same file, so any disagreement about the page count fails.
            if (!ok || count < 0 || (m_pageCount >= 0 && count != m_pageCount))
                return fail(QPdfDocument::Error::Unknown);
            if (m_pageCount < 0) {
                m_pageCount = count;
                m_pageTexts.resize(count);
            }
            helper.loaded = true;
            at = end + 1;
            askForMore(helper);
        } else if (kind == kDone && fields.size() == 1 && !helper.requests.empty()) {
            // A done record before the last page of its range fails the file.
            if (helper.nextPage != helper.requests.front().second)
                return fail(QPdfDocument::Error::Unknown);
            helper.requests.pop_front();
            if (!helper.requests.empty())
                helper.nextPage = helper.requests.front().first;
            at = end + 1;
            askForMore(helper);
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
    // Picks up any records written just before the exit; a failure there leaves m_running false.
    readOutput(helper);
    if (!m_running)
        return;
    helper.stall->stop();
    const bool clean =
        helper.process->exitStatus() == QProcess::NormalExit && helper.process->exitCode() == 0;
    // A helper ending clean with ranges left open, no page count or a half record still fails.
    if (!clean || !helper.loaded || !helper.requests.empty() || !helper.buffer.isEmpty())
        return fail(QPdfDocument::Error::Unknown);
    succeedIfComplete();
}

void PdfReader::askForMore(Helper &helper)
{
    QByteArray requests;
    // Keeps at most two ranges open per helper; for 100 pages left and 3 helpers, 100 / 12 gives 8
    // pages, and with 20 left, 20 / 12 gives 1.
    while (helper.requests.size() < size_t(kRequestsAhead) && m_nextRequest < m_pageCount) {
        // Shorter ranges towards the end, so that the helpers finish close together.
        const int perRequest =
            std::clamp((m_pageCount - m_nextRequest) / (int(m_helpers.size()) * kRequestsPerHelper),
                       1, kMaxPagesPerRequest);
        const int first = m_nextRequest;
        m_nextRequest = std::min(m_pageCount, first + perRequest);
        // nextPage moves to the new range only when nothing else is pending; otherwise it stays on
        // the front range.
        if (helper.requests.empty())
            helper.nextPage = first;
        helper.requests.emplace_back(first, m_nextRequest);
        // All new requests go out in one write.
        requests += pdfreaderprotocol::readRequest(first, m_nextRequest);
    }
    if (!requests.isEmpty())
        helper.process->write(requests);
    // Nothing more to ask for: the helper ends once it has written what it has.
    if (helper.requests.empty())
        helper.process->closeWriteChannel();
}

void PdfReader::succeedIfComplete()
{
    // Pages not yet handed out mean helpers will still be asked, so nothing is finished yet.
    if (m_nextRequest < m_pageCount)
        return;
    for (const auto &helper : m_helpers) {
        if (!helper->loaded || helper->process->state() != QProcess::NotRunning)
            return;
    }
    // Exits here are already clean; stopHelpers() only schedules the deletion of their objects.
    stopHelpers();
    m_join.setFuture(startInBackground(
        [pages = std::exchange(m_pageTexts, {})] { return pdftext::joinPages(pages); }));
}

void PdfReader::joined()
{
    // Ignores a join that finishes after fail(), after the reader is torn down or after a new
    // start().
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
    // Only the first failure of a run is reported.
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
        // Cuts every connection to this reader, so a killed helper's late signals reach none of
        // its methods.
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            continue;
        }
        // Deleting a running QProcess waits for it to end; a killed helper is left to go in its
        // own time and takes its object with it.
        process->kill();
        // Without a parent it outlives this reader, whose destruction would otherwise delete, and
        // so wait for, the running process.
        process->setParent(nullptr);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
    m_helpers.clear();
}

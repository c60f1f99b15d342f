#include "pdfreadersupervisor.h"

#include "pdfreader/pdfreaderprotocol.h"

#include "platform/background.h"

#include <QCoreApplication>
#include <QPdfSelection>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace pdftext {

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

QString readerMissingLine(const QString &path, const QString &program)
{
    return QStringLiteral("Could not open the PDF \"%1\": the PDF reader is missing or cannot be "
                          "run (looked for it at %2)")
        .arg(path, program);
}

QString defaultReaderProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/orvella-pdf-reader");
}

void setUpReaderProcess(pid_t app, int inheritedFd)
{
    // Killed with the thread that started it, which lives as long as the app: nothing is left
    // reading when the app is killed, crashes or is ended at logout. An app that ended before
    // this line took effect has left the reader to another parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != app)
        ::_exit(127);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The sanitizers reserve terabytes of address space for their own bookkeeping.)
    const rlimit ceiling{rlim_t(kReaderMemoryCeiling), rlim_t(kReaderMemoryCeiling)};
    ::setrlimit(RLIMIT_AS, &ceiling);
#endif
    if (inheritedFd >= 0)
        ::fcntl(inheritedFd, F_SETFD, 0);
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
    if (!ok || value <= int(QPdfDocument::Error::None) ||
        value > int(QPdfDocument::Error::UnsupportedSecurityScheme))
        return QPdfDocument::Error::Unknown;
    return QPdfDocument::Error(value);
}

} // namespace

struct PdfReaderSupervisor::Helper
{
    QProcess *process = nullptr;
    // Runs while the helper, once it has written something, writes nothing at all; and while it
    // works on one step (starting and loading the file, or one page).
    QTimer *stall = nullptr;
    QTimer *step = nullptr;
    QByteArray buffer;
    bool loaded = false;
    // The ranges asked for and not yet done, oldest first, and the next page it is to report.
    std::deque<std::pair<int, int>> requests;
    int nextPage = 0;
};

PdfReaderSupervisor::PdfReaderSupervisor(QObject *parent)
    : QObject(parent), m_program(pdftext::defaultReaderProgram())
{
    connect(&m_join, &QFutureWatcherBase::finished, this, &PdfReaderSupervisor::joined);
    connect(&m_snapshotWatcher, &QFutureWatcherBase::finished, this,
            &PdfReaderSupervisor::snapshotTaken);
}

PdfReaderSupervisor::~PdfReaderSupervisor()
{
    m_running = false;
    stopHelpers();
}

int PdfReaderSupervisor::helperCount(qint64 bytes, int cores)
{
    const qint64 wanted = (qMax<qint64>(bytes, 1) + kBytesPerHelper - 1) / kBytesPerHelper;
    return int(qBound(qint64(1), wanted, qint64(qMax(cores, 1))));
}

void PdfReaderSupervisor::start(const QString &path)
{
    stopHelpers();
    m_join.setFuture(QFuture<QString>());
    m_snapshot.reset();
    m_path = path;
    m_running = true;
    m_pageCount = -1;
    m_nextRequest = 0;
    m_pageTexts.clear();
    // The file is read once, now: what the helpers read and the window shows is this copy.
    m_snapshotWatcher.setFuture(startFileJob([path] { return PdfSnapshot::take(path); }));
}

void PdfReaderSupervisor::snapshotTaken()
{
    if (!m_running || m_snapshotWatcher.future().resultCount() == 0)
        return;
    PdfSnapshot::Taken taken = m_snapshotWatcher.future().takeResult();
    if (!taken.snapshot)
        return fail(taken.error);
    m_snapshot = std::move(taken.snapshot);
    startHelpers();
}

void PdfReaderSupervisor::setUpHelper(QProcess &process, int fd)
{
    process.setStandardErrorFile(QProcess::nullDevice());
    // The copy of the file is the one thing the helper inherits.
    process.setChildProcessModifier(
        [fd, app = ::getpid()] { pdftext::setUpReaderProcess(app, fd); });
}

void PdfReaderSupervisor::stopHelper(QProcess *process)
{
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Deleting a running QProcess waits for it to end; a killed helper is left to go in its
    // own time and takes its object with it.
    process->kill();
    process->setParent(nullptr);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

void PdfReaderSupervisor::startHelpers()
{
    const int parts = helperCount(m_snapshot->size(), QThread::idealThreadCount());
    const int fd = m_snapshot->descriptor();
    // The helper beats several times within the stall limit.
    const auto heartbeat = std::max<qint64>(m_stallTimeout.count() / 5, 1);
    const QStringList arguments{QLatin1String(pdfreaderprotocol::kHeartbeatOption),
                                QString::number(heartbeat), m_snapshot->inheritedPath()};
    for (int part = 0; part < parts; ++part) {
        auto helper = std::make_unique<Helper>();
        Helper *h = helper.get();
        h->process = new QProcess(this);
        setUpHelper(*h->process, fd);
        h->stall = new QTimer(this);
        h->stall->setSingleShot(true);
        h->stall->setInterval(m_stallTimeout);
        h->step = new QTimer(this);
        h->step->setSingleShot(true);
        h->step->setInterval(m_pageTimeout);
        connect(h->stall, &QTimer::timeout, this, [this] { fail(QPdfDocument::Error::Unknown); });
        connect(h->step, &QTimer::timeout, this, [this] { fail(QPdfDocument::Error::Unknown); });
        // Loading counts from the start of the program, not from the request to start it. The
        // silence limit counts from its first record: until its libraries are loaded the helper
        // cannot beat, and on a busy machine that alone can outlast the limit.
        connect(h->process, &QProcess::started, this, [h] { h->step->start(); });
        connect(h->process, &QProcess::readyReadStandardOutput, this,
                [this, h] { readOutput(*h); });
        connect(h->process, &QProcess::finished, this, [this, h] { helperFinished(*h); });
        connect(h->process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail(QPdfDocument::Error::Unknown, true);
        });
        m_helpers.push_back(std::move(helper));
        h->process->start(m_program, arguments, QIODevice::ReadWrite);
        // A failed start has given up on the whole file already.
        if (!m_running)
            return;
    }
}

bool PdfReaderSupervisor::isRunning() const
{
    return m_running;
}

QList<QProcess *> PdfReaderSupervisor::helpers() const
{
    QList<QProcess *> processes;
    for (const auto &helper : m_helpers) {
        if (helper->process->state() != QProcess::NotRunning)
            processes << helper->process;
    }
    return processes;
}

void PdfReaderSupervisor::readOutput(Helper &helper)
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
        if (kind == kAlive && fields.size() == 1) {
            at = end + 1;
            continue;
        }
        if (kind == kPage && fields.size() == 3 && !helper.requests.empty()) {
            // A helper writes the pages asked for in order.
            bool indexOk = false;
            bool sizeOk = false;
            const int index = fields[1].toInt(&indexOk);
            const qsizetype size = fields[2].toLongLong(&sizeOk);
            if (!indexOk || !sizeOk || size < 0 || index != helper.nextPage ||
                index >= helper.requests.front().second)
                return fail(QPdfDocument::Error::Unknown);
            if (helper.buffer.size() - (end + 1) < size)
                break; // the rest of the text is still on its way
            m_pageTexts[index] = QString::fromUtf8(helper.buffer.constData() + end + 1, size);
            ++helper.nextPage;
            at = end + 1 + size;
        } else if (kind == kPages && fields.size() == 2 && !helper.loaded) {
            bool ok = false;
            const int count = fields[1].toInt(&ok);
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
    if (progressed) {
        // The next page has its own time from here.
        helper.step->start();
        emit this->progressed();
    }
}

void PdfReaderSupervisor::helperFinished(Helper &helper)
{
    readOutput(helper);
    if (!m_running)
        return;
    helper.stall->stop();
    helper.step->stop();
    const bool clean =
        helper.process->exitStatus() == QProcess::NormalExit && helper.process->exitCode() == 0;
    if (!clean || !helper.loaded || !helper.requests.empty() || !helper.buffer.isEmpty())
        return fail(QPdfDocument::Error::Unknown);
    succeedIfComplete();
}
void PdfReaderSupervisor::askForMore(Helper &helper)
{
    QByteArray requests;
    while (helper.requests.size() < size_t(kRequestsAhead) && m_nextRequest < m_pageCount) {
        // Shorter ranges towards the end, so that the helpers finish close together.
        const int perRequest =
            std::clamp((m_pageCount - m_nextRequest) / (int(m_helpers.size()) * kRequestsPerHelper),
                       1, kMaxPagesPerRequest);
        const int first = m_nextRequest;
        m_nextRequest = std::min(m_pageCount, first + perRequest);
        if (helper.requests.empty())
            helper.nextPage = first;
        helper.requests.emplace_back(first, m_nextRequest);
        requests += pdfreaderprotocol::readRequest(first, m_nextRequest);
    }
    if (!requests.isEmpty())
        helper.process->write(requests);
    // Nothing more to ask for: the helper ends once it has written what it has.
    if (helper.requests.empty())
        helper.process->closeWriteChannel();
}

void PdfReaderSupervisor::succeedIfComplete()
{
    if (m_nextRequest < m_pageCount)
        return;
    for (const auto &helper : m_helpers) {
        if (!helper->loaded || helper->process->state() != QProcess::NotRunning)
            return;
    }
    stopHelpers();
    m_join.setFuture(startInBackground(
        [pages = std::exchange(m_pageTexts, {})] { return pdftext::joinPages(pages); }));
}

void PdfReaderSupervisor::joined()
{
    if (!m_running || m_join.future().resultCount() == 0)
        return;
    PdfExtraction extraction;
    extraction.path = m_path;
    extraction.pageCount = m_pageCount;
    extraction.text = m_join.future().takeResult();
    extraction.snapshot = std::exchange(m_snapshot, {});
    m_running = false;
    emit finished(extraction);
}

void PdfReaderSupervisor::fail(QPdfDocument::Error error, bool readerMissing)
{
    if (!m_running)
        return;
    m_running = false;
    stopHelpers();
    m_snapshot.reset();
    PdfExtraction extraction;
    extraction.path = m_path;
    extraction.error = error;
    extraction.readerMissing = readerMissing;
    if (readerMissing)
        extraction.readerProgram = m_program;
    emit finished(extraction);
}

void PdfReaderSupervisor::stopHelpers()
{
    for (const auto &helper : m_helpers) {
        helper->stall->stop();
        helper->stall->deleteLater();
        helper->step->stop();
        helper->step->deleteLater();
        helper->process->disconnect(this);
        stopHelper(helper->process);
    }
    m_helpers.clear();
}

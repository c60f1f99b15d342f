#include "pdfkitview.h"

#include "pdfreadersupervisor.h"
#include "pdfsnapshot.h"

#include "pdfreader/pdfreaderprotocol.h"

#include <QPainter>
#include <QProcess>
#include <QResizeEvent>

#include <algorithm>
#include <cstring>

namespace {

// Longer than any record header the helper writes.
constexpr qsizetype kMaxHeader = 64;
// The room round the page, as the PDF engine's own view leaves it.
constexpr int kMargin = 6;
// How long the view keeps a new size before the page is drawn for it.
constexpr int kResizeSettleMs = 120;
const QString kFailedText = QStringLiteral("This page could not be shown.");

} // namespace

PdfPageRenderer::PdfPageRenderer(std::shared_ptr<const PdfSnapshot> snapshot, QObject *parent)
    : QObject(parent), m_snapshot(std::move(snapshot))
{
    // The limits every reader has.
    const PdfReaderSupervisor defaults;
    m_program = defaults.program();
    m_stallTimeout = defaults.stallTimeout();
    m_pageTimeout = defaults.pageTimeout();
    m_stall.setSingleShot(true);
    m_step.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, &PdfPageRenderer::giveUp);
    connect(&m_step, &QTimer::timeout, this, &PdfPageRenderer::giveUp);
}

PdfPageRenderer::~PdfPageRenderer()
{
    stopHelper();
}

void PdfPageRenderer::request(int index, QSize box)
{
    using pdfreaderprotocol::kMaxImageSide;
    box = box.boundedTo({kMaxImageSide, kMaxImageSide}).expandedTo({1, 1});
    if (index == m_index && box == m_box)
        return;
    // The helper draws one page at a time and cannot be interrupted: one still busy with another
    // page (which may take it a minute) makes way.
    if (m_sent)
        stopHelper();
    m_index = index;
    m_box = box;
    m_sent = false;
    if (!m_process)
        startHelper();
    else if (m_loaded)
        sendRequest();
}

void PdfPageRenderer::startHelper()
{
    m_buffer.clear();
    m_loaded = false;
    m_pageCount = 0;
    m_process = new QProcess(this);
    PdfReaderSupervisor::setUpHelper(*m_process, m_snapshot->descriptor());
    m_stall.setInterval(m_stallTimeout);
    m_step.setInterval(m_pageTimeout);
    // As for the text readers: starting and loading count as one step, from the start of the
    // program; silence counts from the first record.
    connect(m_process, &QProcess::started, this, [this] { m_step.start(); });
    connect(m_process, &QProcess::readyReadStandardOutput, this, &PdfPageRenderer::readOutput);
    connect(m_process, &QProcess::finished, this, &PdfPageRenderer::giveUp);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            giveUp();
    });
    const auto heartbeat = std::max<qint64>(m_stallTimeout.count() / 5, 1);
    m_process->start(m_program,
                     {QLatin1String(pdfreaderprotocol::kRenderOption),
                      QLatin1String(pdfreaderprotocol::kHeartbeatOption),
                      QString::number(heartbeat), m_snapshot->inheritedPath()},
                     QIODevice::ReadWrite);
}

void PdfPageRenderer::sendRequest()
{
    if (m_index < 0 || m_sent)
        return;
    if (m_index >= m_pageCount) {
        // Not a page of the file the helper has: nothing to draw.
        const int index = std::exchange(m_index, -1);
        emit failed(index, m_box);
        return;
    }
    m_sent = true;
    m_process->write(pdfreaderprotocol::renderRequest(m_index, m_box.width(), m_box.height()));
    m_step.start();
}

void PdfPageRenderer::readOutput()
{
    if (!m_process)
        return;
    m_buffer += m_process->readAllStandardOutput();
    m_stall.start();
    using namespace pdfreaderprotocol;
    qsizetype at = 0;
    while (at < m_buffer.size()) {
        if (m_pixelsDue > 0) {
            // Pixels go into the image as they arrive: touching a page's worth of fresh memory
            // at once can hold the GUI thread up for several milliseconds.
            const qsizetype count = std::min(m_pixelsDue, m_buffer.size() - at);
            uchar *bits = m_incoming.bits();
            std::memcpy(bits + (m_incoming.sizeInBytes() - m_pixelsDue), m_buffer.constData() + at,
                        size_t(count));
            m_pixelsDue -= count;
            at += count;
            if (m_pixelsDue == 0)
                imageReceived();
            if (!m_process)
                return;
            continue;
        }
        const qsizetype end = m_buffer.indexOf('\n', at);
        if (end < 0) {
            if (m_buffer.size() - at > kMaxHeader)
                return giveUp();
            break;
        }
        const QList<QByteArray> fields = m_buffer.mid(at, end - at).split(' ');
        const QByteArray &kind = fields.first();
        at = end + 1;
        if (kind == kAlive && fields.size() == 1) {
            continue;
        } else if (kind == kPages && fields.size() == 2 && !m_loaded) {
            bool ok = false;
            m_pageCount = fields[1].toInt(&ok);
            if (!ok || m_pageCount < 0)
                return giveUp();
            m_loaded = true;
            m_step.stop();
            sendRequest();
        } else if (kind == kImage && fields.size() == 4 && m_sent) {
            bool indexOk = false;
            bool widthOk = false;
            bool heightOk = false;
            const int index = fields[1].toInt(&indexOk);
            const int width = fields[2].toInt(&widthOk);
            const int height = fields[3].toInt(&heightOk);
            // Never more than was asked for, and either a picture or none.
            if (!indexOk || !widthOk || !heightOk || index != m_index || width < 0 || height < 0 ||
                width > m_box.width() || height > m_box.height() || (width == 0) != (height == 0))
                return giveUp();
            m_incoming =
                width > 0 ? QImage(width, height, QImage::Format_ARGB32_Premultiplied) : QImage();
            // 32-bit rows are whole words, so the image's bytes are the record's, in one run.
            m_pixelsDue = m_incoming.sizeInBytes();
            if (m_pixelsDue == 0)
                imageReceived();
        } else {
            // An error record too: the file loaded for the text readers, so the helper is at
            // fault.
            return giveUp();
        }
        // A signal's receiver may have asked for another page, or stopped the helper.
        if (!m_process)
            return;
    }
    m_buffer.remove(0, at);
}

void PdfPageRenderer::imageReceived()
{
    const int index = std::exchange(m_index, -1);
    m_step.stop();
    m_sent = false;
    emit drawn(index, m_box, std::exchange(m_incoming, {}));
}

void PdfPageRenderer::giveUp()
{
    stopHelper();
    if (m_index < 0)
        return;
    const int index = std::exchange(m_index, -1);
    m_sent = false;
    emit failed(index, m_box);
}

void PdfPageRenderer::stopHelper()
{
    m_stall.stop();
    m_step.stop();
    if (!m_process)
        return;
    m_process->disconnect(this);
    PdfReaderSupervisor::stopHelper(std::exchange(m_process, nullptr));
    m_buffer.clear();
    m_incoming = {};
    m_pixelsDue = 0;
    m_loaded = false;
    m_sent = false;
}

PDFKitView::PDFKitView(std::shared_ptr<const PdfFile> document, QWidget *parent)
    : QWidget(parent), m_document(std::move(document)), m_renderer(m_document->snapshot())
{
    setAccessibleName(QStringLiteral("PDF page"));
    // A stop for the keyboard, as the engine's own view was.
    setFocusPolicy(Qt::StrongFocus);
    m_resized.setSingleShot(true);
    connect(&m_resized, &QTimer::timeout, this, &PDFKitView::askForPage);
    connect(&m_renderer, &PdfPageRenderer::drawn, this, &PDFKitView::pageDrawn);
    connect(&m_renderer, &PdfPageRenderer::failed, this,
            [this](int index, QSize) { pageFailedToDraw(index); });
}

PDFKitView::~PDFKitView() = default;

void PDFKitView::setCurrentPage(int currentPage)
{
    const int index = currentPage - 1;
    if (index < 0 || index >= m_document->pageCount() || index == m_index)
        return;
    m_index = index;
    m_image = {};
    m_imageBox = {};
    describePage();
    askForPage();
    update();
}

QSize PDFKitView::pageBox() const
{
    const QSizeF room =
        QSizeF(size().shrunkBy({kMargin, kMargin, kMargin, kMargin})) * devicePixelRatioF();
    return room.toSize();
}

void PDFKitView::askForPage()
{
    m_resized.stop();
    const QSize box = pageBox();
    // The image there is for this size, unless another is on its way.
    const bool drawn = box == m_imageBox && !m_renderer.isDrawing();
    if (!isVisible() || box.isEmpty() || m_index >= m_document->pageCount() ||
        m_failed.count(m_index) || drawn)
        return;
    m_renderer.request(m_index, box);
}

void PDFKitView::pageDrawn(int index, QSize box, const QImage &image)
{
    if (index != m_index)
        return;
    m_image = image;
    m_image.setDevicePixelRatio(devicePixelRatioF());
    m_imageBox = box;
    update();
}

void PDFKitView::pageFailedToDraw(int index)
{
    m_failed.insert(index);
    if (index != m_index)
        return;
    m_image = {};
    m_imageBox = {};
    describePage();
    update();
}

void PDFKitView::describePage()
{
    setAccessibleDescription(pageFailed() ? kFailedText : QString());
}

QRectF PDFKitView::pageRect() const
{
    if (m_image.isNull())
        return {};
    // Scaled to fit while a new size waits to be drawn for.
    const QRectF room =
        QRectF(rect()).marginsRemoved(QMarginsF(kMargin, kMargin, kMargin, kMargin));
    QSizeF size = m_image.deviceIndependentSize();
    if (size.width() > room.width() || size.height() > room.height() || m_imageBox != pageBox())
        size.scale(room.size(), Qt::KeepAspectRatio);
    QRectF page(QPointF(), size);
    page.moveCenter(room.center());
    return page;
}

void PDFKitView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor ground = palette().color(QPalette::Dark);
    painter.fillRect(rect(), ground);
    if (hasFocus()) {
        // In the margin, where it covers nothing of the page.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    if (pageFailed()) {
        painter.setPen(ground.lightnessF() > 0.5 ? Qt::black : Qt::white);
        painter.drawText(rect().marginsRemoved({kMargin, kMargin, kMargin, kMargin}),
                         Qt::AlignCenter | Qt::TextWordWrap, kFailedText);
        return;
    }
    const QRectF page = pageRect();
    if (page.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(page, Qt::white);
    painter.drawImage(page, m_image);
}

void PDFKitView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Until the page is there, it is drawn for the size the layout settles on; after that, for
    // the size the user settles on.
    m_resized.start(m_image.isNull() ? 0 : kResizeSettleMs);
}

void PDFKitView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_resized.start(0);
}

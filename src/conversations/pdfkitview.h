#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <set>

class PdfSnapshot;
class QProcess;

// An open PDF as the window holds it: the copy of the chosen file that its text was read from,
// and its page count. The window never loads it into the PDF engine itself.
class PdfFile final
{
public:
    PdfFile(std::shared_ptr<const PdfSnapshot> snapshot, int pageCount)
        : m_snapshot(std::move(snapshot)), m_pageCount(pageCount)
    {
    }

    const std::shared_ptr<const PdfSnapshot> &snapshot() const { return m_snapshot; }
    int pageCount() const { return m_pageCount; }

private:
    std::shared_ptr<const PdfSnapshot> m_snapshot;
    int m_pageCount;
};

// Draws pages of a PDF in a helper process (orvella-pdf-reader --render), set up and limited as
// the text readers are: a helper that falls silent, spends too long on starting or on one page,
// crashes or runs out of memory is stopped, and the page it was drawing counts as failed. One
// page at a time; a new request stops a helper still busy with an older one. Nothing here waits
// for the helper, which is started on the first request and again after it has been stopped.
class PdfPageRenderer final : public QObject
{
    Q_OBJECT

public:
    explicit PdfPageRenderer(std::shared_ptr<const PdfSnapshot> snapshot,
                             QObject *parent = nullptr);
    ~PdfPageRenderer() override;

    void setProgram(const QString &program) { m_program = program; }
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }
    void setPageTimeout(std::chrono::milliseconds timeout) { m_pageTimeout = timeout; }

    // Asks for page `index` as large as fits `box` pixels (each side at most the protocol's
    // largest); the same request again while it is drawn changes nothing.
    void request(int index, QSize box);
    // A page is asked for and not drawn yet.
    bool isDrawing() const { return m_index >= 0; }
    // The helper, while one runs (tests watch it from outside).
    QProcess *helper() const { return m_process; }

signals:
    // Page `index` drawn for `box` (a null image for a page without a size).
    void drawn(int index, QSize box, const QImage &image);
    // The page asked for could not be drawn.
    void failed(int index, QSize box);

private:
    void startHelper();
    void sendRequest();
    void readOutput();
    void imageReceived();
    // Stops the helper; the page asked for, if any, has failed.
    void giveUp();
    void stopHelper();

    std::shared_ptr<const PdfSnapshot> m_snapshot;
    QString m_program;
    std::chrono::milliseconds m_stallTimeout;
    std::chrono::milliseconds m_pageTimeout;

    QProcess *m_process = nullptr;
    QTimer m_stall;
    QTimer m_step;
    QByteArray m_buffer;
    // The image on its way, and how many of its bytes are still to come.
    QImage m_incoming;
    qsizetype m_pixelsDue = 0;
    bool m_loaded = false;
    int m_pageCount = 0;
    // The page asked for (-1: none), and whether the helper has been sent it.
    int m_index = -1;
    QSize m_box;
    bool m_sent = false;
};

// One page of an open PDF at a time, scaled to fit the view, on the view's dark ground with a
// margin round it. The screen hands it the document once and tells it the page to show (counted
// from 1); the view never reports its own page back. The pages are drawn by a helper process
// for the view's size in device pixels and shown as images: no page can take the window's memory,
// and the view goes without waiting for a page still being drawn.
class PDFKitView final : public QWidget
{
    Q_OBJECT

public:
    explicit PDFKitView(std::shared_ptr<const PdfFile> document, QWidget *parent = nullptr);
    ~PDFKitView() override;

    // Shows page `currentPage` when the document has it; any other number leaves the view as
    // it is.
    void setCurrentPage(int currentPage);
    // The page shown, counted from 1.
    int shownPage() const { return m_index + 1; }

    // The image of the shown page as last drawn (at its size then): null while the page is
    // being drawn for the first time or when it could not be drawn.
    const QImage &pageImage() const { return m_image; }
    // The shown page could not be drawn.
    bool pageFailed() const { return m_failed.count(m_index) > 0; }
    // The page's place in the view, in the view's coordinates, once its image is there.
    QRectF pageRect() const;
    PdfPageRenderer &renderer() { return m_renderer; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The pixels the page may take: the view less its margins, in device pixels.
    QSize pageBox() const;
    void askForPage();
    void pageDrawn(int index, QSize box, const QImage &image);
    void pageFailedToDraw(int index);
    void describePage();

    std::shared_ptr<const PdfFile> m_document;
    PdfPageRenderer m_renderer;
    int m_index = 0;
    QImage m_image;
    // The box the shown image was drawn for.
    QSize m_imageBox;
    std::set<int> m_failed;
    // A new size is drawn for once the view has kept it a moment; until then the image is scaled.
    QTimer m_resized;
};

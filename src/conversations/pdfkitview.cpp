#include "pdfkitview.h"

#include <QPdfDocument>
#include <QPdfPageNavigator>

PDFKitView::PDFKitView(QPdfDocument *document, QWidget *parent) : QPdfView(parent)
{
    setDocument(document);
    setPageMode(PageMode::SinglePage);
    setZoomMode(ZoomMode::FitInView);
    setAccessibleName(QStringLiteral("PDF page"));
}

void PDFKitView::setCurrentPage(int currentPage)
{
    const int index = currentPage - 1;
    if (!document() || index < 0 || index >= document()->pageCount())
        return;
    pageNavigator()->jump(index, {}, pageNavigator()->currentZoom());
}

int PDFKitView::shownPage() const
{
    return pageNavigator()->currentPage() + 1;
}

#pragma once

#include <QPdfView>

class QPdfDocument;

// One page of an open PDF at a time, scaled to fit the view. The screen hands it the document
// once and tells it the page to show (counted from 1); the view never reports its own page back.
class PDFKitView : public QPdfView
{
    Q_OBJECT

public:
    PDFKitView(QPdfDocument *document, QWidget *parent = nullptr);

    // Shows page `currentPage` when the document has it; any other number leaves the view as
    // it is.
    void setCurrentPage(int currentPage);
    // The page shown, counted from 1.
    int shownPage() const;
};

#pragma once

#include <QDialog>
#include <QString>

class MarkdownView;
class QPushButton;
class QScrollArea;
class QTextBrowser;

// The summary of an opened PDF, the model's reply exactly as it came (Markdown included).
struct PDFSummary
{
    QString content;

    friend bool operator==(const PDFSummary &, const PDFSummary &) = default;
};

// The summary sheet: a 600 x 400 window-modal sheet with a close button and the summary rendered
// as Markdown; no title, no copy and no text selection. Its keyboard stops are the button and
// the text, which scrolls the sheet with the keys that move through a text. It is opened with
// open() and reports its closing (by the button or by Escape) through finished().
class PDFSummaryView : public QDialog
{
    Q_OBJECT

public:
    PDFSummaryView(const PDFSummary &summary, QWidget *parent);

    const PDFSummary &summary() const { return m_summary; }
    QPushButton *closeButton() const { return m_closeButton; }
    MarkdownView *markdownView() const { return m_markdown; }
    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void takeArea(QTextBrowser *area);

    PDFSummary m_summary;
    QPushButton *m_closeButton;
    MarkdownView *m_markdown;
    QScrollArea *m_scroll;
};

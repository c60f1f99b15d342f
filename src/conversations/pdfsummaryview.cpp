#include "pdfsummaryview.h"

#include "markdown/markdownview.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
constexpr int kCloseIconSize = 22;
}

PDFSummaryView::PDFSummaryView(const PDFSummary &summary, QWidget *parent)
    : QDialog(parent), m_summary(summary)
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(600, 400);
    setAccessibleName(QStringLiteral("Summary"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *closeRow = new QHBoxLayout;
    closeRow->setContentsMargins(16, 16, 16, 16);
    closeRow->addStretch(1);
    m_closeButton = new QPushButton(this);
    m_closeButton->setAccessibleName(QStringLiteral("Close"));
    m_closeButton->setToolTip(QStringLiteral("Close"));
    m_closeButton->setIconSize(QSize(kCloseIconSize, kCloseIconSize));
    theme::followAppearance(m_closeButton, [this] {
        m_closeButton->setIcon(IconProvider::icon(QStringLiteral("xmark.circle.fill"),
                                                  theme::tint(theme::Tint::gray), kCloseIconSize));
    });
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    closeRow->addWidget(m_closeButton);
    layout->addLayout(closeRow);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 0, 16, 16);
    m_markdown = new MarkdownView(summary.content, content);
    // Read, not selected: links still open, text is not selectable.
    for (QTextBrowser *area : m_markdown->findChildren<QTextBrowser *>()) {
        area->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        area->setContextMenuPolicy(Qt::NoContextMenu);
    }
    m_markdown->setContextMenuPolicy(Qt::NoContextMenu);
    contentLayout->addWidget(m_markdown);
    contentLayout->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    m_closeButton->setFocus();
}

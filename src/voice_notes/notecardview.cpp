/*
 * Shows one voice note as a fixed-height card holding a title, a preview, a date and edit and
 * delete buttons. notePreview shortens text by user-visible characters, and noteDateText builds a
 * date with no weekday from the locale's long format. setNote refills the labels and the
 * accessible names, so one card can show another note. The title is elided again on every setNote
 * and resize. Focus events decide whether the blue outline shows keyboard focus.
 */
#include "notecardview.h"

#include "platform/iconprovider.h"
#include "platform/theme.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kPreviewLength = 100;

void setTextColor(QLabel *label, const std::function<QColor()> &color)
{
    theme::followAppearance(label, [label, color] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color());
        label->setPalette(palette);
    });
}

QToolButton *iconButton(const QString &symbol, theme::Tint tint, const QString &name,
                        QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(IconProvider::icon(symbol, theme::tint(tint), 16));
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QString notePreview(const QString &transcription)
{
    // Counts grapheme boundaries, so a base letter with its combining marks counts as one
    // character. At exactly 100 graphemes the end equals size() and the text comes back unchanged;
    // at 101 the first 100 are kept and "..." is added. Empty or shorter text never reaches 100
    // and comes back as it is.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, transcription);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == kPreviewLength) {
            const qsizetype end = graphemes.position();
            if (end >= transcription.size())
                return transcription;
            return transcription.left(end) + QStringLiteral("...");
        }
    }
    return transcription;
}

QString noteDateText(const QDateTime &date)
{
    // The locale's long date without the weekday: "December 14, 2026".
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Drops the weekday pattern "dddd" together with an optional comma or period and any spaces
    // after it, so "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy"; trimmed() then removes leftover
    // edge spaces.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    // The date is converted to local time first, so the card shows the user's calendar day.
    return locale.toString(date.toLocalTime().date(), format.trimmed());
}

NoteCardView::NoteCardView(const VoiceNote &note, QWidget *parent)
    : ThemePanel(&theme::controlBackground, 15, parent), m_note(note)
{
    setFixedHeight(150);
    setMinimumWidth(250);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    m_title = new QLabel(this);
    m_title->setFont(theme::headlineFont());
    m_title->setTextFormat(Qt::PlainText);
    // An Ignored horizontal policy with a minimum width of 1 lets the card grow narrower than the
    // full title; elideTitle fits the text instead.
    m_title->setMinimumWidth(1);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(m_title);

    m_preview = new QLabel(this);
    m_preview->setFont(theme::subheadlineFont());
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setWordWrap(true);
    m_preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // At most three lines.
    m_preview->setMaximumHeight(3 * m_preview->fontMetrics().lineSpacing());
    setTextColor(m_preview, &theme::secondaryText);
    layout->addWidget(m_preview);
    layout->addStretch(1);

    auto *row = new QHBoxLayout();
    row->setSpacing(4);
    m_date = new QLabel(this);
    m_date->setFont(theme::captionFont());
    setTextColor(m_date, [] { return theme::tint(theme::Tint::gray); });
    row->addWidget(m_date);
    row->addStretch(1);
    m_edit = iconButton(QStringLiteral("pencil"), theme::Tint::blue, QStringLiteral("Edit"), this);
    m_delete =
        iconButton(QStringLiteral("trash"), theme::Tint::red, QStringLiteral("Delete"), this);
    // A keyboard stop of its own, read out as the note's title; the grid puts the focus here
    // when the note before it is deleted.
    setFocusPolicy(Qt::StrongFocus);
    row->addWidget(m_edit);
    row->addWidget(m_delete);
    layout->addLayout(row);

    connect(m_edit, &QToolButton::clicked, this, &NoteCardView::editRequested);
    connect(m_delete, &QToolButton::clicked, this, &NoteCardView::deleteRequested);
    // Runs last because setNote names the buttons and elides the title, so every widget must
    // already exist.
    setNote(note);
}

void NoteCardView::setNote(const VoiceNote &note)
{
    m_note = note;
    setAccessibleName(note.title);
    // The buttons say which note they act on.
    m_edit->setAccessibleName(QStringLiteral("Edit ") + note.title);
    m_delete->setAccessibleName(QStringLiteral("Delete ") + note.title);
    m_preview->setText(notePreview(note.transcription));
    m_date->setText(noteDateText(note.date));
    elideTitle();
}

void NoteCardView::focusInEvent(QFocusEvent *event)
{
    ThemePanel::focusInEvent(event);
    // A mouse click hides the ring. Window activation and popups leave it as it was, so returning
    // to the window does not change it.
    switch (event->reason()) {
    case Qt::MouseFocusReason:
        showFocusRing(false);
        break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        break;
    default:
        // Tab, a shortcut, or the grid after a deletion made with the keyboard.
        showFocusRing(true);
        break;
    }
}

void NoteCardView::focusOutEvent(QFocusEvent *event)
{
    ThemePanel::focusOutEvent(event);
    // Losing focus to another window or a popup keeps the ring, matching what focusInEvent does
    // when focus comes back.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        showFocusRing(false);
}

void NoteCardView::showFocusRing(bool shown)
{
    m_focusRing = shown;
    // As the chat bubbles show keyboard focus.
    setOutline(shown ? ColorFn([] { return theme::tint(theme::Tint::blue); }) : ColorFn(), 2);
    update();
}

void NoteCardView::resizeEvent(QResizeEvent *event)
{
    ThemePanel::resizeEvent(event);
    elideTitle();
}

void NoteCardView::elideTitle()
{
    // One line at most.
    const int width = qMax(1, contentsRect().width() - 32);
    m_title->setText(m_title->fontMetrics().elidedText(m_note.title, Qt::ElideRight, width));
}

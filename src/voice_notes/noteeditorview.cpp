/*
 * A modal editor for one note, prefilled with its title and transcription. Save copies the stored
 * note, swaps in both texts exactly as typed, emits saved and then accepts. Any rejection (Cancel,
 * Escape or closing the window) emits cancelled instead, so each closing emits only one of the two
 * signals.
 */
#include "noteeditorview.h"

#include "platform/theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

NoteEditorView::NoteEditorView(const VoiceNote &note, QWidget *parent)
    : QDialog(parent), m_note(note)
{
    // Window modality blocks only the parent window while the sheet is open.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Edit Voice Note"));
    setFixedSize(500, 400);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(20);

    m_title = new QLineEdit(note.title, this);
    m_title->setPlaceholderText(QStringLiteral("Title"));
    m_title->setAccessibleName(QStringLiteral("Title"));
    m_title->setFont(theme::systemFont(17));
    m_title->setFrame(false);
    layout->addWidget(m_title);

    m_transcription = new QPlainTextEdit(note.transcription, this);
    m_transcription->setAccessibleName(QStringLiteral("Transcription"));
    m_transcription->setFont(theme::bodyFont());
    m_transcription->setMinimumHeight(200);
    // Tab moves focus on to the buttons instead of typing a tab into the transcription.
    m_transcription->setTabChangesFocus(true);
    layout->addWidget(m_transcription, 1);

    auto *row = new QHBoxLayout();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // With auto-default off, Return still goes to Save even when Cancel holds the focus.
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setDefault(true);
    row->addWidget(m_cancel);
    row->addStretch(1);
    row->addWidget(m_save);
    layout->addLayout(row);

    // Escape and closing the window reject the dialog, as Cancel does.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &QDialog::rejected, this, &NoteEditorView::cancelled);
    // Starting from a copy of m_note keeps every other field, such as the id and date. saved is
    // emitted before accept(), so receivers run while the dialog is still open.
    connect(m_save, &QPushButton::clicked, this, [this] {
        VoiceNote edited = m_note;
        edited.title = editedTitle();
        edited.transcription = editedTranscription();
        emit saved(edited);
        accept();
    });
    m_title->setFocus();
}

QString NoteEditorView::editedTitle() const
{
    return m_title->text();
}

QString NoteEditorView::editedTranscription() const
{
    return m_transcription->toPlainText();
}

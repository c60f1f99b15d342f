/*
 * Builds the voice notes screen (search bar, record panel and note grid) and runs the path from a
 * recording to a saved, edited note. A tap on the record button starts recording or ends it
 * through processRecording; the recorder's stop callback passes the file to transcribeRecording,
 * which counts outstanding requests and asks the API manager. Each answer is posted back through
 * the event loop to applyTranscription, which adds a note through the manager and opens an editor
 * on it. The manager's notesChanged and every search change feed refreshGrid, which filters and
 * sorts before handing the list to the grid. At most one editor sheet exists at a time.
 */
#include "voicenotesview.h"

#include "audiorecorder.h"
#include "notecardview.h"
#include "noteeditorview.h"
#include "notegridview.h"
#include "recordbutton.h"
#include "voicenotemanager.h"

#include "gateway/apimanager.h"
#include "platform/console.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"
#include "platform/themepanel.h"
#include "platform/util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

void setTextColor(QLabel *label, const std::function<QColor()> &color)
{
    // color is called on each run of the callback, not read once, so each run takes the colour the
    // theme gives at that moment.
    theme::followAppearance(label, [label, color] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color());
        label->setPalette(palette);
    });
}

} // namespace

VoiceNotesView::VoiceNotesView(QWidget *parent)
    : QWidget(parent), m_noteManager(new VoiceNoteManager(this)),
      m_audioRecorder(new AudioRecorder(this)), m_apiManager(new APIManager(this))
{
    setMinimumSize(600, 400);
    setAutoFillBackground(true);
    theme::followAppearance(this, [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, theme::windowBackground());
        setPalette(palette);
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(20);
    layout->addWidget(buildSearchBar());
    layout->addWidget(buildRecordPanel());
    layout->addWidget(buildGrid(), 1);

    connect(m_noteManager, &VoiceNoteManager::notesChanged, this, &VoiceNotesView::refreshGrid);
    connect(m_audioRecorder, &AudioRecorder::recordingFailed, this,
            [this](const QString &reason) { setRecordingError(reason); });
    // The take ends as if stopped there: its sound is transcribed as any other's.
    connect(m_audioRecorder, &AudioRecorder::recordingInterrupted, this,
            [this](const QString &reason) {
                // false leaves out the "Recording failed: " prefix; processRecording then handles
                // the interrupted take like one that was stopped by a tap.
                setRecordingError(reason, false);
                processRecording();
            });
    connect(m_audioRecorder, &AudioRecorder::isRecordingChanged, this, [this](bool recording) {
        // A new recording clears any error left from the last one.
        if (recording)
            setRecordingError(std::nullopt);
    });
    // The manager loaded the stored notes in its constructor, so this first fill shows them before
    // any change is announced.
    refreshGrid();
}

VoiceNotesView::~VoiceNotesView()
{
    // The gateway goes first, so no transcription answers a screen half taken apart; the
    // recorder then finishes a recording still under way on its own.
    delete m_apiManager;
    delete m_audioRecorder;
    // m_editor may be null; disconnecting keeps a sheet still alive from calling back into this
    // screen while it is destroyed.
    if (m_editor)
        m_editor->disconnect(this);
}

QList<NoteCardView *> VoiceNotesView::cards() const
{
    return m_grid->cards();
}

QList<VoiceNote> VoiceNotesView::filteredNotes() const
{
    return filteredNotes(m_noteManager->notes(), m_searchText);
}

QList<VoiceNote> VoiceNotesView::filteredNotes(const QList<VoiceNote> &notes,
                                               const QString &searchText)
{
    QList<VoiceNote> shown;
    if (searchText.isEmpty()) {
        shown = notes;
    } else {
        // Case-insensitive: both sides are lowered, so "milk" finds a title "Buy Milk".
        const QString needle = searchText.toLower();
        for (const VoiceNote &note : notes) {
            if (note.title.toLower().contains(needle) ||
                note.transcription.toLower().contains(needle))
                shown.append(note);
        }
    }
    // Newest first; stable_sort keeps notes with equal dates in stored order. Notes dated 1, 3 and
    // 2 come out as 3, 2, 1.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const VoiceNote &a, const VoiceNote &b) { return a.date > b.date; });
    return shown;
}

void VoiceNotesView::tapRecordButton()
{
    if (!m_audioRecorder->isRecording())
        m_audioRecorder->startRecording();
    else
        processRecording();
}

void VoiceNotesView::processRecording()
{
    // The spinner shows while the file is finished, too.
    setProcessing(true);
    m_audioRecorder->stopRecording([this](const std::optional<QUrl> &fileURL) {
        if (!fileURL) {
            console::print(QStringLiteral("No audio URL returned"));
            // The spinner stays on while other transcriptions are still awaited: with
            // m_outstanding at 1 it remains visible.
            setProcessing(m_outstanding > 0);
            return;
        }
        transcribeRecording(*fileURL);
    });
}

void VoiceNotesView::transcribeRecording(const QUrl &fileURL)
{
    // Counted before the request, because the answer may arrive before transcribeAudio returns.
    ++m_outstanding;
    setProcessing(true);
    console::print(QStringLiteral("Processing audio file at: ") +
                   fileURL.toString(QUrl::FullyEncoded));
    // The gateway may answer at once (no key, unreadable file) or later; either way the answer
    // reaches the screen through the event loop, and only while the screen exists.
    QPointer<VoiceNotesView> self(this);
    // self is checked twice: once when the gateway answers, and again when the posted call runs,
    // since the screen may be destroyed in between.
    m_apiManager->transcribeAudio(fileURL, [self](const TextResult &result) {
        if (self)
            postToMain(self.data(), [self, result] {
                if (self)
                    self->applyTranscription(result);
            });
    });
}

void VoiceNotesView::applyTranscription(const TextResult &result)
{
    if (result.isSuccess()) {
        console::print(QStringLiteral("Transcription received: ") + result.value());
        // The transcription becomes a new note under kNewNoteTitle, saved first and then opened
        // for editing.
        const VoiceNote note = VoiceNote::make(kNewNoteTitle, result.value());
        m_noteManager->addNote(note);
        setEditingNote(note);
    } else {
        console::print(QStringLiteral("Transcription failed: ") +
                       result.error().localizedDescription);
    }
    // qMax keeps the count from going below zero.
    m_outstanding = qMax(0, m_outstanding - 1);
    setProcessing(false);
}

void VoiceNotesView::setEditingNote(const std::optional<VoiceNote> &note)
{
    if (m_editor) {
        // Replaced or closed: the old sheet's edits are dropped and it says nothing more.
        NoteEditorView *old = m_editor;
        // m_editor is cleared and the old sheet disconnected first, so nothing it emits later runs
        // the save or cancel handlers.
        m_editor = nullptr;
        old->disconnect(this);
        old->hide();
        // deleteLater, not delete: this runs from inside the old sheet's own saved or cancelled
        // signal, and deleting it at once would destroy the sender during that emission.
        old->deleteLater();
    }
    m_editingNote = note;
    if (!note)
        return;
    auto *editor = new NoteEditorView(*note, this);
    m_editor = editor;
    connect(editor, &NoteEditorView::saved, this, [this](const VoiceNote &edited) {
        // The edited note replaces the stored one with the same id before the sheet closes.
        m_noteManager->updateNote(edited);
        setEditingNote(std::nullopt);
    });
    connect(editor, &NoteEditorView::cancelled, this, [this] { setEditingNote(std::nullopt); });
    editor->open();
}

void VoiceNotesView::setSearchText(const QString &text)
{
    // Keeps the field in step when the text is set from code; when the call comes from the field's
    // own textChanged the texts match and setText is skipped, so no loop follows.
    if (m_searchField->text() != text)
        m_searchField->setText(text);
    // An unchanged text leaves the grid as it is.
    if (m_searchText == text)
        return;
    m_searchText = text;
    refreshGrid();
}

void VoiceNotesView::setProcessing(bool processing)
{
    m_isProcessing = processing;
    m_recordButton->setProcessing(processing);
}

void VoiceNotesView::setRecordingError(const std::optional<QString> &error, bool failed)
{
    m_recordingError = error;
    m_errorLabel->setText(
        !error ? QString() : (failed ? QStringLiteral("Recording failed: ") : QString()) + *error);
    m_errorLabel->setVisible(error.has_value());
}

QWidget *VoiceNotesView::buildSearchBar()
{
    auto *bar = new ThemePanel(&theme::controlBackground, 8, this);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *icon = new QLabel(bar);
    icon->setPixmap(IconProvider::pixmap(QStringLiteral("magnifyingglass"),
                                         theme::tint(theme::Tint::gray), 16));
    m_searchField = new QLineEdit(bar);
    m_searchField->setPlaceholderText(QStringLiteral("Search notes"));
    m_searchField->setAccessibleName(QStringLiteral("Search notes"));
    m_searchField->setFrame(false);
    m_searchField->setClearButtonEnabled(true);
    // The field draws on the bar's own colour.
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    layout->addWidget(icon);
    layout->addWidget(m_searchField, 1);
    // Every keystroke refilters the grid through setSearchText.
    connect(m_searchField, &QLineEdit::textChanged, this, &VoiceNotesView::setSearchText);
    return bar;
}

QWidget *VoiceNotesView::buildRecordPanel()
{
    auto *panel = new ThemePanel(&theme::controlBackground, 15, this);
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(20);
    // Together with the stretch after the texts, this centres the button and texts in the panel.
    layout->addStretch(1);
    m_recordButton = new RecordButton(m_audioRecorder, panel);
    connect(m_recordButton, &RecordButton::clicked, this, &VoiceNotesView::tapRecordButton);
    layout->addWidget(m_recordButton);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Voice Notes"), panel);
    title->setFont(theme::systemFont(22, QFont::Bold));
    auto *hint = new QLabel(QStringLiteral("Click the microphone to start recording"), panel);
    hint->setFont(theme::subheadlineFont());
    setTextColor(hint, &theme::secondaryText);
    m_errorLabel = new QLabel(panel);
    m_errorLabel->setFont(theme::subheadlineFont());
    // Plain text, so an error reason is never read as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    setTextColor(m_errorLabel, [] { return theme::tint(theme::Tint::red); });
    texts->addWidget(title);
    texts->addWidget(hint);
    texts->addWidget(m_errorLabel);
    layout->addLayout(texts);
    layout->addStretch(1);
    return panel;
}

QWidget *VoiceNotesView::buildGrid()
{
    m_grid = new NoteGridView(this);
    connect(m_grid, &NoteGridView::editRequested, this,
            [this](const VoiceNote &note) { setEditingNote(note); });
    // The card stays: the grid shows another note in it.
    connect(m_grid, &NoteGridView::deleteRequested, this,
            [this](const VoiceNote &note) { m_noteManager->deleteNote(note); });
    connect(m_grid, &NoteGridView::emptiedWithFocus, this,
            [this] { m_searchField->setFocus(Qt::OtherFocusReason); });
    return m_grid;
}

void VoiceNotesView::refreshGrid()
{
    // Runs on each note change and each search change; the grid keeps its cards and shows the new
    // list in them.
    m_grid->setNotes(filteredNotes());
}

#pragma once

#include "noteeditorview.h"
#include "voicenote.h"

#include "platform/result.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class APIManager;
class AudioRecorder;
class NoteCardView;
class NoteGridView;
class QLabel;
class QLineEdit;
class RecordButton;
class VoiceNoteManager;

// The "Voice Notes" tool: one record button records speech, the recording is transcribed by the
// screen's own gateway and becomes a stored note that opens in the editor at once; below, a
// searchable grid of every note, newest first, each with edit and delete. Transcription failures
// go to the console only.
class VoiceNotesView : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kNewNoteTitle = QStringLiteral("New Voice Note");

    explicit VoiceNotesView(QWidget *parent = nullptr);
    // A recording under way is stopped and its file finished; it becomes no note.
    ~VoiceNotesView() override;

    // The notes the grid shows: those matching the search text (case-insensitive, in the title
    // or the transcription), newest first.
    QList<VoiceNote> filteredNotes() const;
    static QList<VoiceNote> filteredNotes(const QList<VoiceNote> &notes, const QString &searchText);

    // The record button's tap: starts a recording, or stops the running one and processes it.
    void tapRecordButton();
    // Stops the recording and, once its file is finished, sends it for transcription.
    void processRecording();
    // Sends a finished recording for transcription; a new note is made from the transcript.
    void transcribeRecording(const QUrl &fileURL);

    // The screen's state.
    VoiceNoteManager *noteManager() const { return m_noteManager; }
    AudioRecorder *audioRecorder() const { return m_audioRecorder; }
    APIManager *apiManager() const { return m_apiManager; }
    bool isProcessing() const { return m_isProcessing; }
    const std::optional<VoiceNote> &editingNote() const { return m_editingNote; }
    // Opens the editor on `note` (replacing any open one, whose edits are dropped), or closes it.
    void setEditingNote(const std::optional<VoiceNote> &note);
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    // Why the last recording failed or ended early, while the screen shows it.
    const std::optional<QString> &recordingError() const { return m_recordingError; }

    // Parts of the screen, for the tests that drive it.
    RecordButton *recordButton() const { return m_recordButton; }
    QLineEdit *searchField() const { return m_searchField; }
    QLabel *recordingErrorLabel() const { return m_errorLabel; }
    NoteGridView *grid() const { return m_grid; }
    // The cards built now, in the grid's order: those in sight and a row either side.
    QList<NoteCardView *> cards() const;
    NoteEditorView *editor() const { return m_editor; }

private:
    QWidget *buildSearchBar();
    QWidget *buildRecordPanel();
    QWidget *buildGrid();
    void applyTranscription(const TextResult &result);
    void setProcessing(bool processing);
    // Shows why the last recording failed (`failed`) or ended early, or nothing.
    void setRecordingError(const std::optional<QString> &error, bool failed = true);
    void refreshGrid();

    VoiceNoteManager *m_noteManager;
    AudioRecorder *m_audioRecorder;
    APIManager *m_apiManager;
    bool m_isProcessing = false;
    // Transcriptions sent and not yet answered.
    int m_outstanding = 0;
    std::optional<VoiceNote> m_editingNote;
    QString m_searchText;
    std::optional<QString> m_recordingError;

    RecordButton *m_recordButton = nullptr;
    QLineEdit *m_searchField = nullptr;
    QLabel *m_errorLabel = nullptr;
    NoteGridView *m_grid = nullptr;
    QPointer<NoteEditorView> m_editor;
};

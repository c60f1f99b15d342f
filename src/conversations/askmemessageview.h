#pragma once

#include "askmemessage.h"

#include <QList>
#include <QWidget>

class MarkdownView;
class QPushButton;
class QTextEdit;

// One row of the general chat's transcript: the avatar, the text in a tinted bubble (a reply
// rendered as Markdown), a "Copy" button that turns to "Copied!" for two seconds, and a context
// menu whose "Copy" puts the text on the clipboard without its Markdown marks.
class AskMeMessageView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCopiedResetMs = 2000;

    explicit AskMeMessageView(const AskMeMessage &message, QWidget *parent = nullptr);

    // The entry with the text the row shows (a reply's text is kept by its view alone).
    AskMeMessage message() const;
    // The same entry with its grown content (a streamed reply); the id stays.
    void setMessage(const AskMeMessage &message);
    // Adds a streamed piece to the content (and to what the bubble shows).
    void appendContent(const QString &piece);

    bool isCopied() const { return m_isCopied; }

    // The copy button's action: the content as it is, Markdown marks and all.
    void copyToPasteboard();
    // The context menu's action: the content without its Markdown marks.
    void copyFromContextMenu();

    static QString plainText(const QString &markdown);

    QPushButton *copyButton() const { return m_copyButton; }
    // The assistant's Markdown view (null in a user row).
    MarkdownView *markdownView() const { return m_markdown; }
    // The user's text (null in an assistant row).
    QTextEdit *textView() const { return m_text; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void setCopied(bool copied);
    QString content() const;

    AskMeMessage m_message;
    bool m_isCopied = false;
    MarkdownView *m_markdown = nullptr;
    QTextEdit *m_text = nullptr;
    QPushButton *m_copyButton = nullptr;
};

// The entries of a transcript's rows, each with the text its row shows (the rows keep a streamed
// reply's text; the screens' own entries do not).
template <typename Row> QList<AskMeMessage> messagesOf(const QList<Row *> &rows)
{
    QList<AskMeMessage> messages;
    messages.reserve(rows.size());
    for (const AskMeMessageView *row : rows)
        messages.append(row->message());
    return messages;
}

#pragma once

#include "instructionchatmessage.h"

#include <QWidget>

class MarkdownView;
class QPushButton;

// One row of an instruction chat's transcript: the avatar, "AI" or "You", the text rendered as
// Markdown (for both roles) on a tinted bubble, and an icon-only copy button that shows a green
// check while the screen marks the entry as copied.
class InstructionChatRow final : public QWidget
{
    Q_OBJECT

public:
    explicit InstructionChatRow(const InstructionChatMessage &message, QWidget *parent = nullptr);

    // The entry with the text the bubble shows (kept by its view alone).
    InstructionChatMessage message() const;
    // The streaming bubble's text as it grows, and its reset for the next stream.
    void appendContent(const QString &piece);
    void clearContent();

    void setCopied(bool copied);
    bool isCopied() const { return m_copied; }

    QPushButton *copyButton() const { return m_copyButton; }
    MarkdownView *markdownView() const { return m_markdown; }

signals:
    void copyRequested(const InstructionChatMessage &message);

private:
    void refreshCopyButton();

    InstructionChatMessage m_message;
    bool m_copied = false;
    MarkdownView *m_markdown = nullptr;
    QPushButton *m_copyButton = nullptr;
};

#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The copy buttons of a transcript or a list of outputs. The screen keeps one CopyFeedback with
// its own delay (parented to itself), calls copy() from an entry's button and redraws the buttons
// on copiedIdChanged(): the entry whose id is copiedId() shows the copied mark. The mark clears
// itself after the delay, unless another entry was copied meanwhile.
class CopyFeedback final : public QObject
{
    Q_OBJECT

public:
    explicit CopyFeedback(int resetMs, QObject *parent = nullptr);

    // Clears the clipboard and puts `text` on it as plain text.
    static void putOnClipboard(const QString &text);

    // Puts `text` on the clipboard and marks `id` as copied.
    void copy(const QString &id, const QString &text);

    const std::optional<QString> &copiedId() const { return m_copiedId; }
    bool isCopied(const QString &id) const { return m_copiedId == id; }
    int resetMs() const { return m_resetMs; }

signals:
    void copiedIdChanged();

private:
    void setCopiedId(const std::optional<QString> &id);

    int m_resetMs;
    std::optional<QString> m_copiedId;
};

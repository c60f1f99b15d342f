#include "copyfeedback.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

CopyFeedback::CopyFeedback(int resetMs, QObject *parent) : QObject(parent), m_resetMs(resetMs) {}

void CopyFeedback::putOnClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void CopyFeedback::copy(const QString &id, const QString &text)
{
    putOnClipboard(text);
    setCopiedId(id);
    // Each copy's reset clears only its own mark: a later copy keeps its full delay.
    QTimer::singleShot(m_resetMs, Qt::PreciseTimer, this, [this, id] {
        if (m_copiedId == id)
            setCopiedId(std::nullopt);
    });
}

void CopyFeedback::setCopiedId(const std::optional<QString> &id)
{
    m_copiedId = id;
    emit copiedIdChanged();
}

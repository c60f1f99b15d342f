/*
 * Runs the full redaction on a message; only when it changes the text are both texts stored and
 * showAlert raised.
 */
#include "piialertviewmodel.h"

#include "piimanager.h"

PiiAlertViewModel::PiiAlertViewModel(QObject *parent) : QObject(parent) {}

bool PiiAlertViewModel::checkForPII(const QString &message)
{
    const QString redacted = PIIManager::redactPII(message);
    if (redacted == message)
        return false;
    m_originalMessage = message;
    emit originalMessageChanged();
    m_redactedMessage = redacted;
    emit redactedMessageChanged();
    // Raised last, so listeners already see both texts.
    setShowAlert(true);
    return true;
}

void PiiAlertViewModel::setShowAlert(bool show)
{
    m_showAlert = show;
    emit showAlertChanged(show);
}

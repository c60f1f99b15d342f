#pragma once

#include <QObject>
#include <QString>

// Decides whether the user must choose between a text and its redacted form, and holds both for
// the sheet. A screen owns one for its whole life and binds its privacy sheet to showAlert.
class PiiAlertViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool showAlert READ showAlert WRITE setShowAlert NOTIFY showAlertChanged)
    Q_PROPERTY(QString originalMessage READ originalMessage NOTIFY originalMessageChanged)
    Q_PROPERTY(QString redactedMessage READ redactedMessage NOTIFY redactedMessageChanged)

public:
    explicit PiiAlertViewModel(QObject *parent = nullptr);

    // True when redaction changed the text: both texts are published, then showAlert turns
    // true, and the caller must not send now. False: nothing changes and the caller sends.
    bool checkForPII(const QString &message);

    bool showAlert() const { return m_showAlert; }
    // Every assignment is announced, also when the value stays the same.
    void setShowAlert(bool show);

    QString originalMessage() const { return m_originalMessage; }
    QString redactedMessage() const { return m_redactedMessage; }

signals:
    void showAlertChanged(bool showAlert);
    void originalMessageChanged();
    void redactedMessageChanged();

private:
    bool m_showAlert = false;
    QString m_originalMessage;
    QString m_redactedMessage;
};

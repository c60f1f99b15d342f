#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class PiiAlertViewModel;
class QPushButton;
class QPlainTextEdit;

// The privacy sheet: both texts one above the other and the two ways out, "Send Original" and
// "Send Redacted". Each button runs its callback and then closes the sheet; there is no other way
// to close it (Escape and the window's close button do nothing). Opened window-modal with open().
class PiiAlertView : public QDialog
{
    Q_OBJECT

public:
    PiiAlertView(const QString &originalMessage, const QString &redactedMessage,
                 std::function<void()> onSendOriginal, std::function<void()> onSendRedacted,
                 QWidget *parent);

    // Shows the sheet for `model` (its two texts) over `parent` and binds it to
    // model->showAlert: a button runs its callback, then sets showAlert to false and closes.
    // When showAlert turns false by other means the sheet closes too. Returns the dialog
    // (deleted on close).
    static PiiAlertView *present(PiiAlertViewModel *model, QWidget *parent,
                                 std::function<void()> onSendOriginal,
                                 std::function<void()> onSendRedacted);

    const QString &originalMessage() const { return m_originalMessage; }
    const QString &redactedMessage() const { return m_redactedMessage; }

    QPushButton *sendOriginalButton() const { return m_sendOriginal; }
    QPushButton *sendRedactedButton() const { return m_sendRedacted; }

    // The sheet has no cancel: Escape lands here and does nothing.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void choose(const std::function<void()> &callback);
    void dismiss();

    const QString m_originalMessage;
    const QString m_redactedMessage;
    const std::function<void()> m_onSendOriginal;
    const std::function<void()> m_onSendRedacted;
    std::function<void(bool)> m_isPresented; // the presenter's flag, when bound
    QPushButton *m_sendOriginal = nullptr;
    QPushButton *m_sendRedacted = nullptr;
    bool m_dismissed = false;
};

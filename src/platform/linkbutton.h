#pragma once

#include <QAbstractButton>
#include <QUrl>

// A link that is one keyboard stop and reads as a link to assistive technology: its text in the
// link colour, a ring while it has the keyboard focus, and a click, Space or Return opens its
// address in the user's browser.
class LinkButton final : public QAbstractButton
{
    Q_OBJECT

public:
    LinkButton(const QString &text, const QUrl &url, QWidget *parent = nullptr);

    const QUrl &url() const { return m_url; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QUrl m_url;
};

#pragma once

#include <QScrollArea>

// A scroll area that is a keyboard stop of its own (its keys scroll it) and draws a ring around
// itself while the keyboard has come to it; a click shows no ring, the pointer shows where it is.
class FocusRingArea : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kFocusRingWidth = 2;

    // Whether the ring is drawn now.
    bool showsFocusRing() const { return m_focusRing; }

protected:
    explicit FocusRingArea(QWidget *parent = nullptr);

    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_focusRing = false;
};

#pragma once

#include <QColor>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QPushButton;

// A row of suggestion chips that scrolls sideways (a mouse wheel scrolls it too). The screen
// gives the labels in the order they are shown and its look, keeps the selection itself, and
// answers chipClicked() by selecting and calling setSelected():
//
//     m_chips = new ChipStrip(labels, style, this);
//     connect(m_chips, &ChipStrip::chipClicked, this, &MyView::selectSuggestion);
//
// A click leaves the keyboard focus where it was (typing goes on in the editor); Tab still
// reaches each chip.
class ChipStrip final : public QScrollArea
{
    Q_OBJECT

public:
    struct Style
    {
        std::function<QColor()> selectedBackground;
        qreal unselectedGreyOpacity = 0.1;
        int spacing = 8;
        int verticalPadding = 6;
        int radius = 16;
        // The margins around the row of chips inside the strip.
        QMargins margins;
        // The keyboard-focus ring; it must stand out from the selected background too.
        std::function<QColor()> focusRing;
    };

    ChipStrip(const QStringList &labels, Style style, QWidget *parent = nullptr);

    void setSelected(const std::optional<QString> &label);
    const QList<QPushButton *> &chips() const { return m_chips; }

signals:
    void chipClicked(const QString &label);

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    void restyle();

    Style m_style;
    std::optional<QString> m_selected;
    QList<QPushButton *> m_chips;
};

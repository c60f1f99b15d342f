/*
 * Draws a 60-point round button whose look follows an AudioRecorder's recording state and a
 * processing flag set from outside. Both the recorder's signals and setProcessing end in refresh,
 * which sets the accessible name, shows or hides the clock label and the spinner, and repaints.
 * The clock label belongs to the button's parent, not to the button, so each move or resize of the
 * button places it again, centred 40 points below the button's centre. Only presses inside the
 * circle count as clicks.
 */
#include "recordbutton.h"

#include "audiorecorder.h"

#include "conversations/busyindicator.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

RecordButton::RecordButton(AudioRecorder *audioRecorder, QWidget *parent)
    : QAbstractButton(parent), m_audioRecorder(audioRecorder), m_timeLabel(new QLabel(parent)),
      m_spinner(new BusyIndicator([] { return QColor(Qt::white); }, 40, this))
{
    setFixedSize(kDiameter, kDiameter);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);

    // The clock floats over the panel below the circle and takes no room in the layout.
    m_timeLabel->setFont(theme::captionFont());
    m_timeLabel->setAlignment(Qt::AlignCenter);
    m_timeLabel->setContentsMargins(4, 4, 4, 4);
    m_timeLabel->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, "
                                              "128); border-radius: 4px; }"));
    m_timeLabel->setAccessibleName(QStringLiteral("Recording time"));
    m_timeLabel->hide();

    // The spinner lets taps through to the button.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Centres the spinner in the square: a spinner 40 wide and 40 high would sit at (10, 10).
    m_spinner->move((kDiameter - m_spinner->width()) / 2, (kDiameter - m_spinner->height()) / 2);
    m_spinner->hide();

    // Neither signal's value is used: refresh reads the recorder's state again itself.
    connect(audioRecorder, &AudioRecorder::isRecordingChanged, this, &RecordButton::refresh);
    connect(audioRecorder, &AudioRecorder::recordingTimeChanged, this, &RecordButton::refresh);
    // Brings the look in line with a recorder that may already be recording when the button is
    // made.
    refresh();
}

void RecordButton::setProcessing(bool processing)
{
    m_isProcessing = processing;
    refresh();
}

RecordButton::Look RecordButton::look() const
{
    // m_audioRecorder is a QPointer, so it reads null once the recorder is destroyed; the button
    // then shows idle or processing only.
    if (m_audioRecorder && m_audioRecorder->isRecording())
        return Look::recording;
    return m_isProcessing ? Look::processing : Look::idle;
}

void RecordButton::refresh()
{
    const bool recording = m_audioRecorder && m_audioRecorder->isRecording();
    setAccessibleName(recording ? QStringLiteral("Stop recording")
                                : QStringLiteral("Start recording"));
    if (recording) {
        m_timeLabel->setText(formatTime(m_audioRecorder->recordingTime()));
        // The label must have its final size before placeTimeLabel, which centres the label's
        // current rect.
        m_timeLabel->adjustSize();
        placeTimeLabel();
        // Keeps the clock above sibling widgets of the parent that would otherwise cover it.
        m_timeLabel->raise();
    }
    m_timeLabel->setVisible(recording);
    m_spinner->setVisible(look() == Look::processing);
    update();
}

void RecordButton::placeTimeLabel()
{
    QRect box = m_timeLabel->rect();
    // geometry() is in the parent's coordinates, as the label's are: a button at (100, 50) has its
    // centre at (129, 79), so the label's centre goes to (129, 119).
    box.moveCenter(geometry().center() + QPoint(0, 40));
    m_timeLabel->setGeometry(box);
}

bool RecordButton::event(QEvent *event)
{
    // The label is not the button's child, so it does not move with the button; each Move or
    // Resize of the button places it again.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        placeTimeLabel();
    return QAbstractButton::event(event);
}

bool RecordButton::hitButton(const QPoint &pos) const
{
    // Presses in the square's corners, outside the circle, do not count as clicks.
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    return circle.contains(pos);
}

void RecordButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look state = look();
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::tint(state == Look::recording ? theme::Tint::red : theme::Tint::blue));
    painter.drawEllipse(QRectF(rect()));

    const QPointF centre = QRectF(rect()).center();
    // The processing look draws only the blue circle; the spinner child widget shows on top of it.
    if (state == Look::recording) {
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(centre.x() - 10, centre.y() - 10, 20, 20), 4, 4);
    } else if (state == Look::idle) {
        const QPixmap mic = IconProvider::pixmap(QStringLiteral("mic"), Qt::white, 24);
        // The pixmap's logical size: a 48-pixel pixmap with a ratio of 2 is centred as 24 points.
        const QSizeF size = QSizeF(mic.size()) / mic.devicePixelRatio();
        painter.drawPixmap(QPointF(centre.x() - size.width() / 2, centre.y() - size.height() / 2),
                           mic);
    }
}

#pragma once

#include <QAbstractButton>
#include <QPointer>

class AudioRecorder;
class BusyIndicator;
class QLabel;

// The round record button: blue with a microphone when idle, red with a white square while
// recording (the clock below it), blue with a spinner while a recording is processed. It is a
// tap area: never disabled and never holding keyboard focus.
class RecordButton final : public QAbstractButton
{
    Q_OBJECT

public:
    RecordButton(AudioRecorder *audioRecorder, QWidget *parent);

    void setProcessing(bool processing);
    bool isProcessing() const { return m_isProcessing; }
    enum class Look
    {
        idle,
        recording,
        processing,
    };
    // What the button shows; recording wins over processing.
    Look look() const;
    // The clock's label, shown while recording.
    QLabel *timeLabel() const { return m_timeLabel; }

    QSize sizeHint() const override { return {kDiameter, kDiameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    bool event(QEvent *event) override;

private:
    void refresh();
    void placeTimeLabel();

    static constexpr int kDiameter = 60;

    QPointer<AudioRecorder> m_audioRecorder;
    bool m_isProcessing = false;
    QLabel *m_timeLabel;
    BusyIndicator *m_spinner;
};

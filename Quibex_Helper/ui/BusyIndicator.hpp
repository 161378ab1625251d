#pragma once
// A small spinning progress indicator of our own drawing: twelve spokes fading round a circle. Its
// timer runs only while the widget is shown, so a hidden indicator costs nothing. Main thread.

#include <QBasicTimer>
#include <QWidget>

namespace quibex {

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    // `diameter` in device-independent pixels (the mini size is about 12).
    explicit BusyIndicator(int diameter, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool isSpinning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    int m_step = 0;
    QBasicTimer m_timer;
};

} // namespace quibex

/*
 * Draws a twelve-spoke spinner whose darkest spoke moves one place every 80 ms. showEvent starts
 * the basic timer, and hideEvent stops it. Each tick advances m_step modulo the spoke count and
 * schedules a repaint. paintEvent reads m_step and fades each spoke by how many steps it trails
 * behind it.
 */
#include "ui/BusyIndicator.hpp"

#include "ui/TextStyle.hpp"

#include <QPainter>
#include <QTimerEvent>

namespace quibex {

namespace {
constexpr int spokes = 12;
constexpr int stepMilliseconds = 80;
} // namespace

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent), m_diameter(diameter) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("In progress"));
}

QSize BusyIndicator::sizeHint() const {
    return {m_diameter, m_diameter};
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The smaller side keeps the spokes inside a widget that layout has made non-square; sizeHint
    // itself is square.
    qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QColor colour = tintColor(Tint::primary, palette());
    qreal outer = side / 2.0;
    qreal inner = outer * 0.45;
    // Spoke width is one ninth of the side and never under one pixel: a diameter of 12 gives about
    // 1.33.
    qreal thickness = std::max(1.0, side / 9.0);
    for (int spoke = 0; spoke < spokes; ++spoke) {
        // The spoke at the current step is darkest; the ones behind it fade out.
        int age = (m_step - spoke + spokes) % spokes;
        QColor faded = colour;
        // Alpha falls linearly from the full tint at age 0 to a fifth of it at age 11: 1 - 0.8 *
        // 11 / 11 = 0.2.
        faded.setAlphaF(colour.alphaF() * (1.0 - 0.8 * age / (spokes - 1.0)));
        painter.save();
        painter.rotate(360.0 * spoke / spokes);
        painter.setPen(QPen(faded, thickness, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + thickness / 2));
        painter.restore();
    }
}

void BusyIndicator::timerEvent(QTimerEvent* event) {
    // Ticks from any other timer go to QWidget unchanged.
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_step = (m_step + 1) % spokes;
    update();
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer.start(stepMilliseconds, this);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace quibex

/*
 * A fixed 7-point circle, never focused, filled with its tint's colour from the current palette.
 */
#include "ui/StateDot.hpp"

#include <QPainter>

namespace quibex {

StateDot::StateDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(diameter, diameter);
    setFocusPolicy(Qt::NoFocus);
}

void StateDot::setTint(Tint tint) {
    // An unchanged tint skips the repaint.
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

void StateDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tintColor(m_tint, palette()));
    painter.drawEllipse(QRectF(0, 0, diameter, diameter));
}

} // namespace quibex

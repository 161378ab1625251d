/*
 * Builds a window fixed at 560 pixels wide that holds a title label, and on show centres it in the
 * primary screen's available area.
 */
#include "app/StatusWindowHost.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace quibex {

StatusWindowHost::StatusWindowHost(HelperModel&) : m_window(std::make_unique<QWidget>()) {
    m_window->setWindowTitle("Quibex Helper");
    auto* layout = new QVBoxLayout(m_window.get());
    layout->addWidget(new QLabel("Quibex Helper"));
    m_window->setFixedWidth(560);
}

StatusWindowHost::~StatusWindowHost() = default;

void StatusWindowHost::show() {
    // The size is settled first, so rect() below gives the final height to centre by. Without a
    // primary screen the window keeps its position.
    m_window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect available = screen->availableGeometry();
        m_window->move(available.center() - m_window->rect().center());
    }
    m_window->show();
}

} // namespace quibex

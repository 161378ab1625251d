#include "ui/StatusWindow.hpp"

#include "ui/CheckForUpdatesCommand.hpp"
#include "ui/HelperIcon.hpp"
#include "ui/StatusView.hpp"
#include "ui/Updater.hpp"

#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

namespace quibex {

StatusWindow::StatusWindow(HelperModel& model, Updater& updater, QWidget* parent)
    : QWidget(parent), m_view(new StatusView(model)), m_menuBar(new QMenuBar(this)),
      m_applicationMenu(m_menuBar->addMenu("Quibex Helper")) {
    setObjectName("status");
    setWindowTitle("Quibex Helper");
    setWindowIcon(helperIconImage(32, 1).toIcon());

    auto* about = m_applicationMenu->addAction("About Quibex Helper");
    about->setObjectName("about");
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &StatusWindow::showAbout);
    m_applicationMenu->addAction(new CheckForUpdatesCommand(updater, m_applicationMenu));
    m_applicationMenu->addSeparator();
    auto* quit = m_applicationMenu->addAction("Quit Quibex Helper");
    quit->setObjectName("quit");
    quit->setMenuRole(QAction::QuitRole);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(m_menuBar);
    layout->addWidget(m_view);
    // The window takes its content's size and keeps the user from changing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void StatusWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        centreOnScreen();
    }
}

void StatusWindow::centreOnScreen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect available = screen->availableGeometry();
    QRect frame = frameGeometry();
    move(available.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void StatusWindow::showAbout() {
    auto* box = new QMessageBox(QMessageBox::NoIcon, "About Quibex Helper",
                                QStringLiteral("Quibex Helper %1").arg(QStringLiteral(QUIBEX_VERSION)),
                                QMessageBox::Ok, this);
    box->setObjectName("aboutDialog");
    box->setInformativeText("Makes the changes to this computer and its Simulators that Quibex asks for, and "
                            "shows every one of them.");
    box->setIconPixmap(QPixmap::fromImage(helperIconImage(64, 1).toImage(devicePixelRatioF())));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace quibex

#include "ui/StatusWindow.hpp"

#include "ui/AccessibleInterfaces.hpp"
#include "ui/CheckForUpdatesCommand.hpp"
#include "ui/DesktopNotifier.hpp"
#include "ui/HelperIcon.hpp"
#include "ui/StatusAnnouncer.hpp"
#include "ui/StatusView.hpp"
#include "ui/Updater.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace quibex {

StatusWindow::StatusWindow(HelperModel& model, Updater& updater, QWidget* parent)
    // The accessible interfaces go in before the first widget that uses them is made.
    : QWidget(parent), m_view((installAccessibleInterfaces(), new StatusView(model))),
      m_menuBar(new QMenuBar(this)), m_applicationMenu(m_menuBar->addMenu("Quibex Helper")) {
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
    fitToScreen();

    new StatusAnnouncer(model, this);
    if (model.texts() == MachineTexts::linuxDesktop())
        new DesktopNotifier(model, this);
}

void StatusWindow::fitToScreen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    if (screen != m_watchedScreen) {
        if (m_watchedScreen)
            disconnect(m_watchedScreen, nullptr, this, nullptr);
        m_watchedScreen = screen;
        connect(screen, &QScreen::availableGeometryChanged, this, &StatusWindow::fitToScreen);
    }
    // Until the window manager has framed the window, its title bar is a guess.
    int frame = frameGeometry().height() - geometry().height();
    if (frame <= 0 && !isVisible())
        frame = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    int menuBar = m_menuBar->isVisibleTo(this) || !isVisible() ? m_menuBar->sizeHint().height() : 0;
    m_view->setHeightLimit(screen->availableGeometry().height() - std::max(frame, 0) - menuBar);
    if (QLayout* layout = this->layout())
        layout->activate();
}

void StatusWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fitToScreen();
    if (!m_centred) {
        m_centred = true;
        centreOnScreen();
    }
}

void StatusWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Moved to another screen, or framed by the window manager.
    if (isVisible())
        fitToScreen();
}

void StatusWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Closing the window quits the helper at once, whatever dialog is open beside it: Qt alone would
    // wait until every top-level window is closed.
    QCoreApplication::exit(0);
}

void StatusWindow::centreOnScreen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect available = screen->availableGeometry();
    QRect frame = frameGeometry();
    QPoint topLeft = available.center() - QPoint(frame.width() / 2, frame.height() / 2);
    // Never above the top edge, where the title bar could not be reached.
    topLeft.setY(std::max(topLeft.y(), available.top()));
    move(topLeft + (pos() - frame.topLeft()));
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
    // Not modal: a window blocked by a modal dialog ignores the request to close it.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

} // namespace quibex

#include "ui/StatusWindow.hpp"

#include "ui/AccessibleInterfaces.hpp"
#include "ui/ActivitySection.hpp"
#include "ui/CheckForUpdatesCommand.hpp"
#include "ui/HelperIcon.hpp"
#include "ui/StatusAnnouncer.hpp"
#include "ui/StatusView.hpp"
#include "ui/SymbolIcon.hpp"
#include "ui/Updater.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace quibex {

StatusWindow::StatusWindow(HelperModel& model, Updater& updater, MenuLayout menus, QWidget* parent)
    // The accessible interfaces go in before the first widget that uses them is made.
    : QWidget(parent), m_view((installAccessibleInterfaces(), new StatusView(model))), m_menuLayout(menus),
      m_aboutText(QString::fromStdString(model.texts().about)), m_model(model) {
    setObjectName("status");
    // The window opens with the focus on itself, not on the first button of the changes list (which
    // would scroll the list to it): Tab goes on to the first control, a click back to nothing.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    // A new failure to put the setting back earns its own question at quit.
    m_quitSubscription = model.proxySetting.subscribe([this] {
        if (!m_model.proxySetting->failed())
            m_askedBeforeQuit = false;
    });
    setWindowTitle("Quibex Helper");
    updateWindowIcon();
    buildMenus(updater);

    // Ctrl+W closes the window, which quits; F10 opens the menu, as in the desktop's own programs.
    auto* close = new QAction("Close Window", this);
    close->setObjectName("closeWindow");
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
    auto* openMenu = new QAction(this);
    openMenu->setObjectName("openMenu");
    openMenu->setShortcut(QKeySequence(Qt::Key_F10));
    openMenu->setShortcutContext(Qt::WindowShortcut);
    connect(openMenu, &QAction::triggered, this, &StatusWindow::openMenu);
    addAction(openMenu);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_menuBar != nullptr)
        layout->setMenuBar(m_menuBar);
    layout->addWidget(m_view);
    // The width is the content's; the height is the user's to change, down to the content's least.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    setFixedWidth(StatusView::fixedWidth);
    fitToScreen();
    new StatusAnnouncer(model, this);

    resize(StatusView::fixedWidth, sizeHint().height());
    m_requestedHeight = height();
}

void StatusWindow::buildMenus(Updater& updater) {
    auto* about = new QAction(QStringLiteral("&About Quibex Helper"), this);
    about->setObjectName("about");
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &StatusWindow::showAbout);
    auto* checkForUpdates = new CheckForUpdatesCommand(updater, this);
    auto* quit = new QAction(m_menuLayout == MenuLayout::applicationMenu ? QStringLiteral("&Quit Quibex Helper")
                                                                         : QStringLiteral("&Quit"),
                             this);
    quit->setObjectName("quit");
    quit->setMenuRole(QAction::QuitRole);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    connect(quit, &QAction::triggered, this, &StatusWindow::requestQuit, Qt::QueuedConnection);
    // Ctrl+Q works while no menu is open, whether or not a menu bar shows the action.
    addAction(quit);

    switch (m_menuLayout) {
    case MenuLayout::applicationMenu:
        m_menuBar = new QMenuBar(this);
        m_applicationMenu = m_menuBar->addMenu(QStringLiteral("&Quibex Helper"));
        m_applicationMenu->setObjectName("applicationMenu");
        m_applicationMenu->addActions({about, checkForUpdates});
        m_applicationMenu->addSeparator();
        m_applicationMenu->addAction(quit);
        break;
    case MenuLayout::fileAndHelpMenus: {
        m_menuBar = new QMenuBar(this);
        m_applicationMenu = m_menuBar->addMenu(QStringLiteral("&File"));
        m_applicationMenu->setObjectName("fileMenu");
        m_applicationMenu->addAction(quit);
        QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
        help->setObjectName("helpMenu");
        help->addAction(checkForUpdates);
        help->addSeparator();
        help->addAction(about);
        break;
    }
    case MenuLayout::primaryMenu: {
        m_applicationMenu = new QMenu(this);
        m_applicationMenu->setObjectName("primaryMenu");
        m_applicationMenu->addActions({checkForUpdates, about});
        m_applicationMenu->addSeparator();
        m_applicationMenu->addAction(quit);
        m_applicationMenu->installEventFilter(this);
        m_menuButton = new QToolButton;
        m_menuButton->setObjectName("primaryMenuButton");
        m_menuButton->setAutoRaise(true);
        m_menuButton->setIconSize(QSize(16, 16));
        updateMenuButtonIcon();
        m_menuButton->setAccessibleName(QStringLiteral("Main Menu"));
        m_menuButton->setToolTip(QStringLiteral("Main Menu"));
        m_menuButton->setFocusPolicy(Qt::StrongFocus);
        connect(m_menuButton, &QToolButton::clicked, this, &StatusWindow::openMenu);
        // The button stays pressed while its menu is open.
        connect(m_applicationMenu, &QMenu::aboutToHide, m_menuButton, [this] { m_menuButton->setDown(false); });
        m_view->setHeaderAccessory(m_menuButton);
        break;
    }
    }
}

void StatusWindow::openMenu() {
    if (m_menuBar != nullptr) {
        m_menuBar->setFocus(Qt::ShortcutFocusReason);
        m_menuBar->setActiveAction(m_applicationMenu->menuAction());
        return;
    }
    // Below the button, its trailing edge under the button's, as the desktop's popovers open. Not
    // exec(): the event loop goes on, so the window keeps following the model meanwhile.
    m_menuButton->setDown(true);
    const QSize size = m_applicationMenu->sizeHint();
    const QPoint below = m_menuButton->mapToGlobal(QPoint(m_menuButton->width(), m_menuButton->height()));
    m_applicationMenu->popup(QPoint(below.x() - size.width(), below.y()));
    m_applicationMenu->setActiveAction(m_applicationMenu->actions().value(0));
}

bool StatusWindow::eventFilter(QObject* watched, QEvent* event) {
    // A press on the menu's own button closes the menu and no more: passed on, it would open it again.
    if (watched == m_applicationMenu && m_menuButton != nullptr && event->type() == QEvent::MouseButtonPress) {
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const QRect button(m_menuButton->mapToGlobal(QPoint(0, 0)), m_menuButton->size());
        m_applicationMenu->setAttribute(Qt::WA_NoMouseReplay, button.contains(at));
    }
    return QWidget::eventFilter(watched, event);
}

int StatusWindow::menuBarHeight() const {
    return m_menuBar != nullptr ? m_menuBar->sizeHint().height() : 0;
}

bool StatusWindow::event(QEvent* event) {
    if (event->type() != QEvent::LayoutRequest)
        return QWidget::event(event);
    // The layout may resize the window to a new minimum: that height is not the user's.
    bool adjusting = std::exchange(m_adjusting, true);
    bool handled = QWidget::event(event);
    m_adjusting = adjusting;
    followContent();
    return handled;
}

void StatusWindow::followContent() {
    // Until the user chooses a height, the window's follows its content, as far as the screen allows.
    int wanted = std::max(sizeHint().height(), minimumSizeHint().height());
    if (m_userHeight)
        wanted = std::max(*m_userHeight, minimumHeight());
    if (wanted != height()) {
        m_requestedHeight = wanted;
        bool adjusting = std::exchange(m_adjusting, true);
        resize(width(), wanted);
        m_adjusting = adjusting;
    }
}

void StatusWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A height the helper did not ask for is the user's (or the window manager's on their behalf),
    // unless it is below the least the content needs (the screen cut the window short) or the layout
    // raised the window to a new least height of its content.
    const int newHeight = event->size().height();
    const bool raisedToMinimum = newHeight == minimumHeight() && event->oldSize().height() < newHeight;
    if (isVisible() && !m_adjusting && newHeight != m_requestedHeight && newHeight >= minimumHeight() &&
        !raisedToMinimum) {
        m_userHeight = newHeight;
        if (!m_heightFile.isEmpty())
            QSettings(m_heightFile, QSettings::IniFormat).setValue(QStringLiteral("window/height"), newHeight);
    }
}

void StatusWindow::rememberHeightIn(const QString& file) {
    m_heightFile = file;
    bool valid = false;
    const int height = QSettings(file, QSettings::IniFormat).value(QStringLiteral("window/height")).toInt(&valid);
    if (!valid || height <= 0)
        return;
    // No taller than this screen leaves room for (fitToScreen has set the view's limit).
    const int room = m_view->heightLimit() >= QWIDGETSIZE_MAX - menuBarHeight()
                         ? height
                         : m_view->heightLimit() + menuBarHeight();
    m_userHeight = std::min(height, room);
    followContent();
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
    int menuBar = m_menuBar != nullptr && (m_menuBar->isVisibleTo(this) || !isVisible()) ? menuBarHeight() : 0;
    m_view->setHeightLimit(screen->availableGeometry().height() - std::max(frame, 0) - menuBar);
    if (QLayout* layout = this->layout()) {
        bool adjusting = std::exchange(m_adjusting, true);
        layout->activate();
        m_adjusting = adjusting;
    }
    followContent();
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

void StatusWindow::bringToFront(std::optional<Uuid> entry) {
    showNormal();
    raise();
    activateWindow();
    if (entry)
        m_view->activitySection()->reveal(*entry);
}

void StatusWindow::requestQuit() {
    using State = HelperModel::ProxySetting::State;
    if (m_model.proxySetting->state != State::stillPointedAfterFailure || m_askedBeforeQuit) {
        QCoreApplication::exit(0);
        return;
    }
    m_askedBeforeQuit = true;
    const QString machine = QString::fromStdString(m_model.texts().thisMachine);
    auto* question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quit Quibex Helper?"),
                                     "The proxy setting of " + machine + " may still point at Quibex.",
                                     QMessageBox::NoButton, this);
    question->setObjectName("quitQuestion");
    question->setInformativeText(
        "Putting it back failed. Try Again puts it back now. If you quit anyway, the helper\u2019s login "
        "agent puts it back the next time you log in.");
    QPushButton* tryAgain = question->addButton(QStringLiteral("&Try Again"), QMessageBox::AcceptRole);
    tryAgain->setObjectName("quitTryAgain");
    QPushButton* quitAnyway = question->addButton(QStringLiteral("&Quit Anyway"), QMessageBox::DestructiveRole);
    quitAnyway->setObjectName("quitAnyway");
    question->setDefaultButton(tryAgain);
    question->setEscapeButton(tryAgain);
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal, like every dialog of the window: closing the window then quits without asking again.
    question->setWindowModality(Qt::NonModal);
    connect(question, &QMessageBox::buttonClicked, this, [this, quitAnyway](QAbstractButton* button) {
        if (button == quitAnyway)
            QCoreApplication::exit(0);
        else
            m_model.retryProxyChange();
    });
    question->show();
}

void StatusWindow::closeEvent(QCloseEvent* event) {
    using State = HelperModel::ProxySetting::State;
    if (m_model.proxySetting->state == State::stillPointedAfterFailure && !m_askedBeforeQuit) {
        event->ignore();
        requestQuit();
        return;
    }
    QWidget::closeEvent(event);
    // Closing the window quits the helper at once, whatever dialog is open beside it: Qt alone would
    // wait until every top-level window is closed.
    QCoreApplication::exit(0);
}

void StatusWindow::updateWindowIcon() {
    // Keylined, so it reads on any panel; its plain copy in the ink of the window's own palette.
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    setWindowIcon(
        helperIconImage(32, 1, dark ? HelperIconImage::Appearance::dark : HelperIconImage::Appearance::light)
            .toIcon());
}

void StatusWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        updateWindowIcon();
        updateMenuButtonIcon();
    }
}

void StatusWindow::updateMenuButtonIcon() {
    // The theme's "open-menu-symbolic" where it has one, else drawn; in the button's text colour.
    if (m_menuButton != nullptr)
        m_menuButton->setIcon(symbolPixmap(QStringLiteral("line.3.horizontal"),
                                           palette().color(QPalette::ButtonText), 16, devicePixelRatioF()));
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
    // The version, the licence and where to read more, as a desktop program's About says them.
    auto* box = new QMessageBox(
        QMessageBox::NoIcon, "About Quibex Helper",
        QStringLiteral("<p><b>Quibex Helper %1</b></p>"
                       "<p>\u00A9 2026 Quiet Harbor. All rights reserved; the open-source parts it is built "
                       "with keep their own licences, listed in its package\u2019s copyright file.</p>"
                       "<p><a href=\"https://quibex.app\">quibex.app</a></p>")
            .arg(QStringLiteral(QUIBEX_VERSION)),
        QMessageBox::Close, this);
    box->setObjectName("aboutDialog");
    box->setTextFormat(Qt::RichText);
    box->setTextInteractionFlags(Qt::TextBrowserInteraction);
    box->setInformativeText(m_aboutText);
    box->setIconPixmap(QPixmap::fromImage(helperIconImage(64, 1).toImage(devicePixelRatioF())));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: a window blocked by a modal dialog ignores the request to close it.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

} // namespace quibex

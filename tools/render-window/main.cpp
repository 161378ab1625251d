// render-window: draws the status window in its main states and saves each as a PNG file.
//
//   render-window [--font FAMILY] [--font-size POINTS] [--scale FACTOR] [--icon-theme NAME] [--badges]
//                 [output-folder]
//
// The folder defaults to the build tree's screenshots folder. --font and --font-size set the
// desktop's default font, --scale the screens' device pixel ratio, --icon-theme the desktop's icon theme
// (none by default, so every symbol is the helper's own drawing); --badges draws only the pictures
// that show every kind of caution badge (in the changes list and in activity rows). The window is drawn on
// the offscreen platform unless QT_QPA_PLATFORM names another, for a model created in a throw-away HOME, so
// nothing of the user's settings or the machine is read or changed. On the offscreen platform it has two
// screens: a large one, where the window takes its whole content, and a 1366 × 768 laptop screen.
//
// Each desktop's menus are drawn too ("11-menus-mac", "-gnome", "-kde", each with its first menu open
// beside it) and the log with an entry that has the keyboard's focus ("12-log-focus").
// The states are drawn in the light palette, again in a dark one ("-dark"), and once on the laptop
// screen ("8-laptop-1366x768") and on a 1024 × 600 one ("9-small-1024x600", with a failure that
// happened above newer entries). Beside each window picture, NAME.regions.json lists where its texts
// and its badges' symbols are drawn (window coordinates, in points; "scale" gives the picture's pixels
// per point), for checking their contrast, and every caution badge of the window with the part of it
// that is on screen ("badges"), for checking that none is cut off.

#include "app/MachineChoice.hpp"
#include "app/QtMainExecutor.hpp"
#include "model/BackgroundWork.hpp"
#include "model/HelperModel.hpp"
#include "model/ModelOptions.hpp"
#include "model/MainThread.hpp"
#include "ui/CautionLabels.hpp"
#include "ui/HelperIcon.hpp"
#include "ui/HiddenMnemonicStyle.hpp"
#include "ui/StatusWindow.hpp"
#include "ui/SymbolIcon.hpp"
#include "ui/Updater.hpp"
#include "ui/WrappingLabel.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTemporaryFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace quibex;

namespace {

using Entry = ActivityLog::Entry;
using State = ActivityLog::Entry::State;

// Long enough for the list's scroll animation and the layout to settle.
void settle(int milliseconds = 400) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QJsonObject region(const QString& name, const char* kind, const QRect& rect) {
    return QJsonObject{{"name", name},  {"kind", kind},          {"x", rect.x()},
                       {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

// The part of a rectangle of `widget` that is on screen, in the window's coordinates.
QRect shownPart(QWidget* widget, const QRect& rect, QWidget& window) {
    QRect visible = widget->visibleRegion().boundingRect().intersected(rect);
    return visible.isEmpty() ? QRect() : QRect(widget->mapTo(&window, visible.topLeft()), visible.size());
}

// Every text the window draws itself, and every badge symbol, where it is drawn.
QJsonArray textRegions(QWidget& window) {
    QJsonArray regions;
    auto add = [&](QWidget* widget, const QString& name, const char* kind, const QRect& rect) {
        QRect part = shownPart(widget, rect, window);
        if (!part.isEmpty())
            regions.append(region(name, kind, part));
    };
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisible())
            continue;
        QString name =
            widget->objectName().isEmpty() ? widget->parentWidget()->objectName() : widget->objectName();
        if (auto* text = qobject_cast<WrappingLabel*>(widget); text && !text->text().isEmpty())
            add(widget, name, "text", widget->rect());
        else if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
            add(widget, name, "text", widget->rect());
        else if (auto* badges = qobject_cast<CautionLabels*>(widget)) {
            for (const auto& badge : badges->badgeAreas()) {
                add(widget, "badge " + badges->badgeText(badge.caution), "text", badge.text);
                add(widget, "badge " + badges->badgeText(badge.caution), "symbol", badge.symbol);
            }
        }
    }
    return regions;
}

// Every caution badge of every visible badge row: the whole badge and the part of it on screen, in the
// window's coordinates, with the row it belongs to.
QJsonArray badgeListing(QWidget& window) {
    QJsonArray badges;
    for (auto* row : window.findChildren<CautionLabels*>()) {
        if (!row->isVisible())
            continue;
        QWidget* owner = row->parentWidget();
        while (owner != nullptr && owner->objectName().isEmpty())
            owner = owner->parentWidget();
        QRect rowShown = shownPart(row, row->rect(), window);
        for (const auto& badge : row->badgeAreas()) {
            QRect whole = badge.symbol.united(badge.text);
            QRect shown = shownPart(row, whole, window);
            badges.append(QJsonObject{
                {"text", row->badgeText(badge.caution)},
                {"row", owner != nullptr ? owner->objectName() : QString()},
                // The row of badges lies wholly on screen (not scrolled away in a list).
                {"rowOnScreen", rowShown.size() == row->size()},
                {"whole", region(row->badgeText(badge.caution), "badge",
                                 QRect(row->mapTo(&window, whole.topLeft()), whole.size()))},
                {"symbol", region("symbol", "symbol",
                                  QRect(row->mapTo(&window, badge.symbol.topLeft()), badge.symbol.size()))},
                {"textArea",
                 region("text", "text", QRect(row->mapTo(&window, badge.text.topLeft()), badge.text.size()))},
                {"shown", region(row->badgeText(badge.caution), "badge", shown)},
            });
        }
    }
    return badges;
}

bool save(QWidget& window, const QDir& folder, const QString& name) {
    settle();
    QString path = folder.filePath(name + ".png");
    QPixmap picture = window.grab();
    bool saved = picture.save(path);
    std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "could not write", qPrintable(path), window.width(),
                window.height());
    if (auto* bar = window.findChild<QScrollArea*>("activityScroll")->verticalScrollBar())
        std::printf("  scroll %d of %d\n", bar->value(), bar->maximum());
    QFile regions(folder.filePath(name + ".regions.json"));
    bool listed = regions.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                  regions.write(QJsonDocument(QJsonObject{{"image", name + ".png"},
                                                          {"scale", picture.devicePixelRatio()},
                                                          {"font", QApplication::font().family()},
                                                          {"fontSize", QApplication::font().pointSizeF()},
                                                          {"regions", textRegions(window)},
                                                          {"badges", badgeListing(window)}})
                                    .toJson()) > 0;
    return saved && listed;
}

// A dark palette of the kind a dark desktop theme gives.
QPalette darkPalette() {
    QPalette palette;
    QColor window(36, 36, 38);
    QColor text(236, 236, 236);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(28, 28, 30));
    palette.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(58, 58, 60));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(80, 80, 82));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 68));
    palette.setColor(QPalette::Mid, QColor(48, 48, 50));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(140, 140, 142));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(120, 120, 122));
    return palette;
}

// The offscreen platform's screens: the large one first, the laptop screen to its right, then a small
// one; sizes in points, `scale` device pixels to the point.
QByteArray screensConfig(double scale) {
    QString config = QStringLiteral(R"({"windowFrameMargins": false, "screens": [
  {"name": "large", "x": 0, "y": 0, "width": 2560, "height": 1600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": %1},
  {"name": "laptop", "x": 2560, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": %1},
  {"name": "small", "x": 3926, "y": 0, "width": 1024, "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": %1}
]})");
    return config.arg(scale).toUtf8();
}

void resetModel(HelperModel& model) {
    model.connection.set(HelperModel::Connection::searching());
    model.configuration.set(std::nullopt);
    model.simulators.set({});
    model.installedOn.set({});
    model.systemProxyActive.set(false);
    model.proxySetting.set(HelperModel::ProxySetting{});
    model.keychainTrusted.set(false);
    model.commandLineTool.set(CommandLineTool::Status::notInstalled());
    model.lastError.set(std::nullopt);
    // An action left running by an earlier state would survive the clear and show "Working…".
    std::vector<Uuid> running;
    for (const auto& entry : model.activity.entries())
        if (entry.state == State::running())
            running.push_back(entry.id);
    for (const Uuid& id : running)
        model.activity.setState(State::done(), id);
    model.activity.clear();
}

void fillConnectedAndRouting(HelperModel& model) {
    model.connection.set(HelperModel::Connection::connected(1, "2.1"));
    model.configuration.set(InterceptorConfiguration{
        true, "127.0.0.1", 9998, "http://127.0.0.1:9998/proxy.pac", {"api.example.com", "auth.example.com"}});
    model.systemProxyActive.set(true);
    model.proxySetting.set(HelperModel::ProxySetting{HelperModel::ProxySetting::State::routing, std::nullopt});
    model.simulators.set(
        {{"iPhone 15 Pro", "5A0C7D4E-1111-4C3B-9E55-2B1D1A2F7A01", "Booted", "iOS 17.5"},
         {"iPad Air (5th generation)", "9F3B2A10-2222-4D6E-8C77-7E6F5D4C3B02", "Booted", "iOS 17.5"}});
    model.installedOn.set({"5A0C7D4E-1111-4C3B-9E55-2B1D1A2F7A01"});
    model.commandLineTool.set(CommandLineTool::Status::installed());

    auto& log = model.activity;
    log.append(Entry("Quibex Helper started", std::nullopt, {}, State::note()));
    log.append(Entry("Looking for Quibex on port 9998", std::nullopt, {}, State::note()));
    log.append(Entry("Connected to Quibex 2.1", std::nullopt, {}, State::note()));
    Entry proxy("Pointing this Mac's proxy at Quibex for api.example.com, auth.example.com",
                "Sets the automatic proxy configuration of Wi-Fi to Quibex's address.",
                {Caution::macSetting, Caution::undoneOnQuit}, State::done());
    proxy.commands = {"/sbin/route -n get default", "/usr/sbin/networksetup -listallhardwareports",
                      "/usr/sbin/networksetup -setautoproxyurl Wi-Fi http://127.0.0.1:9998/proxy.pac",
                      "/usr/sbin/networksetup -setautoproxystate Wi-Fi on"};
    log.append(proxy);
    Entry simulator("Installing Quibex's certificate in iPhone 15 Pro", std::nullopt,
                    {Caution::simulator, Caution::persists}, State::done());
    simulator.commands = {"/usr/bin/xcrun simctl keychain 5A0C7D4E-1111-4C3B-9E55-2B1D1A2F7A01 add-root-cert "
                          "'/tmp/quibex-home/.local/share/Quibex Helper/quibex-ca.pem'"};
    log.append(simulator);
    Entry failed(
        "Installing Quibex's certificate in iPad Air (5th generation)", std::nullopt,
        {Caution::simulator, Caution::persists},
        State::failed("/usr/bin/xcrun simctl keychain 9F3B2A10-2222-4D6E-8C77-7E6F5D4C3B02 add-root-cert "
                      "exited 1: An error was encountered processing the command (domain=NSPOSIXErrorDomain, "
                      "code=2): No such file or directory"));
    failed.commands = {"/usr/bin/xcrun simctl keychain 9F3B2A10-2222-4D6E-8C77-7E6F5D4C3B02 add-root-cert "
                       "'/tmp/quibex-home/.local/share/Quibex Helper/quibex-ca.pem'"};
    log.append(failed);
    model.lastError.set(
        "Installing Quibex's certificate in iPad Air (5th generation) failed. The activity log "
        "has the details.");
}

// Every symbol the window names, as the window gets it (theme or drawn) and as drawn here, at two sizes.
bool saveSymbolSheet(const QDir& folder) {
    const QStringList& symbols = drawnSymbols();
    QImage sheet(520, 40 * symbols.size() + 10, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    QColor ink(60, 60, 60);
    int y = 10;
    for (const QString& symbol : symbols) {
        painter.drawPixmap(10, y, symbolPixmap(symbol, ink, 32));
        painter.drawPixmap(50, y + 8, symbolPixmap(symbol, QColor(230, 126, 0), 16));
        painter.drawPixmap(80, y, drawnSymbolPixmap(symbol, ink, 32));
        QString name = themeIconName(symbol);
        painter.setPen(Qt::black);
        painter.drawText(130, y + 20, symbol + "  →  " + (name.isEmpty() ? QStringLiteral("(drawn)") : name));
        y += 40;
    }
    painter.end();
    QString path = folder.filePath("6-symbols.png");
    bool saved = sheet.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

// Draws the window's states into `folder`, each name ending in `suffix`.
bool renderStates(StatusWindow& window, HelperModel& model, const QDir& folder, const QString& suffix) {
    bool ok = true;
    resetModel(model);
    ok &= save(window, folder, "1-searching-empty-log" + suffix);

    fillConnectedAndRouting(model);
    ok &= save(window, folder, "2-connected-routing" + suffix);

    resetModel(model);
    model.activity.append(Entry("Quibex Helper started", std::nullopt, {}, State::note()));
    model.connection.set(HelperModel::Connection::declined(
        "This helper was removed from Quibex's list of allowed helpers on this Mac. To use it again, open "
        "Quibex, "
        "go to Settings \u2192 Helpers, and choose \u201CAllow New Helpers\u201D, then click Try Again here. "
        "Until then Quibex will not send it any routing configuration or certificate."));
    ok &= save(window, folder, "3-declined-long-message" + suffix);

    resetModel(model);
    model.connection.set(HelperModel::Connection::awaitingApproval());
    model.commandLineTool.set(CommandLineTool::Status::conflict());
    model.activity.append(Entry("Quibex Helper started", std::nullopt, {}, State::note()));
    Entry running("Linking the quibex command into /usr/local/bin", std::nullopt,
                  {Caution::writesFile, Caution::password, Caution::persists}, State::running());
    running.commands = {"/bin/mkdir -p /usr/local/bin"};
    model.activity.append(running);
    ok &= save(window, folder, "4-tool-conflict-awaiting-approval" + suffix);

    model.commandLineTool.set(
        CommandLineTool::Status::otherCopy("/Applications/Old/Quibex Helper.app/Contents/Resources/quibex"));
    model.connection.set(HelperModel::Connection::incompatible(
        "This version of Quibex needs a newer helper. Download the latest Quibex Helper from quibex.app."));
    ok &= save(window, folder, "5-tool-other-copy-incompatible" + suffix);

    // A change of the proxy setting that failed, and a put-back that failed: the row says what the
    // setting is left as, with Try Again.
    resetModel(model);
    fillConnectedAndRouting(model);
    model.proxySetting.set(HelperModel::ProxySetting{
        HelperModel::ProxySetting::State::notPointedAfterFailure,
        "Couldn\u2019t point this Mac\u2019s proxy setting at Quibex. Try Again, or read why in the activity log."});
    model.systemProxyActive.set(false);
    model.lastError.set(HelperModel::failedTitle("Pointing this Mac's proxy at Quibex for api.example.com, "
                                                 "auth.example.com") +
                        ". " + HelperModel::seeTheLog);
    ok &= save(window, folder, "6-routing-failed" + suffix);
    model.configuration.set(InterceptorConfiguration{false, "127.0.0.1", 9998, "", {}});
    model.systemProxyActive.set(true);
    model.proxySetting.set(HelperModel::ProxySetting{
        HelperModel::ProxySetting::State::stillPointedAfterFailure,
        "Couldn\u2019t put this Mac\u2019s proxy setting back, so it may still point at Quibex. Try Again, or "
        "read why in the activity log."});
    model.lastError.set(HelperModel::failedTitle("Putting this Mac's proxy settings back") + ". " +
                        HelperModel::seeTheLog);
    ok &= save(window, folder, "7-put-back-failed" + suffix);
    return ok;
}

// Entries that carry every caution badge there is, two and three to a row, in a window tall enough
// to show each whole.
bool renderBadges(StatusWindow& window, HelperModel& model, const QDir& folder) {
    resetModel(model);
    fillConnectedAndRouting(model);
    bool ok = save(window, folder, "2-connected-routing");
    resetModel(model);
    model.connection.set(HelperModel::Connection::connected(1, "2.1"));
    auto& log = model.activity;
    log.append(Entry("Trusting Quibex's certificate in your login keychain", std::nullopt,
                     {Caution::macSetting, Caution::password, Caution::persists}, State::done()));
    log.append(Entry("Installing the quibex command in /usr/local/bin", std::nullopt,
                     {Caution::writesFile, Caution::persists, Caution::password}, State::done()));
    log.append(Entry("Installing Quibex's certificate in iPhone 15 Pro", std::nullopt,
                     {Caution::simulator, Caution::persists}, State::done()));
    log.append(Entry("Pointing this Mac's proxy at Quibex for api.example.com", std::nullopt,
                     {Caution::macSetting, Caution::undoneOnQuit}, State::done()));
    window.resize(window.width(), 1500);
    ok &= save(window, folder, "10-every-badge");
    return ok;
}

// The name of the style Qt chose for this desktop, before the Mac's look is laid over it.
QString& desktopStyleName() {
    static QString name;
    return name;
}

// The window with each desktop's menus ("11-menus-…"), the first menu open beside it
// ("11-menus-…-open"), and the log with an entry that has the keyboard's focus, its command lines
// closed on another ("12-log-focus").
bool renderMenusAndFocus(HelperModel& model, Updater& updater, const QDir& folder) {
    const std::pair<MenuLayout, const char*> layouts[] = {{MenuLayout::applicationMenu, "mac"},
                                                          {MenuLayout::primaryMenu, "gnome"},
                                                          {MenuLayout::fileAndHelpMenus, "kde"}};
    bool ok = true;
    const QString styleName = desktopStyleName();
    for (const auto& [layout, name] : layouts) {
        // As the helper does: the Mac's buttons show no mnemonic underlines, the desktops' do.
        if (layout == MenuLayout::applicationMenu)
            QApplication::setStyle(new HiddenMnemonicStyle(styleName));
        else
            QApplication::setStyle(styleName);
        StatusWindow window(model, updater, layout);
        window.show();
        resetModel(model);
        fillConnectedAndRouting(model);
        ok &= save(window, folder, QStringLiteral("11-menus-%1").arg(name));
        QApplication::setActiveWindow(&window);
        window.openMenu();
        settle();
        if (QWidget* menu = QApplication::activePopupWidget()) {
            const QString path = folder.filePath(QStringLiteral("11-menus-%1-open.png").arg(name));
            const bool saved = menu->grab().save(path);
            std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
            ok &= saved;
            menu->close();
        }
        window.close();
    }
    QApplication::setStyle(new HiddenMnemonicStyle(styleName));

    StatusWindow window(model, updater);
    window.show();
    resetModel(model);
    fillConnectedAndRouting(model);
    settle();
    QApplication::setActiveWindow(&window);
    auto* list = window.findChild<QScrollArea*>("activityScroll");
    list->setFocus(Qt::TabFocusReason);
    auto press = [list](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(list, &event);
    };
    // On the failed entry at the bottom; the entry above it with its command line closed.
    for (Qt::Key key : {Qt::Key_End, Qt::Key_Up, Qt::Key_Return, Qt::Key_Down})
        press(key);
    ok &= save(window, folder, "12-log-focus");
    window.close();
    return ok;
}

// An action that failed while newer entries arrived below it, on a 1024 x 600 screen.
void fillFailureAboveNewerEntries(HelperModel& model) {
    fillConnectedAndRouting(model);
    auto& log = model.activity;
    Entry trust("Trusting Quibex's certificate in your login keychain", std::nullopt,
                {Caution::macSetting, Caution::password, Caution::persists}, State::running());
    log.append(trust);
    settle(100);
    for (int index = 0; index < 6; ++index)
        log.append(Entry("Simulators checked", std::nullopt, {}, State::note()));
    settle(300);
    log.setState(State::failed("security exited 1: The authorization was canceled by the user."), trust.id);
    model.lastError.set(
        "Trusting Quibex's certificate in your login keychain failed. The activity log has the "
        "details.");
}

QScreen* screenOfSize(QSize size) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().size() == size)
            return screen;
    return nullptr;
}

int main(int argc, char** argv) {
    QString fontFamily;
    double fontSize = 0;
    double scale = 1;
    bool badgesOnly = false;
    QString iconTheme;
    QString output;
    for (int index = 1; index < argc; ++index) {
        const QByteArray argument = argv[index];
        const bool hasValue = index + 1 < argc;
        if (argument == "--font" && hasValue)
            fontFamily = QString::fromLocal8Bit(argv[++index]);
        else if (argument == "--font-size" && hasValue)
            fontSize = QByteArray(argv[++index]).toDouble();
        else if (argument == "--scale" && hasValue)
            scale = QByteArray(argv[++index]).toDouble();
        else if (argument == "--icon-theme" && hasValue)
            iconTheme = QString::fromLocal8Bit(argv[++index]);
        else if (argument == "--badges")
            badgesOnly = true;
        else if (!argument.startsWith("--") && output.isEmpty())
            output = QString::fromLocal8Bit(argument);
        else {
            std::fprintf(stderr, "render-window: unknown argument %s\n", argv[index]);
            return 2;
        }
    }
    if (scale <= 0 || fontSize < 0) {
        std::fprintf(stderr, "render-window: --scale and --font-size take positive numbers\n");
        return 2;
    }

    QTemporaryFile screens;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QByteArray platform = "offscreen";
        const QByteArray config = screensConfig(scale);
        if (screens.open() && screens.write(config) == config.size() && screens.flush())
            platform += ":configfile=" + screens.fileName().toLocal8Bit();
        qputenv("QT_QPA_PLATFORM", platform);
    }
    QApplication application(argc, argv);
    desktopStyleName() = QApplication::style()->name();
    // The simulated Mac's look, as the helper gives it.
    QApplication::setStyle(new HiddenMnemonicStyle(desktopStyleName()));
    if (!iconTheme.isEmpty())
        QIcon::setThemeName(iconTheme);
    if (!fontFamily.isEmpty() || fontSize > 0) {
        QFont font = QApplication::font();
        if (!fontFamily.isEmpty())
            font.setFamily(fontFamily);
        if (fontSize > 0)
            font.setPointSizeF(fontSize);
        QApplication::setFont(font);
    }

    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "render-window: cannot make a temporary HOME\n");
        return 1;
    }
    QDir homeDir(home.path());
    homeDir.mkpath("bin");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", homeDir.filePath(".local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", homeDir.filePath(".config").toUtf8());
    qputenv("QUIBEX_HELPER_LINK_DIR", homeDir.filePath("bin").toUtf8());
    qputenv("QUIBEX_SYSTEM_LOG", "stderr");

    QDir folder(!output.isEmpty() ? output : QStringLiteral(QUIBEX_SCREENSHOT_DIR));
    if (!folder.mkpath(".")) {
        std::fprintf(stderr, "render-window: cannot create %s\n", qPrintable(folder.path()));
        return 1;
    }

    MainThread::bindToCurrentThread();
    QtMainContext context;
    BackgroundPool background(1);
    HelperModel::Options options;
    options.mainExecutor = QtMainExecutor(context);
    options.backgroundExecutor = background.executor();
    options.startTasks = false;
    // The simulated Mac, as the demo runs it, with every location read from the environment set above.
    options.machine = makeMachine(MachineKind::simulatedMac, Locations::fromEnvironment());
    HelperModel model(std::move(options));
    Updater updater(std::filesystem::path{});
    bool ok = true;
    if (badgesOnly) {
        StatusWindow window(model, updater);
        window.show();
        ok &= renderBadges(window, model, folder);
        window.close();
        return ok ? 0 : 1;
    }
    {
        StatusWindow window(model, updater);
        window.show();
        ok &= renderStates(window, model, folder, "");
        window.close();
    }

    ok &= renderMenusAndFocus(model, updater, folder);

    // On a 1366 x 768 and a 1024 x 600 screen, where the window is held to the screen's height.
    struct Small {
        QSize size;
        const char* name;
        void (*fill)(HelperModel&);
    };
    const Small smallScreens[] = {{QSize(1366, 768), "8-laptop-1366x768", fillConnectedAndRouting},
                                  {QSize(1024, 600), "9-small-1024x600", fillFailureAboveNewerEntries}};
    for (const Small& small : smallScreens) {
        QScreen* screen = screenOfSize(small.size);
        if (screen == nullptr) {
            std::printf("no %dx%d screen on this platform: %s is left out\n", small.size.width(),
                        small.size.height(), small.name);
            continue;
        }
        StatusWindow window(model, updater);
        window.move(screen->geometry().topLeft() + QPoint(40, 0));
        window.show();
        resetModel(model);
        small.fill(model);
        ok &= save(window, folder, small.name);
        window.close();
    }

    // The same states in a dark palette, in a window made after the palette changed.
    QApplication::setPalette(darkPalette());
    {
        StatusWindow window(model, updater);
        window.show();
        ok &= renderStates(window, model, folder, "-dark");
        window.close();
    }

    ok &= saveSymbolSheet(folder);
    for (int size : {32, 256}) {
        QString path = folder.filePath(QStringLiteral("7-icon-%1.png").arg(size));
        bool saved = helperIconImage(size, 1).toImage().save(path);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
        ok &= saved;
    }
    return ok ? 0 : 1;
}

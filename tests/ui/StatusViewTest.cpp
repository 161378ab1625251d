/*
 * Drives a shown StatusWindow by setting the fixture model's observable values (connection, last
 * error, activity log, proxy setting, configuration) and reading the view back through widgets
 * found by object name. Geometry checks wait with settle() first, because sizes change on the
 * layout's next turn. Pixel checks grab widgets or icons as images and count pixels. Tests that
 * quit or close run QApplication::exec themselves, with a single-shot guard timer that ends the
 * loop with status 1 after five seconds so a missing quit fails instead of hanging. The
 * small-screen test needs the three offscreen screens and skips without them.
 */
#include "ui/StatusView.hpp"

#include "OffscreenScreens.hpp"
#include "QuitByKey.hpp"
#include "UiModelFixture.hpp"
#include "ui/ActivityRow.hpp"
#include "ui/ActivitySection.hpp"
#include "ui/ChangesList.hpp"
#include "ui/RoutingLine.hpp"
#include "ui/StatusWindow.hpp"
#include "ui/SymbolLabel.hpp"
#include "ui/Updater.hpp"
#include "ui/WrappingLabel.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace quibex {
namespace {

using Connection = HelperModel::Connection;

// Each test gets a new StatusWindow over the fixture's model, shown and exposed before the test
// body starts, so its layout and grabs are real.
class StatusViewTest : public testing::UiModelFixture {
protected:
    StatusViewTest() : window(*model, updater) {
        window.show();
        // An unexposed window is reported as a failure, but the test still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    StatusView& view() const { return *window.statusView(); }
    // Tries a WrappingLabel of that name first, then a QLabel; the name must belong to one of the
    // two, since the QLabel lookup result is used unchecked.
    QString text(const char* name) const {
        if (auto* wrapping = view().findChild<WrappingLabel*>(name))
            return wrapping->text();
        return view().findChild<QLabel*>(name)->text();
    }
    // isVisible is true only when the widget and all its ancestors are shown, so a row inside a
    // hidden parent reads as not shown.
    bool shown(const char* name) const { return view().findChild<QWidget*>(name)->isVisible(); }
    // The window settles its fixed size on the layout's next turn.
    void settle() { QTest::qWait(50); }

    // Declared before window on purpose: members are built in declaration order, and the window's
    // constructor takes this updater.
    Updater updater{std::filesystem::path{}};
    StatusWindow window;
};

TEST_F(StatusViewTest, HeaderShowsTheStatusLineAndRowsOfEveryConnectionState) {
    struct Case {
        Connection connection;
        const char* statusLine;
        bool approvalRow;
        bool declinedRow;
    };
    // connected() takes the API version first and the app version second; the line prints them the
    // other way round, so connected(12, "3.0.1") reads "… 3.0.1 · API v12".
    const Case cases[] = {
        {Connection::searching(), "Looking for Quibex\u2026 Open Quibex to connect.", false, false},
        {Connection::awaitingApproval(), "Found Quibex. Waiting for you to allow the connection.", true,
         false},
        {Connection::connected(1, "2.1"), "Connected to Quibex 2.1 \u00B7 API v1", false, false},
        {Connection::connected(12, "3.0.1"), "Connected to Quibex 3.0.1 \u00B7 API v12", false, false},
        {Connection::declined("Not on this Mac."), "Quibex declined the connection.", false, true},
        {Connection::incompatible("Update the helper."), "Update the helper.", false, false},
    };
    // The states are set one after another on the same window, so each case also checks that the
    // rows of the state before it are hidden again.
    for (const Case& state : cases) {
        model->connection.set(state.connection);
        EXPECT_EQ(text("statusLine").toStdString(), state.statusLine);
        EXPECT_EQ(shown("approvalRow"), state.approvalRow) << state.statusLine;
        EXPECT_EQ(shown("declinedRow"), state.declinedRow) << state.statusLine;
        // No last error was set, so its row must stay hidden in every state.
        EXPECT_FALSE(shown("lastErrorRow")) << state.statusLine;
        EXPECT_TRUE(shown("explanation"));
    }
    EXPECT_EQ(text("title").toStdString(), "Quibex Helper");
    EXPECT_EQ(
        text("explanation").toStdString(),
        "Quibex runs sandboxed, so it can't change your Mac or your Simulators. This helper makes those "
        "changes for it. Everything it does is listed below, before and as it happens.");
}

TEST_F(StatusViewTest, TryAgainLeavesDeclined) {
    model->connection.set(Connection::declined("Quibex said no."));
    EXPECT_EQ(text("declinedMessage").toStdString(), "Quibex said no.");
    // The checks follow the click with no wait: the model change and the view's update both happen
    // inside the click.
    QTest::mouseClick(view().findChild<QPushButton*>("tryAgain"), Qt::LeftButton);
    EXPECT_EQ(model->connection.get(), Connection::searching());
    EXPECT_EQ(text("statusLine").toStdString(), "Looking for Quibex\u2026 Open Quibex to connect.");
    EXPECT_FALSE(shown("declinedRow"));
}

TEST_F(StatusViewTest, LastErrorShowsUnderEveryStateUntilCleared) {
    model->lastError.set("Trusting failed. The activity log has the details.");
    // One error set before the loop must outlive every connection change.
    for (const Connection& connection :
         {Connection::searching(), Connection::awaitingApproval(), Connection::connected(1, "2.1"),
          Connection::declined("no"), Connection::incompatible("old")}) {
        model->connection.set(connection);
        EXPECT_TRUE(shown("lastErrorRow"));
    }
    // With the declined row showing and the layout settled, the two rows' y positions can be
    // compared.
    model->connection.set(Connection::declined("no"));
    settle();
    // Below every other header row.
    EXPECT_GT(view().findChild<QWidget*>("lastErrorRow")->y(),
              view().findChild<QWidget*>("declinedRow")->y());
    auto* row = qobject_cast<SymbolLabel*>(view().findChild<QWidget*>("lastErrorRow"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text().toStdString(), "Trusting failed. The activity log has the details.");
    // The error's text is drawn in the red tint.
    EXPECT_EQ(row->textLabel()->palette().color(QPalette::WindowText), tintColor(Tint::red));
    // Clearing with nullopt hides the row at once.
    model->lastError.set(std::nullopt);
    EXPECT_FALSE(shown("lastErrorRow"));
}

TEST_F(StatusViewTest, WindowIs560WideAndFollowsItsContentsHeight) {
    settle();
    EXPECT_EQ(view().width(), 560);
    EXPECT_EQ(window.width(), 560);
    EXPECT_EQ(window.minimumWidth(), window.maximumWidth());
    int before = window.height();

    std::string longText;
    // 120 copies of a 22-character word make about 2,640 characters, many lines at 560 px, so the
    // message must wrap and the window must grow.
    for (int word = 0; word < 120; ++word)
        longText += "averyveryverylongword ";
    model->connection.set(Connection::declined(longText));
    // The path and 300 x's form a run with no space, which must wrap inside the width rather than
    // widen the window.
    model->lastError.set(longText + "/a/path/without/any/space/" + std::string(300, 'x'));
    settle();
    EXPECT_EQ(window.width(), 560);
    EXPECT_EQ(view().width(), 560);
    EXPECT_GT(window.height(), before + 100);
    // The whole message fits: its label is as high as its wrapped text needs.
    auto* message = view().findChild<WrappingLabel*>("declinedMessage");
    // The label is at least as high as its own wrapped text needs at its width, so no line is cut
    // off.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_LE(message->geometry().right(), view().width());

    // Taking both long texts away must shrink the window back to exactly its first height, not
    // just stop it growing.
    model->connection.set(Connection::searching());
    model->lastError.set(std::nullopt);
    settle();
    EXPECT_EQ(view().sizeHint().height(), view().height());
    EXPECT_EQ(window.height(), before);
}

TEST_F(StatusViewTest, WindowHasTitleIconAndApplicationMenu) {
    EXPECT_EQ(window.windowTitle().toStdString(), "Quibex Helper");
    EXPECT_FALSE(window.windowIcon().isNull());
    QMenu* menu = window.applicationMenu();
    ASSERT_NE(menu, nullptr);
    // With their mnemonics: Alt+Q opens the menu, A and Q choose in it.
    EXPECT_EQ(menu->title().toStdString(), "&Quibex Helper");
    auto actions = menu->actions();
    // About, Check for Updates, a separator and Quit, at indices 0 to 3.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text().toStdString(), "&About Quibex Helper");
    EXPECT_EQ(actions[3]->text().toStdString(), "&Quit Quibex Helper");
    EXPECT_EQ(actions[1]->text().toStdString(), "Check for &Updates\u2026");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(StatusViewTest, HeaderIconIsDecorationOnly) {
    auto* icon = view().findChild<QWidget*>("helperIcon");
    ASSERT_NE(icon, nullptr);
    // The header icon is decoration: a fixed 29 × 32 size, no accessible name so assistive
    // technology skips it, and no keyboard focus.
    EXPECT_EQ(icon->size(), QSize(29, 32));
    EXPECT_TRUE(icon->accessibleName().isEmpty());
    EXPECT_EQ(icon->focusPolicy(), Qt::NoFocus);
    QImage pixels = icon->grab().toImage();
    int opaque = 0;
    // Counts pixels that are both non-transparent and near black (grey below 40); more than 50
    // means a dark glyph was drawn, not an empty or transparent picture.
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            opaque += qAlpha(pixels.pixel(x, y)) > 0 && qGray(pixels.pixel(x, y)) < 40;
    EXPECT_GT(opaque, 50);
}

// The glyph's plain copy is drawn in the palette's text colour: dark on a light window, light on a
// dark one; the window's icon takes the same appearance.
TEST_F(StatusViewTest, HeaderGlyphAndWindowIconFollowThePalette) {
    // Grey pixels well darker and well lighter than the background (the top-left corner, which the
    // glyph leaves empty).
    auto inks = [](const QImage& source) {
        // Converted to ARGB32 so pixel() carries the alpha channel for every source format.
        QImage image = source.convertToFormat(QImage::Format_ARGB32);
        // The top-left pixel is taken as the background.
        const QRgb paper = image.pixel(0, 0);
        std::pair<int, int> darkAndLight{0, 0};
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                QRgb pixel = image.pixel(x, y);
                // Partly transparent pixels (alpha under 200) and coloured ones (saturation over
                // 40) are skipped, so only opaque grey ink counts.
                if (qAlpha(pixel) < 200 || QColor(pixel).hsvSaturation() > 40)
                    continue;
                // A transparent background, as in the window icon's pixmap, has no grey to compare
                // with, so fixed thresholds apply: below 50 is dark, above 200 light.
                if (qAlpha(paper) < 200) {
                    darkAndLight.first += qGray(pixel) < 50;
                    darkAndLight.second += qGray(pixel) > 200;
                } else {
                    // Otherwise ink must differ from the background by over 100 grey levels: on
                    // paper of grey 236, dark ink is below 136 and light ink cannot occur, since
                    // it would need over 336.
                    darkAndLight.first += qGray(pixel) < qGray(paper) - 100;
                    darkAndLight.second += qGray(pixel) > qGray(paper) + 100;
                }
            }
        return darkAndLight;
    };
    auto* icon = view().findChild<QWidget*>("helperIcon");
    auto [lightDark, lightLight] = inks(icon->grab().toImage());
    EXPECT_GT(lightDark, 50);
    auto [iconDark, iconLight] = inks(window.windowIcon().pixmap(64).toImage());
    // In the light palette the window icon has more dark than light ink.
    EXPECT_GT(iconDark, iconLight);

    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(36, 36, 38));
    dark.setColor(QPalette::WindowText, QColor(236, 236, 236));
    dark.setColor(QPalette::Base, QColor(28, 28, 30));
    // A dark window with light text; the glyph must switch to the light text colour.
    window.setPalette(dark);
    // Lets the palette change reach the children and repaint them before the grabs.
    QCoreApplication::processEvents();
    auto [darkDark, darkLight] = inks(icon->grab().toImage());
    EXPECT_GT(darkLight, 50) << "the glyph is not drawn in the dark palette's text colour";
    // Under ten dark pixels: the glyph is no longer drawn in black.
    EXPECT_LT(darkDark, 10) << "a black glyph on a dark window";
    auto [darkIconDark, darkIconLight] = inks(window.windowIcon().pixmap(64).toImage());
    EXPECT_GT(darkIconLight, darkIconDark);
    // Puts the default palette back on the window.
    window.setPalette(QPalette());
}

// The keyboard: Home and End in the log, F10 and Alt+Q for the menu, Ctrl+W closes the window (which
// quits); Copy Log says "Copied" for a moment; disabled Copy Log and Clear say why.
TEST_F(StatusViewTest, KeyboardReachesTheLogTheMenuAndClosing) {
    auto* copy = view().findChild<QPushButton*>("copyLog");
    auto* clear = view().findChild<QPushButton*>("clearLog");
    // With the log empty, Copy Log is disabled and both buttons' tooltips say why.
    model->activity.clear();
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_EQ(copy->toolTip().toStdString(), "The activity log is empty.");
    EXPECT_EQ(clear->toolTip().toStdString(), "The activity log is empty.");
    // Forty notes give the list more rows than it shows, so it has a scroll range.
    for (int index = 0; index < 40; ++index)
        model->activity.append(ActivityLog::Entry("Note " + std::to_string(index), std::nullopt, {},
                                                  ActivityLog::Entry::State::note()));
    settle();
    // The extra wait lets the list lay out the new rows and update its scroll range.
    QTest::qWait(300);
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(copy->toolTip().isEmpty());

    // Key clicks go to the focus widget, which needs an active window.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* list = view().activitySection()->list();
    QScrollBar* bar = list->verticalScrollBar();
    // Without a scroll range the Home and End checks below would pass without scrolling anything.
    ASSERT_GT(bar->maximum(), bar->minimum());
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(bar->value(), bar->minimum());
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Ctrl+Home also goes to the top.
    QTest::keyClick(list, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->minimum());

    // Copied, briefly.
    auto* copied = view().findChild<QWidget*>("copied");
    ASSERT_NE(copied, nullptr);
    EXPECT_FALSE(copied->isVisible());
    QTest::mouseClick(copy, Qt::LeftButton);
    // Copied shows right after the click and must hide again within copiedMilliseconds, with a
    // second of slack.
    EXPECT_TRUE(copied->isVisible());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !copied->isVisible(); }, ActivitySection::copiedMilliseconds + 1000));

    // The menu's mnemonic, then F10; each opens the application menu.
    QTest::keyClick(&window, Qt::Key_Q, Qt::AltModifier);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activePopupWidget() == window.applicationMenu(); }, 2000))
        << "Alt+Q does not open the menu";
    // Closes any open popup, including submenus, before the F10 check.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    // Escape and reactivation put the window back in a state with no popup, so F10 has to open the
    // menu on its own.
    QTest::keyClick(&window, Qt::Key_Escape);
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(&window, Qt::Key_F10);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QApplication::activePopupWidget() == window.applicationMenu(); }, 2000))
        << "F10 does not open the menu";
    // The menu is closed with Escape on the popup, then Escape on the window, so that Ctrl+W below
    // reaches the window and not a popup.
    if (QWidget* popup = QApplication::activePopupWidget())
        QTest::keyClick(popup, Qt::Key_Escape);
    QTest::keyClick(&window, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // controlKeyQuits runs the event loop; closing the window with Ctrl+W must end it with status
    // 0 within five seconds.
    EXPECT_TRUE(testing::controlKeyQuits(&window, Qt::Key_W)) << "Ctrl+W did not close the window";
    EXPECT_FALSE(window.isVisible());
}

TEST_F(StatusViewTest, FooterNamesTheBadgeThatStays) {
    auto* footer = view().findChild<QWidget*>("footer");
    ASSERT_NE(footer, nullptr);
    bool found = false;
    for (auto* label : footer->findChildren<WrappingLabel*>())
        found |= label->text() ==
                 "Quitting the helper puts your Mac's proxy settings back. Items marked "
                 "\u201CStays after you quit\u201D stay until you remove them here, or erase the "
                 "Simulator.";
    EXPECT_TRUE(found);
}

TEST_F(StatusViewTest, WhileSearchingASecondLineSaysWhyNothingWasFound) {
    using Kind = ConnectProblem::Kind;
    struct Case {
        ConnectProblem problem;
        const char* line;
    };
    // Only anotherProgram carries an HTTP status, which the line quotes; each line names the port
    // 9998.
    const Case cases[] = {
        {{Kind::nothingListening, std::nullopt}, "Nothing is listening on port 9998."},
        {{Kind::anotherProgram, 404},
         "Another program answers on port 9998 (HTTP 404) \u2014 is Quibex set to another port?"},
        {{Kind::noAnswer, std::nullopt}, "A program on port 9998 didn't answer in time."},
        {{Kind::anotherUser, std::nullopt}, "Something of another user is listening on port 9998."},
    };
    const std::string searching = "Looking for Quibex\u2026 Open Quibex to connect.";
    // No problem has been set yet, so no second line shows.
    EXPECT_FALSE(shown("searchProblem")) << "no reason before the first attempt";
    settle();
    // The height without the second line, for the last check.
    const int plainHeight = window.height();

    for (const Case& row : cases) {
        // Each round sets searching again, because the previous round ended with the connection
        // incompatible.
        model->connection.set(Connection::searching());
        model->connectProblem.set(row.problem);
        EXPECT_EQ(text("statusLine").toStdString(), searching);
        EXPECT_TRUE(shown("searchProblem")) << row.line;
        EXPECT_EQ(text("searchProblem").toStdString(), row.line);
        // Below the status line, in the secondary colour.
        settle();
        EXPECT_GT(view().findChild<QWidget*>("searchProblem")->y(),
                  view().findChild<QWidget*>("statusLine")->y());
        EXPECT_EQ(view().findChild<QWidget*>("searchProblem")->palette().color(QPalette::WindowText),
                  tintColor(Tint::secondary));

        // Only while searching: the reason belongs to the attempts, not to a found Quibex.
        for (const Connection& other : {Connection::awaitingApproval(), Connection::connected(1, "2.1"),
                                        Connection::declined("no"), Connection::incompatible("old")}) {
            model->connection.set(other);
            EXPECT_FALSE(shown("searchProblem")) << row.line;
        }
    }

    // The last round's problem is still set, so searching shows the line again.
    model->connection.set(Connection::searching());
    EXPECT_TRUE(shown("searchProblem"));
    model->connectProblem.set(std::nullopt);
    EXPECT_FALSE(shown("searchProblem"));
    settle();
    // Hiding the line gives its height back: the window returns to the height it had before any
    // problem.
    EXPECT_EQ(window.height(), plainHeight) << "the line takes no room once it is gone";
}

// The first and last row of a picture holding a pixel of ink.
template <typename IsInk> std::pair<int, int> inkRows(const QImage& image, IsInk isInk) {
    // First and last rows holding ink, or -1 for both when the picture has none.
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isInk(image.pixel(x, y))) {
                if (first < 0)
                    first = y;
                last = y;
                // One ink pixel is enough to mark the row, so the rest of the row is skipped.
                break;
            }
    return {first, last};
}

TEST_F(StatusViewTest, DeclinedRowKeepsTryAgainBesideAShortMessage) {
    model->connection.set(Connection::declined("Not allowed."));
    settle();
    auto* message = view().findChild<WrappingLabel*>("declinedMessage");
    auto* button = view().findChild<QPushButton*>("tryAgain");
    // The fractional advance is rounded up, and one pixel more is allowed, so the label fits its
    // short text with no stretching.
    int textWidth = std::ceil(QFontMetricsF(message->font()).horizontalAdvance("Not allowed."));
    EXPECT_LE(message->width(), textWidth + 1);
    int gap = button->x() - (message->x() + message->width());
    EXPECT_GE(gap, 0);
    // The button sits right after the message, at most 12 px away, rather than at the row's far
    // edge.
    EXPECT_LE(gap, 12) << "the message and its button are " << gap << " apart";

    // A long message takes the row's width and wraps; the button stays in the row beside it.
    std::string longMessage;
    // 40 copies of "declined " give 360 characters, which must wrap to more than two lines.
    for (int word = 0; word < 40; ++word)
        longMessage += "declined ";
    model->connection.set(Connection::declined(longMessage));
    settle();
    EXPECT_GT(message->height(), 2 * QFontMetrics(message->font()).height());
    QWidget* row = view().findChild<QWidget*>("declinedRow");
    EXPECT_LE(button->geometry().right(), row->width());
    // Even beside a wrapped message, the button stays inside the row and in its right half.
    EXPECT_GT(button->x(), row->width() / 2);
}

TEST_F(StatusViewTest, ApprovalSymbolIsAsTallAsTheTextBesideIt) {
    model->connection.set(Connection::awaitingApproval());
    settle();
    auto* row = qobject_cast<SymbolLabel*>(view().findChild<QWidget*>("approvalRow"));
    ASSERT_NE(row, nullptr);
    auto* symbol = row->findChild<QLabel*>("symbol");
    ASSERT_NE(symbol, nullptr);
    // Ink: pixels well apart from the background, in the symbol's picture and in the text's rendering.
    QImage picture = symbol->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    // The symbol's ink is any pixel with alpha above 96.
    auto [top, bottom] = inkRows(picture, [](QRgb pixel) { return qAlpha(pixel) > 96; });
    QImage text = row->textLabel()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The top-right pixel of the text's grab is taken as the background; ink is any pixel whose
    // grey differs from it by more than 96.
    QRgb paper = text.pixel(text.width() - 1, 0);
    auto [textTop, textBottom] =
        inkRows(text, [&](QRgb pixel) { return std::abs(qGray(pixel) - qGray(paper)) > 96; });
    ASSERT_GE(top, 0);
    ASSERT_GE(textTop, 0);
    // Divided by the pixmap's device pixel ratio to get logical pixels: 40 device rows at ratio 2
    // are 20 px.
    int symbolHeight = static_cast<int>((bottom - top + 1) / picture.devicePixelRatio());
    int textHeight = textBottom - textTop + 1;
    // At least as tall as the text's letters, from the tops of the capitals to the ends of the
    // descenders, and filling most of the line they stand on.
    int line = QFontMetrics(row->textLabel()->font()).lineSpacing();
    EXPECT_GE(symbolHeight, textHeight) << "symbol " << symbolHeight << " px, text " << textHeight << " px";
    // At least 85% of the line spacing: on a 17 px line the symbol needs 15 px of ink.
    EXPECT_GE(symbolHeight, 0.85 * line) << "symbol " << symbolHeight << " px on a line of " << line << " px";
}

// Words longer than a line: a PAC address with a long token, a long host, a long path segment.
const std::string longToken = "http://127.0.0.1:9998/proxy.pac?token=" + std::string(160, 'f');
// A host with runs of 90 and 60 letters broken only by dots.
const std::string longHost = std::string(90, 'a') + ".subdomain" + std::string(60, 'b') + ".example.com";
const std::string longPath =
    "/Applications/" + std::string(150, 'P') + "/Quibex Helper.app/Contents/Resources/quibex";

// The label shows all of its text: as high as the lines its text needs at its width, never wider
// than the window.
void expectWholeText(const WrappingLabel* label, const QWidget* window, const char* where) {
    // ASSERT in a helper returns from the helper only; its failure is still recorded for the test.
    ASSERT_NE(label, nullptr) << where;
    ASSERT_TRUE(label->isVisible()) << where;
    QFontMetricsF metrics(label->font());
    double advance = metrics.horizontalAdvance(label->text());
    // A lower bound on lines: 1,300 px of text at a width of 500 px needs at least 3 lines, so the
    // label must be at least three font heights high; word wrapping can need more, never fewer.
    int lines = static_cast<int>(std::ceil(advance / label->width()));
    EXPECT_GE(label->height(), lines * metrics.height())
        << where << ": " << label->height() << " px high for " << lines << " lines";
    // The label's top-right pixel, in the window's coordinates, must lie left of the window's
    // right edge.
    QPoint right = label->mapTo(window, QPoint(label->width() - 1, 0));
    EXPECT_LT(right.x(), window->width()) << where;
}

TEST_F(StatusViewTest, LongWordsWrapEverywhereAndAreNeverCut) {
    // Every place that shows model text gets a long unbroken word at once: the status line, the
    // last error, the proxy and tool rows, and an activity entry's title, detail, command and
    // failure.
    model->connection.set(Connection::incompatible("Update needed: " + longToken));
    model->lastError.set("Connecting to " + longHost + " failed: " + longToken);
    model->commandLineTool.set(CommandLineTool::Status::otherCopy(longPath));
    model->configuration.set(InterceptorConfiguration{true, "127.0.0.1", 9998, longToken, {longHost}});
    ActivityLog::Entry entry("Pointing this Mac's proxy at Quibex for " + longHost, "PAC " + longToken,
                             {Caution::macSetting}, ActivityLog::Entry::State::failed("Failed: " + longPath));
    entry.commands = {"/usr/sbin/networksetup -setautoproxyurl Wi-Fi " + longToken};
    model->activity.append(entry);
    settle();
    // The wait lets the new activity row be built and laid out.
    QTest::qWait(300);

    auto* changes = view().changesList();
    // The entry just appended is the log's last row.
    auto* row = view().activitySection()->rows().back();
    struct Place {
        const char* where;
        const WrappingLabel* label;
    };
    // Row 0 of the changes list shows the proxy setting and row 3 the command-line tool.
    const Place places[] = {
        {"status line", view().findChild<WrappingLabel*>("statusLine")},
        {"last error", qobject_cast<SymbolLabel*>(view().findChild<QWidget*>("lastErrorRow"))->textLabel()},
        {"proxy row detail", changes->row(0)->findChild<WrappingLabel*>("changeDetail")},
        {"tool row detail", changes->row(3)->findChild<WrappingLabel*>("changeDetail")},
        {"activity title", row->findChild<WrappingLabel*>("activityTitle")},
        {"activity detail", row->findChild<WrappingLabel*>("activityDetail")},
        {"activity command", row->findChild<WrappingLabel*>("activityCommand")},
        {"activity failure", row->findChild<WrappingLabel*>("activityFailure")},
    };
    for (const Place& place : places)
        expectWholeText(place.label, &window, place.where);
    // None of the long words widened the window.
    EXPECT_EQ(window.width(), 560);

    // The declined message shows only while declined, so it is checked in a state of its own.
    model->connection.set(Connection::declined("Declined: " + longHost));
    settle();
    expectWholeText(view().findChild<WrappingLabel*>("declinedMessage"), &window, "declined message");
}

// Closing the window as the window manager does, with a dialog of the helper open beside it, ends the
// application's event loop at once.
TEST_F(StatusViewTest, ClosingTheWindowQuitsWhateverDialogIsOpen) {
    struct Case {
        const char* dialog;
        std::function<QWidget*()> open;
    };
    // Two ways a dialog of the helper opens: About through the first menu action, and Software
    // Update through the updater once it can check.
    const Case cases[] = {
        {"About",
         [&]() -> QWidget* {
             window.applicationMenu()->actions()[0]->trigger();
             return window.findChild<QMessageBox*>("aboutDialog");
         }},
        {"Software Update",
         [&]() -> QWidget* {
             EXPECT_TRUE(QTest::qWaitFor([&] { return updater.canCheckForUpdates(); }));
             window.activateWindow();
             updater.checkForUpdates();
             return updater.controller().dialog();
         }},
    };
    for (const Case& test : cases) {
        // Shown again at the top of each round, since the previous round closed it.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QWidget* dialog = test.open();
        ASSERT_NE(dialog, nullptr) << test.dialog;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog)) << test.dialog;

        bool timedOut = false;
        // Closes through the QWindow handle, as a window manager does, not through QWidget::close;
        // queued with a zero timer so it runs only once exec below has started.
        QTimer::singleShot(0, &window, [&] { window.windowHandle()->close(); });
        // If nothing ends the loop within five seconds, the guard ends it with status 1 and marks
        // the timeout.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        guard.start(5000);
        int status = QApplication::exec();
        EXPECT_FALSE(timedOut) << "still running with the " << test.dialog << " box open";
        EXPECT_EQ(status, 0) << test.dialog;
        EXPECT_FALSE(window.isVisible()) << test.dialog;
        // A dialog left open is closed, so it does not carry over into the next round.
        if (dialog != nullptr && QApplication::topLevelWidgets().contains(dialog))
            dialog->close();
        QCoreApplication::processEvents();
    }
}

QScreen* screenOfSize(int width, int height) {
    // The first screen of exactly that size, or null when the platform has none, as on a platform
    // other than the configured offscreen one.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().size() == QSize(width, height))
            return screen;
    return nullptr;
}

// The widget lies wholly inside `area` (a widget's rectangle, in that widget's coordinates).
bool within(const QWidget* widget, const QWidget* area) {
    // Maps the widget's origin into the area's coordinates; a hidden widget never counts as
    // within.
    QRect rect(widget->mapTo(area, QPoint(0, 0)), widget->size());
    return widget->isVisible() && area->rect().contains(rect);
}

// On a 1366 × 768 and a 1024 × 600 screen the window fits the screen with the menu, the header, the
// footer and the whole activity list in view: the newest entry and the message of a failure are
// inside the window, and the changes list scrolls (a control focused in it comes into view).
TEST_F(StatusViewTest, OnSmallScreensTheLogAndItsNewestAndFailedEntriesStayInView) {
    struct Case {
        const char* name;
        int width;
        int height;
    };
    const Case cases[] = {
        {"1366x768", testing::OffscreenScreens::laptopWidth, testing::OffscreenScreens::laptopHeight},
        {"1024x600", testing::OffscreenScreens::smallWidth, testing::OffscreenScreens::smallHeight}};
    using State = ActivityLog::Entry::State;
    for (const Case& size : cases) {
        SCOPED_TRACE(size.name);
        QScreen* screen = screenOfSize(size.width, size.height);
        // GTEST_SKIP ends the whole test, so the remaining sizes are skipped too.
        if (screen == nullptr)
            GTEST_SKIP() << "no " << size.name << " screen on this platform";
        // Walks a copy of the entries, so setState cannot disturb the walk; running entries are
        // marked done before the log is cleared.
        for (const auto& entry : std::vector<ActivityLog::Entry>(model->activity.entries()))
            if (entry.state == State::running())
                model->activity.setState(State::done(), entry.id);
        model->activity.clear();
        for (int index = 0; index < 40; ++index)
            model->activity.append(
                ActivityLog::Entry("Note " + std::to_string(index), std::nullopt, {}, State::note()));
        // A declined connection and a last error each add a header row, making the header as tall
        // as it gets.
        model->connection.set(Connection::declined("Declined on this Mac."));
        model->lastError.set("Trusting failed. The activity log has the details.");

        StatusWindow small(*model, updater);
        // Placed 100 px inside the chosen screen's top-left corner, so the window opens on that
        // screen.
        small.move(screen->geometry().topLeft() + QPoint(100, 100));
        small.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&small));
        settle();
        EXPECT_EQ(small.screen(), screen);
        QRect available = screen->availableGeometry();
        // The frame, not only the client area, must lie inside the screen's available area.
        EXPECT_TRUE(available.contains(small.frameGeometry()))
            << small.frameGeometry().x() << "," << small.frameGeometry().y() << " "
            << small.frameGeometry().width() << "x" << small.frameGeometry().height();
        EXPECT_EQ(small.width(), 560);
        EXPECT_EQ(small.statusView()->width(), 560);

        StatusView& view = *small.statusView();
        EXPECT_TRUE(within(small.findChild<QMenuBar*>(), &small));
        for (const char* name :
             {"statusLine", "lastErrorRow", "footer", "activityList", "copyLog", "clearLog"})
            EXPECT_TRUE(within(view.findChild<QWidget*>(name), &small)) << name;
        auto* panel = view.findChild<QWidget*>("activityList");
        // However small the screen, the activity list keeps at least its minimum height.
        EXPECT_GE(panel->height(), ActivitySection::minimumListHeight());

        // The newest entry, whenever the list scrolls to it, is inside the list's visible area and so
        // inside the window.
        auto* list = view.activitySection()->list();
        // The newest row must be inside the list's visible area and inside the window; qWaitFor
        // allows for the scroll arriving later.
        auto newestInView = [&] {
            ActivityRow* last = view.activitySection()->rows().back();
            return within(last, list->viewport()) && within(last, &small);
        };
        EXPECT_TRUE(QTest::qWaitFor(newestInView, 2000));
        model->activity.append(ActivityLog::Entry("Pointing this Mac's proxy at Quibex for api.example.com",
                                                  "Sets the automatic proxy configuration.",
                                                  {Caution::macSetting, Caution::undoneOnQuit},
                                                  State::done()));
        EXPECT_TRUE(QTest::qWaitFor(newestInView, 2000));

        // An action fails after newer entries arrived below it: its message comes into view.
        ActivityLog::Entry trusting("Trusting Quibex's certificate", std::nullopt, {Caution::password},
                                    State::running());
        const Uuid running = trusting.id;
        model->activity.append(trusting);
        for (int index = 0; index < 12; ++index)
            model->activity.append(
                ActivityLog::Entry("Later note " + std::to_string(index), std::nullopt, {}, State::note()));
        EXPECT_TRUE(QTest::qWaitFor(newestInView, 2000));
        // Failing an entry that is above the visible rows must scroll its failure message into
        // view.
        model->activity.setState(
            State::failed("security exited 1: The user name or passphrase you entered is not correct."),
            running);
        WrappingLabel* message = nullptr;
        for (ActivityRow* row : view.activitySection()->rows())
            if (row->entry().id == running)
                message = row->findChild<WrappingLabel*>("activityFailure");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return within(message, list->viewport()) && within(message, &small); }, 2000))
            << "the failure's message is out of view";

        // The changes list gives up height and scrolls; a control focused in it comes into view.
        auto* changes = view.findChild<QScrollArea*>("changesScroll");
        ASSERT_NE(changes, nullptr);
        auto* install = view.changesList()->row(3)->actionButton();
        // The changes list is scrolled to its top before the focus moves.
        changes->verticalScrollBar()->setValue(0);
        install->setFocus(Qt::TabFocusReason);
        // Shift+Tab then Tab brings the focus back to the button along the focus chain, as a
        // keyboard user would; the scroll area must then bring it into view.
        QTest::keyClick(install->window(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(install->window(), Qt::Key_Tab);
        settle();
        ASSERT_TRUE(install->hasFocus());
        EXPECT_TRUE(within(install, changes->viewport()))
            << "viewport " << changes->viewport()->height() << " high, button at "
            << install->mapTo(changes->viewport(), QPoint(0, 0)).y() << ", "
            << changes->verticalScrollBar()->value() << " of " << changes->verticalScrollBar()->maximum();
        // Closed before the next size is tried.
        small.close();
        QCoreApplication::processEvents();
    }
}

// The user makes the window taller or shorter; its width stays. The log takes the height the window
// has left, down to its own smallest height, and keeps the user's height while header rows come and go.
TEST_F(StatusViewTest, TheUserResizesTheHeightAndTheLogFollows) {
    settle();
    EXPECT_EQ(window.minimumWidth(), 560);
    EXPECT_EQ(window.maximumWidth(), 560);
    // The height has room both ways: the minimum is below the current height and the maximum more
    // than 1,000 px above it.
    EXPECT_LT(window.minimumHeight(), window.height());
    EXPECT_GT(window.maximumHeight(), window.height() + 1000);
    auto* panel = view().findChild<QWidget*>("activityList");
    EXPECT_EQ(panel->height(), ActivitySection::listHeight);

    const int natural = window.height();
    window.resize(560, natural + 200);
    settle();
    EXPECT_EQ(window.height(), natural + 200);
    // All 200 extra pixels go to the activity list.
    EXPECT_EQ(panel->height(), ActivitySection::listHeight + 200);
    EXPECT_TRUE(within(panel, &window));

    // A header row appearing keeps the user's height: the log gives up the room.
    model->lastError.set("Trusting failed. The activity log has the details.");
    settle();
    EXPECT_EQ(window.height(), natural + 200);
    EXPECT_LT(panel->height(), ActivitySection::listHeight + 200);
    EXPECT_TRUE(within(view().findChild<QWidget*>("footer"), &window));

    // 100 px is below the minimum, so the window stops at its minimum height, with the list at
    // least at its smallest height.
    window.resize(560, 100);
    settle();
    EXPECT_EQ(window.height(), window.minimumHeight());
    EXPECT_GE(panel->height(), ActivitySection::smallestListHeight());
    EXPECT_TRUE(within(panel, &window));
    EXPECT_TRUE(within(view().findChild<QWidget*>("footer"), &window));
    EXPECT_EQ(window.width(), 560);
}

// Every stop of the keyboard's focus chain looks different while it has the focus.
TEST_F(StatusViewTest, KeyboardFocusIsVisibleOnEveryStop) {
    // A declined connection gives the Try Again stop, and the activity entry gives the list some
    // content to focus.
    model->connection.set(Connection::declined("Declined on this Mac."));
    model->keychainTrusted.set(true);
    model->activity.append(
        ActivityLog::Entry("Quibex Helper started", std::nullopt, {}, ActivityLog::Entry::State::note()));
    settle();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The picture of a stop with what is drawn just around it (a focus ring may lie outside).
    auto picture = [&](QWidget* stop) {
        // The area is widened by 3 px on each side, so a focus ring drawn outside the widget is
        // captured.
        QRect area(stop->mapTo(&window, QPoint(0, 0)) - QPoint(3, 3), stop->size() + QSize(6, 6));
        return window.grab(area).toImage();
    };
    auto tab = [&] {
        // Tab goes to the current focus widget, or to the window when nothing has focus yet.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, Qt::Key_Tab);
        QTest::qWait(20);
        return QApplication::focusWidget();
    };
    std::vector<QWidget*> stops;
    std::map<QWidget*, QImage> focused;
    // Tabs until the focus is lost or returns to a stop already seen, which means the chain has
    // wrapped around; each stop is pictured while it has the focus.
    for (QWidget* stop = tab(); stop != nullptr && focused.count(stop) == 0; stop = tab()) {
        stops.push_back(stop);
        focused[stop] = picture(stop);
    }
    std::set<QString> names;
    for (QWidget* stop : stops) {
        names.insert(stop->objectName());
        // Moves the focus off the stop before the stop is pictured again unfocused.
        if (QApplication::focusWidget() == stop)
            tab();
        ASSERT_NE(QApplication::focusWidget(), stop);
        QImage before = focused[stop];
        QImage after = picture(stop);
        ASSERT_EQ(before.size(), after.size());
        int differing = 0;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                differing += before.pixel(x, y) != after.pixel(x, y);
        // More than 8 pixels must differ between the focused and unfocused pictures.
        EXPECT_GT(differing, 8) << "no visible focus on " << stop->metaObject()->className() << " "
                                << stop->objectName().toStdString();
    }
    // These stops must be in the chain.
    for (const char* name : {"tryAgain", "changeAction", "copyLog", "clearLog", "activityScroll"})
        EXPECT_TRUE(names.count(name)) << name << " is not a stop of the focus chain";
}

using Setting = HelperModel::ProxySetting;

TEST_F(StatusViewTest, TheHeaderSaysWhatRoutingDoesNowAndTheWindowOpensWithNoButtonFocused) {
    InterceptorConfiguration configuration;
    configuration.enabled = true;
    configuration.hosts = {"api.example.com", "cdn.example.com"};
    model->configuration.set(configuration);
    struct Case {
        Setting setting;
        const char* line;
        Tint dot;
    };
    // Each proxy state gives its own routing words and dot tint; both failure states use orange.
    const Case cases[] = {
        {{Setting::State::notRouting, std::nullopt}, "Not routing", Tint::secondary},
        {{Setting::State::routing, std::nullopt}, "Routing api.example.com, cdn.example.com", Tint::green},
        {{Setting::State::notPointedAfterFailure, "Couldn\u2019t."},
         "Not routing: the change failed", Tint::orange},
        {{Setting::State::stillPointedAfterFailure, "Couldn\u2019t."},
         "Still pointed at Quibex: putting it back failed", Tint::orange},
    };
    for (const Case& each : cases) {
        model->proxySetting.set(each.setting);
        EXPECT_EQ(view().routingLine()->text().toStdString(), each.line);
        EXPECT_EQ(view().routingLine()->state().dotTint(), each.dot) << each.line;
        EXPECT_TRUE(within(view().routingLine(), &window)) << "the routing line is out of view";
    }

    // More hosts than a line holds are counted, not named: the changes list names them all.
    configuration.hosts = {"a.example", "b.example", "c.example", "d.example"};
    // Four hosts are too many for the line: the first two are named and the other two are counted.
    EXPECT_EQ(RoutingLine::summary(configuration, {Setting::State::routing, std::nullopt}, std::nullopt)
                  .text.toStdString(),
              "Routing a.example, b.example and 2 more");

    // A fresh window, as at start: nothing pushed the changes list away from its top.
    StatusWindow fresh(*model, updater);
    fresh.show();
    fresh.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fresh));
    QTest::qWait(50);
    EXPECT_EQ(qobject_cast<QPushButton*>(QApplication::focusWidget()), nullptr)
        << "focus on " << QApplication::focusWidget()->objectName().toStdString();
    // Nothing scrolled the changes list away from its top.
    EXPECT_EQ(fresh.findChild<QScrollArea*>("changesScroll")->verticalScrollBar()->value(), 0);
}

TEST_F(StatusViewTest, AFailedChangeShowsWhatTheSettingIsWithTryAgain) {
    auto* proxy = view().changesList()->row(0);
    struct Case {
        Setting::State state;
        const char* label;
    };
    for (const Case& each : {Case{Setting::State::notPointedAfterFailure, "Not routing"},
                             Case{Setting::State::stillPointedAfterFailure, "Still pointed at Quibex"}}) {
        // In both failure states the row shows the failure's message with a Try Again button,
        // whose mnemonic is r.
        model->proxySetting.set(Setting{each.state, "Couldn\u2019t change it. Try Again."});
        EXPECT_EQ(proxy->state().label.toStdString(), each.label);
        EXPECT_EQ(proxy->state().dotTint(), Tint::orange);
        EXPECT_EQ(proxy->detail().toStdString(), "Couldn\u2019t change it. Try Again.");
        ASSERT_TRUE(proxy->actionButton()->isVisible()) << each.label;
        EXPECT_EQ(proxy->actionButton()->text().toStdString(), "T&ry Again");
    }
    // Try Again runs the change again: with routing off and nothing recorded, that leaves the setting
    // as it is, which the row then shows.
    QTest::mouseClick(proxy->actionButton(), Qt::LeftButton);
    // The rerun is waited for, since it completes after the click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->proxySetting->state == Setting::State::notRouting; }));
    EXPECT_EQ(proxy->state().label.toStdString(), "Not routing");
    EXPECT_FALSE(proxy->actionButton()->isVisible());
}

TEST_F(StatusViewTest, QuittingWhileTheSettingStillPointsAtQuibexAsksOnce) {
    // The setting still points at the proxy after a failed restore, so quitting must ask first.
    model->proxySetting.set(Setting{Setting::State::stillPointedAfterFailure, "Couldn\u2019t put it back."});
    window.requestQuit();
    // The question exists as soon as requestQuit returns.
    auto* question = window.findChild<QMessageBox*>("quitQuestion");
    ASSERT_NE(question, nullptr) << "quit without asking";
    EXPECT_TRUE(question->informativeText().contains("login agent"));
    auto* tryAgain = question->findChild<QPushButton*>("quitTryAgain");
    auto* quitAnyway = question->findChild<QPushButton*>("quitAnyway");
    ASSERT_TRUE(tryAgain && quitAnyway);

    // Quit Anyway is clicked once the loop below is running; if nothing quits, the guard ends the
    // loop with status 1.
    QTimer::singleShot(0, quitAnyway, [quitAnyway] { quitAnyway->click(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    EXPECT_EQ(QApplication::exec(), 0) << "Quit Anyway did not quit";

    // Asked once: the next request quits at once.
    QTimer::singleShot(0, &window, [this] { window.requestQuit(); });
    // start() restarts the guard, which may still be running, for a full five seconds.
    guard.start(5000);
    EXPECT_EQ(QApplication::exec(), 0) << "asked twice";
}

TEST_F(StatusViewTest, TheHeightTheUserChoseIsKeptForTheNextStart) {
    // The file sits in the fixture's temporary home, so no real settings are touched.
    const QString file = QString::fromStdString((home.path() / "window.ini").string());
    window.rememberHeightIn(file);
    settle();
    // 37 px above the minimum: a height the window would not choose for itself.
    const int chosen = window.minimumHeight() + 37;
    window.resize(window.width(), chosen);
    settle();
    ASSERT_EQ(window.userHeight(), chosen);

    StatusWindow next(*model, updater);
    next.rememberHeightIn(file);
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    settle();
    // A new window reading the same file opens at the height the first window recorded.
    EXPECT_EQ(next.height(), chosen);
}

} // namespace
} // namespace quibex

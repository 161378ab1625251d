#include "ui/StatusView.hpp"

#include "UiModelFixture.hpp"
#include "ui/StatusWindow.hpp"
#include "ui/SymbolLabel.hpp"
#include "ui/Updater.hpp"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace quibex {
namespace {

using Connection = HelperModel::Connection;

class StatusViewTest : public testing::UiModelFixture {
protected:
    StatusViewTest() : window(*model, updater) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    StatusView& view() const { return *window.statusView(); }
    QString text(const char* name) const { return view().findChild<QLabel*>(name)->text(); }
    bool shown(const char* name) const { return view().findChild<QWidget*>(name)->isVisible(); }
    // The window settles its fixed size on the layout's next turn.
    void settle() { QTest::qWait(50); }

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
    const Case cases[] = {
        {Connection::searching(), "Looking for Quibex\u2026 Open Quibex to connect.", false, false},
        {Connection::awaitingApproval(), "Found Quibex. Waiting for you to allow the connection.", true,
         false},
        {Connection::connected(1, "2.1"), "Connected to Quibex 2.1 \u00B7 API v1", false, false},
        {Connection::connected(12, "3.0.1"), "Connected to Quibex 3.0.1 \u00B7 API v12", false, false},
        {Connection::declined("Not on this Mac."), "Quibex declined the connection.", false, true},
        {Connection::incompatible("Update the helper."), "Update the helper.", false, false},
    };
    for (const Case& state : cases) {
        model->connection.set(state.connection);
        EXPECT_EQ(text("statusLine").toStdString(), state.statusLine);
        EXPECT_EQ(shown("approvalRow"), state.approvalRow) << state.statusLine;
        EXPECT_EQ(shown("declinedRow"), state.declinedRow) << state.statusLine;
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
    QTest::mouseClick(view().findChild<QPushButton*>("tryAgain"), Qt::LeftButton);
    EXPECT_EQ(model->connection.get(), Connection::searching());
    EXPECT_EQ(text("statusLine").toStdString(), "Looking for Quibex\u2026 Open Quibex to connect.");
    EXPECT_FALSE(shown("declinedRow"));
}

TEST_F(StatusViewTest, LastErrorShowsUnderEveryStateUntilCleared) {
    model->lastError.set("Trusting failed. The activity log has the details.");
    for (const Connection& connection :
         {Connection::searching(), Connection::awaitingApproval(), Connection::connected(1, "2.1"),
          Connection::declined("no"), Connection::incompatible("old")}) {
        model->connection.set(connection);
        EXPECT_TRUE(shown("lastErrorRow"));
    }
    model->connection.set(Connection::declined("no"));
    settle();
    // Below every other header row.
    EXPECT_GT(view().findChild<QWidget*>("lastErrorRow")->y(),
              view().findChild<QWidget*>("declinedRow")->y());
    auto* row = qobject_cast<SymbolLabel*>(view().findChild<QWidget*>("lastErrorRow"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text().toStdString(), "Trusting failed. The activity log has the details.");
    EXPECT_EQ(row->textLabel()->palette().color(QPalette::WindowText), tintColor(Tint::red));
    model->lastError.set(std::nullopt);
    EXPECT_FALSE(shown("lastErrorRow"));
}

TEST_F(StatusViewTest, WindowIs560WideAndFollowsItsContentsHeight) {
    settle();
    EXPECT_EQ(view().width(), 560);
    EXPECT_EQ(window.width(), 560);
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    int before = window.height();

    std::string longText;
    for (int word = 0; word < 120; ++word)
        longText += "averyveryverylongword ";
    model->connection.set(Connection::declined(longText));
    model->lastError.set(longText + "/a/path/without/any/space/" + std::string(300, 'x'));
    settle();
    EXPECT_EQ(window.width(), 560);
    EXPECT_EQ(view().width(), 560);
    EXPECT_GT(window.height(), before + 100);
    // The whole message fits: its label is as high as its wrapped text needs.
    auto* message = view().findChild<QLabel*>("declinedMessage");
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_LE(message->geometry().right(), view().width());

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
    EXPECT_EQ(menu->title().toStdString(), "Quibex Helper");
    auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text().toStdString(), "About Quibex Helper");
    EXPECT_EQ(actions[1]->text().toStdString(), "Check for Updates\u2026");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(StatusViewTest, HeaderIconIsDecorationOnly) {
    auto* icon = view().findChild<QWidget*>("helperIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(29, 32));
    EXPECT_TRUE(icon->accessibleName().isEmpty());
    EXPECT_EQ(icon->focusPolicy(), Qt::NoFocus);
    QImage pixels = icon->grab().toImage();
    int opaque = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            opaque += qAlpha(pixels.pixel(x, y)) > 0 && qGray(pixels.pixel(x, y)) < 40;
    EXPECT_GT(opaque, 50);
}

TEST_F(StatusViewTest, FooterNamesTheBadgeThatStays) {
    auto* footer = view().findChild<QWidget*>("footer");
    ASSERT_NE(footer, nullptr);
    bool found = false;
    for (auto* label : footer->findChildren<QLabel*>())
        found |= label->text() ==
                 "Quitting the helper puts your Mac's proxy settings back. Items marked "
                 "\u201CStays after you quit\u201D stay until you remove them here, or erase the "
                 "Simulator.";
    EXPECT_TRUE(found);
}

} // namespace
} // namespace quibex

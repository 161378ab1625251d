// The window on a Linux desktop without a proxy setting the helper can change: every text that
// names the machine says "this computer", the Simulator row says in one line that there are none, and
// the proxy row says there is no setting to change and carries no badges; About names no Simulators.

#include "UiModelFixture.hpp"
#include "system/desktop/LinuxDesktop.hpp"
#include "ui/ChangeRow.hpp"
#include "ui/ChangesList.hpp"
#include "ui/StatusView.hpp"
#include "ui/StatusWindow.hpp"
#include "ui/Updater.hpp"
#include "ui/WrappingLabel.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(LinuxDesktopView, NamesThisComputerAndSaysWhatItCannotChange) {
    testing::TemporaryHome home;
    DesktopSession bare; // no desktop named, no tools: nothing to change
    QtMainContext context;
    BackgroundPool background{1};
    auto owned = testing::widgetTestModel(
        context, background, std::make_shared<LinuxDesktop>(Locations::underHome(home.path()), bare));
    HelperModel& model = *owned;
    {
        StatusView view(model);
        auto* proxy = view.findChild<ChangeRowView*>("proxyRow");
        ASSERT_NE(nullptr, proxy);
        EXPECT_EQ("This computer's proxy", proxy->title().toStdString());
        EXPECT_EQ("This desktop has no proxy setting the helper can change \u2014 use the quibex command.",
                  proxy->detail().toStdString());
        EXPECT_EQ("Not routing", proxy->state().label.toStdString());
        EXPECT_TRUE(proxy->cautions().empty()) << "badges on a row that changes nothing";

        auto* simulators = view.findChild<ChangeRowView*>("simulatorRow");
        ASSERT_NE(nullptr, simulators);
        EXPECT_TRUE(simulators->isHidden()) << "a Simulator row where there are none";
        EXPECT_EQ("There are no Simulators on this computer.", simulators->detail().toStdString());
        EXPECT_EQ("None", simulators->state().label.toStdString());
        EXPECT_TRUE(simulators->cautions().empty()) << "badges on a row that changes nothing";

        auto* explanation = view.findChild<WrappingLabel*>("explanation");
        ASSERT_NE(nullptr, explanation);
        EXPECT_EQ(std::string::npos, explanation->text().toStdString().find("Mac"));
        EXPECT_EQ(std::string::npos, explanation->text().toStdString().find("sandboxed"));
        EXPECT_NE(std::string::npos, explanation->text().toStdString().find("no proxy setting"));
        std::string footer;
        for (auto* label : view.findChild<QWidget*>("footer")->findChildren<QLabel*>())
            footer += label->text().toStdString();
        for (auto* label : view.findChild<QWidget*>("footer")->findChildren<WrappingLabel*>())
            footer += label->text().toStdString();
        // No setting to change, so no promise to put one back.
        EXPECT_EQ(std::string::npos, footer.find("puts this computer's proxy settings back")) << footer;
        EXPECT_NE(std::string::npos, footer.find("nothing to put back")) << footer;
        EXPECT_EQ(std::string::npos, footer.find("Simulator")) << footer;
    }
    {
        // About speaks of this computer only: it has no Simulators.
        Updater updater{std::filesystem::path{}};
        StatusWindow window(model, updater);
        window.applicationMenu()->actions()[0]->trigger();
        auto* about = window.findChild<QMessageBox*>("aboutDialog");
        ASSERT_NE(nullptr, about);
        EXPECT_EQ("Makes the changes to this computer that Quibex asks for, and shows every one of them.",
                  about->informativeText().toStdString());
        // The version, the licence and the project's address.
        for (const char* words : {"Quibex Helper " QUIBEX_VERSION, "All rights reserved", "https://quibex.app"})
            EXPECT_NE(std::string::npos, about->text().toStdString().find(words)) << words;
        about->close();
    }
    QCoreApplication::processEvents();
}

// Browser trust asks for no password, so Trust… asks first what it adds, where, and how to take it back;
// cancelled, nothing happens.
TEST(LinuxDesktopView, TrustAsksOnceBeforeAddingTheCertificate) {
    testing::TemporaryHome home;
    QtMainContext context;
    BackgroundPool background{1};
    auto owned = testing::widgetTestModel(
        context, background, std::make_shared<LinuxDesktop>(Locations::underHome(home.path()), DesktopSession{}));
    HelperModel& model = *owned;
    model.connection.set(HelperModel::Connection::connected(1, "2.4.0"));
    StatusView view(model);
    view.show();
    auto* trust = view.changesList()->row(2)->actionButton();
    ASSERT_EQ(trust->text().toStdString(), "&Trust\u2026");
    const std::size_t entries = model.activity.entries().size();
    trust->click();
    QMessageBox* question = view.changesList()->trustQuestion();
    ASSERT_NE(nullptr, question) << "Trust\u2026 asked nothing";
    const std::string told = question->informativeText().toStdString();
    for (const char* words : {"Quibex Root CA", "NSS certificate database", "Firefox", "Remove Trust"})
        EXPECT_NE(std::string::npos, told.find(words)) << words << " not in: " << told;
    // A second press while it is open asks nothing more.
    trust->click();
    EXPECT_EQ(view.findChildren<QMessageBox*>().size(), 1u);
    question->button(QMessageBox::Cancel)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(model.activity.entries().size(), entries) << "cancelled, yet something was done";
}

} // namespace
} // namespace quibex

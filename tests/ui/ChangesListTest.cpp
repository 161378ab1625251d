/*
 * Tests ChangesList in two layers: the static row builders (proxyRow, simulatorRow, toolRow,
 * keychainRow) as plain functions returning ChangeRow values, and the widget built over a fixture
 * model. The widget tests set model fields and then read back row labels and buttons, with no wait
 * between them, so rows must re-read the model as soon as a field is set. Rows are addressed by
 * index in a fixed order: 0 proxy, 1 simulators, 2 keychain trust, 3 command-line tool. Only the
 * install test waits for asynchronous work to finish.
 */
#include "ui/ChangesList.hpp"

#include "UiModelFixture.hpp"
#include "system/desktop/DesktopCertificateTrust.hpp"
#include "ui/CautionLabels.hpp"
#include "ui/WrappingLabel.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace quibex {
namespace {

using Kind = ChangeState::Kind;

// Every device is booted on "iOS 17.5", so each expected simulator detail reads "name · iOS 17.5".
Simulators::Device device(const char* name, const char* udid) {
    return {name, udid, "Booted", "iOS 17.5"};
}

TEST(ChangesListRows, ProxyRowFollowsTheConfigurationAndTheProxyEachOnItsOwn) {
    // The cautions are the same in every case and no case has an action button, so only the detail
    // and state vary with the inputs.
    auto check = [](std::optional<InterceptorConfiguration> configuration, bool active, const char* detail,
                    Kind kind, const char* label) {
        ChangeRow row = ChangesList::proxyRow(configuration, active);
        EXPECT_EQ(row.detail.toStdString(), detail);
        EXPECT_EQ(row.state, (ChangeState{kind, label}));
        EXPECT_EQ(row.cautions, (std::vector<Caution>{Caution::macSetting, Caution::undoneOnQuit}));
        EXPECT_FALSE(row.action.has_value());
    };
    const char* unchanged =
        "Unchanged. Quibex asks for this while a project is mocking with live interception on.";
    InterceptorConfiguration routing{
        true, "127.0.0.1", 9998, "http://127.0.0.1:9998/p.pac", {"b.example", "a.example"}};
    InterceptorConfiguration off = routing;
    off.enabled = false;
    InterceptorConfiguration noHosts = routing;
    noHosts.hosts.clear();
    // The state follows only `active`, and the detail follows only the configuration's enabled
    // flag. So `off` with an active proxy shows the unchanged text with a Routing state.
    check(std::nullopt, false, unchanged, Kind::off, "Not routing");
    check(routing, true, "Requests to b.example, a.example go to Quibex. Everything else goes direct.",
          Kind::on, "Routing");
    check(off, true, unchanged, Kind::on, "Routing");
    // With no hosts the routing sentence is still built; the joined list is simply empty.
    check(noHosts, false, "Requests to  go to Quibex. Everything else goes direct.", Kind::off,
          "Not routing");
}

TEST(ChangesListRows, SimulatorRowCountsTheDevicesHoldingTheCertificate) {
    auto check = [](std::vector<Simulators::Device> devices, std::set<std::string> installed,
                    const char* detail, Kind kind, const char* label) {
        ChangeRow row = ChangesList::simulatorRow(devices, installed);
        EXPECT_EQ(row.detail.toStdString(), detail);
        EXPECT_EQ(row.state, (ChangeState{kind, label}));
    };
    // The devices are in order A then B; the detail lists names in device order, joined with ", ".
    std::vector<Simulators::Device> two{device("iPhone 15", "A"), device("iPad Air", "B")};
    // With no booted device the installed set is ignored, even though it names "A".
    check({}, {"A"}, "No Simulators booted. Boot one while routing is on and it's set up automatically.",
          Kind::off, "None booted");
    check(two, {}, "iPhone 15 \u00B7 iOS 17.5, iPad Air \u00B7 iOS 17.5", Kind::off, "Not installed");
    // Only installed UDIDs that match a booted device count. "Z" matches none, so 1 of 2.
    check(two, {"B", "Z"}, "iPhone 15 \u00B7 iOS 17.5, iPad Air \u00B7 iOS 17.5", Kind::on, "1 of 2");
    check(two, {"A", "B"}, "iPhone 15 \u00B7 iOS 17.5, iPad Air \u00B7 iOS 17.5", Kind::on, "2 of 2");
}

TEST(ChangesListRows, ToolRowForEveryStatusOfTheLink) {
    auto check = [](CommandLineTool::Status status, const char* detail, Kind kind, const char* label,
                    const char* button) {
        // Both callbacks are empty, so only the titles and presence of actions are under test.
        ChangeRow row = ChangesList::toolRow(
            status, [] {}, [] {});
        EXPECT_EQ(row.detail.toStdString(), detail);
        EXPECT_EQ(row.state, (ChangeState{kind, label}));
        // "none" stands for a row with no action, as in the conflict case, where the helper offers
        // nothing to press.
        EXPECT_EQ(row.action ? row.action->title.toStdString() : std::string("none"), button);
    };
    const char* usage =
        "Adds /usr/local/bin/quibex. Run quibex -- npm run dev or quibex -- python app.py to send "
        "just that program's requests through Quibex.";
    check(CommandLineTool::Status::notInstalled(), usage, Kind::off, "Not installed", "&Install\u2026");
    check(CommandLineTool::Status::installed(), usage, Kind::on, "Installed", "&Uninstall");
    check(CommandLineTool::Status::conflict(),
          "/usr/local/bin/quibex already exists and isn't Quibex's, so the helper won't touch it.",
          Kind::warning, "Name taken", "none");
    check(CommandLineTool::Status::otherCopy("/Applications/Old/Quibex Helper.app/Contents/Resources/quibex"),
          "/usr/local/bin/quibex points at another copy of the helper (/Applications/Old/Quibex "
          "Helper.app/Contents/Resources/quibex). Repair points it at this one.",
          Kind::warning, "Needs repair", "Re&pair");
}

TEST(ChangesListRows, TrustRowInTheWordsOfEachMachineAndPartlyTrustedAsAWarning) {
    // A fresh home with no Firefox profile, which is why the expected desktop text says none was
    // found.
    testing::TemporaryHome home;
    const CertificateTrustTexts mac = CertificateTrustTexts::macKeychain();
    const CertificateTrustTexts desktop =
        browserCertificateTrust(home.path(), home.path() / ".config", home.path() / ".pki" / "nssdb")
            ->texts();
    const std::string reach =
        "Lets Chrome, Chromium and other programs that read your NSS certificate database "
        "accept Quibex's mocked HTTPS responses. No Firefox profile was found. Command-line "
        "programs get it through the quibex command.";
    struct Case {
        const char* name;
        // Held by reference: `mac` and `desktop` are locals that outlive the cases vector.
        const CertificateTrustTexts& texts;
        bool trusted;
        std::vector<std::string> missing;
        std::string title;
        std::string detail;
        std::vector<Caution> cautions;
        ChangeState state;
        // Titles keep the ampersand that marks the mnemonic key.
        std::string button;
        // Beside it: the way back from a trust that is partly made.
        std::string secondButton;
    };
    const std::vector<Case> cases = {
        {"the Mac, untrusted",
         mac,
         false,
         {},
         "Keychain trust",
         "Lets Mac apps (Safari, Chrome, curl, your app) accept Quibex's mocked HTTPS responses.",
         {Caution::macSetting, Caution::password, Caution::persists},
         ChangeState::off("Not trusted"),
         "&Trust\u2026",
         "none"},
        {"the desktop, trusted",
         desktop,
         true,
         {},
         "Browser trust",
         reach,
         {Caution::macSetting, Caution::persists},
         ChangeState::on("Trusted"),
         "Re&move Trust",
         "none"},
        {"the desktop, partly trusted",
         desktop,
         false,
         {"Firefox profile \u201Cwork\u201D", "your NSS database"},
         "Browser trust",
         reach + " Not trusted yet in Firefox profile \u201Cwork\u201D, your NSS database.",
         {Caution::macSetting, Caution::persists},
         ChangeState::warning("Partly trusted"),
         "&Trust\u2026",
         "Re&move Trust"},
    };
    // SCOPED_TRACE tags each failure with the case name, since all three run in one test.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const ChangeRow built = ChangesList::keychainRow(
            row.texts, row.trusted, row.missing, true, [] {}, [] {});
        EXPECT_EQ(built.title.toStdString(), row.title);
        EXPECT_EQ(built.detail.toStdString(), row.detail);
        EXPECT_EQ(built.cautions, row.cautions);
        EXPECT_EQ(built.state, row.state);
        // Each case expects a primary action, so a missing one stops the loop before the
        // dereference below.
        ASSERT_TRUE(built.action);
        EXPECT_EQ(built.action->title.toStdString(), row.button);
        EXPECT_EQ(built.secondAction ? built.secondAction->title.toStdString() : std::string("none"),
                  row.secondButton);
        // A second action, when present, is enabled whatever the connection, since the builder is
        // given no connection state.
        if (built.secondAction) {
            EXPECT_TRUE(built.secondAction->enabled);
        }
    }
}

// A row that changes nothing carries no badges: the proxy row of a machine without a setting the
// helper can change. The same row where there is a setting keeps them.
TEST(ChangesListRows, ProxyRowWithoutASettingToChangeHasNoBadges) {
    // Giving a reason string for the missing setting empties the cautions. Passing std::nullopt
    // keeps the usual two.
    const MachineTexts desktop = MachineTexts::linuxDesktop();
    ChangeRow none = ChangesList::proxyRow(std::nullopt, false, desktop,
                                           "This desktop has no proxy setting the helper can change");
    EXPECT_TRUE(none.cautions.empty());
    ChangeRow gnome = ChangesList::proxyRow(std::nullopt, false, desktop, std::nullopt);
    EXPECT_EQ(gnome.cautions, (std::vector<Caution>{Caution::macSetting, Caution::undoneOnQuit}));
}

TEST(ChangesListRows, StateDotColours) {
    EXPECT_EQ(ChangeState::on("x").dotTint(), Tint::green);
    EXPECT_EQ(ChangeState::off("x").dotTint(), Tint::secondary);
    EXPECT_EQ(ChangeState::warning("x").dotTint(), Tint::orange);
}

class ChangesListTest : public testing::UiModelFixture {
protected:
    // The list is built over the fixture's model, so every model set in a test reaches it.
    ChangesListTest() : list(*model) {}
    QPushButton* button(std::size_t row) const { return list.row(row)->actionButton(); }
    QString stateLabel(std::size_t row) const {
        // Found by object name. If the label is renamed, findChild returns null and the test
        // crashes rather than fails.
        return list.row(row)->findChild<QLabel*>("changeState")->text();
    }

    ChangesList list;
};

TEST_F(ChangesListTest, ShowsTheFourRowsInOrderWithTheirBadges) {
    EXPECT_EQ(list.findChild<QLabel*>("changesHeading")->text().toStdString(), "What this helper changes");
    const char* titles[] = {"Mac proxy", "Simulator certificates", "Keychain trust", "Command-line tool"};
    // The count of 4 is fixed here and must match the titles array.
    for (std::size_t index = 0; index < 4; ++index)
        EXPECT_EQ(list.row(index)->title().toStdString(), titles[index]);
    // The keychain row's badges join each caution's text with ", " in the order the cautions are
    // listed.
    auto* badges = list.row(2)->findChild<CautionLabels*>("changeCautions");
    EXPECT_EQ(badges->accessibleName().toStdString(),
              "Changes a Mac setting, May ask for your password, Stays after you quit");
    auto* detail = list.row(0)->findChild<WrappingLabel*>("changeDetail");
    EXPECT_TRUE(detail->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(ChangesListTest, RowsChangeWithTheModelFieldsTheyRead) {
    // Assertions follow each set immediately, so the row updates synchronously on the model
    // change.
    model->proxySetting.set(HelperModel::ProxySetting{HelperModel::ProxySetting::State::routing, std::nullopt});
    EXPECT_EQ(stateLabel(0).toStdString(), "Routing");
    model->simulators.set({device("iPhone 15", "A"), device("iPad Air", "B")});
    model->installedOn.set({"A"});
    EXPECT_EQ(stateLabel(1).toStdString(), "1 of 2");
    model->commandLineTool.set(CommandLineTool::Status::conflict());
    EXPECT_EQ(stateLabel(3).toStdString(), "Name taken");
    EXPECT_EQ(list.row(3)->state().dotTint(), Tint::orange);
    // The conflict status has no action, and the row hides its button rather than removing it.
    EXPECT_TRUE(button(3)->isHidden());
}

TEST_F(ChangesListTest, TrustIsEnabledOnlyWhileConnectedAndRemoveTrustAlways) {
    using Connection = HelperModel::Connection;
    // Every state except connected leaves Trust disabled, and the tooltip gives the reason.
    for (const Connection& connection : {Connection::searching(), Connection::awaitingApproval(),
                                         Connection::declined("no"), Connection::incompatible("old")}) {
        model->connection.set(connection);
        EXPECT_EQ(button(2)->text().toStdString(), "&Trust\u2026");
        EXPECT_FALSE(button(2)->isEnabled());
        // A disabled button says why.
        EXPECT_EQ(button(2)->toolTip(), ChangesList::trustNeedsConnection());
    }
    // Once connected the tooltip is cleared, so an empty tooltip marks an enabled button.
    model->connection.set(Connection::connected(1, "2.1"));
    EXPECT_TRUE(button(2)->isEnabled());
    EXPECT_TRUE(button(2)->toolTip().isEmpty());

    // The button object is reused when trust flips; only its text and enabled state change. Stored
    // pointers such as `before` stay valid.
    QPushButton* before = button(2);
    model->keychainTrusted.set(true);
    EXPECT_EQ(button(2), before);
    EXPECT_EQ(button(2)->text().toStdString(), "Re&move Trust");
    EXPECT_EQ(stateLabel(2).toStdString(), "Trusted");
    // Remove Trust stays enabled after the connection drops, unlike Trust.
    model->connection.set(Connection::searching());
    EXPECT_TRUE(button(2)->isEnabled());
}

// Partly trusted (a database the helper could not write to): Remove Trust is offered beside Trust…,
// enabled whatever the connection, and disappears once nothing holds the trust any more.
TEST_F(ChangesListTest, PartlyTrustedOffersRemoveTrustBesideTrust) {
    // The second button exists from the start and is only shown or hidden, so the pointer can be
    // held across model changes.
    QPushButton* second = list.row(2)->secondActionButton();
    EXPECT_TRUE(second->isHidden());
    model->trustMissingFrom.set({"Firefox profile \u201Cwork\u201D"});
    EXPECT_EQ(stateLabel(2).toStdString(), "Partly trusted");
    EXPECT_FALSE(second->isHidden());
    EXPECT_EQ(second->text().toStdString(), "Re&move Trust");
    EXPECT_TRUE(second->isEnabled());
    EXPECT_EQ(button(2)->text().toStdString(), "&Trust\u2026");
    // Drawn before Trust…, in the same line.
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_LT(second->x(), button(2)->x());
    EXPECT_EQ(second->y(), button(2)->y());
    // Clearing the missing list returns the row to a plain state and hides the second button
    // again.
    model->trustMissingFrom.set({});
    EXPECT_TRUE(second->isHidden());
}

// Connected, but the fixture model holds no certificate yet, so pressing Trust must leave both the
// activity log and the state untouched.
TEST_F(ChangesListTest, TrustBeforeTheCertificateArrivesAddsNoEntry) {
    model->connection.set(HelperModel::Connection::connected(1, "2.1"));
    std::size_t entries = model->activity.entries().size();
    QTest::mouseClick(button(2), Qt::LeftButton);
    // The 100 ms wait lets any queued work run before the log size is compared.
    QTest::qWait(100);
    EXPECT_EQ(model->activity.entries().size(), entries);
    EXPECT_EQ(stateLabel(2).toStdString(), "Not trusted");
}

TEST_F(ChangesListTest, InstallStartsTheActionAndTheRowFollowsItsResult) {
    ASSERT_EQ(button(3)->text().toStdString(), "&Install\u2026");
    std::size_t entries = model->activity.entries().size();

    QTest::mouseClick(button(3), Qt::LeftButton);
    // The press returns before the action has done anything.
    EXPECT_EQ(model->activity.entries().size(), entries);

    // The action runs off the click and can take a while. The test waits up to 10 s for the row to
    // report Installed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateLabel(3) == "Installed"; }, 10000));
    EXPECT_EQ(button(3)->text().toStdString(), "&Uninstall");
    const auto& entry = model->activity.entries().back();
    EXPECT_EQ(entry.state, ActivityLog::Entry::State::done());
    EXPECT_FALSE(entry.commands.empty());
    // linkDirectory comes from the fixture; the install has to leave a symlink named quibex there.
    EXPECT_TRUE(std::filesystem::is_symlink(linkDirectory / "quibex"));
}

} // namespace
} // namespace quibex

/*
 * Decides the four rows of the changes list from the model and keeps them current. The static
 * builders turn model values into plain ChangeRow descriptions without needing a widget; the
 * shorter overloads fill in the simulated Mac's texts and default arguments. The constructor
 * creates four ChangeRowView widgets, subscribes refresh to every model value the rows read, and
 * calls refresh once. Each refresh rebuilds every description and hands it to setRow, which
 * changes only what differs. askThenTrust puts a window-modal confirmation in front of certificate
 * trust, unless the machine prompts for a password itself.
 */
#include "ui/ChangesList.hpp"

#include "model/ActionCautions.hpp"
#include "ui/TextStyle.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace quibex {

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The button that takes trust back, whether the certificate is trusted everywhere or in some places.
const QString removeTrust = QStringLiteral("Re&move Trust");

} // namespace

ChangeRow ChangesList::proxyRow(const std::optional<InterceptorConfiguration>& configuration,
                                bool systemProxyActive) {
    // No unavailability message is passed, so this row always describes routing.
    return proxyRow(configuration, systemProxyActive, MachineTexts::simulatedMac(), std::nullopt);
}

ChangeRow ChangesList::proxyRow(const std::optional<InterceptorConfiguration>& configuration,
                                bool systemProxyActive, const MachineTexts& texts,
                                const std::optional<std::string>& proxyUnavailable) {
    using State = HelperModel::ProxySetting::State;
    // The plain boolean becomes a routing or notRouting setting with no problem text, and no
    // try-again callback is passed.
    return proxyRow(configuration, HelperModel::ProxySetting{systemProxyActive ? State::routing : State::notRouting, std::nullopt},
                    texts, proxyUnavailable, nullptr);
}

ChangeRow ChangesList::proxyRow(const std::optional<InterceptorConfiguration>& configuration,
                                const HelperModel::ProxySetting& setting, const MachineTexts& texts,
                                const std::optional<std::string>& proxyUnavailable, std::function<void()> tryAgain) {
    QString detail;
    // An unavailability message takes precedence over the configuration: the detail is that
    // message followed by a full stop.
    if (proxyUnavailable) {
        detail = fromUtf8(*proxyUnavailable) + ".";
    } else if (configuration && configuration->enabled) {
        QStringList hosts;
        for (const auto& host : configuration->hosts)
            hosts << fromUtf8(host);
        detail = "Requests to " + hosts.join(", ") + " go to Quibex. Everything else goes direct.";
    } else {
        detail = "Unchanged. Quibex asks for this while a project is mocking with live interception on.";
    }
    // A machine without a setting the helper can change gets no badges: the row changes nothing.
    std::vector<Caution> cautions;
    if (!proxyUnavailable)
        cautions = ActionCautions::routeProxy();
    using State = HelperModel::ProxySetting::State;
    ChangeRow row{"network",
                  fromUtf8(texts.proxyRowTitle),
                  detail,
                  std::move(cautions),
                  setting.state == State::routing ? ChangeState::on("Routing") : ChangeState::off("Not routing"),
                  std::nullopt};
    // A failed setting overrides the state chosen above and adds a Try Again button. The detail is
    // replaced only when the setting carries a problem text.
    if (setting.failed()) {
        // What the setting is left as, and why, instead of what routing would do.
        row.state = setting.state == State::stillPointedAfterFailure ? ChangeState::warning("Still pointed at Quibex")
                                                                     : ChangeState::warning("Not routing");
        if (setting.problem)
            row.detail = fromUtf8(*setting.problem);
        row.action = ChangeAction{"T&ry Again", true, std::move(tryAgain)};
    }
    return row;
}

ChangeRow ChangesList::simulatorRow(const std::vector<Simulators::Device>& simulators,
                                    const std::set<std::string>& installedOn) {
    return simulatorRow(simulators, installedOn, MachineTexts::simulatedMac());
}

ChangeRow ChangesList::simulatorRow(const std::vector<Simulators::Device>& simulators,
                                    const std::set<std::string>& installedOn, const MachineTexts& texts) {
    QString detail;
    ChangeState state;
    // hasSimulators is checked before the device list, so a machine without Simulators shows its
    // own words even if the list has entries.
    if (!texts.hasSimulators) {
        detail = fromUtf8(texts.noSimulators);
        state = ChangeState::off("None");
    } else if (simulators.empty()) {
        detail = "No Simulators booted. Boot one while routing is on and it's set up automatically.";
        state = ChangeState::off("None booted");
    } else {
        QStringList items;
        std::size_t installed = 0;
        for (const auto& device : simulators) {
            items << fromUtf8(device.name) + " \u00B7 " + fromUtf8(device.runtime);
            // count on a std::set is 0 or 1, so installed is the number of booted devices that
            // already have the certificate. Example: three booted devices, two of them in
            // installedOn, give the on state labelled "2 of 3".
            installed += installedOn.count(device.udid);
        }
        detail = items.join(", ");
        state =
            installed == 0
                ? ChangeState::off("Not installed")
                : ChangeState::on(QString::number(installed) + " of " + QString::number(simulators.size()));
    }
    // Where there are no Simulators, the row changes nothing and carries no badges.
    std::vector<Caution> cautions;
    if (texts.hasSimulators)
        cautions = ActionCautions::installOnSimulator();
    return {"iphone", "Simulator certificates", detail, std::move(cautions), state, std::nullopt};
}

ChangeRow ChangesList::keychainRow(bool keychainTrusted, bool connected, std::function<void()> trust,
                                   std::function<void()> untrust) {
    // This overload passes no missing places, so it never reports partial trust.
    return keychainRow(CertificateTrustTexts::macKeychain(), keychainTrusted, {}, connected, std::move(trust),
                       std::move(untrust));
}

ChangeRow ChangesList::keychainRow(const CertificateTrustTexts& texts, bool keychainTrusted,
                                   const std::vector<std::string>& missingFrom, bool connected,
                                   std::function<void()> trust, std::function<void()> untrust) {
    QString detail = fromUtf8(texts.rowDetail);
    ChangeState state = keychainTrusted ? ChangeState::on("Trusted") : ChangeState::off("Not trusted");
    // Partial trust needs both conditions: the certificate is not trusted overall, and at least
    // one place is listed as missing. Places A and B append " Not trusted yet in A, B." and the
    // state becomes a warning.
    if (!keychainTrusted && !missingFrom.empty()) {
        QStringList places;
        for (const auto& place : missingFrom)
            places << fromUtf8(place);
        detail += " Not trusted yet in " + places.join(", ") + ".";
        state = ChangeState::warning("Partly trusted");
    }
    ChangeRow row{"lock.shield", fromUtf8(texts.rowTitle),
                  detail,        ActionCautions::trustCertificate(texts.asksForPassword),
                  state,         std::nullopt};
    // A trusted certificate shows only Remove Trust and returns early, so the trust callback is
    // dropped.
    if (keychainTrusted) {
        row.action = ChangeAction{removeTrust, true, std::move(untrust)};
        return row;
    }
    // The Trust button can be pressed only while connected; while it is disabled, its tooltip
    // gives trustNeedsConnection's reason.
    row.action = ChangeAction{"&Trust\u2026", connected, std::move(trust), trustNeedsConnection()};
    // Partly trusted: what did land can be taken back as well as completed.
    if (!missingFrom.empty())
        row.secondAction = ChangeAction{removeTrust, true, std::move(untrust)};
    return row;
}

QString ChangesList::trustNeedsConnection() {
    return QStringLiteral("Available once this helper is connected to Quibex, which sends the certificate.");
}

ChangeRow ChangesList::toolRow(const CommandLineTool::Status& status, std::function<void()> install,
                               std::function<void()> uninstall) {
    const QString link = linkPath;
    const QString usage =
        "Adds " + link +
        ". Run quibex -- npm run dev or quibex -- python app.py to send just that program's "
        "requests through Quibex.";
    ChangeRow row{"terminal", "Command-line tool", usage, ActionCautions::commandLineTool(),
                  {},         std::nullopt};
    // Each status sets its own state and button. A conflict leaves the action empty, so the row
    // shows no button. Another copy reuses the install callback for Repair.
    switch (status.kind()) {
    case CommandLineTool::Status::Case::notInstalled:
        row.state = ChangeState::off("Not installed");
        row.action = ChangeAction{"&Install\u2026", true, std::move(install)};
        break;
    case CommandLineTool::Status::Case::installed:
        row.state = ChangeState::on("Installed");
        row.action = ChangeAction{"&Uninstall", true, std::move(uninstall)};
        break;
    case CommandLineTool::Status::Case::conflict:
        row.detail = link + " already exists and isn't Quibex's, so the helper won't touch it.";
        row.state = ChangeState::warning("Name taken");
        break;
    case CommandLineTool::Status::Case::otherCopy:
        row.detail = link + " points at another copy of the helper (" + fromUtf8(status.target()) +
                     "). Repair points it at this one.";
        row.state = ChangeState::warning("Needs repair");
        row.action = ChangeAction{"Re&pair", true, std::move(install)};
        break;
    }
    return row;
}

ChangesList::ChangesList(HelperModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    auto* heading = new QLabel("What this helper changes", this);
    heading->setObjectName("changesHeading");
    applyTextStyle(heading, TextStyle::subheadline, Tint::primary, QFont::DemiBold);
    layout->addWidget(heading);
    // The names follow the order in which refresh fills m_rows by index: proxy, Simulators,
    // keychain, tool.
    const char* names[] = {"proxyRow", "simulatorRow", "keychainRow", "toolRow"};
    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        // Each row starts from an empty description until the refresh at the end of the
        // constructor fills it in.
        m_rows[index] = new ChangeRowView(ChangeRow{}, this);
        m_rows[index]->setObjectName(names[index]);
        // The machine-setting words are set once, here, from the model's texts at construction.
        m_rows[index]->setSettingCaution(QString::fromStdString(model.texts().settingCaution));
        layout->addWidget(m_rows[index]);
    }

    // Every value read by any row builder is subscribed, so a change to any one of them rebuilds
    // all four rows.
    auto refreshLater = [this] { refresh(); };
    m_subscriptions.push_back(model.configuration.subscribe(refreshLater));
    m_subscriptions.push_back(model.proxySetting.subscribe(refreshLater));
    m_subscriptions.push_back(model.simulators.subscribe(refreshLater));
    m_subscriptions.push_back(model.installedOn.subscribe(refreshLater));
    m_subscriptions.push_back(model.keychainTrusted.subscribe(refreshLater));
    m_subscriptions.push_back(model.trustMissingFrom.subscribe(refreshLater));
    m_subscriptions.push_back(model.trustTexts.subscribe(refreshLater));
    m_subscriptions.push_back(model.commandLineTool.subscribe(refreshLater));
    m_subscriptions.push_back(model.connection.subscribe(refreshLater));
    refresh();
}

std::function<void()> ChangesList::askThenTrust() {
    return [this] {
        // Where the machine asks for a password, that prompt is the question the "…" promises.
        if (m_model.trustTexts->asksForPassword) {
            m_model.trustCertificate();
            return;
        }
        // A question that is already showing is raised and activated instead of being opened a
        // second time.
        if (m_trustQuestion) {
            m_trustQuestion->raise();
            m_trustQuestion->activateWindow();
            return;
        }
        const CertificateTrustTexts& texts = m_model.trustTexts.get();
        auto* question = new QMessageBox(QMessageBox::Question, QStringLiteral("Trust Quibex\u2019s Certificate?"),
                                         QStringLiteral("Trust Quibex\u2019s root certificate?"), QMessageBox::NoButton,
                                         window());
        question->setObjectName("trustQuestion");
        // The row's detail stands in when the texts have no separate trust detail.
        QString details = fromUtf8(texts.trustDetail.value_or(texts.rowDetail));
        // The detail's last sentence speaks of the activity entry's commands, which the question has not.
        details.remove(QStringLiteral(" Each command below makes the same change by hand."));
        question->setInformativeText(details + "\n\nIt stays after you quit. Remove Trust on this row takes it "
                                               "out again.");
        QPushButton* trust = question->addButton(QStringLiteral("&Trust"), QMessageBox::AcceptRole);
        trust->setObjectName("trustConfirm");
        question->addButton(QMessageBox::Cancel);
        question->setDefaultButton(trust);
        // The box deletes itself when closed. open() returns at once, and being window modal the
        // box blocks only its parent window, so the answer arrives through buttonClicked.
        question->setAttribute(Qt::WA_DeleteOnClose);
        question->setWindowModality(Qt::WindowModal);
        // Only the Trust button starts trust; Cancel does nothing.
        connect(question, &QMessageBox::buttonClicked, this, [this, trust](QAbstractButton* button) {
            if (button == trust)
                m_model.trustCertificate();
        });
        m_trustQuestion = question;
        question->open();
    };
}

void ChangesList::refresh() {
    HelperModel& model = m_model;
    // start wraps a no-argument HelperModel member function into a callback that calls it on this
    // model.
    auto start = [&model](void (HelperModel::*action)()) {
        return [&model, action] { (model.*action)(); };
    };
    m_rows[0]->setRow(proxyRow(model.configuration.get(), model.proxySetting.get(), model.texts(),
                               model.proxyUnavailable(), [&model] { model.retryProxyChange(); }));
    m_rows[1]->setRow(simulatorRow(model.simulators.get(), model.installedOn.get(), model.texts()));
    // A machine without Simulators gets no row for them: it could only ever say there are none.
    m_rows[1]->setVisible(model.texts().hasSimulators);
    m_rows[2]->setRow(
        keychainRow(model.trustTexts.get(), model.keychainTrusted.get(), model.trustMissingFrom.get(),
                    model.connection->is<HelperModel::Connection::Connected>(),
                    askThenTrust(), start(&HelperModel::untrustCertificate)));
    m_rows[3]->setRow(toolRow(model.commandLineTool.get(), start(&HelperModel::installCommandLineTool),
                              start(&HelperModel::uninstallCommandLineTool)));
}

} // namespace quibex

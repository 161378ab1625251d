#pragma once
// "What this helper changes": one row per kind of change the helper can make (the Mac's proxy, the
// Simulators' certificates, keychain trust, the command-line tool), each decided afresh from the
// model whenever a field it reads changes. The buttons start the model's actions and return at once.
// Main thread; the model must outlive the widget.

#include "model/HelperModel.hpp"
#include "ui/ChangeRow.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quibex {

class ChangesList : public QWidget {
    Q_OBJECT
public:
    explicit ChangesList(HelperModel& model, QWidget* parent = nullptr);

    // Where the quibex link goes, as the row names it.
    static constexpr const char* linkPath = "/usr/local/bin/quibex";

    // The four rows, from the values they read (the buttons' presses call the given functions).
    // The first two name the machine; without its texts they are the simulated Mac's.
    static ChangeRow proxyRow(const std::optional<InterceptorConfiguration>& configuration,
                              bool systemProxyActive);
    static ChangeRow proxyRow(const std::optional<InterceptorConfiguration>& configuration,
                              bool systemProxyActive, const MachineTexts& texts,
                              const std::optional<std::string>& proxyUnavailable);
    // The row as the setting is after the last change: a failed change is a warning that says what the
    // setting is left as and why, with Try Again (`tryAgain`) beside it.
    static ChangeRow proxyRow(const std::optional<InterceptorConfiguration>& configuration,
                              const HelperModel::ProxySetting& setting, const MachineTexts& texts,
                              const std::optional<std::string>& proxyUnavailable, std::function<void()> tryAgain);
    static ChangeRow simulatorRow(const std::vector<Simulators::Device>& simulators,
                                  const std::set<std::string>& installedOn);
    static ChangeRow simulatorRow(const std::vector<Simulators::Device>& simulators,
                                  const std::set<std::string>& installedOn, const MachineTexts& texts);
    static ChangeRow keychainRow(bool keychainTrusted, bool connected, std::function<void()> trust,
                                 std::function<void()> untrust);
    // The same row in the words of the machine's trust store; a trust that some places still lack
    // is a warning that names them, with Remove Trust beside Trust….
    static ChangeRow keychainRow(const CertificateTrustTexts& texts, bool keychainTrusted,
                                 const std::vector<std::string>& missingFrom, bool connected,
                                 std::function<void()> trust, std::function<void()> untrust);
    // Why Trust… cannot be pressed while not connected (its tooltip).
    static QString trustNeedsConnection();
    static ChangeRow toolRow(const CommandLineTool::Status& status, std::function<void()> install,
                             std::function<void()> uninstall);

    // The row views in order: proxy, Simulators, keychain, tool.
    ChangeRowView* row(std::size_t index) const { return m_rows.at(index); }

    // The trust question of a machine whose trust store asks nothing itself; absent otherwise.
    QMessageBox* trustQuestion() const { return m_trustQuestion; }

private:
    void refresh();
    // Trust…: asks once what it adds, where and how to remove it, unless the machine asks for a password.
    std::function<void()> askThenTrust();

    HelperModel& m_model;
    std::array<ChangeRowView*, 4> m_rows{};
    QPointer<QMessageBox> m_trustQuestion;
    std::vector<Subscription> m_subscriptions;
};

} // namespace quibex

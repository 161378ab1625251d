#pragma once
// A private session bus (dbus-daemon) and on it, once started, a recording notification service
// (tests/system/session/notification_service.py on python3-dbus), for the tests of what speaks
// org.freedesktop.Notifications. Header-only: only the Qt suites use it, and they run Qt's event loop
// while they wait.

#include "support/ChildProcess.hpp"

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace quibex::testing {

// Runs the event loop until `done` holds or `limit` passes.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class NotificationBus {
public:
    NotificationBus() : m_daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
        auto address = m_daemon.readLine(std::chrono::seconds(10));
        if (!address)
            throw std::runtime_error("dbus-daemon did not start: " + m_daemon.errorText());
        m_address = *address;
    }

    const std::string& address() const { return m_address; }

    // Starts the service with its capabilities besides "body" (comma-separated).
    void startService(const std::string& capabilities = "") {
        m_service = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3",
                                     QUIBEX_TEST_SOURCE_DIR "/tests/system/session/notification_service.py"},
            std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", m_address},
                                               {"NOTIFICATION_CAPABILITIES", capabilities}});
        ASSERT_TRUE(m_service->readLineContaining("READY", std::chrono::seconds(10)))
            << m_service->errorText();
    }

    // The next call the service recorded, running the event loop meanwhile.
    std::optional<nlohmann::json> nextCall(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::optional<std::string> line;
        runUntil([&] { return (line = m_service->readLine(std::chrono::milliseconds(10))).has_value(); },
                 limit);
        if (!line)
            return std::nullopt;
        return nlohmann::json::parse(*line);
    }

    // The user clicks the notification `id` (its default action unless `key` says otherwise); the
    // service sends `token` as its activation token first when one is given.
    void invoke(const nlohmann::json& id, const std::string& key = "default", const std::string& token = "") {
        ASSERT_TRUE(m_service->writeLine("invoke " + std::to_string(id.get<int>()) + " " + key +
                                         (token.empty() ? "" : " " + token)));
    }

    // The user closes the notification `id`.
    void dismiss(const nlohmann::json& id) {
        ASSERT_TRUE(m_service->writeLine("dismiss " + std::to_string(id.get<int>())));
    }

private:
    ChildProcess m_daemon;
    std::string m_address;
    std::unique_ptr<ChildProcess> m_service;
};

} // namespace quibex::testing

#pragma once
// The helper's updater: owns the update controller, created with the start flag read from the bundle's
// information file, and mirrors the controller's can-check flag for the "Check for Updates…" command.
// Created once, right after the model, and kept for the life of the process. Main thread.

#include "ui/UpdaterController.hpp"

#include <QObject>
#include <filesystem>
#include <memory>

namespace quibex {

class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    // The key in Contents/Info.json whose non-empty text marks a build that updates itself.
    static constexpr const char* publicKeyEntry = "QBXUpdatePublicKey";

    // Reads the information file of the bundle the helper runs from (BundleInfo::file, given by the app).
    // `packageSystem`: what a check asks (the app gives it on a Linux desktop); none: nothing.
    explicit Updater(const std::filesystem::path& infoFile,
                     std::optional<UpdateSource> packageSystem = std::nullopt, QObject* parent = nullptr);
    ~Updater() override;

    // True exactly when the file holds the entry as a text of at least one character; a missing or
    // unreadable file, a missing entry, another type and an empty text give false.
    static bool startFlag(const std::filesystem::path& infoFile);

    UpdaterController& controller() const { return *m_controller; }
    // False until the controller's first value arrives, then the controller's value.
    bool canCheckForUpdates() const { return m_canCheck; }
    // The user-initiated check; the controller shows everything that follows.
    void checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    std::unique_ptr<UpdaterController> m_controller;
    bool m_canCheck = false;
};

} // namespace quibex

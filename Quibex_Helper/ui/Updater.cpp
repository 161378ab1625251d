/*
 * Reads the start flag from the information file and hands it, with the optional package source,
 * to a newly made controller. The controller's can-check value is then mirrored into m_canCheck.
 */
#include "ui/Updater.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace quibex {

Updater::Updater(const std::filesystem::path& infoFile, std::optional<UpdateSource> packageSystem,
                 QObject* parent)
    : QObject(parent),
      m_controller(std::make_unique<UpdaterController>(startFlag(infoFile), std::move(packageSystem))) {
    // The guard makes a callback that arrives after this Updater is destroyed do nothing, and a
    // value equal to the stored one emits no signal.
    QPointer<Updater> self(this);
    m_controller->observeCanCheckForUpdates([self](bool canCheck) {
        if (!self || self->m_canCheck == canCheck)
            return;
        self->m_canCheck = canCheck;
        Q_EMIT self->canCheckForUpdatesChanged(canCheck);
    });
}

Updater::~Updater() = default;

bool Updater::startFlag(const std::filesystem::path& infoFile) {
    if (infoFile.empty())
        return false;
    QFile file(QString::fromStdString(infoFile.string()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return false;
    QJsonValue entry = document.object().value(QLatin1String(publicKeyEntry));
    return entry.isString() && !entry.toString().isEmpty();
}

void Updater::checkForUpdates() {
    m_controller->checkForUpdates();
}

} // namespace quibex

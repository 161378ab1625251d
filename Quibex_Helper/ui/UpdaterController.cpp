#include "ui/UpdaterController.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

namespace quibex {

UpdaterController::UpdaterController(bool startUpdater, QObject* parent)
    : QObject(parent), m_started(startUpdater) {}

void UpdaterController::observeCanCheckForUpdates(std::function<void(bool)> observer) {
    bool initial = m_canCheck;
    QMetaObject::invokeMethod(
        this, [observer, initial] { observer(initial); }, Qt::QueuedConnection);
    connect(
        this, &UpdaterController::canCheckForUpdatesChanged, this,
        [observer = std::move(observer)](bool canCheck) { observer(canCheck); }, Qt::QueuedConnection);
}

void UpdaterController::checkForUpdates() {
    if (!m_canCheck)
        return;
    setCanCheck(false);
    // Over the window the check was asked from, and gone with it; not modal, so that window can still
    // be closed (which quits) while the box is open.
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"),
                        QStringLiteral("You're up to date."), QMessageBox::Ok, QApplication::activeWindow());
    box->setObjectName("updateDialog");
    box->setInformativeText(QStringLiteral("Quibex Helper %1 is the newest version available.")
                                .arg(QStringLiteral(QUIBEX_VERSION)));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this] { setCanCheck(true); });
    m_dialog = box;
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void UpdaterController::setCanCheck(bool canCheck) {
    if (canCheck == m_canCheck)
        return;
    m_canCheck = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

} // namespace quibex

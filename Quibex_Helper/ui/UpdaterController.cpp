#include "ui/UpdaterController.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

namespace quibex {

UpdaterController::UpdaterController(bool startUpdater,
                                     std::optional<UpdaterPackageCheck::Options> packageSystem,
                                     QObject* parent)
    : QObject(parent), m_started(startUpdater), m_packageSystem(std::move(packageSystem)) {}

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
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"), QString(),
                                QMessageBox::Ok, QApplication::activeWindow());
    box->setObjectName("updateDialog");
    if (!m_packageSystem) {
        // Never "up to date" without having asked anything.
        UpdateFinding unasked;
        unasked.kind = UpdateFinding::Kind::unknown;
        box->setText(unasked.text());
        box->setInformativeText(QStringLiteral("This copy has no update feed to ask, so no check was made. "
                                               "Quibex Helper %1 is installed.")
                                    .arg(QStringLiteral(QUIBEX_VERSION)));
    } else {
        box->setText(QStringLiteral("Checking for updates\u2026"));
        box->setInformativeText(
            QStringLiteral("Asking the package system about %1.").arg(m_packageSystem->packageName));
        // Owned by the box: closing it early drops the check with it.
        auto* check = new UpdaterPackageCheck(*m_packageSystem, box);
        check->setObjectName("updateCheck");
        connect(check, &UpdaterPackageCheck::finished, box, [box](const UpdateFinding& finding) {
            box->setIcon(finding.kind == UpdateFinding::Kind::unknown ? QMessageBox::Warning
                                                                      : QMessageBox::Information);
            box->setText(finding.text());
            box->setInformativeText(finding.informativeText());
        });
        check->start();
    }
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

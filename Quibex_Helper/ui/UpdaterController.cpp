#include "ui/UpdaterController.hpp"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <memory>
#include <utility>

namespace quibex {

UpdaterController::UpdaterController(bool startUpdater, std::optional<UpdateSource> packageSystem,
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
    box->setTextFormat(Qt::PlainText);
    if (!m_packageSystem) {
        // Never "up to date" without having asked anything.
        UpdateFinding unasked;
        unasked.kind = UpdateFinding::Kind::unknown;
        box->setText(unasked.text());
        setPlainInformativeText(box, QStringLiteral("This copy has no update feed to ask, so no check was made. "
                                                    "Quibex Helper %1 is installed.")
                                         .arg(QStringLiteral(QUIBEX_VERSION)));
    } else {
        box->setText(QStringLiteral("Checking for updates\u2026"));
        setPlainInformativeText(
            box, QStringLiteral("Asking the package system about %1.").arg(m_packageSystem->packageName));
        QPointer<QMessageBox> shown(box);
        auto showFinding = [shown](const UpdateFinding& finding) {
            if (!shown)
                return;
            shown->setIcon(finding.kind == UpdateFinding::Kind::unknown ? QMessageBox::Warning
                                                                        : QMessageBox::Information);
            shown->setText(finding.text());
            setPlainInformativeText(shown, finding.informativeText());
            if (finding.kind == UpdateFinding::Kind::newerAvailable)
                offerSoftwareCentre(shown);
        };
        // Kept by the box: closing it early drops the check with it.
        std::shared_ptr<UpdateCheck> check = m_packageSystem->start(showFinding);
        connect(box, &QObject::destroyed, [check]() mutable { check.reset(); });
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this] { setCanCheck(true); });
    m_dialog = box;
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void UpdaterController::setPlainInformativeText(QMessageBox* box, const QString& text) {
    box->setInformativeText(text);
    // Versions and package names come from the package system: shown as they are, never as markup.
    // The box makes this label with the first informative text, and guesses its format by default.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

void UpdaterController::offerSoftwareCentre(QMessageBox* box) {
    // The desktop's software centre, on its updates page where it has one.
    const std::pair<const char*, QStringList> centres[] = {
        {"gnome-software", {QStringLiteral("--mode=updates")}},
        {"plasma-discover", {QStringLiteral("--mode"), QStringLiteral("update")}},
        {"gpk-update-viewer", {}},
    };
    for (const auto& [name, arguments] : centres) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (program.isEmpty())
            continue;
        QPushButton* open = box->addButton(QStringLiteral("&Open Software"), QMessageBox::ActionRole);
        open->setObjectName("openSoftware");
        // Like every button of the box, it also closes it: the software centre takes over.
        connect(open, &QPushButton::clicked, box,
                [program, arguments] { QProcess::startDetached(program, arguments); });
        return;
    }
}

void UpdaterController::setCanCheck(bool canCheck) {
    if (canCheck == m_canCheck)
        return;
    m_canCheck = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

} // namespace quibex

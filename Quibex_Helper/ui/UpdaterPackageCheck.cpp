#include "ui/UpdaterPackageCheck.hpp"

#include <QMetaObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

namespace quibex {
namespace {

QString firstLine(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}

} // namespace

QString UpdateFinding::text() const {
    switch (kind) {
    case Kind::newerAvailable:
        return QStringLiteral("Quibex Helper %1 is available.").arg(available);
    case Kind::newest:
        return QStringLiteral("Quibex Helper %1 is the newest version your package system knows of.")
            .arg(installed);
    case Kind::unknown:
        break;
    }
    return QStringLiteral("Quibex Helper couldn\u2019t check for updates.");
}

QString UpdateFinding::informativeText() const {
    switch (kind) {
    case Kind::newerAvailable:
        return QStringLiteral("You have %1. Update it with your system\u2019s software updater, or in a "
                              "terminal: sudo apt install --only-upgrade quibex-helper")
            .arg(installed);
    case Kind::newest:
        return QStringLiteral("It knows what its package lists held when they were last refreshed; "
                              "sudo apt update refreshes them.");
    case Kind::unknown:
        break;
    }
    return reason;
}

UpdateFinding readAptPolicy(const QString& package, const QString& output, int status,
                            const QString& errorOutput) {
    UpdateFinding finding;
    if (status != 0) {
        const QString line = firstLine(errorOutput);
        finding.reason = QStringLiteral("apt-cache ended with status %1%2")
                             .arg(status)
                             .arg(line.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + line);
        return finding;
    }
    // The package's block: "<name>:" (or "<name>:<arch>:") at the start of a line, then indented fields.
    static const QRegularExpression field(QStringLiteral("^\\s+(Installed|Candidate):\\s*(.*?)\\s*$"));
    bool inBlock = false;
    bool found = false;
    QString installed, candidate;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.front().isSpace()) {
            const QString name = line.section(QLatin1Char(':'), 0, 0);
            inBlock = !found && name == package && line.endsWith(QLatin1Char(':'));
            found |= inBlock;
            continue;
        }
        if (!inBlock)
            continue;
        const QRegularExpressionMatch match = field.match(line);
        if (!match.hasMatch())
            continue;
        (match.captured(1) == QLatin1String("Installed") ? installed : candidate) = match.captured(2);
    }
    const QString none = QStringLiteral("(none)");
    if (!found || installed.isEmpty()) {
        finding.reason = QStringLiteral("apt knows no package named %1, so this copy of Quibex Helper "
                                        "was not installed from a package it can update.")
                             .arg(package);
        return finding;
    }
    if (installed == none) {
        finding.reason = QStringLiteral("The %1 package is not installed, so this copy of Quibex Helper "
                                        "did not come from a package apt can update.")
                             .arg(package);
        return finding;
    }
    finding.installed = installed;
    if (candidate.isEmpty() || candidate == none || candidate == installed) {
        finding.kind = UpdateFinding::Kind::newest;
        return finding;
    }
    finding.kind = UpdateFinding::Kind::newerAvailable;
    finding.available = candidate;
    return finding;
}

UpdaterPackageCheck::UpdaterPackageCheck(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
        finish({UpdateFinding::Kind::unknown, {}, {}, QStringLiteral("apt-cache did not answer in time.")});
    });
}

void UpdaterPackageCheck::start() {
    if (m_options.aptCache.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                finish({UpdateFinding::Kind::unknown,
                        {},
                        {},
                        QStringLiteral("No package system was found to ask: this system has no apt-cache.")});
            },
            Qt::QueuedConnection);
        return;
    }
    auto* process = new QProcess(this);
    m_process = process;
    // apt's field names are translated; the C locale keeps "Installed" and "Candidate" as they are.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process->setProcessEnvironment(environment);
    process->setProgram(m_options.aptCache);
    // The package name is the helper's own, never outside input; "--" keeps it an operand anyway.
    process->setArguments({QStringLiteral("policy"), QStringLiteral("--"), m_options.packageName});
    connect(process, &QProcess::finished, this, [this, process](int status, QProcess::ExitStatus exit) {
        const QString output = QString::fromUtf8(process->readAllStandardOutput());
        const QString errors = QString::fromUtf8(process->readAllStandardError());
        process->deleteLater();
        if (exit != QProcess::NormalExit) {
            finish({UpdateFinding::Kind::unknown, {}, {}, QStringLiteral("apt-cache crashed.")});
            return;
        }
        finish(readAptPolicy(m_options.packageName, output, status, errors));
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        finish({UpdateFinding::Kind::unknown,
                {},
                {},
                QStringLiteral("apt-cache could not be started: %1.").arg(process->errorString())});
    });
    m_limit.start(m_options.limit);
    process->start();
}

void UpdaterPackageCheck::finish(UpdateFinding finding) {
    if (m_done)
        return;
    m_done = true;
    m_limit.stop();
    Q_EMIT finished(finding);
}

} // namespace quibex

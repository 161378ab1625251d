/*
 * Finds out what the package system knows of the helper's package and turns it into an
 * UpdateFinding whose texts a dialog shows. UpdaterPackageCheck::start arms a time limit and, on a
 * later turn of the event loop, asks PackageKit or goes straight to apt-cache. PackageKit is asked
 * through two PackageKitTransaction objects in turn: Resolve for the installed version, then
 * GetUpdates for a newer one. A failure of either falls back to askApt, which runs apt-cache
 * policy and hands its output to readAptPolicy. Every path ends in finish, whose m_done flag lets
 * only the first finding through.
 */
#include "ui/UpdaterPackageCheck.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

namespace quibex {
namespace {

const QString packageKitService = QStringLiteral("org.freedesktop.PackageKit");
const QString packageKitPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString transactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
// PackageKit's filter bitfields (1 << the filter's number) and its exit code of success.
constexpr qulonglong filterNone = 1u << 1;
constexpr qulonglong filterInstalled = 1u << 2;
constexpr uint exitSuccess = 1;

// The version in a package id "name;version;arch;data" of this package; empty for another package.
QString versionOf(const QString& packageId, const QString& package) {
    // Only the first two fields count: an id of another package, or with fewer than two fields,
    // gives an empty version. Example: "quibex-helper;1.2-1;amd64;main" with package
    // "quibex-helper" gives "1.2-1".
    const QStringList parts = packageId.split(QLatin1Char(';'));
    return parts.size() >= 2 && parts[0] == package ? parts[1] : QString();
}

// Gives the first line that is not empty, trimmed; an empty text gives an empty result.
QString firstLine(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}

} // namespace

// Unknown breaks out of the switch to the shared could-not-check sentence, which uses no field of
// the finding.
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

// For unknown the informative text is the reason itself. The other kinds differ only in whether an
// apt command is suggested, which is left out when PackageKit answered.
QString UpdateFinding::informativeText() const {
    switch (kind) {
    case Kind::newerAvailable:
        if (viaPackageKit)
            return QStringLiteral("You have %1. Update it with your system\u2019s software updater.")
                .arg(installed);
        return QStringLiteral("You have %1. Update it with your system\u2019s software updater, or in a "
                              "terminal: sudo apt install --only-upgrade quibex-helper")
            .arg(installed);
    case Kind::newest:
        if (viaPackageKit)
            return QStringLiteral("It knows what its package lists held when they were last refreshed; "
                                  "your software updater refreshes them.");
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
    // A non-zero status decides alone, before the output is read. Example: status 100 with error
    // output "E: x\n" gives "apt-cache ended with status 100: E: x"; with no error output,
    // "apt-cache ended with status 100."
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
    // A line starting with a non-space character opens a block. Only the first block named after
    // the package is read, so a later block of the same name is ignored. Indented lines outside
    // it, and lines that are not Installed or Candidate, are skipped.
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.front().isSpace()) {
            const QString name = line.section(QLatin1Char(':'), 0, 0);
            // section takes the text before the first colon, so "quibex-helper:amd64:" also
            // matches the package.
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
    // A block without an Installed field counts the same as no block at all.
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
    // Any other candidate counts as newer: the two versions are compared only for equality.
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
    // The limit covers the whole check, PackageKit and any apt fallback together: start arms it
    // once and only finish stops it.
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
        // Names what was being asked when time ran out, and is marked as PackageKit's only while
        // PackageKit was being asked.
        finish({UpdateFinding::Kind::unknown,
                {},
                {},
                QStringLiteral("%1 did not answer in time.").arg(m_asking),
                m_asking == QLatin1String("PackageKit")});
    });
}

void UpdaterPackageCheck::start() {
    // Armed before the question is even queued, so the limit counts from this call.
    m_limit.start(m_options.limit);
    // Never from inside this call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Without PackageKit, askApt gets a null problem, so no PackageKit text can become the
            // reason.
            if (m_options.askPackageKit)
                askPackageKit();
            else
                askApt({});
        },
        Qt::QueuedConnection);
}

void UpdaterPackageCheck::askPackageKit() {
    // An empty bus name means the system bus; otherwise a private connection to that address,
    // named after it.
    QDBusConnection bus =
        m_options.packageKitBus.isEmpty()
            ? QDBusConnection::systemBus()
            : QDBusConnection::connectToBus(m_options.packageKitBus,
                                            QStringLiteral("quibex-update-check ") + m_options.packageKitBus);
    // No connection: apt is asked with no PackageKit problem to pass on.
    if (!bus.isConnected()) {
        askApt({});
        return;
    }
    // From here a timeout is reported as PackageKit's.
    m_asking = QStringLiteral("PackageKit");
    const QString package = m_options.packageName;
    // Both transactions are children of this check, and each is deleted later once it has
    // reported.
    auto* resolve = new PackageKitTransaction(bus, this);
    connect(
        resolve, &PackageKitTransaction::done, this, [this, bus, resolve, package](const QString& problem) {
            resolve->deleteLater();
            // Any non-null problem, even an empty one, sends the check to apt. An empty one
            // (PackageKit not running) then ends like no PackageKit at all if apt-cache is
            // missing.
            if (!problem.isNull()) {
                askApt(problem);
                return;
            }
            QString installed;
            // If several ids carry the package, the last one's version is kept.
            for (const QString& id : resolve->packageIds())
                if (QString version = versionOf(id, package); !version.isEmpty())
                    installed = version;
            if (installed.isEmpty()) {
                finish(
                    {UpdateFinding::Kind::unknown,
                     {},
                     {},
                     QStringLiteral("PackageKit knows no installed %1 package, so this copy of Quibex Helper "
                                    "did not come from a package it can update.")
                         .arg(package),
                     true});
                return;
            }
            // The second question is asked only once an installed version is known, on the same
            // bus.
            auto* updates = new PackageKitTransaction(bus, this);
            connect(updates, &PackageKitTransaction::done, this,
                    [this, updates, package, installed](const QString& updatesProblem) {
                        updates->deleteLater();
                        if (!updatesProblem.isNull()) {
                            askApt(updatesProblem);
                            return;
                        }
                        QString available;
                        // An update id whose version equals the installed one is not counted as
                        // newer.
                        for (const QString& id : updates->packageIds())
                            if (QString version = versionOf(id, package);
                                !version.isEmpty() && version != installed)
                                available = version;
                        if (available.isEmpty())
                            finish({UpdateFinding::Kind::newest, installed, {}, {}, true});
                        else
                            finish({UpdateFinding::Kind::newerAvailable, installed, available, {}, true});
                    });
            // GetUpdates takes no filter; Resolve below is filtered to installed packages.
            updates->run(QStringLiteral("GetUpdates"), {QVariant::fromValue(filterNone)});
        });
    resolve->run(QStringLiteral("Resolve"), {QVariant::fromValue(filterInstalled), QStringList{package}});
}

void UpdaterPackageCheck::askApt(const QString& packageKitProblem) {
    // With no apt-cache, a PackageKit problem, if there is one, becomes the reason, and only then
    // is the finding marked as PackageKit's.
    if (m_options.aptCache.isEmpty()) {
        finish({UpdateFinding::Kind::unknown,
                {},
                {},
                packageKitProblem.isEmpty()
                    ? QStringLiteral(
                          "No package system was found to ask: neither PackageKit nor apt-cache is here.")
                    : packageKitProblem,
                !packageKitProblem.isEmpty()});
        return;
    }
    // From here a timeout is reported as apt-cache's; no finding apt gives is marked as
    // PackageKit's.
    m_asking = QStringLiteral("apt-cache");
    auto* process = new QProcess(this);
    // Held through a QPointer, so the timeout can kill it while it runs and sees null once it is
    // deleted.
    m_process = process;
    // apt's field names are translated; the C locale keeps "Installed" and "Candidate" as they are.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process->setProcessEnvironment(environment);
    process->setProgram(m_options.aptCache);
    // The package name is the helper's own, never outside input; "--" keeps it an operand anyway.
    process->setArguments({QStringLiteral("policy"), QStringLiteral("--"), m_options.packageName});
    // Both outputs are read before the process is scheduled for deletion.
    connect(process, &QProcess::finished, this, [this, process](int status, QProcess::ExitStatus exit) {
        const QString output = QString::fromUtf8(process->readAllStandardOutput());
        const QString errors = QString::fromUtf8(process->readAllStandardError());
        process->deleteLater();
        // Anything but a normal exit is reported without reading the output.
        if (exit != QProcess::NormalExit) {
            finish({UpdateFinding::Kind::unknown, {}, {}, QStringLiteral("apt-cache crashed.")});
            return;
        }
        finish(readAptPolicy(m_options.packageName, output, status, errors));
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Only a failure to start is handled here; a crash also emits finished, which reports it.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        finish({UpdateFinding::Kind::unknown,
                {},
                {},
                QStringLiteral("apt-cache could not be started: %1.").arg(process->errorString())});
    });
    process->start();
}

void UpdaterPackageCheck::finish(UpdateFinding finding) {
    // The first finding wins, stops the limit and is emitted; any later call, from a timeout, a
    // process or a transaction, returns at once.
    if (m_done)
        return;
    m_done = true;
    m_limit.stop();
    Q_EMIT finished(finding);
}

PackageKitTransaction::PackageKitTransaction(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

// Two asynchronous calls in a row: CreateTransaction on the PackageKit object gives the path of a
// new transaction, and only then is the question sent to that path.
void PackageKitTransaction::run(const QString& method, const QList<QVariant>& arguments) {
    const QDBusMessage create = QDBusMessage::createMethodCall(
        packageKitService, packageKitPath, packageKitService, QStringLiteral("CreateTransaction"));
    auto* created = new QDBusPendingCallWatcher(m_bus.asyncCall(create), this);
    connect(created, &QDBusPendingCallWatcher::finished, this,
            [this, method, arguments](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *call;
                // The null text for ServiceUnknown becomes an empty one in fail, so it still reads
                // as a failure.
                if (reply.isError()) {
                    // Not running and not startable: nothing to report, apt is asked instead.
                    fail(reply.error().type() == QDBusError::ServiceUnknown
                             ? QString()
                             : QStringLiteral("PackageKit could not start a transaction: %1")
                                   .arg(reply.error().message()));
                    return;
                }
                m_path = reply.value().path();
                // Listening before asking, so no signal of the answer is missed.
                m_bus.connect(packageKitService, m_path, transactionInterface, QStringLiteral("Package"),
                              this, SLOT(onPackage(uint, QString, QString)));
                m_bus.connect(packageKitService, m_path, transactionInterface, QStringLiteral("ErrorCode"),
                              this, SLOT(onErrorCode(uint, QString)));
                m_bus.connect(packageKitService, m_path, transactionInterface, QStringLiteral("Finished"),
                              this, SLOT(onFinished(uint, uint)));
                QDBusMessage question =
                    QDBusMessage::createMethodCall(packageKitService, m_path, transactionInterface, method);
                question.setArguments(arguments);
                // A successful reply only means the question was accepted; the answer comes as
                // Package signals ending in Finished, so only an error is reported here.
                auto* asked = new QDBusPendingCallWatcher(m_bus.asyncCall(question), this);
                connect(asked, &QDBusPendingCallWatcher::finished, this,
                        [this](QDBusPendingCallWatcher* answer) {
                            answer->deleteLater();
                            const QDBusPendingReply<> answered = *answer;
                            if (answered.isError())
                                fail(QStringLiteral("PackageKit refused the question: %1")
                                         .arg(answered.error().message()));
                        });
            });
}

void PackageKitTransaction::onPackage(uint, const QString& packageId, const QString&) {
    // Collects every id in arrival order; info and summary are not kept.
    m_packageIds.append(packageId);
}

void PackageKitTransaction::onErrorCode(uint, const QString& details) {
    // Only the last error's details are kept, for the text of a failed Finished.
    m_error = details;
}

void PackageKitTransaction::onFinished(uint exit, uint) {
    // Any other exit value fails, with the details of an ErrorCode signal if one came.
    if (exit == exitSuccess) {
        // A Finished that comes after a failure, such as a refused question, reports nothing more.
        if (!m_done) {
            m_done = true;
            Q_EMIT done(QString());
        }
        return;
    }
    fail(m_error.isEmpty() ? QStringLiteral("PackageKit could not answer.")
                           : QStringLiteral("PackageKit could not answer: %1").arg(m_error));
}

void PackageKitTransaction::fail(const QString& problem) {
    // The first report wins: a refusal, an error and a Finished may all arrive for one
    // transaction.
    if (m_done)
        return;
    m_done = true;
    // A null text means success; a failure always carries a text, empty when there is nothing to say.
    Q_EMIT done(problem.isNull() ? QStringLiteral("") : problem);
}

} // namespace quibex

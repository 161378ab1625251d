// PackageKit over D-Bus (QtDBus), else `apt-cache policy` (QProcess).

#include "system/host/session/AptPolicy.hpp"
#include "system/host/session/PackageCheck.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace quibex {
namespace {

const QString packageKitService = QStringLiteral("org.freedesktop.PackageKit");
const QString packageKitPath = QStringLiteral("/org/freedesktop/PackageKit");
// Questions and signals of a transaction use this interface on that transaction's own object path.
// CreateTransaction is called on the service's root object.
const QString transactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
// PackageKit's filter bitfields (1 << the filter's number) and its exit code of success.
constexpr qulonglong filterNone = 1u << 1;
// Resolve uses the installed filter, so the version it gives is the installed one. GetUpdates uses
// filterNone.
constexpr qulonglong filterInstalled = 1u << 2;
// Finished's first argument equals this on success. onFinished treats any other value as a
// failure.
constexpr uint exitSuccess = 1;

// The version in a package id "name;version;arch;data" of this package; empty for another package.
QString versionOf(const QString& packageId, const QString& package) {
    // For "quibex-helper;1.2-1;amd64;installed" with package quibex-helper, the parts are four and
    // the result is "1.2-1". An id naming another package, or one without ';', gives an empty
    // string.
    const QStringList parts = packageId.split(QLatin1Char(';'));
    return parts.size() >= 2 && parts[0] == package ? parts[1] : QString();
}

QString firstLine(const QString& text) {
    // Blank lines are skipped, so error text that begins with a newline still yields its first
    // real line.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.first().trimmed();
}

// Installed and available stay empty. viaPackageKit marks reasons that came from PackageKit.
PackageFinding unknown(const QString& reason, bool viaPackageKit = false) {
    return {PackageFinding::Kind::unknown, {}, {}, reason.toStdString(), viaPackageKit};
}

// What apt's policy for `package` says, `status` being apt-cache's exit status.
PackageFinding aptFinding(const QString& package, const QString& output, int status,
                          const QString& errorOutput) {
    // A non-zero status is reported with the first line of apt-cache's errors. For example, status
    // 2 with error output "E: bad\n" gives "apt-cache ended with status 2: E: bad". With no error
    // text, the message ends in a period.
    if (status != 0) {
        const QString line = firstLine(errorOutput);
        return unknown(QStringLiteral("apt-cache ended with status %1%2")
                           .arg(status)
                           .arg(line.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + line));
    }
    const AptPolicy policy = readAptPolicy(package.toStdString(), output.toStdString());
    const std::string none = "(none)";
    // readAptPolicy leaves installed empty when there is no block for the package or the block has
    // no Installed line.
    if (!policy.installed || policy.installed->empty())
        return unknown(QStringLiteral("apt knows no package named %1, so this copy of Quibex Helper was not "
                                      "installed from a package it can update.")
                           .arg(package));
    // apt prints "(none)" as Installed for a package it knows but has not installed.
    if (*policy.installed == none)
        return unknown(
            QStringLiteral("The %1 package is not installed, so this copy of Quibex Helper did not "
                           "come from a package apt can update.")
                .arg(package));
    const std::string candidate = policy.candidate.value_or("");
    // A missing, "(none)" or equal candidate counts as newest. Any other candidate string is
    // reported as newer: installed 1.2 with candidate 1.3 gives newerAvailable with "1.3".
    if (candidate.empty() || candidate == none || candidate == *policy.installed)
        return {PackageFinding::Kind::newest, *policy.installed, {}, {}, false};
    return {PackageFinding::Kind::newerAvailable, *policy.installed, candidate, {}, false};
}

} // namespace

// One PackageKit transaction: created, asked one question, its Package signals collected until it
// finishes. Reports once through `done` (an empty problem on success).
class PackageKitTransaction : public QObject {
    Q_OBJECT
public:
    PackageKitTransaction(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

    // `method` with `arguments` on a new transaction.
    void run(const QString& method, const QList<QVariant>& arguments);

    // Package ids ("name;version;arch;data") of every Package signal.
    const QStringList& packageIds() const { return m_packageIds; }

Q_SIGNALS:
    // Emitted at most once. A null problem means success. Otherwise it carries a text, which is
    // empty only when PackageKit is not there to ask.
    void done(const QString& problem);

private Q_SLOTS:
    // Every id is collected, including other packages'. The caller filters them with versionOf.
    void onPackage(uint, const QString& packageId, const QString&) { m_packageIds.append(packageId); }
    // Only the latest details are kept; onFinished puts them in its failure text.
    void onErrorCode(uint, const QString& details) { m_error = details; }
    void onFinished(uint exit, uint);

private:
    void fail(const QString& problem);

    QDBusConnection m_bus;
    // Set once CreateTransaction answers. Signals are subscribed on this path, so two transactions
    // on one bus do not mix.
    QString m_path;
    QStringList m_packageIds;
    QString m_error;
    // Set by the first report, so a Finished or a refusal arriving after it emits nothing more.
    bool m_done = false;
};

// Runs one check. A single timer bounds the whole check, PackageKit is tried first when asked,
// apt-cache is tried after, and finish passes on only the first result. Transactions and the
// process are children of this object and use it as their lambdas' context.
class LinuxPackageCheck : public QObject, public PackageCheck {
    Q_OBJECT
public:
    LinuxPackageCheck(Options options, std::function<void(const PackageFinding&)> finished);

private:
    void askPackageKit();
    void askApt(const QString& packageKitProblem);
    void finish(PackageFinding finding);

    Options m_options;
    QString m_package;
    std::function<void(const PackageFinding&)> m_finished;
    // Guarded because the process deletes itself later. The timeout kills it only while it still
    // exists.
    QPointer<QProcess> m_process;
    // Started in the constructor and shared by PackageKit and apt, so the limit covers the whole
    // check, not each step.
    QTimer m_limit;
    // What is being asked now, for the text of a check that ran out of time.
    QString m_asking = QStringLiteral("The package system");
    // The first finish wins. A timeout after an answer, or an answer after a timeout, is dropped.
    bool m_done = false;
};

PackageCheck::Options PackageCheck::forThisSystem() {
    Options options;
    // The path is empty when apt-cache is not on the PATH, and askApt then reports that instead of
    // running it.
    options.aptCache = QStandardPaths::findExecutable(QStringLiteral("apt-cache")).toStdString();
    return options;
}

std::unique_ptr<PackageCheck> PackageCheck::start(Options options,
                                                  std::function<void(const PackageFinding&)> finished) {
    return std::make_unique<LinuxPackageCheck>(std::move(options), std::move(finished));
}

LinuxPackageCheck::LinuxPackageCheck(Options options, std::function<void(const PackageFinding&)> finished)
    : m_options(std::move(options)), m_package(QString::fromStdString(m_options.packageName)),
      m_finished(std::move(finished)) {
    m_limit.setSingleShot(true);
    // A running apt-cache is killed, and the reason names whatever was asked last, e.g. "apt-cache
    // did not answer in time.". viaPackageKit is set only when PackageKit was the one still being
    // asked.
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
        finish(unknown(QStringLiteral("%1 did not answer in time.").arg(m_asking),
                       m_asking == QLatin1String("PackageKit")));
    });
    m_limit.start(m_options.limit);
    // Never from inside start.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Deferred to the event loop because askApt can finish at once when there is no
            // apt-cache. The caller must already hold the check when finished runs.
            if (m_options.askPackageKit)
                askPackageKit();
            else
                askApt({});
        },
        Qt::QueuedConnection);
}

void LinuxPackageCheck::askPackageKit() {
    // An empty address means the system bus. Otherwise a private connection is opened under a name
    // that includes the address, so Qt reuses one connection per address.
    const QString address = QString::fromStdString(m_options.packageKitBus);
    QDBusConnection bus =
        address.isEmpty()
            ? QDBusConnection::systemBus()
            : QDBusConnection::connectToBus(address, QStringLiteral("quibex-update-check ") + address);
    // Having no bus is not worth reporting, so apt is asked with an empty problem.
    if (!bus.isConnected()) {
        askApt({});
        return;
    }
    // From here on, a timeout is reported as PackageKit's.
    m_asking = QStringLiteral("PackageKit");
    auto* resolve = new PackageKitTransaction(bus, this);
    // The bus is captured by value so that the second transaction uses the same connection.
    connect(resolve, &PackageKitTransaction::done, this, [this, bus, resolve](const QString& problem) {
        resolve->deleteLater();
        // A null problem is success. An empty problem (PackageKit absent) and a real one both fall
        // back to apt, which reports the text only when apt-cache is missing too.
        if (!problem.isNull()) {
            askApt(problem);
            return;
        }
        QString installed;
        // If Resolve reports several ids of this package, e.g. one per architecture, the last one
        // wins.
        for (const QString& id : resolve->packageIds())
            if (QString version = versionOf(id, m_package); !version.isEmpty())
                installed = version;
        if (installed.isEmpty()) {
            finish(unknown(QStringLiteral("PackageKit knows no installed %1 package, so this copy of Quibex "
                                          "Helper did not come from a package it can update.")
                               .arg(m_package),
                           true));
            return;
        }
        // Asked only after Resolve, because the installed version is needed to tell an update
        // apart from the package already there.
        auto* updates = new PackageKitTransaction(bus, this);
        connect(updates, &PackageKitTransaction::done, this,
                [this, updates, installed](const QString& updatesProblem) {
                    updates->deleteLater();
                    if (!updatesProblem.isNull()) {
                        askApt(updatesProblem);
                        return;
                    }
                    QString available;
                    // Ids carrying the installed version are skipped. Any other version of this
                    // package counts as available, and the last one wins.
                    for (const QString& id : updates->packageIds())
                        if (QString version = versionOf(id, m_package);
                            !version.isEmpty() && version != installed)
                            available = version;
                    if (available.isEmpty())
                        finish({PackageFinding::Kind::newest, installed.toStdString(), {}, {}, true});
                    else
                        finish({PackageFinding::Kind::newerAvailable,
                                installed.toStdString(),
                                available.toStdString(),
                                {},
                                true});
                });
        updates->run(QStringLiteral("GetUpdates"), {QVariant::fromValue(filterNone)});
    });
    // Resolve takes the installed filter and a list holding just the package name; the answer
    // arrives as Package signals.
    resolve->run(QStringLiteral("Resolve"), {QVariant::fromValue(filterInstalled), QStringList{m_package}});
}

void LinuxPackageCheck::askApt(const QString& packageKitProblem) {
    // Without apt-cache, an empty problem means nothing could be asked at all. A PackageKit
    // problem is reported as PackageKit's instead.
    if (m_options.aptCache.empty()) {
        finish(packageKitProblem.isEmpty()
                   ? unknown(QStringLiteral(
                         "No package system was found to ask: neither PackageKit nor apt-cache is here."))
                   : unknown(packageKitProblem, true));
        return;
    }
    m_asking = QStringLiteral("apt-cache");
    auto* process = new QProcess(this);
    // Kept here so the timeout can kill it.
    m_process = process;
    // apt's field names are translated; the C locale keeps "Installed" and "Candidate" as they are.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process->setProcessEnvironment(environment);
    process->setProgram(QString::fromStdString(m_options.aptCache.string()));
    // The package name is the helper's own, never outside input; "--" keeps it an operand anyway.
    process->setArguments({QStringLiteral("policy"), QStringLiteral("--"), m_package});
    // Both outputs are read before the deletion is scheduled. A kill by the timeout also lands
    // here as a crash, but finish drops it.
    connect(process, &QProcess::finished, this, [this, process](int status, QProcess::ExitStatus exit) {
        const QString output = QString::fromUtf8(process->readAllStandardOutput());
        const QString errors = QString::fromUtf8(process->readAllStandardError());
        process->deleteLater();
        if (exit != QProcess::NormalExit) {
            finish(unknown(QStringLiteral("apt-cache crashed.")));
            return;
        }
        finish(aptFinding(m_package, output, status, errors));
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Qt emits no finished signal after FailedToStart, so only that error ends the check here.
        // Other errors are followed by finished or the timer.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        // errorString is still readable here because deleteLater waits for the event loop.
        finish(unknown(QStringLiteral("apt-cache could not be started: %1.").arg(process->errorString())));
    });
    process->start();
}

void LinuxPackageCheck::finish(PackageFinding finding) {
    if (m_done)
        return;
    m_done = true;
    // Stopping the timer keeps it from firing after the answer; m_done covers any answers that
    // come later.
    m_limit.stop();
    // An empty callback is allowed; the check then runs without reporting.
    if (m_finished)
        m_finished(finding);
}

// Works in two asynchronous steps. CreateTransaction returns an object path, then method is called
// on that path. Results arrive only as signals, and done reports them.
void PackageKitTransaction::run(const QString& method, const QList<QVariant>& arguments) {
    const QDBusMessage create = QDBusMessage::createMethodCall(
        packageKitService, packageKitPath, packageKitService, QStringLiteral("CreateTransaction"));
    // No timeout is passed, so QtDBus's default applies. The check's own timer bounds the whole
    // wait.
    auto* created = new QDBusPendingCallWatcher(m_bus.asyncCall(create), this);
    connect(created, &QDBusPendingCallWatcher::finished, this,
            [this, method, arguments](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *call;
                if (reply.isError()) {
                    // Not running and not startable: nothing to report, apt is asked instead.
                    fail(reply.error().type() == QDBusError::ServiceUnknown
                             ? QString()
                             : QStringLiteral("PackageKit could not start a transaction: %1")
                                   .arg(reply.error().message()));
                    return;
                }
                // Signals are matched on this path, so Package signals of other transactions are
                // never collected.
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
                // Arguments pass as given: Resolve gets a filter and a list of names, GetUpdates
                // only a filter.
                question.setArguments(arguments);
                auto* asked = new QDBusPendingCallWatcher(m_bus.asyncCall(question), this);
                connect(asked, &QDBusPendingCallWatcher::finished, this,
                        [this](QDBusPendingCallWatcher* answer) {
                            answer->deleteLater();
                            // A successful reply carries nothing. The answer comes as Package
                            // signals followed by Finished.
                            const QDBusPendingReply<> answered = *answer;
                            if (answered.isError())
                                fail(QStringLiteral("PackageKit refused the question: %1")
                                         .arg(answered.error().message()));
                        });
            });
}

void PackageKitTransaction::onFinished(uint exit, uint) {
    // Success is reported only the first time. A failure goes through fail, which has the same
    // guard, and includes the last ErrorCode's details when there are any.
    if (exit == exitSuccess) {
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
    // Whichever of Finished or a refused question reports first is the only report.
    if (m_done)
        return;
    m_done = true;
    // A null text means success; a failure always carries a text, empty when there is nothing to say.
    Q_EMIT done(problem.isNull() ? QStringLiteral("") : problem);
}

} // namespace quibex

#include "PackageCheckLinux.moc"

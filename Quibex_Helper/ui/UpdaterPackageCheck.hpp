#pragma once
// The update check of a helper installed from a package on a Linux desktop: it asks the system's
// package manager what it knows of the installed package and says what that is: a newer version, the
// installed one being the newest it knows, or that it could not tell and why. PackageKit is asked over
// D-Bus where it runs (or can be started); otherwise, or when it fails, apt's policy for the package.
// Nothing is claimed that was not asked. Main thread; nothing blocks, and the check reports once.

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>

namespace quibex {

struct UpdateFinding {
    enum class Kind { newerAvailable, newest, unknown };
    Kind kind = Kind::unknown;
    QString installed;
    QString available;
    // unknown: why, one sentence.
    QString reason;
    // Who answered: PackageKit, else apt.
    bool viaPackageKit = false;

    bool operator==(const UpdateFinding&) const = default;

    // The dialog's main text and its informative text.
    QString text() const;
    QString informativeText() const;
};

// What `apt-cache policy <package>` printed (in the C locale) says about `package`; `status` is the
// program's exit status.
UpdateFinding readAptPolicy(const QString& package, const QString& output, int status,
                            const QString& errorOutput);

class UpdaterPackageCheck : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString packageName = QStringLiteral("quibex-helper");
        // apt-cache's path; empty when this system has none.
        QString aptCache;
        // Whether to ask PackageKit first, and on which bus: empty, the system bus.
        bool askPackageKit = true;
        QString packageKitBus;
        std::chrono::milliseconds limit{30000};
    };

    explicit UpdaterPackageCheck(Options options, QObject* parent = nullptr);

    // Starts the check; `finished` follows once, never from inside this call.
    void start();

Q_SIGNALS:
    void finished(const quibex::UpdateFinding& finding);

private:
    void askPackageKit();
    void askApt(const QString& packageKitProblem);
    void finish(UpdateFinding finding);

    Options m_options;
    QPointer<QProcess> m_process;
    QTimer m_limit;
    // What is being asked now, for the text of a check that ran out of time.
    QString m_asking = QStringLiteral("The package system");
    bool m_done = false;
};

// One PackageKit transaction: created, asked one question, its Package signals collected until it
// finishes. Reports once through `done` (an empty problem on success).
class PackageKitTransaction : public QObject {
    Q_OBJECT
public:
    PackageKitTransaction(QDBusConnection bus, QObject* parent);
    // `method` with `arguments` on a new transaction.
    void run(const QString& method, const QList<QVariant>& arguments);

    // Package ids ("name;version;arch;data") of every Package signal.
    const QStringList& packageIds() const { return m_packageIds; }

Q_SIGNALS:
    void done(const QString& problem);

private Q_SLOTS:
    void onPackage(uint info, const QString& packageId, const QString& summary);
    void onErrorCode(uint code, const QString& details);
    void onFinished(uint exit, uint runtime);

private:
    void fail(const QString& problem);

    QDBusConnection m_bus;
    QString m_path;
    QStringList m_packageIds;
    QString m_error;
    bool m_done = false;
};

} // namespace quibex

#pragma once
// The update check of a helper installed from a package on a Linux desktop: it asks the system's
// package manager what it knows of the installed package (apt's policy for it) and says what that
// is: a newer version, the installed one being the newest it knows, or that it could not tell and
// why. Nothing is claimed that was not asked. Main thread; the check runs its program without
// blocking and reports once.

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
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
        std::chrono::milliseconds limit{30000};
    };

    explicit UpdaterPackageCheck(Options options, QObject* parent = nullptr);

    // Starts the check; `finished` follows once, never from inside this call.
    void start();

Q_SIGNALS:
    void finished(const quibex::UpdateFinding& finding);

private:
    void finish(UpdateFinding finding);

    Options m_options;
    QPointer<QProcess> m_process;
    QTimer m_limit;
    bool m_done = false;
};

} // namespace quibex

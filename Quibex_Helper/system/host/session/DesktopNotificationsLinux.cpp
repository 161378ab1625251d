// The desktop's notification service, org.freedesktop.Notifications on the session bus, spoken
// through QtDBus.

#include "system/host/session/DesktopNotifications.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <map>
#include <utility>

namespace quibex {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// The menu entry's name, which is also the icon's: the desktop shows the helper's icon and groups
// the notifications under the application.
const QString desktopEntry = QStringLiteral("com.quietharbor.QuibxHelper");
const QString applicationName = QStringLiteral("Quibex Helper");
// How many ids of notifications not known (yet) to be ours are remembered with their action or token:
// other programs' notifications are invoked on the same service.
constexpr std::size_t mostUnknownIds = 16;

// `text` as a body the service shows as it is: where it reads markup (a small XML), these three are
// all that can start a tag or an entity or break one.
QString bodyText(const QString& text, bool serviceReadsMarkup) {
    if (!serviceReadsMarkup)
        return text;
    QString escaped;
    escaped.reserve(text.size());
    for (QChar character : text) {
        if (character == u'&')
            escaped += QStringLiteral("&amp;");
        else if (character == u'<')
            escaped += QStringLiteral("&lt;");
        else if (character == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += character;
    }
    return escaped;
}

template <typename Map> void keepNewest(Map& map) {
    while (map.size() > mostUnknownIds)
        map.erase(map.begin());
}

} // namespace

class FreedesktopNotifications : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    // `privateName`: the name of a connection of our own to disconnect when done; empty for the session's.
    FreedesktopNotifications(QDBusConnection bus, QString privateName)
        : m_bus(std::move(bus)), m_privateName(std::move(privateName)) {
        m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString)));
        m_bus.connect(service, path, interface, QStringLiteral("ActivationToken"), this,
                      SLOT(activationToken(uint, QString)));
        m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
        askCapabilities();
    }

    ~FreedesktopNotifications() override {
        if (!m_privateName.isEmpty()) {
            m_bus = QDBusConnection(QString());
            QDBusConnection::disconnectFromBus(m_privateName);
        }
    }

    Handle show(const Notification& notification) override {
        const Handle handle = ++m_lastHandle;
        std::uint32_t replaced = 0;
        if (auto old = m_shown.find(notification.replaces); old != m_shown.end()) {
            replaced = old->second.knownId();
            if (replaced != 0) {
                // The service keeps the id for the new one: the old handle is done with.
                m_handles[replaced] = handle;
                m_shown.erase(old);
            } else {
                // A new notification overtaken before its id arrived: nothing else will close it.
                old->second.withdrawn = true;
            }
        }
        m_shown[handle] = Shown{std::nullopt, replaced, false};

        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
        hints.insert(QStringLiteral("urgency"),
                     QVariant::fromValue<uchar>(notification.urgency == Urgency::critical ? 2 : 1));
        // A click on the notification is its default action, which has no button of its own.
        const QStringList actions{QStringLiteral("default"), QStringLiteral("Show")};
        call << applicationName << replaced << desktopEntry << QString::fromStdString(notification.summary)
             << bodyText(QString::fromStdString(notification.body), m_bodyMarkup) << actions << hints << -1;
        // Asynchronous and bounded: an absent or stuck service costs nothing but the call.
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, handle](QDBusPendingCallWatcher* done) {
                    QDBusPendingReply<uint> reply = *done;
                    done->deleteLater();
                    answered(handle,
                             reply.isValid() ? std::optional<std::uint32_t>(reply.value()) : std::nullopt);
                });
        return handle;
    }

    void withdraw(Handle handle) override {
        auto shown = m_shown.find(handle);
        if (shown == m_shown.end())
            return;
        if (const std::uint32_t id = shown->second.knownId()) {
            close(id);
            m_shown.erase(shown);
            return;
        }
        // Closed when its id arrives.
        shown->second.withdrawn = true;
    }

    void onActivated(Activated activated) override { m_activated = std::move(activated); }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& key) {
        // A token is for the one action it came just before.
        std::optional<std::string> token;
        if (auto sent = m_tokens.find(id); sent != m_tokens.end()) {
            token = std::move(sent->second);
            m_tokens.erase(sent);
        }
        if (key != QLatin1String("default"))
            return;
        auto handle = m_handles.find(id);
        if (handle == m_handles.end()) {
            // QtDBus may deliver the service's signal before the reply to Notify that it follows on the
            // bus: acted on once the id comes.
            m_actionsBeforeTheirId[id] = std::move(token);
            keepNewest(m_actionsBeforeTheirId);
            return;
        }
        if (m_activated)
            m_activated(handle->second, std::move(token));
    }

    // Sent just before the ActionInvoked it belongs to.
    void activationToken(uint id, const QString& token) {
        m_tokens[id] = token.toStdString();
        keepNewest(m_tokens);
    }

    // Closed by the user or the service: neither clicked nor replaced any more, so nothing of it is kept.
    void notificationClosed(uint id, uint) {
        auto handle = m_handles.find(id);
        if (handle == m_handles.end())
            return;
        m_shown.erase(handle->second);
        m_handles.erase(handle);
    }

private:
    struct Shown {
        std::optional<std::uint32_t> id;
        // The id this one was sent to replace, which the service answers with: 0 for a new one.
        std::uint32_t replacing = 0;
        bool withdrawn = false;

        std::uint32_t knownId() const { return id.value_or(replacing); }
    };

    void answered(Handle handle, std::optional<std::uint32_t> id) {
        auto shown = m_shown.find(handle);
        if (shown == m_shown.end())
            return; // replaced or withdrawn under an id known then
        if (!id) {
            // Not shown: nothing to replace or close later.
            m_shown.erase(shown);
            return;
        }
        if (shown->second.withdrawn) {
            close(*id);
            m_shown.erase(shown);
            return;
        }
        shown->second.id = *id;
        m_handles[*id] = handle;
        if (auto early = m_actionsBeforeTheirId.find(*id); early != m_actionsBeforeTheirId.end()) {
            std::optional<std::string> token = std::move(early->second);
            m_actionsBeforeTheirId.erase(early);
            if (m_activated)
                m_activated(handle, std::move(token));
        }
    }

    void askCapabilities() {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
            QDBusPendingReply<QStringList> reply = *done;
            done->deleteLater();
            if (reply.isValid())
                m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        });
    }

    void close(std::uint32_t id) {
        m_handles.erase(id);
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
        call << id;
        m_bus.send(call);
    }

    QDBusConnection m_bus;
    QString m_privateName;
    Activated m_activated;
    Handle m_lastHandle = 0;
    // Whether the service reads markup in bodies; until it has said, it is taken to.
    bool m_bodyMarkup = true;
    // Each notification shown and not yet withdrawn or replaced.
    std::map<Handle, Shown> m_shown;
    // The service's ids of ours, to the handle each stands for now.
    std::map<std::uint32_t, Handle> m_handles;
    // Tokens sent for ids whose action has not come yet.
    std::map<std::uint32_t, std::string> m_tokens;
    // Default actions whose notification's id had not arrived yet, with their tokens.
    std::map<std::uint32_t, std::optional<std::string>> m_actionsBeforeTheirId;
};

void DesktopNotifications::connectToSession(
    std::function<void(std::unique_ptr<DesktopNotifications>)> ready) {
    auto bus = std::make_shared<std::optional<QDBusConnection>>();
    QThread* connecting = QThread::create([bus] { *bus = QDBusConnection::sessionBus(); });
    // Queued to the main thread, where the client lives. The thread object itself is deleted once its
    // thread has ended, never while it still waits for the bus.
    QObject::connect(connecting, &QThread::finished, QCoreApplication::instance(),
                     [bus, ready = std::move(ready)] {
                         if (bus->has_value() && (*bus)->isConnected())
                             ready(std::make_unique<FreedesktopNotifications>(**bus, QString()));
                     });
    QObject::connect(connecting, &QThread::finished, connecting, &QObject::deleteLater);
    connecting->start();
}

std::unique_ptr<DesktopNotifications> DesktopNotifications::onBus(const std::string& address) {
    static std::atomic<int> connections{0};
    const QString name = QStringLiteral("quibex-notifications-%1").arg(++connections);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return nullptr;
    }
    return std::make_unique<FreedesktopNotifications>(bus, name);
}

} // namespace quibex

#include "DesktopNotificationsLinux.moc"

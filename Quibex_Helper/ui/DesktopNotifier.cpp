#include "ui/DesktopNotifier.hpp"

#include "ui/StatusView.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThread>
#include <QVariantMap>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <optional>

namespace quibex {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// The menu entry's name, which is also the icon's: the desktop shows the helper's icon and groups
// the notifications under the application.
const QString desktopEntry = QStringLiteral("com.quietharbor.QuibxHelper");

std::size_t index(DesktopNotifier::Topic topic) {
    return static_cast<std::size_t>(topic);
}

} // namespace

DesktopNotifier::DesktopNotifier(HelperModel& model, QWidget* window, QDBusConnection bus)
    : QObject(window), m_model(model), m_window(window), m_bus(std::move(bus)) {
    m_awaitingApproval = model.connection.get().is<HelperModel::Connection::AwaitingApproval>();
    m_routing = model.systemProxyActive.get();
    for (const auto& entry : model.activity.entries())
        if (entry.state.kind == ActivityLog::Entry::State::Kind::failed)
            m_failed.push_back(entry.id);
    m_subscriptions.push_back(model.connection.subscribe([this] { connectionChanged(); }));
    m_subscriptions.push_back(model.systemProxyActive.subscribe([this] { routingChanged(); }));
    m_subscriptions.push_back(model.activity.subscribe([this] { activityChanged(); }));
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::startOnSessionBus(HelperModel& model, QWidget* window) {
    auto bus = std::make_shared<std::optional<QDBusConnection>>();
    QThread* connecting = QThread::create([bus] { *bus = QDBusConnection::sessionBus(); });
    // Queued to the main thread; dropped when the window is gone first. The thread object itself is
    // deleted once its thread has ended, never while it still waits for the bus.
    QObject::connect(connecting, &QThread::finished, window, [&model, window, bus] {
        if (bus->has_value() && (*bus)->isConnected())
            new DesktopNotifier(model, window, **bus);
    });
    QObject::connect(connecting, &QThread::finished, connecting, &QObject::deleteLater);
    connecting->start();
}

void DesktopNotifier::connectionChanged() {
    bool awaiting = m_model.connection.get().is<HelperModel::Connection::AwaitingApproval>();
    if (awaiting == m_awaitingApproval)
        return;
    m_awaitingApproval = awaiting;
    if (awaiting)
        notify(Topic::approval, QStringLiteral("Quibex is waiting for you"), StatusView::approvalHint());
    else
        withdraw(Topic::approval);
}

void DesktopNotifier::routingChanged() {
    bool routing = m_model.systemProxyActive.get();
    if (routing == m_routing)
        return;
    m_routing = routing;
    if (routing)
        notify(Topic::routing, QStringLiteral("Routing through Quibex is on"),
               QStringLiteral("This computer's proxy setting points at Quibex until routing ends or the "
                              "helper quits."));
    else
        notify(Topic::routing, QStringLiteral("Routing through Quibex is off"),
               QStringLiteral("This computer's proxy setting is back as it was."));
}

void DesktopNotifier::activityChanged() {
    std::vector<Uuid> failed;
    for (const auto& entry : m_model.activity.entries()) {
        if (entry.state.kind != ActivityLog::Entry::State::Kind::failed)
            continue;
        failed.push_back(entry.id);
        if (std::find(m_failed.begin(), m_failed.end(), entry.id) != m_failed.end())
            continue;
        QString body = QString::fromStdString(entry.state.message);
        notify(Topic::failure, QString::fromStdString(HelperModel::failedTitle(entry.title)),
               body.isEmpty() ? QString::fromUtf8(HelperModel::seeTheLog) : body);
    }
    m_failed = std::move(failed);
}

void DesktopNotifier::notify(Topic topic, const QString& summary, const QString& body) {
    if (m_window->isActiveWindow() || !m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    // Normal urgency, a failure critical: a failed change of the machine may need the user's hand.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(topic == Topic::failure ? 2 : 1));
    const bool replaces = topic != Topic::failure;
    const std::uint32_t replaced = replaces ? m_shown[index(topic)] : 0u;
    call << QStringLiteral("Quibex Helper") << replaced << desktopEntry << summary << body << QStringList()
         << hints << -1;
    const std::uint64_t generation = replaces ? ++m_generation[index(topic)] : 0;
    // Asynchronous and bounded: an absent or stuck service costs nothing but the call.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, topic, replaces, replaced, generation](QDBusPendingCallWatcher* done) {
                QDBusPendingReply<uint> reply = *done;
                done->deleteLater();
                if (!replaces || !reply.isValid())
                    return;
                if (generation == m_generation[index(topic)])
                    m_shown[index(topic)] = reply.value();
                else if (replaced == 0)
                    // A new notification overtaken before its id arrived: nothing else will close it.
                    close(reply.value());
            });
}

void DesktopNotifier::withdraw(Topic topic) {
    // A notification still waiting for its id is closed when the id arrives.
    ++m_generation[index(topic)];
    if (std::uint32_t id = std::exchange(m_shown[index(topic)], 0))
        close(id);
}

void DesktopNotifier::close(std::uint32_t id) {
    if (!m_bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << id;
    m_bus.send(call);
}

} // namespace quibex

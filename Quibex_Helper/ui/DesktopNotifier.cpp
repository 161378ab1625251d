/*
 * Turns model changes into desktop notifications over D-Bus and turns clicks on them back into
 * calls to the window. The constructor snapshots the approval, routing and failed-entry state, so
 * only later changes notify. Each change handler compares against its snapshot and calls notify.
 * notify keeps one Pending per topic and either sends it at once or arms that topic's single-shot
 * timer. send issues an asynchronous Notify; its reply records the id in m_targets and, for
 * approval and routing, in m_shown, guarded by m_generation so withdraw can close it.
 */
#include "ui/DesktopNotifier.hpp"

#include "ui/StatusView.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThread>
#include <QTimer>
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

DesktopNotifier::DesktopNotifier(HelperModel& model, QWidget* window, QDBusConnection bus, Options options)
    : QObject(window), m_model(model), m_window(window), m_bus(std::move(bus)), m_options(std::move(options)) {
    m_sinceStart.start();
    // Read from the model before subscribing, so a state already present at creation is not
    // announced as a change.
    m_awaitingApproval = model.connection.get().is<HelperModel::Connection::AwaitingApproval>();
    m_routing = model.proxySetting->state == HelperModel::ProxySetting::State::routing;
    for (const auto& entry : model.activity.entries())
        if (entry.state.kind == ActivityLog::Entry::State::Kind::failed)
            m_failed.push_back(entry.id);
    // One single-shot timer per Topic value, indexed by the enum's order; its timeout sends
    // whatever is pending for that topic.
    for (std::size_t topic = 0; topic < 3; ++topic) {
        m_timers[topic] = new QTimer(this);
        m_timers[topic]->setSingleShot(true);
        connect(m_timers[topic], &QTimer::timeout, this, [this, topic] { send(static_cast<Topic>(topic)); });
    }
    m_subscriptions.push_back(model.connection.subscribe([this] { connectionChanged(); }));
    m_subscriptions.push_back(model.proxySetting.subscribe([this] { routingChanged(); }));
    m_subscriptions.push_back(model.activity.subscribe([this] { activityChanged(); }));
    // Without a connected bus no signal hooks or capability query are made; notify, send and close
    // also check the bus and return.
    if (m_bus.isConnected()) {
        m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString)));
        m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
        // Until the reply arrives m_bodyMarkup stays true, so bodies are escaped.
        askCapabilities();
    }
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::startOnSessionBus(HelperModel& model, QWidget* window,
                                        std::function<void(std::optional<Uuid>)> show) {
    // Started before the thread, so the time spent waiting for the bus counts against the start-up
    // quiet.
    QElapsedTimer started;
    started.start();
    // Shared between the connecting thread and the finished handler; finished is emitted only
    // after the thread's function has returned, so the handler sees what it wrote.
    auto bus = std::make_shared<std::optional<QDBusConnection>>();
    QThread* connecting = QThread::create([bus] { *bus = QDBusConnection::sessionBus(); });
    // Queued to the main thread; dropped when the window is gone first. The thread object itself is
    // deleted once its thread has ended, never while it still waits for the bus.
    QObject::connect(connecting, &QThread::finished, window, [&model, window, bus, started, show] {
        if (!bus->has_value() || !(*bus)->isConnected())
            return;
        Options options;
        // Example: if connecting took 1500 ms, the notifier stays quiet for 5000 − 1500 = 3500 ms
        // more; anything past 5000 ms clamps to zero.
        const auto elapsed = std::chrono::milliseconds(started.elapsed());
        options.startupQuiet = std::max(std::chrono::milliseconds(0),
                                        std::chrono::milliseconds(DesktopNotifier::startupQuiet) - elapsed);
        options.show = show;
        // Parented to the window through the constructor's QObject base, so the window deletes it.
        new DesktopNotifier(model, window, **bus, std::move(options));
    });
    QObject::connect(connecting, &QThread::finished, connecting, &QObject::deleteLater);
    connecting->start();
}

QString DesktopNotifier::bodyText(const QString& text, bool serviceReadsMarkup) {
    if (!serviceReadsMarkup)
        return text;
    // The markup is a small XML: these three are all that can start one or break it.
    QString escaped;
    escaped.reserve(text.size());
    // Example: "a<b & c" becomes "a&lt;b &amp; c".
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

void DesktopNotifier::askCapabilities() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    // Five-second timeout; on an error or an invalid reply m_bodyMarkup keeps its current value.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        QDBusPendingReply<QStringList> reply = *done;
        // deleteLater rather than delete, because the watcher is still emitting finished.
        done->deleteLater();
        if (reply.isValid())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void DesktopNotifier::actionInvoked(uint id, const QString& key) {
    // Only the default action, a click on the notification itself, is handled; other action keys
    // are ignored.
    if (key != QLatin1String("default"))
        return;
    auto target = m_targets.find(id);
    if (target == m_targets.end()) {
        // Other programs' notifications are invoked on the same service: only the newest few wait.
        m_actionsBeforeTheirId.insert(id);
        // At most 16 ids are kept; std::set orders them, so erasing begin() drops the smallest id.
        if (m_actionsBeforeTheirId.size() > 16)
            m_actionsBeforeTheirId.erase(m_actionsBeforeTheirId.begin());
        return;
    }
    // An empty show function leaves clicks without effect.
    if (m_options.show)
        m_options.show(target->second);
}

void DesktopNotifier::notificationClosed(uint id, uint) {
    // Whatever the close reason, the id stops mapping to a target.
    m_targets.erase(id);
}

void DesktopNotifier::connectionChanged() {
    bool awaiting = m_model.connection.get().is<HelperModel::Connection::AwaitingApproval>();
    // Only a change between awaiting and not awaiting acts; repeated updates with the same state
    // are ignored.
    if (awaiting == m_awaitingApproval)
        return;
    m_awaitingApproval = awaiting;
    if (awaiting)
        notify(Topic::approval, QStringLiteral("Quibex is waiting for you"), StatusView::approvalHint());
    else
        withdraw(Topic::approval);
}

void DesktopNotifier::routingChanged() {
    bool routing = m_model.proxySetting->state == HelperModel::ProxySetting::State::routing;
    if (routing == m_routing)
        return;
    m_routing = routing;
    // On and off share Topic::routing, so send passes the last shown id as the one to replace and
    // the new notice takes the old one's place.
    if (routing)
        notify(Topic::routing, QStringLiteral("Routing through Quibex is on"),
               QStringLiteral("This computer's proxy setting points at Quibex until routing ends or the "
                              "helper quits."));
    else
        notify(Topic::routing, QStringLiteral("Routing through Quibex is off"),
               QStringLiteral("This computer's proxy setting is back as it was."));
}

void DesktopNotifier::activityChanged() {
    // Rebuilt from the current log, so entries that are gone or no longer failed drop out of
    // m_failed.
    std::vector<Uuid> failed;
    for (const auto& entry : m_model.activity.entries()) {
        if (entry.state.kind != ActivityLog::Entry::State::Kind::failed)
            continue;
        failed.push_back(entry.id);
        // An entry already failed at the previous change was notified then, or existed before the
        // notifier, and is skipped.
        if (std::find(m_failed.begin(), m_failed.end(), entry.id) != m_failed.end())
            continue;
        // The tool's own words stay in the entry; the notification says what failed and where to look.
        notify(Topic::failure, QString::fromStdString(HelperModel::failedTitle(entry.title)),
               QString::fromUtf8(HelperModel::seeTheLog), entry.id);
    }
    m_failed = std::move(failed);
}

void DesktopNotifier::notify(Topic topic, const QString& summary, const QString& body, std::optional<Uuid> entry) {
    // Dropped rather than deferred: a notification suppressed while the window is active or during
    // the start-up quiet is never sent later.
    if (m_window->isActiveWindow() || !m_bus.isConnected() ||
        m_sinceStart.elapsed() < m_options.startupQuiet.count())
        return;
    const std::size_t at = static_cast<std::size_t>(topic);
    // Counts the calls merged into one pending notification; each newer call replaces summary,
    // body and entry but keeps the tally, so three failures within one interval give count 3.
    const int count = m_pending[at] ? m_pending[at]->count + 1 : 1;
    m_pending[at] = Pending{summary, body, entry, count};
    const qint64 interval = m_options.interval.count();
    // Example with the 4 s interval: a notify 1 s after the last send starts the timer for 3000
    // ms; further calls before it fires only update the pending value.
    if (m_lastSent[at].isValid() && m_lastSent[at].elapsed() < interval) {
        if (!m_timers[at]->isActive())
            m_timers[at]->start(static_cast<int>(interval - m_lastSent[at].elapsed()));
        return;
    }
    send(topic);
}

void DesktopNotifier::send(Topic topic) {
    const std::size_t at = static_cast<std::size_t>(topic);
    // A timer can still fire after withdraw has reset the pending value, or after the bus has
    // dropped; nothing is sent then.
    if (!m_pending[at] || !m_bus.isConnected())
        return;
    Pending pending = std::move(*m_pending[at]);
    m_pending[at].reset();
    // The interval counts from this send, timer-driven sends included.
    m_lastSent[at].start();
    // Merged failures name no single entry, so the summary gives the count and a click shows the
    // window without selecting an entry.
    if (topic == Topic::failure && pending.count > 1) {
        pending.summary = QStringLiteral("%1 actions failed").arg(pending.count);
        pending.entry.reset();
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    // Normal urgency, a failure critical: a failed change of the machine may need the user's hand.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(topic == Topic::failure ? 2 : 1));
    // Failures pass 0 as the id to replace and stand alone; m_shown and m_generation have only two
    // slots, so they are indexed only for approval and routing.
    const bool replaces = topic != Topic::failure;
    const std::uint32_t replaced = replaces ? m_shown[index(topic)] : 0u;
    // A click on the notification shows the window (the default action has no button of its own).
    const QStringList actions{QStringLiteral("default"), QStringLiteral("Show")};
    // Arguments in the order of the notification specification's Notify call: app name, replaced
    // id, icon, summary, body, actions, hints and timeout, where -1 leaves the timeout to the
    // server.
    call << QStringLiteral("Quibex Helper") << replaced << desktopEntry << pending.summary
         << bodyText(pending.body, m_bodyMarkup) << actions << hints << -1;
    // Bumped per send so the reply can tell whether a newer send or a withdraw came after it.
    const std::uint64_t generation = replaces ? ++m_generation[index(topic)] : 0;
    // Asynchronous and bounded: an absent or stuck service costs nothing but the call.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, topic, replaces, replaced, generation, target = pending.entry](QDBusPendingCallWatcher* done) {
                QDBusPendingReply<uint> reply = *done;
                done->deleteLater();
                if (!reply.isValid())
                    return;
                // Every reply's id, failures included, keeps a click target until
                // NotificationClosed removes it.
                m_targets[reply.value()] = target;
                // A click that arrived before this reply was parked in m_actionsBeforeTheirId and
                // is acted on now.
                if (m_actionsBeforeTheirId.erase(reply.value()) != 0 && m_options.show)
                    m_options.show(target);
                if (!replaces)
                    return;
                // Only the reply of the latest send, with no withdraw after it, becomes the shown
                // id.
                if (generation == m_generation[index(topic)])
                    m_shown[index(topic)] = reply.value();
                else if (replaced == 0)
                    // A new notification overtaken before its id arrived: nothing else will close it.
                    close(reply.value());
            });
}

void DesktopNotifier::withdraw(Topic topic) {
    // What waited for the interval's end is no longer news.
    m_pending[index(topic)].reset();
    m_timers[index(topic)]->stop();
    // A notification still waiting for its id is closed when the id arrives.
    ++m_generation[index(topic)];
    // exchange clears the slot before closing, so a later withdraw cannot close the same id again;
    // 0 means nothing is shown.
    if (std::uint32_t id = std::exchange(m_shown[index(topic)], 0))
        close(id);
}

void DesktopNotifier::close(std::uint32_t id) {
    if (!m_bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << id;
    // Sent without waiting for or checking a reply.
    m_bus.send(call);
}

} // namespace quibex

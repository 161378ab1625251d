/*
 * Turns changes in the helper model into desktop notifications. The constructor takes a snapshot
 * of the approval wait, the routing state and the failed entries, so only later changes are told,
 * and then subscribes to the model. Each change handler compares the model with its snapshot and
 * calls notify or withdraw. notify keeps the latest text per topic and either sends it at once or
 * leaves it for that topic's single-shot timer. send shows it and maps the handle to an entry, so
 * a click can bring that entry up.
 */
#include "app/DesktopNotifier.hpp"

#include "ui/StatusView.hpp"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace quibex {

namespace {

std::size_t index(DesktopNotifier::Topic topic) {
    return static_cast<std::size_t>(topic);
}

} // namespace

DesktopNotifier::DesktopNotifier(HelperModel& model, std::unique_ptr<DesktopNotifications> notifications,
                                 Options options, QObject* parent)
    : QObject(parent), m_model(model), m_notifications(std::move(notifications)),
      m_options(std::move(options)) {
    m_sinceStart.start();
    m_awaitingApproval = model.connection.get().is<HelperModel::Connection::AwaitingApproval>();
    m_routing = model.proxySetting->state == HelperModel::ProxySetting::State::routing;
    for (const auto& entry : model.activity.entries())
        if (entry.state.kind == ActivityLog::Entry::State::Kind::failed)
            m_failed.push_back(entry.id);
    // One single-shot timer per Topic, indexed by the enum's value; the loop bound matches the
    // three topics.
    for (std::size_t topic = 0; topic < 3; ++topic) {
        m_timers[topic] = new QTimer(this);
        m_timers[topic]->setSingleShot(true);
        connect(m_timers[topic], &QTimer::timeout, this, [this, topic] { send(static_cast<Topic>(topic)); });
    }
    m_subscriptions.push_back(model.connection.subscribe([this] { connectionChanged(); }));
    m_subscriptions.push_back(model.proxySetting.subscribe([this] { routingChanged(); }));
    m_subscriptions.push_back(model.activity.subscribe([this] { activityChanged(); }));
    // A click is looked up by its handle; a handle that was replaced, withdrawn or dropped by the
    // cap does nothing.
    m_notifications->onActivated(
        [this](DesktopNotifications::Handle handle, std::optional<std::string> token) {
            auto target = m_targets.find(handle);
            if (target != m_targets.end() && m_options.show)
                m_options.show(target->second, std::move(token));
        });
}

DesktopNotifier::~DesktopNotifier() {
    // The service's client may still call back while it goes.
    m_notifications->onActivated({});
}

void DesktopNotifier::startOnSession(HelperModel& model, QObject* context, Options options) {
    QElapsedTimer started;
    started.start();
    QPointer<QObject> owner(context);
    DesktopNotifications::connectToSession([&model, owner, started, options = std::move(options)](
                                               std::unique_ptr<DesktopNotifications> service) {
        // The context was destroyed while the service connected, so no notifier is made.
        if (!owner)
            return;
        // The quiet is counted from the call to startOnSession: the class's five seconds less the
        // connection time, so 1.2 s of connecting leaves 3.8 s. The startupQuiet passed in is
        // replaced.
        Options starting = options;
        const auto elapsed = std::chrono::milliseconds(started.elapsed());
        starting.startupQuiet =
            std::max(std::chrono::milliseconds(0), std::chrono::milliseconds(startupQuiet) - elapsed);
        // The Qt parent owns the notifier and deletes it along with itself.
        new DesktopNotifier(model, std::move(service), std::move(starting), owner);
    });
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
    // A change that failed is told by its failed entry; the setting is then neither news of routing
    // nor back as it was.
    if (m_model.proxySetting->failed())
        return;
    bool routing = m_model.proxySetting->state == HelperModel::ProxySetting::State::routing;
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
        // Entries that had already failed at the last change were told then; each new failure goes
        // through notify, whose throttle merges bursts.
        if (std::find(m_failed.begin(), m_failed.end(), entry.id) != m_failed.end())
            continue;
        // The tool's own words stay in the entry; the notification says what failed and where to look.
        notify(Topic::failure, QString::fromStdString(HelperModel::failedTitle(entry.title)),
               QString::fromUtf8(HelperModel::seeTheLog), entry.id);
    }
    // Only the failed ids are kept, so an entry that leaves the failed state and fails again is
    // told again.
    m_failed = std::move(failed);
}

void DesktopNotifier::notify(Topic topic, const QString& summary, const QString& body,
                             std::optional<Uuid> entry) {
    // What is dropped here is neither stored nor sent later.
    if ((m_options.windowIsActive && m_options.windowIsActive()) ||
        m_sinceStart.elapsed() < m_options.startupQuiet.count())
        return;
    const std::size_t at = index(topic);
    // Counts the notify calls since the last send: three failures within the interval reach send
    // with a count of 3 and the text of the last one.
    const int count = m_pending[at] ? m_pending[at]->count + 1 : 1;
    m_pending[at] = Pending{summary, body, entry, count};
    const qint64 interval = m_options.interval.count();
    // With the 4 s interval and the last send 1.5 s ago, the timer fires in 2.5 s. A timer that is
    // already running keeps its time and then sends whatever is pending.
    if (m_lastSent[at].isValid() && m_lastSent[at].elapsed() < interval) {
        if (!m_timers[at]->isActive())
            m_timers[at]->start(static_cast<int>(interval - m_lastSent[at].elapsed()));
        return;
    }
    send(topic);
}

void DesktopNotifier::send(Topic topic) {
    const std::size_t at = index(topic);
    if (!m_pending[at])
        return;
    Pending pending = std::move(*m_pending[at]);
    m_pending[at].reset();
    m_lastSent[at].start();
    // A merged failure has no single entry, so a click on it only raises the window.
    if (topic == Topic::failure && pending.count > 1) {
        pending.summary = QStringLiteral("%1 actions failed").arg(pending.count);
        pending.entry.reset();
    }
    DesktopNotifications::Notification notification;
    notification.summary = pending.summary.toStdString();
    notification.body = pending.body.toStdString();
    // A failed change of the machine may need the user's hand.
    notification.urgency = topic == Topic::failure ? DesktopNotifications::Urgency::critical
                                                   : DesktopNotifications::Urgency::normal;
    const bool replaces = topic != Topic::failure;
    if (replaces) {
        // The handle is 0 when nothing has been shown yet; the old handle's target goes because
        // its notification is being replaced.
        notification.replaces = m_shown[at];
        m_targets.erase(m_shown[at]);
    }
    const DesktopNotifications::Handle handle = m_notifications->show(notification);
    m_targets[handle] = pending.entry;
    // Failures stand on their own and are never withdrawn: only the newest few stay clickable here.
    while (m_targets.size() > 64)
        m_targets.erase(m_targets.begin());
    if (replaces)
        m_shown[at] = handle;
}

void DesktopNotifier::withdraw(Topic topic) {
    const std::size_t at = index(topic);
    // What waited for the interval's end is no longer news.
    m_pending[at].reset();
    m_timers[at]->stop();
    // m_lastSent is kept, so a new notification of this topic right after a withdrawal still waits
    // out the interval.
    if (const DesktopNotifications::Handle shown = std::exchange(m_shown[at], 0)) {
        m_targets.erase(shown);
        m_notifications->withdraw(shown);
    }
}

} // namespace quibex

#include "ui/StatusAnnouncer.hpp"

#include "ui/ActivityList.hpp"
#include "ui/ActivityRow.hpp"
#include "ui/StatusView.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace quibex {

namespace {

// One announcement: no size, nothing drawn, never focused; only its name and role are read.
class Announcement : public QWidget {
    Q_OBJECT
public:
    Announcement(const QString& text, QWidget* window) : QWidget(window) {
        setObjectName("announcement");
        setAccessibleName(text);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 0, 0);
    }
};

class AccessibleAnnouncement : public QAccessibleWidget {
public:
    explicit AccessibleAnnouncement(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Notification) {}
};

QAccessibleInterface* announcementInterface(const QString& className, QObject* object) {
    if (className == QLatin1String(Announcement::staticMetaObject.className()))
        return new AccessibleAnnouncement(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

StatusAnnouncer::StatusAnnouncer(HelperModel& model, QWidget* window)
    : QObject(window), m_model(model), m_window(window) {
    static const bool installed = [] {
        QAccessible::installFactory(&announcementInterface);
        return true;
    }();
    (void)installed;
    m_lastStatus = StatusView::statusLine(model.connection.get());
    for (const auto& entry : model.activity.entries())
        if (entry.state.kind == ActivityLog::Entry::State::Kind::running)
            m_running.push_back(entry.id);
    m_subscriptions.push_back(model.connection.subscribe([this] { connectionChanged(); }));
    m_subscriptions.push_back(model.activity.subscribe([this] { activityChanged(); }));
}

StatusAnnouncer::~StatusAnnouncer() = default;

void StatusAnnouncer::announce(const QString& text) {
    if (text.isEmpty())
        return;
    auto* announcement = new Announcement(text, m_window);
    // Showing it is what AT-SPI reports; a hidden window shows it when it is shown.
    announcement->show();
    QTimer::singleShot(lifetime, announcement, &QObject::deleteLater);
}

std::optional<Uuid> StatusAnnouncer::focusedEntry() const {
    auto* list = m_window->findChild<ActivityList*>();
    return list != nullptr && list->hasFocus() ? list->currentEntry() : std::nullopt;
}

void StatusAnnouncer::connectionChanged() {
    QString status = StatusView::statusLine(m_model.connection.get());
    if (status == m_lastStatus)
        return;
    m_lastStatus = status;
    announce(status);
}

void StatusAnnouncer::activityChanged() {
    using Kind = ActivityLog::Entry::State::Kind;
    std::vector<Uuid> running;
    for (const auto& entry : m_model.activity.entries()) {
        if (entry.state.kind == Kind::running) {
            running.push_back(entry.id);
            continue;
        }
        bool wasRunning = std::find(m_running.begin(), m_running.end(), entry.id) != m_running.end();
        if (!wasRunning || (entry.state.kind != Kind::done && entry.state.kind != Kind::failed))
            continue;
        // The entry the keyboard is on says its new name itself (its name's change is read out).
        if (focusedEntry() == entry.id)
            continue;
        // Once and briefly ("Failed: …"): the header's error row says the same in more words, and the
        // tool's own output stays in the entry, where the user can read it.
        announce(ActivityRow::accessibleNameFor(entry));
    }
    m_running = std::move(running);
}

} // namespace quibex

#include "StatusAnnouncer.moc"

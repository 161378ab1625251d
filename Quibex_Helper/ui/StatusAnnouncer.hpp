#pragma once
// Tells assistive technology what changed without the user moving the focus: a new connection state
// (its status line) and the end of an action ("Done: …", "Failed: …", once each; the tool's output
// stays in the entry; an entry that has the keyboard's focus says its new state itself, so it is not
// announced again). Qt 6.4 has no announcement event for AT-SPI, so each announcement is a small
// child of the window with the notification role and the text as its name, shown when it is made:
// AT-SPI sends "object:state-changed:showing" for it, and Orca speaks a notification that appears
// (role and name). Each announcement is its own object, never renamed, so a screen reader that
// reads it late still reads its own text; it goes away after a while. Main thread; the model must
// outlive the announcer.

#include "model/HelperModel.hpp"

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

class QWidget;

namespace quibex {

class StatusAnnouncer : public QObject {
    Q_OBJECT
public:
    // How long an announcement stays in the window's accessibility tree.
    static constexpr std::chrono::seconds lifetime{20};

    StatusAnnouncer(HelperModel& model, QWidget* window);
    ~StatusAnnouncer() override;

    // Announces `text` now (nothing for an empty text).
    void announce(const QString& text);

private:
    void connectionChanged();
    void activityChanged();
    // The log's entry that has the keyboard's focus, if any.
    std::optional<Uuid> focusedEntry() const;

    HelperModel& m_model;
    QWidget* m_window;
    QString m_lastStatus;
    std::vector<Uuid> m_running; // the entries that were running at the last change
    std::vector<Subscription> m_subscriptions;
};

} // namespace quibex

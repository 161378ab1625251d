#pragma once
// The live view of the activity log: a header ("Activity", a spinner with "Working…" while an action
// runs, Copy Log and Clear) over a bordered list, 240 high unless the window gives it more or less,
// with one row per entry, oldest at the top.
// Rows are matched to entries by id and updated in place (see ActivityList). Besides the user's own
// scrolling (the wheel, the keyboard moving between entries), the list scrolls only to bring the newest
// entry into view, and only while its bottom is in view: animated (0.2 s, ease-out) when the last entry changes and once when first
// shown, at once when the last entry's number of commands changes. Main thread; the log must outlive it.

#include "model/ActivityLog.hpp"

#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace quibex {

class ActivityList;
class ActivityRow;
class BusyIndicator;

class ActivitySection : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySection(ActivityLog& log, QWidget* parent = nullptr);
    ~ActivitySection() override;

    // The list's usual height; the least it keeps while the changes list above it can give up height;
    // and the least the window may hold it to (a low screen, large text). It takes whatever height the
    // window gives the section beyond its header.
    // The section's heading, which also names the list for assistive technology.
    static QString heading();
    static constexpr int listHeight = 240;
    static int minimumListHeight();
    static int smallestListHeight();

    QScrollArea* list() const;
    // The rows in list order, one per entry.
    std::vector<ActivityRow*> rows() const;

    // Copy Log: the whole log as plain text on the clipboard, under a line with the helper's version,
    // the system and the date (ActivityText::copyHeader), and "Copied" beside the button for a moment.
    void copyLog();
    static constexpr int copiedMilliseconds = 2000;

    // Brings an entry into view (ActivityList::reveal).
    void reveal(const Uuid& id);

    // The words of the machine-setting badge (ActivityList::setSettingCaution).
    void setSettingCaution(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    ActivityLog& m_log;
    BusyIndicator* m_spinner;
    QLabel* m_working;
    QPushButton* m_copy;
    QPushButton* m_clear;
    QLabel* m_copied;
    QTimer* m_copiedTimer;
    ActivityList* m_list;
    std::optional<Uuid> m_lastId;
    std::optional<std::size_t> m_lastCommandCount;
    bool m_shownOnce = false;
    Subscription m_subscription;
};

} // namespace quibex

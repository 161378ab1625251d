#pragma once
// The scrolling list of the activity section: one ActivityRow per entry of the log, oldest at the top,
// padded 10 with 10 between rows. Its cost does not grow with the log:
// - a change of the log touches only the rows whose entry changed (a new entry takes the row of one
//   that left, when there is one), found by comparing ids and what can change in an entry;
// - each row is measured once for the list's width, and again only when its entry changes;
// - the rows are placed by hand from those heights, and only those in or near the visible area are
//   shown and positioned; a row keeps its place when older rows leave (the scroll range starts below
//   the space they left), so a new entry scrolls what is drawn and paints only itself;
// - all of that happens once per pass of the event loop, however many changes arrived in it, and
//   before the window is painted; under a flood of changes, at most once per frame (60 a second): a
//   change after a quiet moment is laid out in the next pass, the changes that follow it within a
//   frame wait for the frame's end and are laid out and painted together.
// Scrolling to the newest entry happens in the same pass, after the rows are measured, so the whole
// last row, down to its last command line, comes into view. An entry that turns failed is brought
// into view the same way, with its message, wherever it stands in the list. Both happen only while the
// list follows the log, that is while its bottom is in view: scrolled up to read, the rows on screen
// stay where they are and a "New activity" button over the list's foot jumps down and follows again.
// The entries take the keyboard's focus one at a time, the list being one stop of the focus chain:
// its current entry is framed while the list has the focus, and Up, Down, Page Up, Page Down, Home
// and End move to another, bringing it into view (Home and End also scroll to the very top and
// bottom, so End follows the log again). Enter or Space closes or opens the current entry's command
// lines, Ctrl+C copies its text as Copy Log writes it; a click makes the entry under it the current one. Assistive technology hears of the entry the
// focus moves to once, as the focus event of the list's child. Main thread; the log must outlive it.

#include "model/ActivityLog.hpp"

#include <QElapsedTimer>
#include <QScrollArea>
#include <cstddef>
#include <optional>
#include <vector>

class QPropertyAnimation;
class QPushButton;
class QTimer;

namespace quibex {

class ActivityRow;

class ActivityList : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int padding = 10;
    static constexpr int spacing = 10;

    explicit ActivityList(const ActivityLog& log, QWidget* parent = nullptr);
    ~ActivityList() override;

    // The rows in list order, one per entry.
    std::vector<ActivityRow*> rows() const;

    // Brings the rows in line with the log's entries now; measuring and placing them waits for the
    // pass of the event loop.
    void sync();
    // Brings the last row's bottom edge to the bottom of the visible area once the rows are placed:
    // gliding (0.2 s, ease-out) or at once.
    void scrollToLast(bool animated);

    // Measures and places the rows now rather than in the pass of the event loop.
    void layoutNow();

    // Whether the list follows new entries: its bottom was in view when the user last scrolled.
    bool following() const { return m_following; }
    // The button that shows while entries arrived out of view; hidden otherwise.
    QPushButton* newActivityButton() const { return m_newActivity; }
    // Brings the entry's row into view, following the log again if it is the last (a notification's
    // "show" action).
    void reveal(const Uuid& id);

    // The words of the machine-setting badge on every row (CautionLabels::setSettingCaution).
    void setSettingCaution(const QString& text);

    // The entry the keyboard is on; it has the focus while the list has.
    std::optional<Uuid> currentEntry() const { return m_current; }
    ActivityRow* currentRow() const;

Q_SIGNALS:
    // The focus went to the current entry, as assistive technology was just told (once per move).
    void focusMoved();

public:
protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    class Content;

    struct Row {
        Uuid id;
        ActivityRow* widget = nullptr;
        // What of an entry can change while it is in the log; a row is touched only when one differs.
        std::size_t commands = 0;
        ActivityLog::Entry::State state;
        int height = -1; // -1: to be measured
        int top = -1;    // in the content; -1: not placed yet
    };

    ActivityRow* takeRow(const ActivityLog::Entry& entry);
    void releaseRow(ActivityRow* widget);
    void scheduleLayout();
    void userScrolled();
    void placeNewActivityButton();
    void placeVisibleRows();
    int rowWidth() const;
    std::optional<std::size_t> currentIndex() const;
    // Makes the entry at `index` the current one, brings it into view and tells assistive technology.
    void moveTo(std::size_t index);
    // The current entry if it is in view, else the newest one in view; the view stays where it is.
    std::size_t currentInView() const;
    void bringIntoView(std::size_t index);
    void announceCurrent();
    void updateFocusFrame();
    void toggleCommands(std::size_t index);

    const ActivityLog& m_log;
    Content* m_content;
    QPropertyAnimation* m_animation;
    QTimer* m_frame;             // the end of the current frame, when changes wait for it
    QElapsedTimer m_sinceLayout; // since the last layout
    std::vector<Row> m_rows;
    std::vector<ActivityRow*> m_spare;
    QString m_settingCaution;
    std::vector<ActivityRow*> m_placed;
    ActivityRow* m_eager = nullptr;
    int m_measuredWidth = -1;
    int m_contentHeight = 0;
    bool m_layoutPending = false;
    bool m_scrollPending = false;
    bool m_scrollAnimated = false;
    // An entry that has just failed, to bring into view in the next layout.
    std::optional<Uuid> m_reveal;
    // Asked for by the user (not just failed): brought into view even while not following.
    bool m_revealAsked = false;
    bool m_following = true;
    // While the list itself moves the view or changes its range: not the user's scrolling.
    bool m_moving = false;
    QPushButton* m_newActivity;
    std::optional<Uuid> m_current;
    // The list took the focus from a click, whose entry is yet to be told.
    bool m_focusedByClick = false;
};

} // namespace quibex

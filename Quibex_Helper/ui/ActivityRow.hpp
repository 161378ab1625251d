#pragma once
// One entry of the activity list: its state (a symbol, or a spinner while it runs), title, time,
// caution badges, detail, the command lines it ran on a grey block, and a failure's message. The row
// keeps a copy of its entry and takes a newer version of the same entry in place, touching only the
// parts that changed, so a running action's new command lines do not rebuild it; given another entry,
// it shows that one instead (the list reuses rows). Its command lines are shown until the user closes
// them (Enter or Space on the entry in the list); another entry's are shown again. Main thread.

#include "model/ActivityLog.hpp"
#include "ui/TextStyle.hpp"

#include <QWidget>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace quibex {

class BusyIndicator;
class CautionLabels;
class WrappingLabel;

class ActivityRow : public QWidget {
    Q_OBJECT
public:
    explicit ActivityRow(const ActivityLog::Entry& entry, QWidget* parent = nullptr);

    // Takes a newer version of the row's entry, or another entry (a row that is reused).
    void setEntry(const ActivityLog::Entry& entry);
    const ActivityLog::Entry& entry() const { return m_entry; }
    // The words of the machine-setting badge (CautionLabels::setSettingCaution).
    void setSettingCaution(const QString& text);

    // Whether the command lines are shown; closed, one line says how many there are.
    bool commandsShown() const { return m_commandsShown; }
    void setCommandsShown(bool shown);

    // "Failed: " + the title, and so on for every state.
    static QString accessibleNameFor(const ActivityLog::Entry& entry);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyEntry();
    void applyState();
    void applyCommands();
    // Makes the next measure of the row's height see what changed in it.
    void invalidateLayouts();

    ActivityLog::Entry m_entry;
    QLabel* m_symbol;
    BusyIndicator* m_spinner;
    WrappingLabel* m_title;
    QLabel* m_time;
    CautionLabels* m_cautions;
    WrappingLabel* m_detail;
    QWidget* m_commandBlock;
    QVBoxLayout* m_commandLines;
    std::vector<WrappingLabel*> m_commandLabels;
    QLabel* m_commandsClosed;
    bool m_commandsShown = true;
    WrappingLabel* m_failure;
    Tint m_titleTint = Tint::primary;
};

} // namespace quibex

#pragma once
// One row of the changes list: what kind of change it is, what it does, its cautions, where it stands
// (a coloured dot and a short label) and the one button that makes or undoes it, if any. `ChangeRow`
// is the plain description, decided from the model each time it changes; `ChangeRowView` draws one and
// takes a new description in place, so a button can change under the pointer without the row
// flickering. Main thread.

#include "model/ActivityLog.hpp"
#include "ui/TextStyle.hpp"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace quibex {

class CautionLabels;
class StateDot;
class WrappingLabel;

struct ChangeState {
    enum class Kind { on, off, warning };
    Kind kind = Kind::off;
    QString label;

    static ChangeState on(QString label) { return {Kind::on, std::move(label)}; }
    static ChangeState off(QString label) { return {Kind::off, std::move(label)}; }
    static ChangeState warning(QString label) { return {Kind::warning, std::move(label)}; }
    // Green for on, the secondary grey for off, orange for warning.
    Tint dotTint() const;
    bool operator==(const ChangeState&) const = default;
};

// The row's button: its title (with "&" before its mnemonic letter, unique in the window), whether it
// can be pressed, and what a press starts (returning at once). A button that cannot be pressed says
// why in its tooltip.
struct ChangeAction {
    QString title;
    bool enabled = true;
    std::function<void()> run;
    QString disabledReason = {};
};

struct ChangeRow {
    QString systemImage;
    QString title;
    QString detail;
    std::vector<Caution> cautions;
    ChangeState state;
    std::optional<ChangeAction> action;
    // A second button, drawn before the first: the way back from a change that is partly made.
    std::optional<ChangeAction> secondAction = std::nullopt;
};

class ChangeRowView : public QWidget {
    Q_OBJECT
public:
    explicit ChangeRowView(const ChangeRow& row, QWidget* parent = nullptr);

    void setRow(const ChangeRow& row);
    // The words of the machine-setting badge (CautionLabels::setSettingCaution).
    void setSettingCaution(const QString& text);

    const ChangeState& state() const { return m_state; }
    QString title() const;
    QString detail() const;
    const std::vector<Caution>& cautions() const;
    // The row's button; hidden while the row has none.
    QPushButton* actionButton() const { return m_button; }
    // The second button; hidden while the row has none.
    QPushButton* secondActionButton() const { return m_secondButton; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();
    void showAction(QPushButton* button, std::function<void()>& run,
                    const std::optional<ChangeAction>& action);

    QString m_symbol;
    ChangeState m_state;
    std::function<void()> m_run;
    std::function<void()> m_secondRun;
    QLabel* m_icon;
    QLabel* m_title;
    StateDot* m_dot;
    QLabel* m_stateLabel;
    QPushButton* m_button;
    QPushButton* m_secondButton;
    WrappingLabel* m_detail;
    CautionLabels* m_cautions;
};

} // namespace quibex

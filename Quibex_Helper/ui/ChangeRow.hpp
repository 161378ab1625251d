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

// The row's button: its title, whether it can be pressed, and what a press starts (returning at once).
struct ChangeAction {
    QString title;
    bool enabled = true;
    std::function<void()> run;
};

struct ChangeRow {
    QString systemImage;
    QString title;
    QString detail;
    std::vector<Caution> cautions;
    ChangeState state;
    std::optional<ChangeAction> action;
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

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();

    QString m_symbol;
    ChangeState m_state;
    std::function<void()> m_run;
    QLabel* m_icon;
    QLabel* m_title;
    QWidget* m_dot;
    QLabel* m_stateLabel;
    QPushButton* m_button;
    WrappingLabel* m_detail;
    CautionLabels* m_cautions;
};

} // namespace quibex

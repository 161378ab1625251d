#pragma once
// The small filled circle that says where a change stands, in the colour of its state: in the changes
// list's rows and in the header's routing line. Decoration: the label beside it carries the words.

#include "ui/TextStyle.hpp"

#include <QWidget>

namespace quibex {

class StateDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 7;

    explicit StateDot(QWidget* parent = nullptr);
    void setTint(Tint tint);
    Tint tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tint m_tint = Tint::secondary;
};

} // namespace quibex

#pragma once
// A label with a symbol before its text, as the desktop draws an icon label: the symbol sits on the
// first line and the text wraps beside it. The symbol is decoration; only the text is read out.

#include "ui/TextStyle.hpp"
#include "ui/WrappingLabel.hpp"

#include <QWidget>

class QLabel;

namespace quibex {

class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(const QString& symbol, const QString& text, TextStyle style, Tint tint = Tint::primary,
                QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    WrappingLabel* textLabel() const { return m_text; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();

    QString m_symbol;
    Tint m_tint;
    QLabel* m_icon;
    WrappingLabel* m_text;
};

} // namespace quibex

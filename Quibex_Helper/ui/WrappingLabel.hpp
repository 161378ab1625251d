#pragma once
// A label for texts that come from the model or that may be long: it wraps onto as many lines as it
// needs at the width its layout gives it, and never asks for more width than that, so a long text
// makes the window taller, never wider. Optionally selectable, so the user can copy from it.

#include "ui/TextStyle.hpp"

#include <QLabel>

namespace quibex {

class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(TextStyle style, Tint tint = Tint::primary, QWidget* parent = nullptr);
    WrappingLabel(const QString& text, TextStyle style, Tint tint = Tint::primary, QWidget* parent = nullptr);

    // Lets the user select and copy the text with the mouse and the keyboard.
    void setSelectable(bool selectable);
    // Sets the text only when it differs, so an unchanged text keeps its selection.
    void setTextIfChanged(const QString& text);
};

} // namespace quibex

#include "ui/WrappingLabel.hpp"

namespace quibex {

WrappingLabel::WrappingLabel(TextStyle style, Tint tint, QWidget* parent)
    : WrappingLabel({}, style, tint, parent) {}

WrappingLabel::WrappingLabel(const QString& text, TextStyle style, Tint tint, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An explicit minimum replaces the longest word's width, which a long path or token would push
    // past the window's width.
    setMinimumWidth(1);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    applyTextStyle(this, style, tint);
    setText(text);
}

void WrappingLabel::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void WrappingLabel::setTextIfChanged(const QString& newText) {
    if (text() != newText)
        setText(newText);
}

} // namespace quibex

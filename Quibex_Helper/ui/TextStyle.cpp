#include "ui/TextStyle.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>
#include <algorithm>

namespace quibex {

namespace {

// macOS sizes in points; the body size is the reference the desktop's default font stands for.
constexpr qreal bodySize = 13.0;

qreal designSize(TextStyle style) {
    switch (style) {
    case TextStyle::title3:
        return 15.0;
    case TextStyle::headline:
    case TextStyle::body:
        return 13.0;
    case TextStyle::callout:
        return 12.0;
    case TextStyle::subheadline:
        return 11.0;
    case TextStyle::caption:
    case TextStyle::caption2:
        return 10.0;
    }
    return bodySize;
}

QFont::Weight designWeight(TextStyle style) {
    return style == TextStyle::headline ? QFont::DemiBold : QFont::Normal;
}

// The smallest styles stay legible on desktops whose default font is already small.
constexpr qreal smallestPointSize = 7.5;

void scaleFrom(QFont& font, const QFont& base, TextStyle style) {
    qreal ratio = designSize(style) / bodySize;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(std::max(smallestPointSize, base.pointSizeF() * ratio));
    else
        font.setPixelSize(std::max(10, qRound(base.pixelSize() * ratio)));
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

} // namespace

QFont styleFont(TextStyle style, std::optional<QFont::Weight> weight) {
    QFont base = QApplication::font();
    QFont font = base;
    scaleFrom(font, base, style);
    font.setWeight(weight.value_or(designWeight(style)));
    return font;
}

QFont monospacedFont(TextStyle style) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    scaleFrom(font, QApplication::font(), style);
    return font;
}

QColor tintColor(Tint tint, const QPalette& palette) {
    QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    bool dark = isDark(palette);
    switch (tint) {
    case Tint::primary:
        return text;
    case Tint::secondary:
        return withAlpha(text, 0.55);
    case Tint::tertiary:
        return withAlpha(text, 0.32);
    case Tint::quaternary:
        return withAlpha(text, 0.14);
    case Tint::green:
        return dark ? QColor(48, 209, 88) : QColor(40, 167, 69);
    case Tint::orange:
        return dark ? QColor(255, 159, 10) : QColor(230, 126, 0);
    case Tint::red:
        return dark ? QColor(255, 69, 58) : QColor(215, 38, 38);
    }
    return text;
}

QColor tintColor(Tint tint) {
    return tintColor(tint, QApplication::palette());
}

void applyTextStyle(QWidget* widget, TextStyle style, Tint tint, std::optional<QFont::Weight> weight) {
    widget->setFont(styleFont(style, weight));
    QPalette palette = widget->palette();
    QColor color = tintColor(tint, QApplication::palette());
    palette.setColor(QPalette::Active, QPalette::WindowText, color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
    palette.setColor(QPalette::Active, QPalette::Text, color);
    palette.setColor(QPalette::Inactive, QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace quibex

#pragma once
// The window's typography and graded colours. Text styles carry the names of the macOS styles and
// keep their size ratios, measured against the desktop's default font, so the hierarchy holds at any
// font size the desktop chooses. Colours are derived from the current palette, so they follow a dark
// or light desktop. Main thread only (they read the application's font and palette).

#include <QColor>
#include <QFont>
#include <QPalette>
#include <optional>

class QWidget;

namespace quibex {

enum class TextStyle { title3, headline, body, callout, subheadline, caption, caption2 };

// The graded foreground colours (each fainter than the one before) and the three signal colours:
// green for in effect or done, orange for needs attention, red for a failure.
enum class Tint { primary, secondary, tertiary, quaternary, green, orange, red };

// The font of a style; `weight` overrides the style's own weight (the headline is semibold).
QFont styleFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
// The same size in the desktop's fixed-pitch font, for command lines.
QFont monospacedFont(TextStyle style);

QColor tintColor(Tint tint, const QPalette& palette);
QColor tintColor(Tint tint);

// Gives the widget the style's font and draws its text (the WindowText role) in the tint.
void applyTextStyle(QWidget* widget, TextStyle style, Tint tint = Tint::primary,
                    std::optional<QFont::Weight> weight = std::nullopt);

} // namespace quibex

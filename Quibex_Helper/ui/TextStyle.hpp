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

// The tint on the palette. The secondary and tertiary text colours and the signal colours are
// adjusted, as little as needed, so that text keeps a contrast of at least 4.5:1 (with a margin for
// anti-aliasing) against the window, the activity list and a badge's fill, and symbols at least 3:1;
// the grading primary, secondary, tertiary is kept.
QColor tintColor(Tint tint, const QPalette& palette);
QColor tintColor(Tint tint);

// The opacity of a caution badge's fill of its own colour.
inline constexpr qreal badgeBackgroundOpacity = 0.12;
// The contrasts the tints keep: text needs 4.5:1, symbols 3:1.
inline constexpr qreal secondaryContrast = 5.6;
inline constexpr qreal tertiaryContrast = 4.9;
inline constexpr qreal signalTextContrast = 4.9;
inline constexpr qreal symbolContrast = 3.3;

// The relative luminance of an sRGB colour and the contrast ratio of two colours, as the web's
// accessibility guidelines define them (1:1 to 21:1).
qreal relativeLuminance(const QColor& colour);
qreal contrastRatio(const QColor& first, const QColor& second);

// Gives the widget the style's font and draws its text (the WindowText role) in the tint.
void applyTextStyle(QWidget* widget, TextStyle style, Tint tint = Tint::primary,
                    std::optional<QFont::Weight> weight = std::nullopt);

} // namespace quibex

#pragma once
// Icons named as SF Symbols ("checkmark.circle.fill", "lock.shield", …), taken from the desktop's icon
// theme (Adwaita when no desktop sets one) and tinted with one colour, or drawn here where the theme
// has no matching picture. Main thread only (icon loading and the theme are application-wide).

#include <QColor>
#include <QPixmap>
#include <QString>

namespace quibex {

// The theme icon that stands for a symbol, or an empty text when the symbol is drawn here.
QString themeIconName(const QString& symbol);

// The symbol tinted with `tint`, `size` device-independent pixels square, for a screen of the given
// pixel ratio. Every named symbol gives a picture: unknown names and names the theme lacks are drawn.
QPixmap symbolPixmap(const QString& symbol, const QColor& tint, int size, qreal devicePixelRatio = 1.0);

// The same symbol drawn here without the theme (also what symbolPixmap falls back to).
QPixmap drawnSymbolPixmap(const QString& symbol, const QColor& tint, int size, qreal devicePixelRatio = 1.0);

} // namespace quibex

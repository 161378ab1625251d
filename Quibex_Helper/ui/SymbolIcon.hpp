#pragma once
// Icons named as SF Symbols ("checkmark.circle.fill", "lock.shield", …), taken from the running
// desktop's icon theme where it has a one-colour picture of the symbol under one of the names GNOME's
// and KDE's themes use, and tinted with one colour; drawn here otherwise (no desktop theme, a theme
// without the symbol, the status symbols). Main thread only (icon loading and the theme are
// application-wide).

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace quibex {

// The name of the desktop theme's icon that stands for a symbol, or an empty text when the symbol is
// drawn here.
QString themeIconName(const QString& symbol);
// Every symbol the window uses, each with a drawing of its own here.
const QStringList& drawnSymbols();
bool isDrawnHere(const QString& symbol);

// The symbol tinted with `tint`, `size` device-independent pixels square, for a screen of the given
// pixel ratio. Every named symbol gives a picture: unknown names and names the theme lacks are drawn.
QPixmap symbolPixmap(const QString& symbol, const QColor& tint, int size, qreal devicePixelRatio = 1.0);

// The same symbol drawn here without the theme (also what symbolPixmap falls back to).
QPixmap drawnSymbolPixmap(const QString& symbol, const QColor& tint, int size, qreal devicePixelRatio = 1.0);

} // namespace quibex

#pragma once
// The helper's icon, drawn in code: a zigzag glyph whose stroked outline is filled twice, once with
// four colour bands and once in black, the two copies offset from each other. The image is resolution
// independent: it keeps the outline and draws it anew for every size and pixel ratio it is shown at.
//
// The black copy sinks into a dark panel, so the icon comes in two appearances, named after the
// background it is meant for: `light` draws the plain copy black, `dark` draws it in a near-white ink.
// An icon that must read on any panel (the desktop's launcher icon) also gets a keyline: a thin rim
// in the opposite ink around both copies.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSize>

class QPainter;

namespace quibex {

class HelperIconImage {
public:
    enum class Appearance { light, dark };

    // The image at `size` points high; the glyph's stroke is 84 design units × `strokeScale` wide.
    HelperIconImage(qreal size, qreal strokeScale, Appearance appearance = Appearance::light);

    // The ink of the plain copy: black on a light background, near-white on a dark one.
    static QColor ink(Appearance appearance);
    // The keyline's ink: the opposite of ink(appearance).
    static QColor keylineInk(Appearance appearance);

    // Draws the plain copy in `ink` instead of the appearance's: a template tinted with the text
    // colour of the palette it stands on (the window's header, light or dark).
    void setInk(const QColor& ink) { m_ink = ink; }
    QColor plainInk() const { return m_ink.isValid() ? m_ink : ink(m_appearance); }

    // A rim `width` points wide around both copies, in keylineInk(); 0 (the default) draws none.
    // The rim reaches `width` beyond the glyph, so a caller that wants it whole leaves that margin.
    void setKeyline(qreal width) { m_keyline = width; }

    // Width ⌈590 × size / 662⌉ and height `size`, in points (29 × 32 at size 32).
    QSize size() const { return m_size; }
    // Draws the icon with its top-left corner at the painter's origin, in points. Draws nothing and
    // returns false when the painter is not active.
    bool draw(QPainter* painter) const;
    // A bitmap of the icon at the given pixel ratio (transparent background, that ratio set on it).
    QImage toImage(qreal devicePixelRatio = 1.0) const;
    // An icon that draws the glyph on demand at whatever size and ratio it is asked for, keylined
    // (drawOnAnyPanel) because a window's icon shows on the desktop's panel, whatever its colour.
    QIcon toIcon() const;

    // Draws the glyph centred in `rect` (in the painter's units), as large as fits with a keyline of
    // 1/32 of its height (at least 1) all round: the launcher's icons and the window's icon.
    static void drawOnAnyPanel(QPainter* painter, const QRectF& rect, qreal strokeScale,
                               Appearance appearance);

    Appearance appearance() const { return m_appearance; }
    qreal strokeScale() const { return m_strokeScale; }

    // The glyph's stroked outline in design coordinates (590 × 662, y down) and its tight bounds.
    const QPainterPath& outline() const { return m_outline; }
    QRectF bounds() const { return m_bounds; }

    // Texts for assistive technology; the header hides the image from it (it sits beside the title).
    static QString accessibilityDescription() { return QStringLiteral("Quibex"); }

private:
    Appearance m_appearance;
    qreal m_strokeScale;
    qreal m_keyline = 0;
    QColor m_ink;
    qreal m_scale;
    qreal m_fit;
    QPainterPath m_outline;
    QRectF m_bounds;
    QSize m_size;
};

HelperIconImage helperIconImage(qreal size, qreal strokeScale,
                                HelperIconImage::Appearance appearance = HelperIconImage::Appearance::light);

} // namespace quibex

/*
 * Draws the helper's logo and wraps it as an image or a QIcon. The logo is a thick stroked zigzag
 * path, drawn once filled with four horizontal colour bands and once in plain ink. The constructor
 * strokes the centre line once into m_outline and derives the scale and fit that draw applies.
 * draw paints an optional keyline rim around both copies, then the banded copy shifted by +offset,
 * then the plain copy at −offset on top. drawOnAnyPanel fits a keylined icon into a rectangle, and
 * HelperIconEngine calls it for every QIcon paint and pixmap.
 */
#include "ui/HelperIcon.hpp"

#include <QIconEngine>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPen>
#include <QPixmap>
#include <array>
#include <cmath>

namespace quibex {

namespace {

// Design units of the centre line; the constructor scales them by size / designHeight.
constexpr qreal designWidth = 590;
constexpr qreal designHeight = 662;
constexpr QPointF designCentre(295, 331);
constexpr qreal strokeWidth = 84;
constexpr qreal miterLimit = 10;
// Divides the fit, shrinking the outline further so the two offset copies fit together.
constexpr qreal twoCopyReduction = 1.1;
// Fractions of the outline's bounds: the copies sit at ±(0.05·width, 0.045·height) from each
// other's midpoint.
constexpr qreal copyOffsetX = 0.05;
constexpr qreal copyOffsetY = 0.045;

// Top band first; built once and shared by every drawing.
const std::array<QColor, 4>& bandColours() {
    static const std::array<QColor, 4> colours{QColor(124, 242, 154), QColor(47, 191, 98),
                                               QColor(242, 194, 48), QColor(239, 106, 76)};
    return colours;
}

// Six quadratic segments from bottom left to bottom right in design units, rising to three peaks
// (y 170, 50, 130) with two valleys between them.
QPainterPath centreLine() {
    QPainterPath path(QPointF(50, 610));
    path.quadTo(QPointF(125, 390), QPointF(150, 170));
    path.quadTo(QPointF(160, 340), QPointF(220, 510));
    path.quadTo(QPointF(300, 280), QPointF(330, 50));
    path.quadTo(QPointF(335, 250), QPointF(390, 450));
    path.quadTo(QPointF(475, 290), QPointF(510, 130));
    path.quadTo(QPointF(500, 370), QPointF(540, 610));
    return path;
}

class HelperIconEngine : public QIconEngine {
public:
    explicit HelperIconEngine(HelperIconImage image) : m_image(std::move(image)) {}

    // The window's icon sits on the desktop's panel, light or dark, so it is drawn keylined.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        HelperIconImage::drawOnAnyPanel(painter, rect, m_image.strokeScale(), m_image.appearance());
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // Rendered at size × scale pixels and tagged with that ratio, so 32×32 at scale 2 is a
        // 64×64 image laid out as 32×32.
        QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paint(&painter, QRect(QPoint(0, 0), image.size()), mode, state);
        }
        QPixmap result = QPixmap::fromImage(std::move(image));
        result.setDevicePixelRatio(scale);
        return result;
    }

    // The engine draws at any size, so it reports the requested size unchanged.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QIconEngine* clone() const override { return new HelperIconEngine(m_image); }
    QString key() const override { return QStringLiteral("quibex-helper-icon"); }

private:
    HelperIconImage m_image;
};

} // namespace

HelperIconImage::HelperIconImage(qreal size, qreal strokeScale, Appearance appearance)
    : m_appearance(appearance), m_strokeScale(strokeScale), m_scale(size / designHeight) {
    QPainterPathStroker stroker;
    stroker.setWidth(strokeWidth * strokeScale);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(miterLimit);
    m_outline = stroker.createStroke(centreLine());
    // Winding fill keeps the places where the stroke overlaps itself filled instead of cancelling
    // out.
    m_outline.setFillRule(Qt::WindingFill);
    m_bounds = m_outline.boundingRect();
    qreal fit = 1.0;
    // Fit is at most 1 and shrinks only when the stroked outline overflows the 590×662 design box,
    // e.g. a width of 620 gives 590/620 ≈ 0.95, then ≈ 0.865 after the reduction.
    if (m_bounds.width() > 0 && m_bounds.height() > 0)
        fit = std::min({1.0, designWidth / m_bounds.width(), designHeight / m_bounds.height()});
    m_fit = fit / twoCopyReduction;
    // Height is the requested size rounded; width keeps the design's aspect, rounded up: size 64
    // gives 590·64/662 ≈ 57.04, so 58×64.
    m_size = QSize(static_cast<int>(std::ceil(designWidth * m_scale)), static_cast<int>(std::lround(size)));
}

QColor HelperIconImage::ink(Appearance appearance) {
    // Near-white rather than white: it holds more than 15:1 against a dark panel without glaring.
    return appearance == Appearance::light ? QColor(Qt::black) : QColor(242, 242, 242);
}

QColor HelperIconImage::keylineInk(Appearance appearance) {
    return appearance == Appearance::light ? QColor(Qt::white) : QColor(24, 24, 24);
}

bool HelperIconImage::draw(QPainter* painter) const {
    // Draws nothing and returns false without an active painter.
    if (painter == nullptr || !painter->isActive())
        return false;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Order matters: scale to the requested size, move to the design centre, apply the fit, then
    // put the outline's centre on the origin, so the outline is centred whatever its own extent.
    painter->scale(m_scale, m_scale);
    painter->translate(designCentre);
    painter->scale(m_fit, m_fit);
    painter->translate(-m_bounds.center());
    QPointF offset(copyOffsetX * m_bounds.width(), copyOffsetY * m_bounds.height());

    if (m_keyline > 0) {
        // Stroked around each copy's outline with twice the width, so `m_keyline` shows outside it.
        QPen rim(keylineInk(m_appearance), 2 * m_keyline / (m_scale * m_fit), Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
        for (QPointF copy : {offset, -offset}) {
            QPainterPath shifted = m_outline.translated(copy);
            painter->strokePath(shifted, rim);
            // The fill after the stroke covers the rim's inner half.
            painter->fillPath(shifted, rim.color());
        }
    }

    painter->save();
    painter->translate(offset);
    // The SVG writer drops clip paths, so there each band is the outline's intersection with it.
    const bool canClip =
        painter->paintEngine() == nullptr || painter->paintEngine()->type() != QPaintEngine::SVG;
    if (canClip)
        painter->setClipPath(m_outline);
    const auto& colours = bandColours();
    // Four equal bands over the outline's bounds, top to bottom in bandColours order.
    qreal bandHeight = m_bounds.height() / 4;
    for (std::size_t band = 0; band < colours.size(); ++band) {
        // Each band reaches 1 unit into the next so no seam shows between them.
        QRectF rect(m_bounds.left(), m_bounds.top() + static_cast<qreal>(band) * bandHeight, m_bounds.width(),
                    bandHeight + 1);
        if (canClip) {
            painter->fillRect(rect, colours[band]);
        } else {
            QPainterPath bandPath;
            bandPath.addRect(rect);
            painter->fillPath(m_outline.intersected(bandPath), colours[band]);
        }
    }
    painter->restore();

    painter->translate(-offset);
    // The plain copy is painted last, so it covers the banded one where they overlap.
    painter->fillPath(m_outline, plainInk());
    painter->restore();
    return true;
}

QImage HelperIconImage::toImage(qreal devicePixelRatio) const {
    // Rounded up so a fractional ratio never crops the icon: 58×64 at 1.5 gives 87×96.
    QSize pixels(static_cast<int>(std::ceil(m_size.width() * devicePixelRatio)),
                 static_cast<int>(std::ceil(m_size.height() * devicePixelRatio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(devicePixelRatio, devicePixelRatio);
    draw(&painter);
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void HelperIconImage::drawOnAnyPanel(QPainter* painter, const QRectF& rect, qreal strokeScale,
                                     Appearance appearance) {
    // Limited by the rectangle's height and by its width at the design aspect: a 32×32 rectangle
    // gives min(32, ≈35.9) = 32.
    qreal height = std::min(rect.height(), rect.width() * designHeight / designWidth);
    // The keyline must stay a whole pixel wide at the smallest sizes to show at all.
    qreal keyline = std::max<qreal>(1.0, height / 32.0);
    HelperIconImage icon(height - 2 * keyline, strokeScale, appearance);
    icon.setKeyline(keyline);
    QSizeF natural = icon.size();
    painter->save();
    // Centres the icon's own size within the rectangle.
    painter->translate(rect.x() + (rect.width() - natural.width()) / 2,
                       rect.y() + (rect.height() - natural.height()) / 2);
    icon.draw(painter);
    painter->restore();
}

QIcon HelperIconImage::toIcon() const {
    return QIcon(new HelperIconEngine(*this));
}

HelperIconImage helperIconImage(qreal size, qreal strokeScale, HelperIconImage::Appearance appearance) {
    return HelperIconImage(size, strokeScale, appearance);
}

} // namespace quibex

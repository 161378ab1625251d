#include "ui/TextStyle.hpp"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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

// A colour with opacity laid over an opaque one.
QColor over(const QColor& top, const QColor& bottom) {
    qreal alpha = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * alpha + bottom.redF() * (1 - alpha)),
                            static_cast<float>(top.greenF() * alpha + bottom.greenF() * (1 - alpha)),
                            static_cast<float>(top.blueF() * alpha + bottom.blueF() * (1 - alpha)));
}

// The backgrounds a text or a symbol of the window stands on: the window, the activity list (the base
// colour), and a caution badge's faint fill of the same colour on either.
std::array<QColor, 4> backgroundsFor(const QColor& ink, const QPalette& palette) {
    QColor window = palette.color(QPalette::Active, QPalette::Window);
    QColor base = palette.color(QPalette::Active, QPalette::Base);
    QColor badge = withAlpha(ink, ink.alphaF() * badgeBackgroundOpacity);
    return {window, base, over(badge, window), over(badge, base)};
}

qreal worstContrast(const QColor& ink, const QPalette& palette) {
    qreal worst = 1e9;
    for (const QColor& background : backgroundsFor(ink, palette))
        worst = std::min(worst, contrastRatio(over(ink, background), background));
    return worst;
}

// The faintest opacity of the text colour, from the designed one up, that keeps `ratio` everywhere.
QColor gradedText(const QPalette& palette, qreal designedAlpha, qreal ratio) {
    QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    QColor ink = withAlpha(text, designedAlpha);
    if (worstContrast(ink, palette) >= ratio)
        return ink;
    qreal low = designedAlpha;
    qreal high = 1.0;
    for (int step = 0; step < 14; ++step) {
        qreal middle = (low + high) / 2;
        (worstContrast(withAlpha(text, middle), palette) >= ratio ? high : low) = middle;
    }
    return withAlpha(text, high);
}

// The signal colour, darkened on a light window or lightened on a dark one just enough to keep
// `ratio` everywhere; the hue stays.
QColor readableSignal(const QColor& designed, const QPalette& palette, qreal ratio) {
    if (worstContrast(designed, palette) >= ratio)
        return designed;
    QColor toward = isDark(palette) ? QColor(Qt::white) : QColor(Qt::black);
    auto mixed = [&](qreal amount) { return over(withAlpha(toward, amount), designed); };
    qreal low = 0;
    qreal high = 1;
    for (int step = 0; step < 14; ++step) {
        qreal middle = (low + high) / 2;
        (worstContrast(mixed(middle), palette) >= ratio ? high : low) = middle;
    }
    return mixed(high);
}

QColor computeTint(Tint tint, const QPalette& palette) {
    QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    bool dark = isDark(palette);
    switch (tint) {
    case Tint::primary:
        return text;
    case Tint::secondary:
        return gradedText(palette, 0.55, secondaryContrast);
    case Tint::tertiary:
        return gradedText(palette, 0.32, tertiaryContrast);
    case Tint::quaternary:
        return withAlpha(text, 0.14);
    case Tint::green:
        // Only symbols and dots are green.
        return readableSignal(dark ? QColor(48, 209, 88) : QColor(40, 167, 69), palette, symbolContrast);
    case Tint::orange:
        return readableSignal(dark ? QColor(255, 159, 10) : QColor(230, 126, 0), palette, signalTextContrast);
    case Tint::red:
        return readableSignal(dark ? QColor(255, 69, 58) : QColor(215, 38, 38), palette, signalTextContrast);
    }
    return text;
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

qreal relativeLuminance(const QColor& colour) {
    auto linear = [](float channel) {
        return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

qreal contrastRatio(const QColor& first, const QColor& second) {
    qreal a = relativeLuminance(first);
    qreal b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor tintColor(Tint tint, const QPalette& palette) {
    // Worked out once per palette: the same few palettes are asked for all the time while painting.
    struct Known {
        QRgb window;
        QRgb base;
        QRgb text;
        std::array<QColor, 7> tints;
    };
    static std::vector<Known> known;
    QRgb window = palette.color(QPalette::Active, QPalette::Window).rgba();
    QRgb base = palette.color(QPalette::Active, QPalette::Base).rgba();
    QRgb text = palette.color(QPalette::Active, QPalette::WindowText).rgba();
    for (const Known& entry : known)
        if (entry.window == window && entry.base == base && entry.text == text)
            return entry.tints[static_cast<std::size_t>(tint)];
    if (known.size() >= 32)
        known.erase(known.begin());
    Known entry{window, base, text, {}};
    for (std::size_t index = 0; index < entry.tints.size(); ++index)
        entry.tints[index] = computeTint(static_cast<Tint>(index), palette);
    known.push_back(entry);
    return entry.tints[static_cast<std::size_t>(tint)];
}

QColor tintColor(Tint tint) {
    return tintColor(tint, QApplication::palette());
}

namespace {

constexpr const char* tintProperty = "quibexTint";

void setTextColour(QWidget* widget, Tint tint) {
    QPalette palette = widget->palette();
    QColor color = tintColor(tint, QApplication::palette());
    palette.setColor(QPalette::Active, QPalette::WindowText, color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
    palette.setColor(QPalette::Active, QPalette::Text, color);
    palette.setColor(QPalette::Inactive, QPalette::Text, color);
    widget->setPalette(palette);
}

// When the desktop switches between a light and a dark palette, texts take their tint on the new one.
class Retinter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange)
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                QVariant tint = widget->property(tintProperty);
                if (tint.isValid())
                    setTextColour(widget, static_cast<Tint>(tint.toInt()));
            }
        return false;
    }
};

} // namespace

void applyTextStyle(QWidget* widget, TextStyle style, Tint tint, std::optional<QFont::Weight> weight) {
    static Retinter* retinter = new Retinter;
    widget->setFont(styleFont(style, weight));
    if (!widget->property(tintProperty).isValid())
        widget->installEventFilter(retinter);
    widget->setProperty(tintProperty, static_cast<int>(tint));
    setTextColour(widget, tint);
}

} // namespace quibex

/*
 * Lays out and paints a wrapping row of caution badges inside one widget. badgeOf maps each
 * Caution to its text, symbol and tint. place() flows the badges left to right and starts a new
 * line when the next badge would overflow. heightForWidth, badgeAreas and paintEvent all derive
 * from that same placement, so the reported height and the drawn layout agree. Both setters, and
 * any font or palette change, redo the geometry and the paint.
 */
#include "ui/CautionLabels.hpp"

#include "model/HelperModel.hpp"
#include "ui/SymbolIcon.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

namespace quibex {

namespace {
constexpr int badgeSpacing = 6;
constexpr int lineSpacing = 4;
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 2;
constexpr int iconGap = 3;
constexpr qreal cornerRadius = 4;

// Every size below is measured from the widget's font, which the constructor sets to this, so a
// font change resizes the badges.
QFont badgeFont() {
    return styleFont(TextStyle::caption2, QFont::Medium);
}

struct Badge {
    const char* text; // none: the machine's own words for a change to its settings
    const char* symbol;
    Tint tint;
};

// Every caution's badge, one row each; a caution left without one is a compile error (-Wswitch).
Badge badgeOf(Caution caution) {
    switch (caution) {
    case Caution::macSetting:
        return {nullptr, "exclamationmark.triangle.fill", Tint::orange};
    case Caution::password:
        return {"May ask for your password", "key.fill", Tint::orange};
    case Caution::writesFile:
        return {"Adds a file", "doc.badge.plus", Tint::orange};
    case Caution::simulator:
        return {"Changes a Simulator", "iphone", Tint::secondary};
    case Caution::persists:
        return {"Stays after you quit", "pin.fill", Tint::orange};
    case Caution::undoneOnQuit:
        return {"Undone when you quit", "arrow.uturn.backward", Tint::secondary};
    }
    // Reached only by a value that matches none of the cases, such as a cast integer.
    return {"", "", Tint::secondary};
}

} // namespace

CautionLabels::CautionLabels(std::vector<Caution> cautions, QWidget* parent) : QWidget(parent) {
    // Minimum, not Fixed: a fixed height would hold the row to its size hint, one line of badges, and
    // the lines below it would not be drawn.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFont(badgeFont());
    setCautions(std::move(cautions));
}

void CautionLabels::setCautions(std::vector<Caution> cautions) {
    m_cautions = std::move(cautions);
    setAccessibleName(combinedText(m_cautions, m_settingCaution));
    updateGeometry();
    update();
}

void CautionLabels::setSettingCaution(const QString& text) {
    // An unchanged text returns early, which skips the relayout and the repaint.
    if (text == m_settingCaution)
        return;
    m_settingCaution = text;
    setAccessibleName(combinedText(m_cautions, m_settingCaution));
    updateGeometry();
    update();
}

QString CautionLabels::badgeText(Caution caution) const {
    // A non-empty setting caution replaces the words of the machine-setting badge only; every
    // other caution keeps its static text.
    if (caution == Caution::macSetting && !m_settingCaution.isEmpty())
        return m_settingCaution;
    return text(caution);
}

QString CautionLabels::text(Caution caution) {
    const Badge badge = badgeOf(caution);
    if (badge.text == nullptr) {
        // Function-local static: the simulated Mac's words are converted once, on first use, and
        // the same string is returned afterwards.
        static const QString mac = QString::fromStdString(MachineTexts::simulatedMac().settingCaution);
        return mac;
    }
    return QString::fromUtf8(badge.text);
}

QString CautionLabels::symbol(Caution caution) {
    return QString::fromLatin1(badgeOf(caution).symbol);
}

Tint CautionLabels::tint(Caution caution) {
    return badgeOf(caution).tint;
}

QString CautionLabels::combinedText(const std::vector<Caution>& cautions, const QString& settingCaution) {
    QStringList texts;
    for (Caution caution : cautions)
        texts << (caution == Caution::macSetting && !settingCaution.isEmpty() ? settingCaution
                                                                              : text(caution));
    return texts.join(QStringLiteral(", "));
}

int CautionLabels::iconSize() const {
    // The icon is a square as tall as the font's ascent.
    return QFontMetrics(font()).ascent();
}

int CautionLabels::badgeHeight() const {
    // Example: a font height of 14 and an ascent of 11 give max(14, 11) + 2 * 2 = 18.
    return std::max(QFontMetrics(font()).height(), iconSize()) + 2 * verticalPadding;
}

int CautionLabels::badgeWidth(Caution caution) const {
    // Padding, icon, gap, text and padding: an ascent of 11 and a text 80 wide give 6 + 11 + 3 +
    // 80 + 6 = 106.
    return horizontalPadding + iconSize() + iconGap +
           QFontMetrics(font()).horizontalAdvance(badgeText(caution)) + horizontalPadding;
}

std::vector<CautionLabels::Placed> CautionLabels::place(int width) const {
    std::vector<Placed> placed;
    int x = 0;
    int y = 0;
    int height = badgeHeight();
    for (Caution caution : m_cautions) {
        int badge = badgeWidth(caution);
        // The x > 0 test keeps a badge wider than the whole width on the current line instead of
        // leaving an empty line above it. Example: with a width of 200 and badges 106 and 90 wide,
        // the second starts at x = 112; 112 + 90 > 200, so it moves down to y = 18 + 4 = 22.
        if (x > 0 && x + badge > width) {
            x = 0;
            y += height + lineSpacing;
        }
        placed.push_back({caution, QRect(x, y, badge, height)});
        x += badge + badgeSpacing;
    }
    return placed;
}

QSize CautionLabels::sizeHint() const {
    if (m_cautions.empty())
        return {0, 0};
    int width = 0;
    for (Caution caution : m_cautions)
        width += badgeWidth(caution) + badgeSpacing;
    // The preferred size puts every badge on one line; the spacing the loop adds after the last
    // badge is taken back.
    return {width - badgeSpacing, badgeHeight()};
}

QSize CautionLabels::minimumSizeHint() const {
    int widest = 0;
    for (Caution caution : m_cautions)
        widest = std::max(widest, badgeWidth(caution));
    // The narrowest usable width is that of the widest badge, because place never splits a badge.
    return {widest, m_cautions.empty() ? 0 : badgeHeight()};
}

int CautionLabels::heightForWidth(int width) const {
    auto placed = place(width);
    // QRect::bottom is one less than top + height, hence the + 1.
    return placed.empty() ? 0 : placed.back().rect.bottom() + 1;
}

std::vector<CautionLabels::BadgeArea> CautionLabels::badgeAreas() const {
    std::vector<BadgeArea> areas;
    int icon = iconSize();
    for (const Placed& badge : place(width())) {
        int x = badge.rect.left() + horizontalPadding;
        QRect symbolRect(x, badge.rect.top() + (badge.rect.height() - icon) / 2, icon, icon);
        // The text rectangle runs from just past the icon and gap to the badge's right padding, at
        // the badge's full height, so AlignVCenter centres the text within the badge.
        QRect textRect(symbolRect.right() + 1 + iconGap, badge.rect.top(),
                       badge.rect.right() + 1 - horizontalPadding - (symbolRect.right() + 1 + iconGap),
                       badge.rect.height());
        areas.push_back({badge.caution, symbolRect, textRect});
    }
    return areas;
}

void CautionLabels::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto areas = badgeAreas();
    // This uses the same width as badgeAreas, so index i of both vectors is the same badge.
    auto placed = place(width());
    for (std::size_t index = 0; index < areas.size(); ++index) {
        const BadgeArea& badge = areas[index];
        QColor colour = tintColor(tint(badge.caution), palette());
        QColor background = colour;
        // The fill is the tint at reduced alpha, while the symbol and the text use the full tint.
        background.setAlphaF(colour.alphaF() * badgeBackgroundOpacity);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(placed[index].rect), cornerRadius, cornerRadius);
        painter.fillPath(shape, background);
        painter.drawPixmap(badge.symbol, symbolPixmap(symbol(badge.caution), colour, badge.symbol.width(),
                                                      devicePixelRatioF()));
        painter.setPen(colour);
        painter.drawText(badge.text, Qt::AlignLeft | Qt::AlignVCenter, badgeText(badge.caution));
    }
}

void CautionLabels::changeEvent(QEvent* event) {
    // The font sets every badge size, and the palette sets the tints.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace quibex

/*
 * Shows a symbol beside a wrapping text label, with no margins and 6 pixels between them. The
 * symbol's size is taken from the text label's font, and its colour from the tint resolved against
 * this widget's palette. changeEvent redraws the symbol when the palette or font changes, so it
 * keeps up with theme switches and font changes.
 */
#include "ui/SymbolLabel.hpp"

#include "ui/SymbolIcon.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

namespace quibex {

SymbolLabel::SymbolLabel(const QString& symbol, const QString& text, TextStyle style, Tint tint,
                         QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_tint(tint), m_icon(new QLabel(this)),
      m_text(new WrappingLabel(text, style, tint, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_icon->setObjectName("symbol");
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setFocusPolicy(Qt::NoFocus);
    m_icon->setAccessibleName(QString());
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    setFocusPolicy(Qt::NoFocus);
    // Called only after both labels exist, because the size is read from the text label's font.
    updateIcon();
}

void SymbolLabel::setText(const QString& text) {
    m_text->setTextIfChanged(text);
}

QString SymbolLabel::text() const {
    return m_text->text();
}

void SymbolLabel::updateIcon() {
    QFontMetrics metrics(m_text->font());
    // Example: a font with ascent 12 and height 15 gives a 14-pixel-square picture inside a 14×15
    // label.
    int size = metrics.ascent() + 2;
    // The symbol stands on the text's first line: as high as a line, centred on it.
    m_icon->setFixedSize(size, metrics.height());
    m_icon->setPixmap(symbolPixmap(m_symbol, tintColor(m_tint, palette()), size, devicePixelRatioF()));
}

void SymbolLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        updateIcon();
}

} // namespace quibex

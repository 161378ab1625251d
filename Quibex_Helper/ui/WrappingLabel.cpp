#include "ui/WrappingLabel.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QTextOption>
#include <cmath>

namespace quibex {

WrappingLabel::WrappingLabel(TextStyle style, Tint tint, QWidget* parent)
    : WrappingLabel({}, style, tint, parent) {}

WrappingLabel::WrappingLabel(const QString& text, TextStyle style, Tint tint, QWidget* parent)
    : QWidget(parent), m_text(text) {
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::NoFocus);
    applyTextStyle(this, style, tint);
}

WrappingLabel::~WrappingLabel() = default;

void WrappingLabel::setText(const QString& text) {
    m_text = text;
    m_anchor = m_cursor = 0;
    // What assistive technology reads out, as it would for a label.
    setAccessibleName(text);
    invalidate();
}

void WrappingLabel::setTextIfChanged(const QString& text) {
    if (m_text != text)
        setText(text);
}

void WrappingLabel::setSelectable(bool selectable) {
    m_flags = selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::NoTextInteraction;
    // Selectable text takes the focus when clicked, to take the copy shortcut, but is not a stop of the
    // keyboard's focus chain: a long log would otherwise put hundreds of stops between the buttons.
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    if (selectable)
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
    m_anchor = m_cursor = 0;
    update();
}

QString WrappingLabel::selectedText() const {
    int start = std::min(m_anchor, m_cursor);
    return m_text.mid(start, std::abs(m_cursor - m_anchor));
}

void WrappingLabel::selectAll() {
    m_anchor = 0;
    m_cursor = static_cast<int>(m_text.size());
    update();
}

void WrappingLabel::invalidate() {
    m_layout.reset();
    m_layoutWidth = -1;
    m_naturalWidth = -1;
    updateGeometry();
    update();
}

int WrappingLabel::separatorBreak(const QString& text, int start, int end) {
    // Only where the line ends inside a word: a break at a space or a hyphen is the layout's own.
    if (end <= start || end >= text.size() || text[end - 1].isSpace() || text[end].isSpace() ||
        text[end - 1] == u'-')
        return 0;
    int wordStart = end - 1;
    while (wordStart > start && !text[wordStart - 1].isSpace())
        --wordStart;
    // Never a line of the separator alone, and never between the two slashes of "://".
    for (int index = end - 1; index > wordStart + 1; --index) {
        const QChar character = text[index - 1];
        if ((character == u'/' && text[index] != u'/') || character == u'?' || character == u'&')
            return index;
    }
    return 0;
}

const QTextLayout& WrappingLabel::layoutFor(int width) const {
    width = std::max(1, width);
    if (m_layout && m_layoutWidth == width)
        return *m_layout;
    // Line feeds in the text (an error's output) start new lines; the layout takes them as line
    // separators, which keeps every character at its place for the selection.
    QString shown = m_text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    m_layout = std::make_unique<QTextLayout>(shown, font());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    m_layout->setTextOption(option);
    // Only the lines are kept: a long text's shaped glyphs take about 40 bytes a character, and the log
    // holds hundreds of rows, most of them out of sight; painting shapes the few on screen again.
    m_layout->setCacheEnabled(false);
    qreal y = 0;
    m_layout->beginLayout();
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        // An address or a path too long for a line is broken after one of its separators, so each
        // piece still reads as a part of it, rather than anywhere inside a name.
        if (int pieceEnd = separatorBreak(shown, line.textStart(), line.textStart() + line.textLength());
            pieceEnd > 0)
            line.setNumColumns(pieceEnd - line.textStart());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    m_layout->endLayout();
    m_layoutWidth = width;
    m_layoutHeight = m_text.isEmpty() ? 0 : static_cast<int>(std::ceil(y));
    return *m_layout;
}

QStringList WrappingLabel::lineTexts(int width) const {
    const QTextLayout& layout = layoutFor(width);
    QStringList lines;
    for (int index = 0; index < layout.lineCount(); ++index) {
        const QTextLine line = layout.lineAt(index);
        lines << m_text.mid(line.textStart(), line.textLength());
    }
    return lines;
}

int WrappingLabel::heightForWidth(int width) const {
    layoutFor(width);
    return m_layoutHeight;
}

QSize WrappingLabel::sizeHint() const {
    // Unwrapped: as wide as the longest line, one line per paragraph. Measured without laying the
    // text out, so the layout kept for the real width survives the question.
    if (m_naturalWidth < 0) {
        QFontMetricsF metrics(font());
        qreal widest = 0;
        for (const QString& paragraph : m_text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(paragraph));
        m_naturalWidth = static_cast<int>(std::ceil(widest));
    }
    if (m_text.isEmpty())
        return {0, 0};
    QFontMetricsF metrics(font());
    auto paragraphs = m_text.count(QLatin1Char('\n')) + 1;
    return {std::max(1, m_naturalWidth), static_cast<int>(std::ceil(paragraphs * metrics.lineSpacing()))};
}

QSize WrappingLabel::minimumSizeHint() const {
    // Any width will do: a long word breaks rather than widening whatever holds the text.
    if (m_text.isEmpty())
        return {0, 0};
    return {1, static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing()))};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QTextLayout& layout = layoutFor(width());
    QList<QTextLayout::FormatRange> selections;
    if (m_anchor != m_cursor) {
        QTextLayout::FormatRange range;
        range.start = std::min(m_anchor, m_cursor);
        range.length = std::abs(m_cursor - m_anchor);
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections << range;
    }
    layout.draw(&painter, QPointF(0, 0), selections);
}

void WrappingLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange)
        invalidate();
    else if (event->type() == QEvent::PaletteChange)
        update();
}

int WrappingLabel::positionAt(const QPointF& point) const {
    const QTextLayout& layout = layoutFor(width());
    for (int index = 0; index < layout.lineCount(); ++index) {
        QTextLine line = layout.lineAt(index);
        if (point.y() < line.y() + line.height() || index == layout.lineCount() - 1)
            return line.xToCursor(point.x());
    }
    return 0;
}

void WrappingLabel::mousePressEvent(QMouseEvent* event) {
    if (!selectable() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    int position = positionAt(event->position());
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = position;
    m_cursor = position;
    update();
}

void WrappingLabel::mouseMoveEvent(QMouseEvent* event) {
    if (!selectable() || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    m_cursor = positionAt(event->position());
    update();
}

void WrappingLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (!selectable()) {
        event->ignore();
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (m_anchor != m_cursor && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void WrappingLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!selectable()) {
        event->ignore();
        return;
    }
    // The run of non-space characters under the pointer: a host, a path, a token.
    int position = positionAt(event->position());
    int start = position;
    int end = position;
    while (start > 0 && !m_text.at(start - 1).isSpace())
        --start;
    while (end < m_text.size() && !m_text.at(end).isSpace())
        ++end;
    m_anchor = start;
    m_cursor = end;
    update();
}

void WrappingLabel::keyPressEvent(QKeyEvent* event) {
    if (!selectable()) {
        event->ignore();
        return;
    }
    int length = static_cast<int>(m_text.size());
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::SelectNextChar)) {
        m_cursor = std::min(length, m_cursor + 1);
    } else if (event->matches(QKeySequence::SelectPreviousChar)) {
        m_cursor = std::max(0, m_cursor - 1);
    } else if (event->matches(QKeySequence::SelectStartOfDocument) ||
               event->matches(QKeySequence::SelectStartOfLine)) {
        m_cursor = 0;
    } else if (event->matches(QKeySequence::SelectEndOfDocument) ||
               event->matches(QKeySequence::SelectEndOfLine)) {
        m_cursor = length;
    } else {
        event->ignore();
        return;
    }
    update();
}

void WrappingLabel::contextMenuEvent(QContextMenuEvent* event) {
    if (!selectable()) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("Copy"), this, &WrappingLabel::copySelection);
    copy->setEnabled(m_anchor != m_cursor);
    menu.addAction(tr("Select All"), this, &WrappingLabel::selectAll);
    menu.exec(event->globalPos());
}

void WrappingLabel::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The context menu takes the focus for a moment; the selection stays for its Copy.
    if (event->reason() != Qt::PopupFocusReason && m_anchor != m_cursor) {
        m_anchor = m_cursor;
        update();
    }
}

void WrappingLabel::copySelection() const {
    if (m_anchor != m_cursor)
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
}

} // namespace quibex

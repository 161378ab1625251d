#pragma once
// A text for what comes from the model or may be long: it wraps onto as many lines as it needs at the
// width its layout gives it and never asks for more width than that, so a long text makes the window
// taller, never wider. Lines break between words where they can; a word longer than the line (a long
// token, host name, path segment) is broken wherever it has to be, never cut off. Optionally
// selectable with the mouse and the keyboard, with Copy and Select All, so the user can copy from it.
// The laid-out lines are kept for the last width asked, so asking again costs nothing. Main thread.

#include "ui/TextStyle.hpp"

#include <QStringList>
#include <QTextLayout>
#include <QWidget>
#include <memory>

namespace quibex {

class WrappingLabel : public QWidget {
    Q_OBJECT
public:
    explicit WrappingLabel(TextStyle style, Tint tint = Tint::primary, QWidget* parent = nullptr);
    WrappingLabel(const QString& text, TextStyle style, Tint tint = Tint::primary, QWidget* parent = nullptr);
    ~WrappingLabel() override;

    QString text() const { return m_text; }
    void setText(const QString& text);
    // Sets the text only when it differs, so an unchanged text keeps its selection.
    void setTextIfChanged(const QString& text);

    // Lets the user select and copy the text with the mouse and the keyboard.
    void setSelectable(bool selectable);
    Qt::TextInteractionFlags textInteractionFlags() const { return m_flags; }
    QString selectedText() const;
    void selectAll();

    // Where a line of `text` from `start` to `end` (the layout's own break) should end instead when it
    // ends inside a word: right after that word's last '/', '?' or '&' on the line, so an address or a
    // path breaks between its parts. 0: keep the layout's break.
    static int separatorBreak(const QString& text, int start, int end);
    // The text of each line it is laid out in at `width`.
    QStringList lineTexts(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The text laid out at `width`, reusing the last layout when the width is the same.
    const QTextLayout& layoutFor(int width) const;
    void invalidate();
    int positionAt(const QPointF& point) const;
    bool selectable() const { return m_flags & Qt::TextSelectableByMouse; }
    void copySelection() const;

    QString m_text;
    Qt::TextInteractionFlags m_flags = Qt::NoTextInteraction;
    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable int m_layoutWidth = -1;
    mutable int m_layoutHeight = 0;
    mutable int m_naturalWidth = -1;
    int m_anchor = 0;
    int m_cursor = 0;
};

} // namespace quibex

#include "ui/AccessibleInterfaces.hpp"

#include "ui/ActivityList.hpp"
#include "ui/ActivityRow.hpp"
#include "ui/ActivitySection.hpp"
#include "ui/CautionLabels.hpp"
#include "ui/ChangeRow.hpp"
#include "ui/StatusWindow.hpp"
#include "ui/WrappingLabel.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <algorithm>

namespace quibex {

namespace {

// A label's text for assistive technology, whole and by offsets (word, line, sentence through Qt's
// boundary finder). Nothing in it is editable, and the selection the user makes with the mouse stays
// the widget's own; character geometry is not offered.
class AccessibleText : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleText(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

    // A label that shows only a picture (a symbol) is a graphic, as Qt has it.
    QAccessible::Role role() const override {
        auto* label = qobject_cast<const QLabel*>(widget());
        if (label && label->text().isEmpty() && !label->pixmap().isNull())
            return QAccessible::Graphic;
        return QAccessible::StaticText;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty())
            return content();
        return QAccessibleWidget::text(type);
    }

    // Selection and cursor: a label has neither for assistive technology.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}

    QString text(int startOffset, int endOffset) const override {
        const QString all = content();
        startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        endOffset = endOffset < 0 ? static_cast<int>(all.size())
                                  : std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(content().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    QString content() const {
        if (auto* label = qobject_cast<const WrappingLabel*>(widget()))
            return label->text();
        if (auto* label = qobject_cast<const QLabel*>(widget())) {
            // A rich text (a link) reads as the words it shows.
            const bool rich = label->textFormat() == Qt::RichText ||
                              (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
        }
        // The badges read as their texts joined, which is their accessible name.
        return widget()->accessibleName();
    }
};

class AccessibleWindow : public QAccessibleWidget {
public:
    explicit AccessibleWindow(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Window) {}
};

// The activity list: its entries are its children, in the log's order; the scroll area's viewport
// and the content widget that hold them are no stops on the way.
class AccessibleActivityList : public QAccessibleWidget {
public:
    explicit AccessibleActivityList(ActivityList* list) : QAccessibleWidget(list, QAccessible::List) {}

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty())
            return ActivitySection::heading();
        return QAccessibleWidget::text(type);
    }

    int childCount() const override { return static_cast<int>(list()->rows().size()); }

    QAccessibleInterface* child(int index) const override {
        auto rows = list()->rows();
        if (index < 0 || index >= static_cast<int>(rows.size()))
            return nullptr;
        return QAccessible::queryAccessibleInterface(rows[static_cast<std::size_t>(index)]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr)
            return -1;
        auto rows = list()->rows();
        auto found = std::find(rows.begin(), rows.end(), child->object());
        return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
    }

    // The entry the keyboard is on, while the list has the focus.
    QAccessibleInterface* focusChild() const override {
        ActivityRow* row = list()->hasFocus() ? list()->currentRow() : nullptr;
        return row != nullptr ? QAccessible::queryAccessibleInterface(row) : nullptr;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        for (ActivityRow* row : list()->rows()) {
            if (!row->isVisible())
                continue;
            QAccessibleInterface* item = QAccessible::queryAccessibleInterface(row);
            if (item && item->rect().contains(x, y))
                return item;
        }
        return nullptr;
    }

private:
    ActivityList* list() const { return static_cast<ActivityList*>(widget()); }
};

class AccessibleActivityRow : public QAccessibleWidget {
public:
    explicit AccessibleActivityRow(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    // Focusable through its list; an entry with command lines is expanded while they are shown.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        auto* row = static_cast<ActivityRow*>(widget());
        state.focusable = true;
        if (ActivityList* owner = list())
            state.focused = owner->hasFocus() && owner->currentRow() == row;
        if (!row->entry().commands.empty()) {
            state.expandable = true;
            state.expanded = row->commandsShown();
            state.collapsed = !row->commandsShown();
        }
        return state;
    }

    // The list it belongs to, past the scroll area's inner widgets, matching the list's children.
    QAccessibleInterface* parent() const override {
        if (ActivityList* owner = list())
            return QAccessible::queryAccessibleInterface(owner);
        return QAccessibleWidget::parent();
    }

private:
    ActivityList* list() const {
        for (QWidget* ancestor = widget()->parentWidget(); ancestor; ancestor = ancestor->parentWidget())
            if (auto* list = qobject_cast<ActivityList*>(ancestor))
                return list;
        return nullptr;
    }
};

QAccessibleInterface* interfaceFor(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr)
        return nullptr;
    // Asked for the most derived class first, so each test matches only the class itself.
    // Qt 6.4 gives a QLabel a name but no text interface either.
    if (className == QLatin1String(WrappingLabel::staticMetaObject.className()) ||
        className == QLatin1String(CautionLabels::staticMetaObject.className()) ||
        className == QLatin1String(QLabel::staticMetaObject.className()))
        return new AccessibleText(widget);
    // A change is a group named by its title, holding its state, detail, badges and button.
    if (className == QLatin1String(ChangeRowView::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (className == QLatin1String(StatusWindow::staticMetaObject.className()))
        return new AccessibleWindow(widget);
    if (className == QLatin1String(ActivityList::staticMetaObject.className()))
        return new AccessibleActivityList(static_cast<ActivityList*>(widget));
    if (className == QLatin1String(ActivityRow::staticMetaObject.className()))
        return new AccessibleActivityRow(widget);
    return nullptr;
}

} // namespace

void installAccessibleInterfaces() {
    static const bool installed = [] {
        QAccessible::installFactory(&interfaceFor);
        return true;
    }();
    (void)installed;
}

} // namespace quibex

#include "ui/ActivityList.hpp"

#include "ui/ActivityRow.hpp"
#include "ui/ActivityText.hpp"

#include <QAccessible>
#include <QClipboard>
#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace quibex {

namespace {
constexpr int scrollMilliseconds = 200;
// A frame at 60 a second: the list is laid out and painted no more often than a screen shows it.
constexpr qint64 frameMilliseconds = 16;
// Rows that left the log wait here for the next new entry rather than being destroyed and built again.
constexpr std::size_t spareRows = 32;
// Where the content's coordinates start again from the top, far below any screen but within Qt's limits.
constexpr int renormaliseAbove = 4'000'000;
// How far the focus frame stands out around the current entry: inside the spacing between rows.
constexpr int focusFrameMargin = 4;
} // namespace

// The rows' background, which also draws the frame around the entry that has the keyboard's focus.
class ActivityList::Content : public QWidget {
public:
    void setFocusFrame(const QRect& frame) {
        if (frame == m_frame)
            return;
        update(m_frame.adjusted(-2, -2, 2, 2));
        m_frame = frame;
        update(m_frame.adjusted(-2, -2, 2, 2));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_frame.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(m_frame).adjusted(1, 1, -1, -1), 4, 4);
    }

private:
    QRect m_frame;
};

ActivityList::ActivityList(const ActivityLog& log, QWidget* parent)
    : QScrollArea(parent), m_log(log), m_content(new Content), m_animation(nullptr),
      m_frame(new QTimer(this)), m_newActivity(new QPushButton(QStringLiteral("&New activity \u2193"), this)) {
    setObjectName("activityScroll");
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that is always there keeps the rows' width, and so their wrapping, the same
    // whether the log fits or not.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The content paints its own background, so Qt can scroll it by copying what is drawn.
    m_content->setBackgroundRole(QPalette::Base);
    m_content->setAutoFillBackground(true);
    // Growing at the bottom repaints only what was added.
    m_content->setAttribute(Qt::WA_StaticContents);
    setWidget(m_content);

    m_animation = new QPropertyAnimation(verticalScrollBar(), "value", this);
    m_animation->setDuration(scrollMilliseconds);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ActivityList::placeVisibleRows);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ActivityList::userScrolled);
    m_newActivity->setObjectName("newActivity");
    m_newActivity->setVisible(false);
    m_newActivity->setCursor(Qt::PointingHandCursor);
    m_newActivity->setToolTip(QStringLiteral("Scroll to the newest entry (End)"));
    connect(m_newActivity, &QPushButton::clicked, this, [this] {
        m_following = true;
        m_newActivity->hide();
        scrollToLast(true);
        setFocus(Qt::OtherFocusReason);
    });
    m_frame->setSingleShot(true);
    m_frame->setTimerType(Qt::PreciseTimer);
    connect(m_frame, &QTimer::timeout, this, &ActivityList::layoutNow);
    sync();
}

ActivityList::~ActivityList() = default;

std::vector<ActivityRow*> ActivityList::rows() const {
    std::vector<ActivityRow*> widgets;
    widgets.reserve(m_rows.size());
    for (const Row& row : m_rows)
        widgets.push_back(row.widget);
    return widgets;
}

int ActivityList::rowWidth() const {
    return std::max(1, viewport()->width() - 2 * padding);
}

void ActivityList::sync() {
    const auto& entries = m_log.entries();
    bool changed = false;
    // Entries keep their order; they only leave (trimmed, cleared) or arrive at the end. Walk both
    // lists together, keeping the rows in place: a row whose entry is not next is gone, entries left
    // over are new.
    std::size_t next = 0;
    std::size_t kept = 0;
    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        Row& row = m_rows[index];
        if (next < entries.size() && entries[next].id == row.id) {
            const ActivityLog::Entry& entry = entries[next++];
            if (entry.commands.size() != row.commands || !(entry.state == row.state)) {
                // A failure the header points at is brought into view with its message.
                if (entry.state.kind == ActivityLog::Entry::State::Kind::failed &&
                    row.state.kind != ActivityLog::Entry::State::Kind::failed)
                    m_reveal = entry.id;
                row.widget->setEntry(entry);
                row.commands = entry.commands.size();
                row.state = entry.state;
                row.height = -1;
                changed = true;
            }
            if (kept != index)
                m_rows[kept] = std::move(row);
            ++kept;
        } else {
            releaseRow(row.widget);
            changed = true;
        }
    }
    m_rows.resize(kept);
    for (; next < entries.size(); ++next) {
        const ActivityLog::Entry& entry = entries[next];
        m_rows.push_back(Row{entry.id, takeRow(entry), entry.commands.size(), entry.state, -1, -1});
        changed = true;
    }
    // The current entry left the log (trimmed from the top, cleared): the oldest one left takes its place.
    if (m_current && !currentIndex()) {
        m_current = m_rows.empty() ? std::nullopt : std::optional<Uuid>(m_rows.front().id);
        if (m_current)
            announceCurrent();
    }
    if (!changed)
        return;
    scheduleLayout();

    // The first new row of a pass is shown at once: it is the one coming into view. Its place, and
    // the rows of the rest of a burst, follow in the pass.
    if (m_eager == nullptr && m_content->isVisible() && !m_rows.empty()) {
        ActivityRow* last = m_rows.back().widget;
        if (last->isHidden()) {
            last->setGeometry(padding, std::max(m_contentHeight, padding), rowWidth(), last->height());
            last->show();
            m_eager = last;
        }
    }
}

void ActivityList::setSettingCaution(const QString& text) {
    m_settingCaution = text;
    for (const Row& row : m_rows)
        if (row.widget != nullptr)
            row.widget->setSettingCaution(text);
    for (ActivityRow* spare : m_spare)
        spare->setSettingCaution(text);
    scheduleLayout();
}

ActivityRow* ActivityList::takeRow(const ActivityLog::Entry& entry) {
    if (!m_spare.empty()) {
        ActivityRow* widget = m_spare.back();
        m_spare.pop_back();
        widget->setEntry(entry);
        return widget;
    }
    auto* widget = new ActivityRow(entry, m_content);
    widget->setObjectName("activityRow");
    widget->setSettingCaution(m_settingCaution);
    // Shown only when it comes near the visible area.
    widget->setVisible(false);
    return widget;
}

void ActivityList::releaseRow(ActivityRow* widget) {
    widget->hide();
    auto placed = std::find(m_placed.begin(), m_placed.end(), widget);
    if (placed != m_placed.end())
        m_placed.erase(placed);
    if (m_eager == widget)
        m_eager = nullptr;
    if (m_spare.size() < spareRows)
        m_spare.push_back(widget);
    else
        delete widget;
}

void ActivityList::scheduleLayout() {
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    qint64 since = m_sinceLayout.isValid() ? m_sinceLayout.elapsed() : frameMilliseconds;
    if (since < frameMilliseconds) {
        // Laid out less than a frame ago: whatever else arrives until the frame's end comes along.
        m_frame->start(static_cast<int>(frameMilliseconds - since));
        return;
    }
    // A posted call runs before the window's next paint, which Qt posts at a lower priority.
    QMetaObject::invokeMethod(this, &ActivityList::layoutNow, Qt::QueuedConnection);
}

void ActivityList::userScrolled() {
    if (m_moving || m_animation->state() == QAbstractAnimation::Running)
        return;
    QScrollBar* bar = verticalScrollBar();
    // A few pixels short of the end still counts as the end: a wheel notch rarely lands on it exactly.
    m_following = bar->value() >= bar->maximum() - 4;
    if (m_following)
        m_newActivity->hide();
}

void ActivityList::reveal(const Uuid& id) {
    m_reveal = id;
    m_revealAsked = true;
    scheduleLayout();
}

void ActivityList::placeNewActivityButton() {
    QSize size = m_newActivity->sizeHint();
    QRect area = viewport()->geometry();
    m_newActivity->setGeometry(area.left() + (area.width() - size.width()) / 2, area.bottom() - size.height() - 6,
                               size.width(), size.height());
    m_newActivity->raise();
}

void ActivityList::scrollToLast(bool animated) {
    m_scrollPending = true;
    m_scrollAnimated = m_scrollAnimated || animated;
    scheduleLayout();
}

void ActivityList::layoutNow() {
    m_layoutPending = false;
    m_frame->stop();
    m_sinceLayout.start();
    int width = rowWidth();
    if (width != m_measuredWidth) {
        for (Row& row : m_rows)
            row.height = -1;
        m_measuredWidth = width;
    }
    // Rows keep their place in the content when older rows leave: the space they leave at the top is
    // kept, and the scroll range starts below it. So a new note moves nothing but the view, which Qt
    // scrolls by copying what is already drawn, and only the new row is painted.
    if (!m_rows.empty() && m_rows.front().top > renormaliseAbove) {
        int shift = m_rows.front().top - padding;
        for (Row& row : m_rows)
            if (row.top >= 0)
                row.top -= shift;
    }
    int y = m_rows.empty() || m_rows.front().top < 0 ? padding : m_rows.front().top;
    int base = y - padding;
    for (Row& row : m_rows) {
        if (row.height < 0)
            row.height = std::max(0, row.widget->heightForWidth(width));
        row.top = y;
        y += row.height + spacing;
    }
    m_contentHeight = m_rows.empty() ? 0 : y - spacing + padding;
    int visibleHeight = viewport()->height();
    QSize size(viewport()->width(), std::max(base + visibleHeight, m_contentHeight));
    if (m_content->size() != size)
        m_content->resize(size);
    QScrollBar* bar = verticalScrollBar();
    int end = size.height() - visibleHeight;
    if (bar->minimum() != base || bar->maximum() != end) {
        const bool moving = std::exchange(m_moving, true);
        bar->setRange(base, end);
        m_moving = moving;
    }

    // Not following: the rows on screen stay where they are; the button says there is more below.
    const bool revealAsked = std::exchange(m_revealAsked, false);
    if (!m_following && !revealAsked) {
        if (m_scrollPending || m_reveal)
            m_newActivity->setVisible(!m_rows.empty());
        m_scrollPending = false;
        m_scrollAnimated = false;
        m_reveal.reset();
    }
    std::optional<int> revealTarget;
    if (m_reveal) {
        auto row =
            std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& each) { return each.id == *m_reveal; });
        m_reveal.reset();
        if (row != m_rows.end()) {
            // As little as brings the whole row into view; a row higher than the view shows its end,
            // where the message is.
            int view = bar->value();
            int top = row->top - padding;
            int bottom = row->top + row->height + padding - visibleHeight;
            int target = view;
            if (bottom > view || row->height + 2 * padding > visibleHeight)
                target = bottom;
            else if (top < view)
                target = top;
            revealTarget = std::clamp(target, base, end);
        }
    }

    if (m_scrollPending || revealTarget) {
        m_scrollPending = false;
        bool animated = std::exchange(m_scrollAnimated, false);
        // The last row's bottom edge, plus the padding, meets the visible area's; a failure that has
        // just happened wins over the newest entry.
        int target = revealTarget.value_or(end);
        m_animation->stop();
        if (!m_rows.empty()) {
            if (!animated || !isVisible() || bar->value() == target) {
                const bool moving = std::exchange(m_moving, true);
                bar->setValue(target);
                m_moving = moving;
            } else {
                m_animation->setStartValue(bar->value());
                m_animation->setEndValue(target);
                m_animation->start();
            }
        }
    }
    placeNewActivityButton();
    placeVisibleRows();
}

void ActivityList::placeVisibleRows() {
    if (!m_rows.empty() && (m_rows.back().top < 0 || m_rows.back().height < 0))
        return; // a layout is on its way
    std::vector<ActivityRow*> placed;
    if (m_content->isVisible()) {
        int top = verticalScrollBar()->value();
        int bottom = top + viewport()->height();
        int margin = viewport()->height() / 2;
        // The first row that reaches into the area (with the margin), then every row down to its end.
        auto first = std::upper_bound(m_rows.begin(), m_rows.end(), top - margin,
                                      [](int y, const Row& row) { return y < row.top; });
        std::size_t index =
            first == m_rows.begin() ? 0 : static_cast<std::size_t>(first - m_rows.begin()) - 1;
        int width = rowWidth();
        for (; index < m_rows.size() && m_rows[index].top <= bottom + margin; ++index) {
            const Row& row = m_rows[index];
            QRect geometry(padding, row.top, width, row.height);
            if (row.widget->geometry() != geometry)
                row.widget->setGeometry(geometry);
            if (row.widget->isHidden())
                row.widget->show();
            placed.push_back(row.widget);
        }
    }
    for (ActivityRow* widget : m_placed)
        if (std::find(placed.begin(), placed.end(), widget) == placed.end())
            widget->hide();
    if (m_eager && std::find(placed.begin(), placed.end(), m_eager) == placed.end())
        m_eager->hide();
    m_eager = nullptr;
    m_placed = std::move(placed);
    updateFocusFrame();
}

void ActivityList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeNewActivityButton();
    scheduleLayout();
}

void ActivityList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    scheduleLayout();
}

std::optional<std::size_t> ActivityList::currentIndex() const {
    if (!m_current)
        return std::nullopt;
    for (std::size_t index = 0; index < m_rows.size(); ++index)
        if (m_rows[index].id == *m_current)
            return index;
    return std::nullopt;
}

ActivityRow* ActivityList::currentRow() const {
    const std::optional<std::size_t> index = currentIndex();
    return index ? m_rows[*index].widget : nullptr;
}

void ActivityList::moveTo(std::size_t index) {
    const bool moved = !m_current || m_rows[index].id != *m_current;
    m_current = m_rows[index].id;
    bringIntoView(index);
    updateFocusFrame();
    if (moved)
        announceCurrent();
}

void ActivityList::bringIntoView(std::size_t index) {
    if (m_layoutPending || m_rows[index].top < 0 || m_rows[index].height < 0)
        layoutNow();
    const Row& row = m_rows[index];
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    int target = bar->value();
    // The whole entry with the padding around it; its top when it is taller than the view.
    if (row.top + row.height + padding > target + view)
        target = row.top + row.height + padding - view;
    if (row.top - padding < target)
        target = row.top - padding;
    m_animation->stop();
    // Scrolled as the user scrolls: the list follows the log again only if this reaches its bottom.
    bar->setValue(std::clamp(target, bar->minimum(), bar->maximum()));
    userScrolled();
}

void ActivityList::announceCurrent() {
    ActivityRow* row = currentRow();
    if (row == nullptr || !hasFocus())
        return;
    // The entry, a child of the list for assistive technology, takes the focus: a screen reader says
    // its name ("Done: …") once.
    QAccessibleEvent event(row, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
    Q_EMIT focusMoved();
}

void ActivityList::updateFocusFrame() {
    ActivityRow* row = hasFocus() ? currentRow() : nullptr;
    m_content->setFocusFrame(row != nullptr && row->isVisible()
                                 ? row->geometry().adjusted(-focusFrameMargin, -focusFrameMargin,
                                                            focusFrameMargin, focusFrameMargin)
                                 : QRect());
}

void ActivityList::toggleCommands(std::size_t index) {
    Row& row = m_rows[index];
    if (row.widget->entry().commands.empty())
        return;
    const bool shown = !row.widget->commandsShown();
    row.widget->setCommandsShown(shown);
    row.height = -1;
    layoutNow();
    bringIntoView(index);
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(row.widget, changed);
    QAccessible::updateAccessibility(&event);
}

void ActivityList::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        if (ActivityRow* row = currentRow())
            QGuiApplication::clipboard()->setText(ActivityText::copyText({row->entry()}));
        event->accept();
        return;
    }
    // Home and End, with or without Control, as in any list of the desktop.
    const auto modifiers = event->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier);
    const int key = event->key();
    if (modifiers != Qt::NoModifier ||
        !(key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End ||
          key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Return || key == Qt::Key_Enter ||
          key == Qt::Key_Space)) {
        QScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    if (key == Qt::Key_Home || key == Qt::Key_End) {
        if (!m_rows.empty())
            moveTo(key == Qt::Key_Home ? 0 : m_rows.size() - 1);
        // The very top or bottom: End follows the log again.
        m_animation->stop();
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(key == Qt::Key_Home ? bar->minimum() : bar->maximum());
        userScrolled();
        return;
    }
    if (m_rows.empty())
        return;
    const std::optional<std::size_t> found = currentIndex();
    const std::size_t current = found.value_or(m_rows.size() - 1);
    if (!found) {
        moveTo(current);
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        toggleCommands(current);
        return;
    }
    if (m_layoutPending)
        layoutNow();
    std::size_t next = current;
    if (key == Qt::Key_Up)
        next = current > 0 ? current - 1 : 0;
    else if (key == Qt::Key_Down)
        next = std::min(current + 1, m_rows.size() - 1);
    else {
        // A page: the entry a view's height away, and at least the next one.
        const int page = viewport()->height();
        const int y = m_rows[current].top + (key == Qt::Key_PageDown ? page : -page);
        auto after = std::upper_bound(m_rows.begin(), m_rows.end(), y,
                                      [](int top, const Row& row) { return top < row.top; });
        next = after == m_rows.begin() ? 0 : static_cast<std::size_t>(after - m_rows.begin()) - 1;
        if (key == Qt::Key_PageDown)
            next = std::min(std::max(next, current + 1), m_rows.size() - 1);
        else
            next = std::min(next, current > 0 ? current - 1 : 0);
    }
    moveTo(next);
}

std::size_t ActivityList::currentInView() const {
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    auto inView = [&](std::size_t index) {
        const Row& row = m_rows[index];
        return row.top >= 0 && row.top < bottom && row.top + row.height > top;
    };
    if (const std::optional<std::size_t> current = currentIndex(); current && inView(*current))
        return *current;
    for (std::size_t index = m_rows.size(); index-- > 0;)
        if (inView(index))
            return index;
    return m_rows.size() - 1;
}

void ActivityList::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    // A click chooses the entry under it itself, once it arrives.
    m_focusedByClick = event->reason() == Qt::MouseFocusReason;
    if (m_rows.empty() || m_focusedByClick) {
        updateFocusFrame();
        return;
    }
    if (m_layoutPending)
        layoutNow();
    m_current = m_rows[currentInView()].id;
    updateFocusFrame();
    announceCurrent();
}

void ActivityList::mousePressEvent(QMouseEvent* event) {
    QScrollArea::mousePressEvent(event);
    if (m_rows.empty() || !hasFocus())
        return;
    if (m_layoutPending)
        layoutNow();
    // In the rows' coordinates, which the view has scrolled by its value.
    const int y = event->position().toPoint().y() + verticalScrollBar()->value();
    std::size_t index = currentInView();
    for (std::size_t each = 0; each < m_rows.size(); ++each)
        if (m_rows[each].top >= 0 && y >= m_rows[each].top - spacing / 2 &&
            y < m_rows[each].top + m_rows[each].height + spacing / 2)
            index = each;
    const bool justFocused = std::exchange(m_focusedByClick, false);
    const bool moved = justFocused || !m_current || m_rows[index].id != *m_current;
    m_current = m_rows[index].id;
    updateFocusFrame();
    if (moved)
        announceCurrent();
}

void ActivityList::focusOutEvent(QFocusEvent* event) {
    QScrollArea::focusOutEvent(event);
    updateFocusFrame();
}

void ActivityList::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_measuredWidth = -1;
        scheduleLayout();
    }
}

} // namespace quibex

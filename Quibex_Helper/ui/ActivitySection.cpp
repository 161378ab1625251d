#include "ui/ActivitySection.hpp"

#include "ui/ActivityRow.hpp"
#include "ui/ActivityText.hpp"
#include "ui/BusyIndicator.hpp"
#include "ui/TextStyle.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quibex {

namespace {

constexpr int scrollMilliseconds = 200;
constexpr int spinnerDiameter = 12;

// The list's frame: the text background in a rounded rectangle (radius 6) with a 1-wide border drawn
// inside it in the quaternary colour.
class ListPanel : public QWidget {
public:
    explicit ListPanel(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF outer(rect());
        QPainterPath shape;
        shape.addRoundedRect(outer, 6, 6);
        painter.fillPath(shape, palette().color(QPalette::Base));
        QPainterPath border;
        border.addRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
        painter.setPen(QPen(tintColor(Tint::quaternary, palette()), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(border);
    }
};

// The rows' content: as wide as the visible area and as high as its rows need at that width (never
// less than the visible area). Sized here rather than by QScrollArea's resizable mode, which takes the
// tall minimum height of wrapping labels for the content's height.
class ListArea : public QScrollArea {
public:
    ListArea(QWidget* content, QLayout* rows) : m_content(content), m_rows(rows) {
        setWidget(content);
        content->installEventFilter(this);
    }

    void fitContent() {
        m_rows->activate();
        int width = viewport()->width();
        int height = std::max(viewport()->height(), m_rows->totalHeightForWidth(width));
        if (m_content->size() != QSize(width, height))
            m_content->resize(width, height);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fitContent();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        bool handled = QScrollArea::eventFilter(watched, event);
        if (watched == m_content && event->type() == QEvent::LayoutRequest)
            QMetaObject::invokeMethod(
                this, [this] { fitContent(); }, Qt::QueuedConnection);
        return handled;
    }

private:
    QWidget* m_content;
    QLayout* m_rows;
};

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(styleFont(TextStyle::subheadline));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

ActivitySection::ActivitySection(ActivityLog& log, QWidget* parent)
    : QWidget(parent), m_log(log), m_spinner(new BusyIndicator(spinnerDiameter, this)),
      m_working(new QLabel("Working\u2026", this)), m_copy(smallButton("Copy Log", this)),
      m_clear(smallButton("Clear", this)), m_content(new QWidget), m_rowsLayout(new QVBoxLayout(m_content)),
      m_scrollArea(new ListArea(m_content, m_rowsLayout)), m_animation(nullptr) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* heading = new QLabel("Activity", this);
    heading->setObjectName("activityHeading");
    applyTextStyle(heading, TextStyle::subheadline, Tint::primary, QFont::DemiBold);
    header->addWidget(heading, 0, Qt::AlignVCenter);
    header->addWidget(m_spinner, 0, Qt::AlignVCenter);
    applyTextStyle(m_working, TextStyle::caption, Tint::secondary);
    header->addWidget(m_working, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(m_copy, 0, Qt::AlignVCenter);
    header->addWidget(m_clear, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    auto* panel = new ListPanel(this);
    panel->setObjectName("activityList");
    panel->setFixedHeight(listHeight);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    panelLayout->addWidget(m_scrollArea);
    layout->addWidget(panel);

    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that is always there keeps the rows' width, and so their wrapping, the same
    // whether the log fits or not.
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scrollArea->setAutoFillBackground(false);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    m_rowsLayout->setContentsMargins(10, 10, 10, 10);
    m_rowsLayout->setSpacing(10);
    m_rowsLayout->addStretch(1);

    m_animation = new QPropertyAnimation(m_scrollArea->verticalScrollBar(), "value", this);
    m_animation->setDuration(scrollMilliseconds);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);

    m_spinner->setObjectName("workingSpinner");
    m_working->setObjectName("working");
    m_copy->setObjectName("copyLog");
    m_clear->setObjectName("clearLog");
    m_scrollArea->setObjectName("activityScroll");

    connect(m_copy, &QPushButton::clicked, this, &ActivitySection::copyLog);
    connect(m_clear, &QPushButton::clicked, this, [this] { m_log.clear(); });

    m_subscription = m_log.subscribe([this] { refresh(); });
    syncRows();
    const auto& entries = m_log.entries();
    if (!entries.empty()) {
        m_lastId = entries.back().id;
        m_lastCommandCount = entries.back().commands.size();
    }
    refresh();
}

ActivitySection::~ActivitySection() = default;

std::vector<ActivityRow*> ActivitySection::rows() const {
    std::vector<ActivityRow*> widgets;
    widgets.reserve(m_rows.size());
    for (const Row& row : m_rows)
        widgets.push_back(row.widget);
    return widgets;
}

void ActivitySection::refresh() {
    syncRows();
    const auto& entries = m_log.entries();
    bool working = m_log.isWorking();
    m_spinner->setVisible(working);
    m_working->setVisible(working);
    m_copy->setEnabled(!entries.empty());
    m_clear->setEnabled(!entries.empty());

    std::optional<Uuid> lastId;
    std::optional<std::size_t> lastCommandCount;
    if (!entries.empty()) {
        lastId = entries.back().id;
        lastCommandCount = entries.back().commands.size();
    }
    bool lastChanged = lastId != m_lastId;
    bool commandsChanged = lastCommandCount != m_lastCommandCount;
    m_lastId = lastId;
    m_lastCommandCount = lastCommandCount;
    if (!lastId)
        return;
    // Both rules target the same row; when both fire, the animated scroll stands for both.
    if (lastChanged)
        scrollToLast(true);
    else if (commandsChanged)
        scrollToLast(false);
}

void ActivitySection::syncRows() {
    const auto& entries = m_log.entries();
    // Entries keep their order; they only leave (trimmed, cleared) or arrive at the end. Walk both
    // lists together: a row whose entry is not next is gone, entries left over are new.
    std::vector<Row> kept;
    kept.reserve(entries.size());
    std::size_t next = 0;
    for (Row& row : m_rows) {
        if (next < entries.size() && entries[next].id == row.id) {
            row.widget->setEntry(entries[next]);
            kept.push_back(row);
            ++next;
        } else {
            delete row.widget;
        }
    }
    for (; next < entries.size(); ++next) {
        auto* widget = new ActivityRow(entries[next], m_content);
        widget->setObjectName("activityRow");
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, widget);
        // Shown now rather than on the layout's next turn, so a scroll that follows counts it.
        widget->show();
        kept.push_back({entries[next].id, widget});
    }
    m_rows = std::move(kept);
}

void ActivitySection::scrollToLast(bool animated) {
    m_pendingAnimated = m_pendingAnimated || animated;
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    // After the rows' layout has taken in the change, which Qt does on its next turn.
    QTimer::singleShot(0, this, &ActivitySection::performScroll);
}

void ActivitySection::performScroll() {
    bool animated = std::exchange(m_pendingAnimated, false);
    m_scrollPending = false;
    if (m_rows.empty())
        return;
    // Size the content for the rows as they are now, so the range is current.
    static_cast<ListArea*>(m_scrollArea)->fitContent();

    // The newest row is the last one: its bottom edge meets the visible area's at the end of the range.
    QScrollBar* bar = m_scrollArea->verticalScrollBar();
    int target = bar->maximum();
    m_animation->stop();
    if (!animated || !isVisible() || bar->value() == target) {
        bar->setValue(target);
        return;
    }
    m_animation->setStartValue(bar->value());
    m_animation->setEndValue(target);
    m_animation->start();
}

void ActivitySection::copyLog() {
    const auto& entries = m_log.entries();
    if (entries.empty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(ActivityText::copyText(entries), QClipboard::Clipboard);
}

void ActivitySection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (!m_rows.empty())
            scrollToLast(true);
    }
}

} // namespace quibex

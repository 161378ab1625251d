/*
 * Builds the Activity section: a header with the heading, a working spinner and label, a brief
 * "Copied" label and the Copy Log and Clear buttons, over a ListPanel that frames an ActivityList.
 * The constructor subscribes to the log, and each notification runs refresh. refresh syncs the
 * list, shows the spinner while the log is working and enables the buttons only when there are
 * entries. It also scrolls to the last entry when that entry's id or command count differs from
 * the values last seen. Those values are seeded before the first refresh, so existing entries do
 * not count as new; instead, the first show scrolls to the end once.
 */
#include "ui/ActivitySection.hpp"

#include "ui/ActivityList.hpp"
#include "ui/ActivityRow.hpp"
#include "ui/ActivityText.hpp"
#include "ui/BusyIndicator.hpp"
#include "ui/TextStyle.hpp"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace quibex {

namespace {

constexpr int spinnerDiameter = 12;

// The list's frame: the text background in a rounded rectangle (radius 6) with a 1-wide border drawn
// inside it in the quaternary colour.
// While the list has the keyboard's focus (to scroll it with the arrow keys), the border is drawn 2
// wide in the highlight colour instead.
class ListPanel : public QWidget {
public:
    explicit ListPanel(QWidget* parent) : QWidget(parent) {
        // Expanding vertically lets the panel take whatever height the window gives the section.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }

    // The usual height; the window may give it more or, down to the minimum, less.
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), ActivitySection::listHeight}; }
    QSize minimumSizeHint() const override {
        return {QWidget::minimumSizeHint().width(), ActivitySection::smallestListHeight()};
    }

    // The list is placed inside this panel's layout, so it becomes a child of the panel and
    // outlives every paint that reads m_list.
    void watchFocusOf(QWidget* list) {
        list->installEventFilter(this);
        m_list = list;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF outer(rect());
        QPainterPath shape;
        shape.addRoundedRect(outer, 6, 6);
        painter.fillPath(shape, palette().color(QPalette::Base));
        bool focused = m_list && m_list->hasFocus();
        // Insetting by half the pen width keeps the whole stroke inside the rectangle: 0.5 for the
        // 1-wide pen, 1.0 for the 2-wide one. The radius shrinks by the same amount so the border
        // stays concentric with the fill.
        qreal inset = focused ? 1.0 : 0.5;
        QPainterPath border;
        border.addRoundedRect(outer.adjusted(inset, inset, -inset, -inset), 6 - inset, 6 - inset);
        painter.setPen(focused ? QPen(palette().color(QPalette::Highlight), 2)
                               : QPen(tintColor(Tint::quaternary, palette()), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(border);
    }

    // Focus changes only trigger a repaint; the event is passed on unchanged, so the list still
    // gets it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_list && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget* m_list = nullptr;
};

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(styleFont(TextStyle::subheadline));
    // A fixed size keeps the buttons at their text width at the right end of the header.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

QString ActivitySection::heading() {
    return QStringLiteral("Activity");
}

ActivitySection::ActivitySection(ActivityLog& log, QWidget* parent)
    : QWidget(parent), m_log(log), m_spinner(new BusyIndicator(spinnerDiameter, this)),
      m_working(new QLabel("Working\u2026", this)), m_copy(smallButton("&Copy Log", this)),
      m_clear(smallButton("C&lear", this)), m_copied(new QLabel("Copied", this)),
      m_copiedTimer(new QTimer(this)), m_list(new ActivityList(log)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(heading(), this);
    title->setObjectName("activityHeading");
    applyTextStyle(title, TextStyle::subheadline, Tint::primary, QFont::DemiBold);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addWidget(m_spinner, 0, Qt::AlignVCenter);
    applyTextStyle(m_working, TextStyle::caption, Tint::secondary);
    header->addWidget(m_working, 0, Qt::AlignVCenter);
    header->addStretch(1);
    // A short sign that Copy Log did something: the clipboard itself shows nothing.
    applyTextStyle(m_copied, TextStyle::caption, Tint::secondary);
    m_copied->setObjectName("copied");
    m_copied->setVisible(false);
    // One shot of copiedMilliseconds hides the label; a second copy restarts the timer, so the
    // label stays for the full interval after the latest copy.
    m_copiedTimer->setSingleShot(true);
    m_copiedTimer->setInterval(copiedMilliseconds);
    connect(m_copiedTimer, &QTimer::timeout, m_copied, &QWidget::hide);
    header->addWidget(m_copied, 0, Qt::AlignVCenter);
    header->addWidget(m_copy, 0, Qt::AlignVCenter);
    header->addWidget(m_clear, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    auto* panel = new ListPanel(this);
    panel->setObjectName("activityList");
    auto* panelLayout = new QVBoxLayout(panel);
    // Room for the focus border, and the list's square corners inside the panel's rounded ones.
    panelLayout->setContentsMargins(3, 3, 3, 3);
    panelLayout->addWidget(m_list);
    panel->watchFocusOf(m_list);
    layout->addWidget(panel, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    m_spinner->setObjectName("workingSpinner");
    m_working->setObjectName("working");
    m_copy->setObjectName("copyLog");
    m_clear->setObjectName("clearLog");

    connect(m_copy, &QPushButton::clicked, this, &ActivitySection::copyLog);
    // Clear goes through the log only; the section and list update when the subscription runs
    // refresh.
    connect(m_clear, &QPushButton::clicked, this, [this] { m_log.clear(); });

    // The callback captures this, and the handle is kept in m_subscription for the section's
    // lifetime.
    m_subscription = m_log.subscribe([this] { refresh(); });
    const auto& entries = m_log.entries();
    // Seeding these now makes the first refresh see no change, so building the section does not
    // scroll; showEvent handles the first scroll.
    if (!entries.empty()) {
        m_lastId = entries.back().id;
        m_lastCommandCount = entries.back().commands.size();
    }
    refresh();
}

ActivitySection::~ActivitySection() = default;

int ActivitySection::smallestListHeight() {
    // A line of title, a line of badges and a line of message.
    const int line = QFontMetrics(styleFont(TextStyle::callout)).lineSpacing();
    // With a line spacing of 16 and a padding of 8, this gives 16 + 48 = 64; the result is never
    // below 64.
    return std::max(64, 2 * ActivityList::padding + 3 * line);
}

int ActivitySection::minimumListHeight() {
    // Room for an entry with its time, a badge line and a line of its message or command.
    const int line = QFontMetrics(styleFont(TextStyle::callout)).lineSpacing();
    // With a line spacing of 16 and a padding of 8, this gives 112, which the floor raises to 120.
    return std::max(120, 2 * ActivityList::padding + 6 * line);
}

void ActivitySection::setSettingCaution(const QString& text) {
    m_list->setSettingCaution(text);
}

QScrollArea* ActivitySection::list() const {
    return m_list;
}

std::vector<ActivityRow*> ActivitySection::rows() const {
    return m_list->rows();
}

void ActivitySection::refresh() {
    m_list->sync();
    const auto& entries = m_log.entries();
    bool working = m_log.isWorking();
    // isVisibleTo(this) reads the spinner's own setting regardless of whether the section is on
    // screen, so visibility is touched only when the working state actually flips.
    if (m_spinner->isVisibleTo(this) != working) {
        m_spinner->setVisible(working);
        m_working->setVisible(working);
    }
    // Reapplies when either the enabled state or the tooltip disagrees with the log's emptiness;
    // the tooltip is empty exactly when there are entries. The buttons start enabled with no
    // tooltip, so an empty log disables them on the first refresh.
    if (m_copy->isEnabled() == entries.empty() || m_copy->toolTip().isEmpty() != !entries.empty()) {
        m_copy->setEnabled(!entries.empty());
        m_clear->setEnabled(!entries.empty());
        // Why they cannot be pressed.
        const QString reason = entries.empty() ? QStringLiteral("The activity log is empty.") : QString();
        m_copy->setToolTip(reason);
        m_clear->setToolTip(reason);
    }

    // Both values stay empty for an empty log; after Clear, the next entry therefore counts as a
    // new last entry.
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
    // An empty log leaves nothing to scroll to.
    if (!lastId)
        return;
    // Both rules target the same row; when both fire, the animated scroll stands for both.
    if (lastChanged)
        m_list->scrollToLast(true);
    else if (commandsChanged)
        m_list->scrollToLast(false);
}

void ActivitySection::reveal(const Uuid& id) {
    m_list->reveal(id);
}

void ActivitySection::copyLog() {
    const auto& entries = m_log.entries();
    // The button is disabled for an empty log, and this check also covers a direct call.
    if (entries.empty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard is cleared before the new text is set, so no earlier content of other kinds
    // remains beside it.
    clipboard->clear();
    const QString header = ActivityText::copyHeader(QStringLiteral(QUIBEX_VERSION), QSysInfo::prettyProductName(),
                                                    QDateTime::currentDateTime());
    clipboard->setText(header + '\n' + ActivityText::copyText(entries), QClipboard::Clipboard);
    m_copied->show();
    m_copiedTimer->start();
}

void ActivitySection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show scrolls, animated, to the newest entry; later shows keep the user's
    // scroll position.
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (!m_log.entries().empty())
            m_list->scrollToLast(true);
    }
}

} // namespace quibex

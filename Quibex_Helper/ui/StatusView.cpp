#include "ui/StatusView.hpp"

#include "ui/ActivitySection.hpp"
#include "ui/ChangesList.hpp"
#include "ui/HelperIcon.hpp"
#include "ui/RoutingLine.hpp"
#include "ui/SymbolLabel.hpp"
#include "ui/TextStyle.hpp"
#include "ui/WrappingLabel.hpp"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace quibex {

namespace {

constexpr int iconSize = 32;

// The helper icon, drawn at whatever pixel ratio the screen has each time the header is painted, its
// plain copy in the palette's text colour so that it stands out on a light and a dark window alike.
// Decoration beside the title: nothing for assistive technology to read and nothing to focus.
class HeaderIcon : public QWidget {
public:
    explicit HeaderIcon(QWidget* parent) : QWidget(parent), m_image(helperIconImage(iconSize, 1)) {
        setFixedSize(m_image.size());
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QString());
        setAccessibleDescription(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        m_image.setInk(palette().color(QPalette::WindowText));
        m_image.draw(&painter);
    }

private:
    HelperIconImage m_image;
};

// A full-width hairline between the sections.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = tintColor(Tint::primary, palette());
        line.setAlphaF(0.12);
        painter.fillRect(rect(), line);
    }
};

} // namespace

// The changes list, scrolling when the window is too low for all of it. Not a stop of the keyboard's
// focus chain; a control focused inside it is scrolled into view.
class StatusView::ChangesArea : public QScrollArea {
public:
    ChangesArea(QWidget* content, QLayout* layout) : m_content(content), m_layout(layout) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFocusPolicy(Qt::NoFocus);
        setWidget(content);
        content->installEventFilter(this);
        // However the focus arrives (Tab from the header, Shift+Tab from the log, a click), the
        // focused control is scrolled into view.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now != nullptr && m_content->isAncestorOf(now))
                ensureWidgetVisible(now, 0, 10);
        });
    }

    // The height the whole list needs at `width`.
    int contentHeight(int width) const { return m_layout->totalHeightForWidth(width); }

    void fitContent() {
        int width = viewport()->width();
        int height = std::max(viewport()->height(), contentHeight(width));
        if (m_content->size() != QSize(width, height))
            m_content->resize(width, height);
    }

    std::function<void()> contentChanged;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fitContent();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        bool handled = QScrollArea::eventFilter(watched, event);
        if (watched == m_content && event->type() == QEvent::LayoutRequest) {
            fitContent();
            if (contentChanged)
                contentChanged();
        }
        return handled;
    }

private:
    QWidget* m_content;
    QLayout* m_layout;
};

// Everything between the header and the footer: the changes list over the activity section. The
// activity list takes whatever height is left once the changes list has its own; when too little is
// left, the changes list gives up height (and scrolls) so that the log keeps at least its smallest
// height. Neither falls below the window's edge.
class StatusView::MiddleArea : public QWidget {
public:
    MiddleArea(ChangesArea* changes, QWidget* activity, QWidget* parent)
        : QWidget(parent), m_changes(changes), m_divider(new Divider(this)), m_activity(activity) {
        changes->setParent(this);
        activity->setParent(this);
        changes->contentChanged = [this] {
            updateGeometry();
            place();
        };
        activity->installEventFilter(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }

    int changesHeight() const { return m_changes->contentHeight(width() > 0 ? width() : fixedWidth); }
    // The least the changes list is held to before the log gives up its own smallest height.
    int changesMinimum() const { return std::min(changesHeight(), changesFloor()); }
    // The section with its list at the least it can do with, and at the least it keeps while the
    // changes list can still give up height.
    int activityMinimum() const { return m_activity->minimumSizeHint().height(); }
    int activityComfortable() const {
        return activityMinimum() + ActivitySection::minimumListHeight() -
               ActivitySection::smallestListHeight();
    }
    int activityPreferred() const { return m_activity->sizeHint().height(); }

    QSize sizeHint() const override { return {fixedWidth, changesHeight() + 1 + activityPreferred()}; }
    QSize minimumSizeHint() const override { return {fixedWidth, changesMinimum() + 1 + activityMinimum()}; }

    void place() {
        int available = height() - 1;
        // The changes list gives up height first, down to its heading and a line; then the log, down
        // to its own least.
        int changes = std::clamp(available - activityComfortable(), changesMinimum(), changesHeight());
        changes = std::max(0, std::min(changes, available));
        m_changes->setGeometry(0, 0, width(), changes);
        m_divider->setGeometry(0, changes, width(), 1);
        m_activity->setGeometry(0, changes + 1, width(), std::max(0, available - changes));
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_activity && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // The padding and the heading: what routing does is in the header, so no row must stay in view.
    int changesFloor() const { return QFontMetrics(styleFont(TextStyle::callout)).lineSpacing() + 28; }

    ChangesArea* m_changes;
    QWidget* m_divider;
    QWidget* m_activity;
};

namespace {

QWidget* padded(QWidget* content, int horizontal, int top, int bottom, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(horizontal, top, horizontal, bottom);
    layout->setSpacing(0);
    layout->addWidget(content);
    return box;
}

} // namespace

QString StatusView::statusLine(const HelperModel::Connection& connection) {
    using Connection = HelperModel::Connection;
    return std::visit(
        [](const auto& state) -> QString {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, Connection::Searching>)
                return "Looking for Quibex\u2026 Open Quibex to connect.";
            else if constexpr (std::is_same_v<State, Connection::AwaitingApproval>)
                return "Found Quibex. Waiting for you to allow the connection.";
            else if constexpr (std::is_same_v<State, Connection::Connected>)
                return "Connected to Quibex " + QString::fromStdString(state.core) + " \u00B7 API v" +
                       QString::fromStdString(std::to_string(state.apiVersion));
            else if constexpr (std::is_same_v<State, Connection::Declined>)
                return "Quibex declined the connection.";
            else
                return QString::fromStdString(state.message);
        },
        connection.value);
}

QString StatusView::explanationText(const HelperModel& model) {
    // A desktop without a proxy setting the helper can change: say what is left for it to do.
    if (model.proxyUnavailable())
        return QStringLiteral("Quibex doesn't change this computer's settings itself. This desktop has no proxy "
                              "setting the helper can change, so here it makes your browsers trust Quibex's "
                              "certificate and adds the quibex command when you ask. Everything it does is "
                              "listed below, before and as it happens.");
    return QString::fromStdString(model.texts().explanation);
}

QString StatusView::footerText(const HelperModel& model) {
    // Where there is no proxy setting to change, quitting has none to put back.
    if (model.proxyUnavailable())
        return QStringLiteral("This desktop has no proxy setting for the helper to change, so quitting has "
                              "nothing to put back. Items marked \u201CStays after you quit\u201D stay until "
                              "you remove them here.");
    return QString::fromStdString(model.texts().footer);
}

QString StatusView::approvalHint() {
    return QStringLiteral("Click Allow in the Quibex window that just appeared.");
}

StatusView::StatusView(HelperModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_status(new WrappingLabel(TextStyle::callout, Tint::secondary)),
      m_searchProblem(new WrappingLabel(TextStyle::caption, Tint::secondary)),
      m_approval(new SymbolLabel("hand.raised", approvalHint(), TextStyle::callout)),
      m_declinedRow(new QWidget), m_declinedMessage(new WrappingLabel(TextStyle::callout)),
      m_tryAgain(new QPushButton("Try &Again")),
      m_error(new SymbolLabel("xmark.octagon.fill", {}, TextStyle::callout, Tint::red)),
      m_changes(new ChangesList(model)), m_activity(new ActivitySection(model.activity)) {
    setFixedWidth(fixedWidth);
    m_activity->setSettingCaution(QString::fromStdString(model.texts().settingCaution));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The header.
    auto* header = new QWidget;
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    m_titleRow = titleRow;
    auto* icon = new HeaderIcon(header);
    icon->setObjectName("helperIcon");
    titleRow->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel("Quibex Helper");
    title->setObjectName("title");
    applyTextStyle(title, TextStyle::headline);
    titles->addWidget(title);
    m_status->setObjectName("statusLine");
    titles->addWidget(m_status);
    m_searchProblem->setObjectName("searchProblem");
    titles->addWidget(m_searchProblem);
    // What the helper does right now, in view whatever the changes list below is scrolled to.
    m_routing = new RoutingLine(model, header);
    titles->addWidget(m_routing);
    titleRow->addLayout(titles, 1);
    headerLayout->addLayout(titleRow);

    auto* explanationLabel =
        new WrappingLabel(explanationText(model), TextStyle::callout);
    explanationLabel->setObjectName("explanation");
    headerLayout->addWidget(explanationLabel);

    m_approval->setObjectName("approvalRow");
    headerLayout->addWidget(m_approval);

    // The message as wide as its text (wrapping when the row is too narrow for it), the button right
    // after it; whatever width is left stays empty after the button.
    auto* declinedLayout = new QHBoxLayout(m_declinedRow);
    declinedLayout->setContentsMargins(0, 0, 0, 0);
    m_declinedMessage->setObjectName("declinedMessage");
    declinedLayout->addWidget(m_declinedMessage, 0, Qt::AlignVCenter);
    m_tryAgain->setObjectName("tryAgain");
    declinedLayout->addWidget(m_tryAgain, 0, Qt::AlignVCenter);
    declinedLayout->addStretch(1);
    m_declinedRow->setObjectName("declinedRow");
    headerLayout->addWidget(m_declinedRow);

    m_error->setObjectName("lastErrorRow");
    headerLayout->addWidget(m_error);

    // Below the header, the changes list and the activity section share the window's height; the
    // header and the footer stay in view.
    m_headerBox = padded(header, 20, 18, 14, this);
    layout->addWidget(m_headerBox);
    layout->addWidget(new Divider(this));
    auto* changesBox = padded(m_changes, 20, 14, 14, nullptr);
    auto* changesArea = new ChangesArea(changesBox, changesBox->layout());
    changesArea->setObjectName("changesScroll");
    auto* activityBox = padded(m_activity, 20, 14, 14, nullptr);
    activityBox->setObjectName("activityBox");
    m_middle = new MiddleArea(changesArea, activityBox, this);
    m_middle->setObjectName("middle");
    layout->addWidget(m_middle, 1);
    layout->addWidget(new Divider(this));
    auto* footerLabel = new SymbolLabel("info.circle", footerText(model), TextStyle::caption, Tint::secondary);
    footerLabel->setObjectName("footer");
    m_footerBox = padded(footerLabel, 20, 10, 10, this);
    layout->addWidget(m_footerBox);

    connect(m_tryAgain, &QPushButton::clicked, this,
            [this] { m_model.connection.set(HelperModel::Connection::searching()); });
    m_subscriptions.push_back(model.connection.subscribe([this] { refreshHeader(); }));
    m_subscriptions.push_back(model.lastError.subscribe([this] { refreshHeader(); }));
    m_subscriptions.push_back(model.connectProblem.subscribe([this] { refreshHeader(); }));
    refreshHeader();
}

StatusView::~StatusView() = default;

void StatusView::setHeaderAccessory(QWidget* widget) {
    m_titleRow->addWidget(widget, 0, Qt::AlignTop);
}

void StatusView::refreshHeader() {
    const auto& connection = m_model.connection.get();
    m_status->setTextIfChanged(statusLine(connection));
    const auto& problem = m_model.connectProblem.get();
    const bool explained = problem && connection.is<HelperModel::Connection::Searching>();
    if (explained)
        m_searchProblem->setTextIfChanged(QString::fromStdString(problem->text(m_model.corePort)));
    m_searchProblem->setVisible(explained);
    m_approval->setVisible(connection.is<HelperModel::Connection::AwaitingApproval>());
    if (const auto* declined = std::get_if<HelperModel::Connection::Declined>(&connection.value)) {
        m_declinedMessage->setTextIfChanged(QString::fromStdString(declined->message));
        m_declinedRow->setVisible(true);
    } else {
        m_declinedRow->setVisible(false);
    }
    const auto& lastError = m_model.lastError.get();
    if (lastError)
        m_error->setText(QString::fromStdString(*lastError));
    m_error->setVisible(lastError.has_value());
}

int StatusView::contentHeight() const {
    // Wrapped texts make the height depend on the width, which is fixed.
    auto boxHeight = [](QWidget* box) { return box->layout()->totalHeightForWidth(fixedWidth); };
    return boxHeight(m_headerBox) + 1 + m_middle->sizeHint().height() + 1 + boxHeight(m_footerBox);
}

int StatusView::smallestHeight() const {
    auto boxHeight = [](QWidget* box) { return box->layout()->totalHeightForWidth(fixedWidth); };
    return boxHeight(m_headerBox) + 1 + m_middle->minimumSizeHint().height() + 1 + boxHeight(m_footerBox);
}

QSize StatusView::sizeHint() const {
    return {fixedWidth, std::max(smallestHeight(), std::min(contentHeight(), m_heightLimit))};
}

QSize StatusView::minimumSizeHint() const {
    return {fixedWidth, smallestHeight()};
}

void StatusView::setHeightLimit(int height) {
    height = std::max(height, 1);
    if (height == m_heightLimit)
        return;
    m_heightLimit = height;
    updateGeometry();
}

} // namespace quibex

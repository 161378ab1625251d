/*
 * Builds and updates one change row. On the left is an icon column. Beside it is a column holding
 * the title line (title, stretch, state dot and label, then the second and first buttons) above
 * the wrapping detail and the caution badges. setRow compares each part with what is shown and
 * touches only what differs. showAction stores each button's callback in m_run or m_secondRun,
 * which the click handlers call when it is set.
 */
#include "ui/ChangeRow.hpp"

#include "ui/CautionLabels.hpp"
#include "ui/StateDot.hpp"
#include "ui/SymbolIcon.hpp"
#include "ui/WrappingLabel.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quibex {

namespace {

constexpr int iconFrameWidth = 24;

} // namespace

Tint ChangeState::dotTint() const {
    switch (kind) {
    case Kind::on:
        return Tint::green;
    case Kind::off:
        return Tint::secondary;
    case Kind::warning:
        return Tint::orange;
    }
    // Reached only for a value outside the three kinds.
    return Tint::secondary;
}

void ChangeRowView::setSettingCaution(const QString& text) {
    m_cautions->setSettingCaution(text);
}

ChangeRowView::ChangeRowView(const ChangeRow& row, QWidget* parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_title(new QLabel(this)), m_dot(new StateDot(this)),
      m_stateLabel(new QLabel(this)), m_button(new QPushButton(this)), m_secondButton(new QPushButton(this)),
      m_detail(new WrappingLabel(TextStyle::caption, Tint::secondary, this)),
      m_cautions(new CautionLabels({}, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // A fixed-width icon column keeps the titles of stacked rows aligned, whatever each symbol's
    // width.
    m_icon->setFixedWidth(iconFrameWidth);
    m_icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_icon->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    layout->addLayout(column, 1);

    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    applyTextStyle(m_title, TextStyle::callout, Tint::primary, QFont::DemiBold);
    titleLine->addWidget(m_title, 0, Qt::AlignVCenter);
    titleLine->addStretch(1);
    auto* badge = new QHBoxLayout;
    badge->setSpacing(4);
    badge->addWidget(m_dot, 0, Qt::AlignVCenter);
    applyTextStyle(m_stateLabel, TextStyle::caption, Tint::secondary);
    badge->addWidget(m_stateLabel, 0, Qt::AlignVCenter);
    titleLine->addLayout(badge);
    // The small control size: the buttons take the smaller text of the desktop's small controls.
    for (QPushButton* button : {m_secondButton, m_button}) {
        button->setFont(styleFont(TextStyle::subheadline));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        titleLine->addWidget(button, 0, Qt::AlignVCenter);
    }
    // The loop above adds the second button before the first, as ChangeRow describes. It starts
    // hidden until a row gives it an action.
    m_secondButton->setVisible(false);
    column->addLayout(titleLine);

    m_detail->setSelectable(true);
    column->addWidget(m_detail);
    column->addWidget(m_cautions);

    m_title->setObjectName("changeTitle");
    m_stateLabel->setObjectName("changeState");
    m_button->setObjectName("changeAction");
    m_secondButton->setObjectName("changeSecondAction");
    m_detail->setObjectName("changeDetail");
    m_cautions->setObjectName("changeCautions");

    // The handlers call whatever callback is stored when the click happens, so setRow can swap
    // actions without reconnecting. An empty callback does nothing.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_run)
            m_run();
    });
    connect(m_secondButton, &QPushButton::clicked, this, [this] {
        if (m_secondRun)
            m_secondRun();
    });
    setRow(row);
}

void ChangeRowView::setRow(const ChangeRow& row) {
    // Only a new symbol redraws the icon pixmap.
    if (row.systemImage != m_symbol) {
        m_symbol = row.systemImage;
        updateIcon();
    }
    if (m_title->text() != row.title) {
        m_title->setText(row.title);
        // The row's accessible name follows its title.
        setAccessibleName(row.title);
    }
    m_detail->setTextIfChanged(row.detail);
    if (row.cautions != m_cautions->cautions())
        m_cautions->setCautions(row.cautions);
    // Visibility is set on every call, so a row without cautions gives the badges no space in the
    // column.
    m_cautions->setVisible(!row.cautions.empty());
    m_state = row.state;
    m_dot->setTint(row.state.dotTint());
    if (m_stateLabel->text() != row.state.label)
        m_stateLabel->setText(row.state.label);
    showAction(m_button, m_run, row.action);
    showAction(m_secondButton, m_secondRun, row.secondAction);
}

void ChangeRowView::showAction(QPushButton* button, std::function<void()>& run,
                               const std::optional<ChangeAction>& action) {
    if (!action) {
        // The stored callback is cleared along with hiding the button, so no previous action stays
        // held.
        run = nullptr;
        button->setVisible(false);
        return;
    }
    // The text is replaced only when it differs, in keeping with setRow's in-place updates.
    if (button->text() != action->title)
        button->setText(action->title);
    button->setEnabled(action->enabled);
    // Why it cannot be pressed, where the pointer and assistive technology look for it.
    button->setToolTip(action->enabled ? QString() : action->disabledReason);
    // The callback is replaced on every call, so a click runs the action of the latest row given.
    run = action->run;
    button->setVisible(true);
}

QString ChangeRowView::title() const {
    return m_title->text();
}

QString ChangeRowView::detail() const {
    return m_detail->text();
}

const std::vector<Caution>& ChangeRowView::cautions() const {
    return m_cautions->cautions();
}

void ChangeRowView::updateIcon() {
    QFont font = styleFont(TextStyle::title3);
    // The icon's size comes from the title3 font's ascent plus two pixels, not from the row's own
    // font.
    int size = QFontMetrics(font).ascent() + 2;
    m_icon->setPixmap(
        symbolPixmap(m_symbol, tintColor(Tint::secondary, palette()), size, devicePixelRatioF()));
}

void ChangeRowView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only a palette change redraws the icon, because the pixmap is tinted with the palette's
    // secondary colour.
    if (event->type() == QEvent::PaletteChange)
        updateIcon();
}

} // namespace quibex

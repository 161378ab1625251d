/*
 * Builds one row of the activity list from an entry. The row shows a symbol or a spinner on the
 * left, and a column holding the title and time, caution badges, detail, the command block or its
 * closed summary, and a failure message. The constructor lays out the widgets and calls
 * applyEntry, which fills every part from the stored copy m_entry. Later, setEntry compares a
 * newer version with that copy and runs only the apply steps for what differs; an entry with
 * another id goes through applyEntry again, with its commands shown. applyState owns the symbol,
 * spinner, title tint, failure text and accessible name, while applyCommands keeps one label per
 * command line in m_commandLabels. After a change, the public setters end in invalidateLayouts so
 * the list measures the new height.
 */
#include "ui/ActivityRow.hpp"

#include "ui/ActivityText.hpp"
#include "ui/BusyIndicator.hpp"
#include "ui/CautionLabels.hpp"
#include "ui/SymbolIcon.hpp"
#include "ui/TextStyle.hpp"
#include "ui/WrappingLabel.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quibex {

namespace {

using Kind = ActivityLog::Entry::State::Kind;

// Side of the square symbol label and of its pixmap; the box holding it is one pixel taller to fit
// a 1-pixel top margin.
constexpr int symbolFrame = 14;
constexpr int spinnerDiameter = 12;

// The grey rounded block behind the command lines.
class CommandBlock : public QWidget {
public:
    explicit CommandBlock(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor background = tintColor(Tint::quaternary, palette());
        // Half the quaternary tint's own opacity, so a colour at alpha 0.4 fills the block at 0.2.
        background.setAlphaF(background.alphaF() * 0.5);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(shape, background);
    }
};

// Running has no symbol because the spinner stands in its place; applyState and changeEvent never
// ask for it while running.
QString symbolName(Kind kind) {
    switch (kind) {
    case Kind::note:
        return QStringLiteral("info.circle");
    case Kind::done:
        return QStringLiteral("checkmark.circle.fill");
    case Kind::failed:
        return QStringLiteral("xmark.circle.fill");
    case Kind::running:
        break;
    }
    return {};
}

// Done is green and failed is red; notes and running entries fall back to the secondary colour.
Tint symbolTint(Kind kind) {
    switch (kind) {
    case Kind::done:
        return Tint::green;
    case Kind::failed:
        return Tint::red;
    case Kind::note:
    case Kind::running:
        break;
    }
    return Tint::secondary;
}

} // namespace

// A new badge text can change how many lines the badges take, so the row's height must be measured
// again.
void ActivityRow::setSettingCaution(const QString& text) {
    m_cautions->setSettingCaution(text);
    invalidateLayouts();
}

void ActivityRow::invalidateLayouts() {
    // A row out of view (hidden, or waiting among the spares) never has its layouts activated, and
    // nested box layouts keep the height they last gave for a width until then: the list would
    // measure the row as it was, cutting off a new line of title, badges or message.
    for (QLayout* nested : findChildren<QLayout*>())
        nested->invalidate();
    // The row's own top layout is invalidated after the nested ones.
    if (layout() != nullptr)
        layout()->invalidate();
}

// m_commandLines is built on m_commandBlock in this list, which relies on m_commandBlock being
// declared before it in the class. Every part is parented to the row or to the block, so it is
// deleted with the row.
ActivityRow::ActivityRow(const ActivityLog::Entry& entry, QWidget* parent)
    : QWidget(parent), m_entry(entry), m_symbol(new QLabel(this)),
      m_spinner(new BusyIndicator(spinnerDiameter, this)),
      m_title(new WrappingLabel(TextStyle::callout, Tint::primary, this)), m_time(new QLabel(this)),
      m_cautions(new CautionLabels({}, this)),
      m_detail(new WrappingLabel(TextStyle::caption, Tint::secondary, this)),
      m_commandBlock(new CommandBlock(this)), m_commandLines(new QVBoxLayout(m_commandBlock)),
      m_commandsClosed(new QLabel(this)), m_failure(new WrappingLabel(TextStyle::caption, Tint::red, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // Symbol and spinner share one fixed 14×15 box and only one of them is visible at a time, so
    // the title column keeps its place whether the entry runs or not.
    auto* symbolBox = new QWidget(this);
    symbolBox->setFixedSize(symbolFrame, symbolFrame + 1);
    auto* symbolLayout = new QHBoxLayout(symbolBox);
    symbolLayout->setContentsMargins(0, 1, 0, 0);
    symbolLayout->setSpacing(0);
    m_symbol->setFixedSize(symbolFrame, symbolFrame);
    m_symbol->setAlignment(Qt::AlignCenter);
    symbolLayout->addWidget(m_symbol, 0, Qt::AlignCenter);
    symbolLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    // Top alignment keeps the symbol beside the first line of a title that wraps.
    layout->addWidget(symbolBox, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    // Stretch 1 gives the text column all the width the symbol box leaves.
    layout->addLayout(column, 1);

    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    titleLine->addWidget(m_title, 1);
    titleLine->addSpacing(4);
    applyTextStyle(m_time, TextStyle::caption2, Tint::tertiary);
    // A fixed size keeps the time on one line at full width; only the title gives way and wraps.
    m_time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    titleLine->addWidget(m_time, 0, Qt::AlignTop);
    column->addLayout(titleLine);

    column->addWidget(m_cautions);
    column->addWidget(m_detail);

    m_commandLines->setContentsMargins(6, 6, 6, 6);
    m_commandLines->setSpacing(2);
    column->addWidget(m_commandBlock);
    applyTextStyle(m_commandsClosed, TextStyle::caption, Tint::secondary);
    // Hidden until applyCommands finds commands while they are closed.
    m_commandsClosed->setVisible(false);
    column->addWidget(m_commandsClosed);

    m_failure->setSelectable(true);
    column->addWidget(m_failure);

    m_title->setObjectName("activityTitle");
    m_time->setObjectName("activityTime");
    m_cautions->setObjectName("activityCautions");
    m_detail->setObjectName("activityDetail");
    m_commandBlock->setObjectName("activityCommands");
    m_commandsClosed->setObjectName("activityCommandsClosed");
    m_failure->setObjectName("activityFailure");
    m_spinner->setObjectName("activitySpinner");
    m_symbol->setObjectName("activitySymbol");

    // Fills every part from the copy of the entry just stored.
    applyEntry();
}

// Sets each part unconditionally, unlike setEntry; it is used when the row is built and when it is
// handed another entry.
void ActivityRow::applyEntry() {
    m_title->setText(QString::fromStdString(m_entry.title));
    m_time->setText(ActivityText::timeOfDay(m_entry.date));
    m_cautions->setCautions(m_entry.cautions);
    m_cautions->setVisible(!m_entry.cautions.empty());
    // With no detail, the label is emptied and hidden so it takes no height.
    m_detail->setText(m_entry.detail ? QString::fromStdString(*m_entry.detail) : QString());
    m_detail->setVisible(m_entry.detail.has_value());
    applyCommands();
    applyState();
}

// A failed entry titled "Install" gives "Failed: Install"; the state name comes from
// ActivityText::stateName.
QString ActivityRow::accessibleNameFor(const ActivityLog::Entry& entry) {
    return ActivityText::stateName(entry.state.kind) + ": " + QString::fromStdString(entry.title);
}

void ActivityRow::setEntry(const ActivityLog::Entry& entry) {
    if (entry.id != m_entry.id) {
        // The row is taken over by another entry.
        m_entry = entry;
        // Reset before applyEntry, because applyCommands reads it: a block the user closed on the
        // previous entry does not stay closed for this one.
        m_commandsShown = true;
        applyEntry();
        invalidateLayouts();
        return;
    }
    // An identical entry changes nothing and skips the layout invalidation.
    if (entry == m_entry)
        return;
    // These flags compare against the old copy, so they must be taken before m_entry is
    // overwritten below.
    bool stateChanged = !(entry.state == m_entry.state);
    bool titleChanged = entry.title != m_entry.title;
    bool commandsChanged = entry.commands != m_entry.commands;
    if (entry.cautions != m_entry.cautions) {
        m_cautions->setCautions(entry.cautions);
        m_cautions->setVisible(!entry.cautions.empty());
    }
    if (entry.detail != m_entry.detail) {
        m_detail->setText(entry.detail ? QString::fromStdString(*entry.detail) : QString());
        m_detail->setVisible(entry.detail.has_value());
    }
    // applyCommands and applyState read m_entry, so they run only after it holds the new version.
    m_entry = entry;
    if (titleChanged)
        m_title->setText(QString::fromStdString(entry.title));
    if (commandsChanged)
        applyCommands();
    // A title change also reruns applyState, because the accessible name contains the title.
    if (stateChanged || titleChanged)
        applyState();
    invalidateLayouts();
}

void ActivityRow::applyState() {
    Kind kind = m_entry.state.kind;
    bool running = kind == Kind::running;
    m_spinner->setVisible(running);
    m_symbol->setVisible(!running);
    // The pixmap is drawn at the widget's device pixel ratio, so it stays sharp on high-density
    // screens.
    if (!running)
        m_symbol->setPixmap(symbolPixmap(symbolName(kind), tintColor(symbolTint(kind), palette()),
                                         symbolFrame, devicePixelRatioF()));
    // m_titleTint starts as primary, matching the tint the title label is built with, so the style
    // is reapplied only when a note switches it to secondary or back.
    Tint titleTint = kind == Kind::note ? Tint::secondary : Tint::primary;
    if (titleTint != m_titleTint) {
        m_titleTint = titleTint;
        applyTextStyle(m_title, TextStyle::callout, titleTint);
    }
    // Any state other than failed clears the message, so a retried action shows no stale failure
    // text.
    m_failure->setTextIfChanged(kind == Kind::failed ? QString::fromStdString(m_entry.state.message)
                                                     : QString());
    m_failure->setVisible(kind == Kind::failed);
    setAccessibleName(accessibleNameFor(m_entry));
}

void ActivityRow::applyCommands() {
    const auto& commands = m_entry.commands;
    // Lines are only ever added while an action runs; existing lines keep their labels (and selection).
    while (m_commandLabels.size() > commands.size()) {
        // Deleting the line widget removes its prompt and label together; the pointer is dropped
        // from the list right after.
        delete m_commandLabels.back()->parentWidget();
        m_commandLabels.pop_back();
    }
    for (std::size_t index = 0; index < commands.size(); ++index) {
        QString command = QString::fromStdString(commands[index]);
        // Existing lines are updated in place rather than rebuilt, so a selection in them
        // survives.
        if (index < m_commandLabels.size()) {
            m_commandLabels[index]->setTextIfChanged(command);
            continue;
        }
        // The prompt is drawn beside the command, not part of its text: selecting a command and
        // copying it gives just the command, ready to paste into a terminal.
        auto* line = new QWidget(m_commandBlock);
        line->setObjectName("activityCommandLine");
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(0);
        auto* prompt = new QLabel(QStringLiteral("$ "), line);
        prompt->setObjectName("activityPrompt");
        prompt->setFont(monospacedFont(TextStyle::caption));
        prompt->setTextInteractionFlags(Qt::NoTextInteraction);
        lineLayout->addWidget(prompt, 0, Qt::AlignTop);
        auto* label = new WrappingLabel(command, TextStyle::caption, Tint::primary, line);
        label->setFont(monospacedFont(TextStyle::caption));
        label->setSelectable(true);
        label->setObjectName("activityCommand");
        lineLayout->addWidget(label, 1);
        m_commandLines->addWidget(line);
        m_commandLabels.push_back(label);
    }
    // With no commands, both the block and the summary are hidden; otherwise exactly one of them
    // shows.
    m_commandBlock->setVisible(!commands.empty() && m_commandsShown);
    m_commandsClosed->setVisible(!commands.empty() && !m_commandsShown);
    // Three commands give "▸ 3 command lines", one gives the singular; the text is set only while
    // closed.
    if (!m_commandsShown)
        m_commandsClosed->setText(commands.size() == 1
                                      ? QStringLiteral("\u25B8 1 command line")
                                      : QStringLiteral("\u25B8 %1 command lines").arg(commands.size()));
}

void ActivityRow::setCommandsShown(bool shown) {
    // Setting the current value does nothing, not even a layout invalidation.
    if (shown == m_commandsShown)
        return;
    m_commandsShown = shown;
    applyCommands();
    invalidateLayouts();
}

void ActivityRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The symbol's pixmap is drawn in a colour taken from the palette, so a palette change redraws
    // it. While running there is no symbol, and applyState draws it when the state ends.
    if (event->type() == QEvent::PaletteChange && m_entry.state.kind != Kind::running)
        m_symbol->setPixmap(symbolPixmap(symbolName(m_entry.state.kind),
                                         tintColor(symbolTint(m_entry.state.kind), palette()), symbolFrame,
                                         devicePixelRatioF()));
}

} // namespace quibex

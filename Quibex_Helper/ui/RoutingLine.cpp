/*
 * Builds the header's routing line from a dot and a wrapping label, and turns the model's proxy
 * setting, configuration and proxy availability into its state and words. The constructor
 * subscribes to the setting and the configuration; each change reruns refresh, which recomputes
 * the summary and updates the dot, text and accessible name.
 */
#include "ui/RoutingLine.hpp"

#include "ui/StateDot.hpp"
#include "ui/WrappingLabel.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QStringList>
#include <algorithm>

namespace quibex {

RoutingLine::Summary RoutingLine::summary(const std::optional<InterceptorConfiguration>& configuration,
                                          const HelperModel::ProxySetting& setting,
                                          const std::optional<std::string>& proxyUnavailable) {
    using State = HelperModel::ProxySetting::State;
    switch (setting.state) {
    case State::routing: {
        // With no configuration, a disabled one or an empty host list, the line names no host.
        if (!configuration || !configuration->enabled || configuration->hosts.empty())
            return {ChangeState::on("Routing"), QStringLiteral("Routing requests to Quibex")};
        // Short enough for one line in most cases: the changes list names every host.
        constexpr std::size_t named = 2;
        QStringList hosts;
        // Names at most the first two hosts: with hosts a, b, c, d the text reads "Routing a, b
        // and 2 more".
        for (std::size_t index = 0; index < std::min(named, configuration->hosts.size()); ++index)
            hosts << QString::fromStdString(configuration->hosts[index]);
        QString text = "Routing " + hosts.join(", ");
        if (configuration->hosts.size() > named)
            text += QStringLiteral(" and %1 more").arg(configuration->hosts.size() - named);
        return {ChangeState::on("Routing"), text};
    }
    case State::notPointedAfterFailure:
        return {ChangeState::warning("Not routing"),
                QStringLiteral("Not routing: the change failed")};
    case State::stillPointedAfterFailure:
        return {ChangeState::warning("Still pointed at Quibex"),
                QStringLiteral("Still pointed at Quibex: putting it back failed")};
    case State::notRouting:
        // notRouting falls through to the check below, which tells apart a desktop with no proxy
        // setting to change.
        break;
    }
    if (proxyUnavailable)
        return {ChangeState::off("Not routing"),
                QStringLiteral("Not routing: no proxy setting to change here")};
    return {ChangeState::off("Not routing"), QStringLiteral("Not routing")};
}

RoutingLine::RoutingLine(HelperModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_dot(new StateDot(this)),
      m_text(new WrappingLabel(TextStyle::callout, Tint::primary, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The dot on the middle of the first line, however the text wraps.
    const int lineHeight = QFontMetrics(styleFont(TextStyle::callout)).height();
    auto* dotBox = new QWidget(this);
    dotBox->setFixedSize(StateDot::diameter, lineHeight);
    m_dot->setParent(dotBox);
    // A box one text line tall, aligned to the top, keeps the dot centred on that line: with a
    // 16-pixel line the dot sits (16 − 7) / 2 = 4 pixels down.
    m_dot->move(0, (lineHeight - StateDot::diameter) / 2);
    layout->addWidget(dotBox, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    m_text->setObjectName("routingText");
    setObjectName("routingLine");

    // The refresh after subscribing fills the dot and text before any change arrives.
    auto refreshNow = [this] { refresh(); };
    m_subscriptions.push_back(model.proxySetting.subscribe(refreshNow));
    m_subscriptions.push_back(model.configuration.subscribe(refreshNow));
    refresh();
}

QString RoutingLine::text() const {
    return m_text->text();
}

void RoutingLine::refresh() {
    // proxyUnavailable is read here but not subscribed to, so a change in it shows only on the
    // next setting or configuration change.
    Summary now = summary(m_model.configuration.get(), m_model.proxySetting.get(), m_model.proxyUnavailable());
    m_state = now.state;
    m_dot->setTint(now.state.dotTint());
    m_text->setTextIfChanged(now.text);
    // The accessible name repeats the visible words.
    setAccessibleName(now.text);
}

} // namespace quibex

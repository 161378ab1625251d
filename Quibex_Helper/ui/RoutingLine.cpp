#include "ui/RoutingLine.hpp"

#include "ui/StateDot.hpp"
#include "ui/WrappingLabel.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QStringList>

namespace quibex {

RoutingLine::Summary RoutingLine::summary(const std::optional<InterceptorConfiguration>& configuration,
                                          const HelperModel::ProxySetting& setting,
                                          const std::optional<std::string>& proxyUnavailable) {
    using State = HelperModel::ProxySetting::State;
    switch (setting.state) {
    case State::routing: {
        if (!configuration || !configuration->enabled || configuration->hosts.empty())
            return {ChangeState::on("Routing"), QStringLiteral("Routing requests to Quibex")};
        QStringList hosts;
        for (const auto& host : configuration->hosts)
            hosts << QString::fromStdString(host);
        return {ChangeState::on("Routing"), "Routing " + hosts.join(", ") + " to Quibex"};
    }
    case State::notPointedAfterFailure:
        return {ChangeState::warning("Not routing"),
                QStringLiteral("Not routing \u00B7 pointing the proxy setting at Quibex failed")};
    case State::stillPointedAfterFailure:
        return {ChangeState::warning("Still pointed at Quibex"),
                QStringLiteral("Still pointed at Quibex \u00B7 putting the proxy setting back failed")};
    case State::notRouting:
        break;
    }
    if (proxyUnavailable)
        return {ChangeState::off("Not routing"),
                QStringLiteral("Not routing \u00B7 this desktop has no proxy setting the helper can change")};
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
    m_dot->move(0, (lineHeight - StateDot::diameter) / 2);
    layout->addWidget(dotBox, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    m_text->setObjectName("routingText");
    setObjectName("routingLine");

    auto refreshNow = [this] { refresh(); };
    m_subscriptions.push_back(model.proxySetting.subscribe(refreshNow));
    m_subscriptions.push_back(model.configuration.subscribe(refreshNow));
    refresh();
}

QString RoutingLine::text() const {
    return m_text->text();
}

void RoutingLine::refresh() {
    Summary now = summary(m_model.configuration.get(), m_model.proxySetting.get(), m_model.proxyUnavailable());
    m_state = now.state;
    m_dot->setTint(now.state.dotTint());
    m_text->setTextIfChanged(now.text);
    setAccessibleName(now.text);
}

} // namespace quibex

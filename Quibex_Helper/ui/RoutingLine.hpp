#pragma once
// The header's line that says what the helper does with the proxy setting right now: routing which
// hosts to Quibex, not routing, or a change that failed (and so what the setting is left as). It sits in
// the header, which stays in view on any screen, while the changes list below may scroll. It reads
// what the setting is after the last change as read back, never what was asked for. Main thread; the
// model must outlive it.

#include "model/HelperModel.hpp"
#include "ui/ChangeRow.hpp"

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

namespace quibex {

class StateDot;
class WrappingLabel;

class RoutingLine : public QWidget {
    Q_OBJECT
public:
    explicit RoutingLine(HelperModel& model, QWidget* parent = nullptr);

    // The line's state (its dot) and words.
    struct Summary {
        ChangeState state;
        QString text;
    };
    static Summary summary(const std::optional<InterceptorConfiguration>& configuration,
                           const HelperModel::ProxySetting& setting,
                           const std::optional<std::string>& proxyUnavailable);

    QString text() const;
    const ChangeState& state() const { return m_state; }

private:
    void refresh();

    HelperModel& m_model;
    StateDot* m_dot;
    WrappingLabel* m_text;
    ChangeState m_state;
    std::vector<Subscription> m_subscriptions;
};

} // namespace quibex

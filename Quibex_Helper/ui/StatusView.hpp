#pragma once
// The content of the helper's window, 560 wide with its height following its content: the header
// (icon, title, the connection's status line, the explanation, and the rows that come and go with the
// connection and the last error), the changes list, the activity section and the footer, separated by
// dividers. It only observes the model, except for Try Again, which sets the connection back to
// searching. Main thread; the model must outlive the view.

#include "model/HelperModel.hpp"

#include <QWidget>
#include <vector>

class QPushButton;

namespace quibex {

class ActivitySection;
class ChangesList;
class SymbolLabel;
class WrappingLabel;

class StatusView : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 560;

    explicit StatusView(HelperModel& model, QWidget* parent = nullptr);
    ~StatusView() override;

    // The status line under the title for a connection state.
    static QString statusLine(const HelperModel::Connection& connection);

    // 560 wide; as high as the content needs at that width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    ChangesList* changesList() const { return m_changes; }
    ActivitySection* activitySection() const { return m_activity; }

private:
    void refreshHeader();

    HelperModel& m_model;
    WrappingLabel* m_status;
    SymbolLabel* m_approval;
    QWidget* m_declinedRow;
    WrappingLabel* m_declinedMessage;
    QPushButton* m_tryAgain;
    SymbolLabel* m_error;
    ChangesList* m_changes;
    ActivitySection* m_activity;
    std::vector<Subscription> m_subscriptions;
};

} // namespace quibex

#pragma once
// The content of the helper's window, 560 wide with its height following its content: the header
// (icon, title, the connection's status line, what the helper does with the proxy setting now, the explanation, and the rows that come and go with the
// connection and the last error), the changes list, the activity section and the footer, separated by
// dividers. Its height is the window's to choose: the activity list takes whatever the header, the
// changes list and the footer leave, and on a low window the changes list gives up height (scrolling)
// so that the log keeps its smallest height. It only observes the model, except for Try Again, which
// sets the connection back to searching. Main thread; the model must outlive the view.

#include "model/HelperModel.hpp"

#include <QWidget>
#include <vector>

class QHBoxLayout;
class QPushButton;

namespace quibex {

class ActivitySection;
class ChangesList;
class RoutingLine;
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
    // What to do while Quibex waits for approval: under the status line, and in the desktop's notification.
    static QString approvalHint();
    // What the helper is for, in the words of this machine and what it can change here.
    static QString explanationText(const HelperModel& model);
    // What quitting puts back, and what stays.
    static QString footerText(const HelperModel& model);

    // 560 wide; as high as the content needs at that width (the log at its usual height), but no
    // higher than the height limit, and never lower than the minimum.
    QSize sizeHint() const override;
    // The header and the footer whole, the changes list and the log each at their smallest.
    QSize minimumSizeHint() const override;
    // The width is fixed, so the height is the size hint's, not one asked for another width.
    bool hasHeightForWidth() const override { return false; }
    // The most the size hint asks for: what the screen leaves for the view.
    void setHeightLimit(int height);
    int heightLimit() const { return m_heightLimit; }
    // The height the whole content needs at the view's width, the log at its usual height.
    int contentHeight() const;
    int smallestHeight() const;

    // Puts `widget` at the trailing edge of the title row (the desktop's primary-menu button).
    void setHeaderAccessory(QWidget* widget);

    ChangesList* changesList() const { return m_changes; }
    RoutingLine* routingLine() const { return m_routing; }
    ActivitySection* activitySection() const { return m_activity; }

private:
    class ChangesArea;
    class MiddleArea;

    void refreshHeader();

    HelperModel& m_model;
    WrappingLabel* m_status;
    // While searching: the port and why the last attempt found no Quibex.
    WrappingLabel* m_searchProblem;
    RoutingLine* m_routing = nullptr;
    SymbolLabel* m_approval;
    QWidget* m_declinedRow;
    WrappingLabel* m_declinedMessage;
    QPushButton* m_tryAgain;
    SymbolLabel* m_error;
    ChangesList* m_changes;
    ActivitySection* m_activity;
    QHBoxLayout* m_titleRow = nullptr;
    QWidget* m_headerBox = nullptr;
    MiddleArea* m_middle = nullptr;
    QWidget* m_footerBox = nullptr;
    int m_heightLimit = QWIDGETSIZE_MAX;
    std::vector<Subscription> m_subscriptions;
};

} // namespace quibex

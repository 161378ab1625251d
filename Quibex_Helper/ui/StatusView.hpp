#pragma once
// The content of the helper's window, 560 wide with its height following its content: the header
// (icon, title, the connection's status line, the explanation, and the rows that come and go with the
// connection and the last error), the changes list, the activity section and the footer, separated by
// dividers. Held lower than its content (a low screen), the part between the header and the footer
// scrolls. It only observes the model, except for Try Again, which sets the connection back to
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

    // 560 wide; as high as the content needs at that width, but no higher than the height limit.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The width is fixed, so the height is the size hint's, not one asked for another width.
    bool hasHeightForWidth() const override { return false; }
    // The most the view may take: what the screen leaves for it. Below it the middle part scrolls.
    void setHeightLimit(int height);
    int heightLimit() const { return m_heightLimit; }
    // The height the whole content needs at the view's width.
    int contentHeight() const;

    ChangesList* changesList() const { return m_changes; }
    ActivitySection* activitySection() const { return m_activity; }

private:
    class BodyArea;

    void refreshHeader();

    HelperModel& m_model;
    WrappingLabel* m_status;
    // While searching: the port and why the last attempt found no Quibex.
    WrappingLabel* m_searchProblem;
    SymbolLabel* m_approval;
    QWidget* m_declinedRow;
    WrappingLabel* m_declinedMessage;
    QPushButton* m_tryAgain;
    SymbolLabel* m_error;
    ChangesList* m_changes;
    ActivitySection* m_activity;
    QWidget* m_headerBox = nullptr;
    BodyArea* m_body = nullptr;
    QWidget* m_footerBox = nullptr;
    int m_heightLimit = QWIDGETSIZE_MAX;
    std::vector<Subscription> m_subscriptions;
};

} // namespace quibex

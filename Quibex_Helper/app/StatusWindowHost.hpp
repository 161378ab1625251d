#pragma once
// The application's one window, titled "Quibex Helper", showing the status view for the model.

#include "model/HelperModel.hpp"

#include <QWidget>
#include <memory>

namespace quibex {

class StatusWindowHost {
public:
    explicit StatusWindowHost(HelperModel& model);
    ~StatusWindowHost();
    void show();
    QWidget* widget() const { return m_window.get(); }

private:
    std::unique_ptr<QWidget> m_window;
};

} // namespace quibex

#pragma once
// Presses Ctrl with `key` in `window` once Qt's loop runs, and runs the loop until something ends it.
// True when the key ended it with status 0; false when nothing did within five seconds.

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace quibex::testing {

inline bool controlKeyQuits(QWidget* window, Qt::Key key) {
    bool timedOut = false;
    QTimer::singleShot(0, window, [window, key] { QTest::keyClick(window, key, Qt::ControlModifier); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    guard.start(5000);
    const int status = QApplication::exec();
    return status == 0 && !timedOut;
}

} // namespace quibex::testing

// The application's tests that need the window's toolkit and the model: one QApplication for the whole
// run (the offscreen platform unless the environment names another), the model's thread bound to the
// test thread.

#include "model/MainThread.hpp"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Also when the test list is read at build time, without the tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    quibex::MainThread::bindToCurrentThread();
    return RUN_ALL_TESTS();
}

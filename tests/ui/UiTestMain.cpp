// The window's tests need one QApplication for the whole run, on the offscreen platform unless the
// environment names another, and the model's thread bound to the test thread.

#include "model/MainThread.hpp"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    quibex::MainThread::bindToCurrentThread();
    return RUN_ALL_TESTS();
}

// The window's tests need one QApplication for the whole run, on the offscreen platform unless the
// environment names another, and the model's thread bound to the test thread.
//
// The offscreen platform gets two screens: a large one, where every window has room for its whole
// content, and beside it a 1366 × 768 laptop screen (OffscreenScreens.hpp).

#include "OffscreenScreens.hpp"
#include "model/MainThread.hpp"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    quibex::testing::OffscreenScreens screens;
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    quibex::MainThread::bindToCurrentThread();
    return RUN_ALL_TESTS();
}

/*
 * Checks that HiddenMnemonicStyle draws a button whose label carries an ampersand mnemonic exactly
 * as it draws the same label without one, while Alt with the mnemonic letter still clicks the
 * button; the plain fusion style is the control case that does draw the underline.
 */
#include "ui/HiddenMnemonicStyle.hpp"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace quibex {
namespace {

QImage picture(QStyle* style, const QString& text) {
    QPushButton button(text);
    button.setStyle(style);
    button.resize(140, 32);
    return button.grab().toImage();
}

TEST(HiddenMnemonicStyle, DrawsAButtonWithAMnemonicAsItsPlainWordsAndStillTakesTheShortcut) {
    std::unique_ptr<QStyle> desktop(QStyleFactory::create("fusion"));
    auto mac = std::make_unique<HiddenMnemonicStyle>("fusion");
    // ASSERT rather than EXPECT: if fusion drew both labels alike, the equality on the next line
    // would prove nothing about the hidden underline.
    ASSERT_NE(picture(desktop.get(), "&Install…"), picture(desktop.get(), "Install…"))
        << "the desktop's style underlines the mnemonic";
    EXPECT_EQ(picture(mac.get(), "&Install…"), picture(mac.get(), "Install…"));

    QWidget window;
    auto* button = new QPushButton("&Install…", &window);
    button->setStyle(mac.get());
    QSignalSpy clicked(button, &QPushButton::clicked);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_I, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicked.count() == 1; }, 2000)) << "Alt+I clicks the button";
}

} // namespace
} // namespace quibex

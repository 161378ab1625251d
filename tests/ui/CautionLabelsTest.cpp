/*
 * Checks CautionLabels, the row of caution badges. Each caution has its own words, symbol name and
 * tint. All badges together form one accessible element, named by their words in the order given.
 * An empty list has no name and no height. Badges wrap onto more lines as the width narrows, and
 * each is painted on a faint fill of its own colour.
 */
#include "ui/CautionLabels.hpp"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(CautionLabels, EveryCautionHasItsTextSymbolAndColour) {
    auto check = [](Caution caution, const char* text, const char* symbol, Tint tint) {
        EXPECT_EQ(CautionLabels::text(caution).toStdString(), text);
        EXPECT_EQ(CautionLabels::symbol(caution).toStdString(), symbol);
        EXPECT_EQ(CautionLabels::tint(caution), tint) << text;
    };
    check(Caution::macSetting, "Changes a Mac setting", "exclamationmark.triangle.fill", Tint::orange);
    check(Caution::password, "May ask for your password", "key.fill", Tint::orange);
    check(Caution::writesFile, "Adds a file", "doc.badge.plus", Tint::orange);
    check(Caution::simulator, "Changes a Simulator", "iphone", Tint::secondary);
    check(Caution::persists, "Stays after you quit", "pin.fill", Tint::orange);
    check(Caution::undoneOnQuit, "Undone when you quit", "arrow.uturn.backward", Tint::secondary);
}

TEST(CautionLabels, IsOneAccessibleElementNamingEveryBadgeInOrder) {
    // The order is kept as given: persists comes before macSetting in the name, not in the enum's
    // order.
    CautionLabels labels({Caution::persists, Caution::macSetting});
    EXPECT_EQ(labels.accessibleName().toStdString(), "Stays after you quit, Changes a Mac setting");
    labels.setCautions({});
    EXPECT_TRUE(labels.accessibleName().isEmpty());
    EXPECT_EQ(labels.sizeHint().height(), 0);
}

TEST(CautionLabels, WrapsOntoMoreLinesWhenNarrow) {
    CautionLabels labels({Caution::macSetting, Caution::password, Caution::persists});
    int oneLine = labels.heightForWidth(2000);
    EXPECT_EQ(oneLine, labels.sizeHint().height());
    // At the minimum width the three badges are expected to need more than twice the height of a
    // single line.
    EXPECT_GT(labels.heightForWidth(labels.minimumSizeHint().width()), 2 * oneLine);
}

TEST(CautionLabels, DrawsEachBadgeOnAFaintBackgroundOfItsColour) {
    CautionLabels labels({Caution::macSetting});
    labels.resize(labels.sizeHint());
    QImage image(labels.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    labels.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QColor orange = tintColor(Tint::orange, labels.palette());
    // Inside the left padding, away from the rounded corners: the colour at 0.12 over white.
    QColor pixel = image.pixelColor(3, image.height() / 2);
    // A 0.12 blend over white: a channel of 0 gives qRound(224.4) = 224, and one of 255 stays 255;
    // each is allowed to differ by 2.
    auto blended = [](int channel) { return qRound(channel * 0.12 + 255 * 0.88); };
    EXPECT_NEAR(pixel.red(), blended(orange.red()), 2);
    EXPECT_NEAR(pixel.green(), blended(orange.green()), 2);
    EXPECT_NEAR(pixel.blue(), blended(orange.blue()), 2);
    // Outside the badge nothing is drawn.
    labels.resize(labels.sizeHint().width() + 20, labels.height());
    image = QImage(labels.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    labels.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixelColor(image.width() - 5, image.height() / 2), QColor(Qt::white));
}

} // namespace
} // namespace quibex

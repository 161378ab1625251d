#include "ui/SymbolIcon.hpp"

#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>

namespace quibex {
namespace {

const char* const symbols[] = {"network",           "iphone",
                               "lock.shield",       "terminal",
                               "info.circle",       "checkmark.circle.fill",
                               "xmark.circle.fill", "xmark.octagon.fill",
                               "hand.raised",       "exclamationmark.triangle.fill",
                               "key.fill",          "doc.badge.plus",
                               "pin.fill",          "arrow.uturn.backward"};

class SymbolIconTest : public ::testing::TestWithParam<const char*> {};

// Every pixel the symbol covers has the tint's colour; only coverage (alpha) varies.
void expectTintedPicture(const QPixmap& pixmap, const QColor& tint, QSize pixels) {
    ASSERT_FALSE(pixmap.isNull());
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), pixels);
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) < 128)
                continue;
            ++covered;
            EXPECT_NEAR(qRed(pixel), tint.red(), 3);
            EXPECT_NEAR(qGreen(pixel), tint.green(), 3);
            EXPECT_NEAR(qBlue(pixel), tint.blue(), 3);
        }
    }
    EXPECT_GT(covered, pixels.width() * pixels.height() / 20);
    EXPECT_LT(covered, pixels.width() * pixels.height());
}

TEST_P(SymbolIconTest, GivesATintedPictureAtTheRequestedSize) {
    QColor orange(230, 126, 0);
    expectTintedPicture(symbolPixmap(GetParam(), orange, 16), orange, QSize(16, 16));
    expectTintedPicture(symbolPixmap(GetParam(), orange, 24, 2.0), orange, QSize(48, 48));
}

TEST_P(SymbolIconTest, ComesFromTheDesktopThemeOrOurDrawing) {
    QString name = themeIconName(GetParam());
    QPixmap pixmap = symbolPixmap(GetParam(), Qt::black, 16);
    if (name.isEmpty())
        EXPECT_EQ(pixmap.toImage(), drawnSymbolPixmap(GetParam(), Qt::black, 16).toImage());
    else
        EXPECT_TRUE(QIcon::hasThemeIcon(name))
            << name.toStdString() << " in " << QIcon::themeName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryNamedSymbol, SymbolIconTest, ::testing::ValuesIn(symbols));

TEST(SymbolIcon, DrawsAPictureForANameItDoesNotKnow) {
    QColor red(215, 38, 38);
    expectTintedPicture(symbolPixmap("no.such.symbol", red, 16), red, QSize(16, 16));
}

} // namespace
} // namespace quibex

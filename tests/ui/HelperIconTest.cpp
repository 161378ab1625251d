#include "ui/HelperIcon.hpp"

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace quibex {
namespace {

const std::array<QColor, 4> bands{QColor(124, 242, 154), QColor(47, 191, 98), QColor(242, 194, 48),
                                  QColor(239, 106, 76)};

int nearestBand(QRgb pixel) {
    int best = -1;
    // Exact colours only: pixels on an edge blend with black or the background.
    int bestDistance = 4 * 4 * 3;
    for (int band = 0; band < 4; ++band) {
        int dr = qRed(pixel) - bands[band].red();
        int dg = qGreen(pixel) - bands[band].green();
        int db = qBlue(pixel) - bands[band].blue();
        int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = band;
        }
    }
    return best;
}

// Design coordinates to image pixels, as the drawing maps them, for a copy shifted by `offset`.
QTransform designToImage(const HelperIconImage& icon, qreal size, QPointF offset) {
    qreal scale = size / 662;
    QRectF bounds = icon.bounds();
    qreal fit = std::min({1.0, 590 / bounds.width(), 662 / bounds.height()}) / 1.1;
    QTransform transform;
    transform.scale(scale, scale);
    transform.translate(295, 331);
    transform.scale(fit, fit);
    transform.translate(-bounds.center().x(), -bounds.center().y());
    transform.translate(offset.x(), offset.y());
    return transform;
}

TEST(HelperIcon, HasTheWidthOfTheDesignSpaceScaledToItsHeight) {
    auto check = [](qreal size, QSize expected) {
        HelperIconImage icon = helperIconImage(size, 1);
        EXPECT_EQ(icon.size(), expected) << "size " << size;
        EXPECT_EQ(icon.toImage().size(), expected) << "size " << size;
        EXPECT_EQ(icon.toImage(2.0).size(), expected * 2) << "size " << size;
    };
    check(32, QSize(29, 32));
    check(662, QSize(590, 662));
    check(64, QSize(58, 64));
}

TEST(HelperIcon, OutlineIsTheStrokedCentreLineWithItsTightBounds) {
    HelperIconImage icon = helperIconImage(32, 1);
    QRectF bounds = icon.bounds();
    // The centre line spans x 50…540 and y 50…610; round caps add half the 84-wide stroke all round,
    // and the sharp turns at the peaks reach a little further up.
    EXPECT_NEAR(bounds.left(), 50 - 42, 3);
    EXPECT_NEAR(bounds.right(), 540 + 42, 3);
    EXPECT_NEAR(bounds.bottom(), 610 + 42, 3);
    EXPECT_LT(bounds.top(), 50 - 20);
    EXPECT_TRUE(icon.outline().contains(QPointF(150, 170)));
    EXPECT_FALSE(icon.outline().contains(QPointF(150, 600)));
    // A wider stroke makes a larger outline.
    EXPECT_GT(helperIconImage(32, 2).bounds().width(), bounds.width());
}

TEST(HelperIcon, ShowsTheFourBandsInsideTheOutlineUnderTheBlackCopy) {
    const qreal size = 662;
    HelperIconImage icon = helperIconImage(size, 1);
    QImage image = icon.toImage().convertToFormat(QImage::Format_ARGB32);
    QPointF offset(0.05 * icon.bounds().width(), 0.045 * icon.bounds().height());
    QPainterPath coloured = designToImage(icon, size, offset).map(icon.outline());
    QPainterPath black = designToImage(icon, size, -offset).map(icon.outline());

    std::array<int, 4> count{};
    std::array<double, 4> ySum{};
    int blackPixels = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            QRgb pixel = image.pixel(x, y);
            QPointF centre(x + 0.5, y + 0.5);
            if (qAlpha(pixel) < 255)
                continue;
            if (qRed(pixel) < 10 && qGreen(pixel) < 10 && qBlue(pixel) < 10) {
                ++blackPixels;
                continue;
            }
            int band = nearestBand(pixel);
            if (band < 0)
                continue;
            // Colour only where the coloured copy's outline is, and never where the black copy lies.
            ASSERT_TRUE(coloured.contains(centre)) << x << "," << y;
            ASSERT_FALSE(black.contains(centre)) << x << "," << y;
            ++count[band];
            ySum[band] += y;
        }
    }
    EXPECT_GT(blackPixels, 1000);
    for (int band = 0; band < 4; ++band)
        ASSERT_GT(count[band], 20) << "band " << band;
    // Light green at the top through green and amber to orange-red at the bottom.
    for (int band = 0; band + 1 < 4; ++band)
        EXPECT_LT(ySum[band] / count[band], ySum[band + 1] / count[band + 1]) << "band " << band;

    // Outside both copies the image stays transparent.
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 3, 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() - 3)), 0);
}

TEST(HelperIcon, DrawsNothingWithoutAnActivePainter) {
    HelperIconImage icon = helperIconImage(32, 1);
    QPainter inactive;
    EXPECT_FALSE(icon.draw(&inactive));
    EXPECT_FALSE(icon.draw(nullptr));
}

TEST(HelperIcon, IconDrawsTheGlyphAtAnyRequestedSize) {
    QIcon icon = helperIconImage(32, 1).toIcon();
    ASSERT_FALSE(icon.isNull());
    QPixmap large = icon.pixmap(QSize(290, 320));
    ASSERT_FALSE(large.isNull());
    QImage image = large.toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            opaque += qAlpha(image.pixel(x, y)) == 255;
    EXPECT_GT(opaque, 200);
}

} // namespace
} // namespace quibex

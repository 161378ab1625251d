#include "ui/HelperIcon.hpp"

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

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

// How well a glyph stands out from a panel of colour `panel`, from its pixels: a pixel stands out when
// its colour over the panel reaches 3:1 contrast against it (the non-text contrast icons need).
struct Legibility {
    double area = 0; // share of the drawn shape that stands out
    double edge = 0; // share of the shape's rim with a pixel that stands out at most one pixel away

    // A good part of the glyph stands out, or its whole edge does (a keyline outlines it). The black
    // glyph on a dark panel shows only its coloured copy's edge: about 30 % of its area, and
    // 60 % of its edge.
    bool readable() const { return area >= 0.4 || edge >= 0.95; }
};

std::ostream& operator<<(std::ostream& out, const Legibility& l) {
    return out << "area " << l.area << ", edge " << l.edge;
}

Legibility legibility(const QImage& icon, QColor panel) {
    QImage image = icon.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    auto luminance = [](double r, double g, double b) {
        auto linear = [](double c) {
            c /= 255;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const double panelLuminance = luminance(panel.red(), panel.green(), panel.blue());
    std::vector<char> shape(static_cast<std::size_t>(w * h));
    std::vector<char> standsOut(static_cast<std::size_t>(w * h));
    int shapePixels = 0;
    int standingOut = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            QRgb pixel = image.pixel(x, y);
            double a = qAlpha(pixel) / 255.0;
            double l = luminance(qRed(pixel) * a + panel.red() * (1 - a),
                                 qGreen(pixel) * a + panel.green() * (1 - a),
                                 qBlue(pixel) * a + panel.blue() * (1 - a));
            double ratio = (std::max(l, panelLuminance) + 0.05) / (std::min(l, panelLuminance) + 0.05);
            bool inShape = qAlpha(pixel) >= 128;
            shape[static_cast<std::size_t>(y * w + x)] = inShape;
            standsOut[static_cast<std::size_t>(y * w + x)] = inShape && ratio >= 3.0;
            shapePixels += inShape;
            standingOut += inShape && ratio >= 3.0;
        }
    }
    auto inShape = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && shape[static_cast<std::size_t>(y * w + x)];
    };
    int rim = 0;
    int visibleRim = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!inShape(x, y) ||
                (inShape(x - 1, y) && inShape(x + 1, y) && inShape(x, y - 1) && inShape(x, y + 1)))
                continue;
            ++rim;
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found =
                        inShape(x + dx, y + dy) && standsOut[static_cast<std::size_t>((y + dy) * w + x + dx)];
            visibleRim += found;
        }
    }
    Legibility result;
    result.area = shapePixels == 0 ? 0.0 : static_cast<double>(standingOut) / shapePixels;
    result.edge = rim == 0 ? 0.0 : static_cast<double>(visibleRim) / rim;
    return result;
}

// The icons the desktop shows in its menus, docks and panels, as exported at build time.
QImage exportedIcon(int size, const char* variant) {
    QString path =
        QStringLiteral(QUIBEX_TEST_BINARY_DIR "/icons/hicolor/%1x%1/apps/com.quietharbor.QuibxHelper%2.png")
            .arg(size)
            .arg(QLatin1String(variant));
    QImage image(path);
    EXPECT_FALSE(image.isNull()) << qPrintable(path);
    return image;
}

TEST(HelperIcon, ExportedIconsReadOnALightAndADarkPanel) {
    // A light panel (white, and the grey of a light desktop theme) and a dark one (two dark grey panels).
    const std::array<QColor, 4> panels{QColor(255, 255, 255), QColor(246, 245, 244), QColor(36, 36, 36),
                                       QColor(0x30, 0x30, 0x30)};
    for (int size : {16, 24, 32, 48, 64, 128}) {
        for (const char* variant : {"", "-dark"}) {
            QImage icon = exportedIcon(size, variant);
            if (icon.isNull())
                continue;
            EXPECT_EQ(icon.size(), QSize(size, size)) << variant;
            for (QColor panel : panels) {
                Legibility measured = legibility(icon, panel);
                EXPECT_TRUE(measured.readable()) << "icon" << variant << " at " << size << " px on "
                                                 << qPrintable(panel.name()) << ": " << measured;
            }
        }
    }
}

TEST(HelperIcon, TheBlackGlyphAloneSinksIntoADarkPanel) {
    // Why the exported icons have a dark appearance and a keyline: without them the black copy, which
    // covers most of the glyph, leaves only the coloured edge to show on a dark panel.
    for (int size : {16, 32, 48}) {
        QImage plain = helperIconImage(size, 1).toImage();
        EXPECT_TRUE(legibility(plain, QColor(255, 255, 255)).readable()) << size;
        Legibility onDark = legibility(plain, QColor(36, 36, 36));
        EXPECT_FALSE(onDark.readable()) << size << ": " << onDark;
        QImage lightInk = helperIconImage(size, 1, HelperIconImage::Appearance::dark).toImage();
        EXPECT_TRUE(legibility(lightInk, QColor(36, 36, 36)).readable()) << size;
    }
}

TEST(HelperIcon, WindowIconReadsOnALightAndADarkPanel) {
    // The window's icon is what a taskbar or dock shows for the running helper.
    QIcon icon = helperIconImage(32, 1).toIcon();
    for (int size : {16, 24, 32, 48}) {
        QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        for (QColor panel : {QColor(255, 255, 255), QColor(36, 36, 36)}) {
            Legibility measured = legibility(image, panel);
            EXPECT_TRUE(measured.readable())
                << size << " px on " << qPrintable(panel.name()) << ": " << measured;
        }
    }
}

TEST(HelperIcon, AppearanceChangesOnlyTheInkOfThePlainCopy) {
    const qreal size = 128;
    QImage light = helperIconImage(size, 1).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage dark = helperIconImage(size, 1, HelperIconImage::Appearance::dark)
                      .toImage()
                      .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(light.size(), dark.size());
    const QColor ink = HelperIconImage::ink(HelperIconImage::Appearance::dark);
    int changed = 0;
    for (int y = 0; y < light.height(); ++y) {
        for (int x = 0; x < light.width(); ++x) {
            QRgb a = light.pixel(x, y);
            QRgb b = dark.pixel(x, y);
            ASSERT_EQ(qAlpha(a), qAlpha(b)) << x << "," << y;
            if (a == b || qAlpha(a) < 255)
                continue;
            // Where the two differ, the light one is black and the dark one is its ink (edges blend).
            bool wasBlack = qRed(a) < 8 && qGreen(a) < 8 && qBlue(a) < 8;
            bool isInk = std::abs(qRed(b) - ink.red()) < 8 && std::abs(qGreen(b) - ink.green()) < 8 &&
                         std::abs(qBlue(b) - ink.blue()) < 8;
            if (wasBlack) {
                EXPECT_TRUE(isInk) << x << "," << y;
                ++changed;
            }
        }
    }
    EXPECT_GT(changed, 1000);
}

} // namespace
} // namespace quibex

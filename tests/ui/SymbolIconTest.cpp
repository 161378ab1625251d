/*
 * Tests symbolPixmap, which gives a tinted picture of a named symbol: from the desktop icon theme
 * when themeIconName maps the name, otherwise from drawnSymbolPixmap. A parameterised suite checks
 * each listed symbol's tint, its size, and which of the two sources it came from. A plain test
 * requires every listed symbol to have a drawing distinct from the unknown-name disc and from
 * every other symbol. IconThemeTest installs a temporary theme to see which theme icons are taken
 * as symbols and which are refused.
 */
#include "ui/SymbolIcon.hpp"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmapCache>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace quibex {
namespace {

// The symbols the window uses; they are both the parameters of the suite and the set the
// distinct-drawing test walks.
const char* const symbols[] = {"network",           "iphone",
                               "lock.shield",       "terminal",
                               "info.circle",       "checkmark.circle.fill",
                               "xmark.circle.fill", "xmark.octagon.fill",
                               "hand.raised",       "exclamationmark.triangle.fill",
                               "key.fill",          "doc.badge.plus",
                               "pin.fill",          "arrow.uturn.backward",
                               "line.3.horizontal"};

class SymbolIconTest : public ::testing::TestWithParam<const char*> {};

// Every pixel the symbol covers has the tint's colour; only coverage (alpha) varies.
void expectTintedPicture(const QPixmap& pixmap, const QColor& tint, QSize pixels) {
    ASSERT_FALSE(pixmap.isNull());
    // Converted so that pixel() yields straightforward ARGB values, whatever format the pixmap
    // had.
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
    // A 24-pixel symbol at device scale 2.0 must be 48 × 48 actual pixels.
    expectTintedPicture(symbolPixmap(GetParam(), orange, 24, 2.0), orange, QSize(48, 48));
}

// An empty theme name means the result must equal the drawing pixel for pixel; otherwise the
// current theme must really hold that icon.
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

// Every symbol the window uses has a drawing of its own, its own picture: never the plain disc of a
// name nobody knows, never another symbol's.
TEST(SymbolIcon, EveryWindowSymbolHasADrawingOfItsOwn) {
    // The picture an unknown name gets, used as the mark of falling back to a plain disc.
    const QImage disc = drawnSymbolPixmap("no.such.symbol", Qt::black, 16).toImage();
    std::vector<QImage> drawings;
    for (const char* symbol : symbols) {
        EXPECT_TRUE(isDrawnHere(symbol)) << symbol;
        QImage drawing = drawnSymbolPixmap(symbol, Qt::black, 16).toImage();
        EXPECT_NE(drawing, disc) << symbol << " is drawn as a plain disc";
        // Each drawing is compared with every earlier one, so any two identical symbols are
        // caught.
        for (const QImage& other : drawings)
            EXPECT_NE(drawing, other) << symbol << " looks like another symbol";
        drawings.push_back(drawing);
    }
}

// A desktop icon theme in a folder of its own, made current for one test and put back after it.
class IconThemeTest : public ::testing::Test {
protected:
    // Remembers the current theme, builds a theme folder with two fixed 16-pixel directories and
    // four icons, then makes it current. Clearing the pixmap cache stops pictures from an earlier
    // theme being reused.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        previousName = QIcon::themeName();
        previousPaths = QIcon::themeSearchPaths();
        QDir theme(QDir(folder.path()).filePath("QuibexTest"));
        ASSERT_TRUE(theme.mkpath("status/16") && theme.mkpath("apps/16"));
        QFile index(theme.filePath("index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=QuibexTest\nDirectories=status/16,apps/16\n\n"
                    "[status/16]\nSize=16\nContext=Status\nType=Fixed\n\n"
                    "[apps/16]\nSize=16\nContext=Applications\nType=Fixed\n");
        index.close();
        // One colour: a symbol. Two colours: a full-colour icon. A program's icon. A shorter name.
        save(theme.filePath("status/16/security-high-symbolic.png"), {QColor(46, 52, 54)});
        // Two colours side by side, so a full-colour icon.
        save(theme.filePath("status/16/dialog-password.png"), {QColor(200, 30, 30), QColor(30, 30, 200)});
        // Single-coloured but filed under applications.
        save(theme.filePath("apps/16/utilities-terminal.png"), {QColor(46, 52, 54)});
        // Single-coloured, but under a name without the -symbolic ending.
        save(theme.filePath("status/16/network.png"), {QColor(46, 52, 54)});
        QIcon::setThemeSearchPaths({folder.path()});
        QIcon::setThemeName("QuibexTest");
        QPixmapCache::clear();
    }
    // Puts back the theme and search paths from before the test and drops cached pictures of the
    // test theme.
    void TearDown() override {
        QIcon::setThemeName(previousName);
        QIcon::setThemeSearchPaths(previousPaths);
        QPixmapCache::clear();
    }

    // A square from 4 to 12 in the given colours, side by side.
    static void save(const QString& path, std::vector<QColor> colours) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int y = 4; y < 12; ++y)
            for (int x = 4; x < 12; ++x)
                image.setPixelColor(x, y, colours[static_cast<std::size_t>((x - 4) * colours.size() / 8)]);
        ASSERT_TRUE(image.save(path));
    }

    QTemporaryDir folder;
    QString previousName;
    QStringList previousPaths;
};

TEST_F(IconThemeTest, TheDesktopsThemeGivesTheSymbolsItHasAndTheRestAreDrawn) {
    const QColor orange(230, 126, 0);
    // The only name here mapped to the test theme: its single-coloured symbolic icon.
    EXPECT_EQ(themeIconName("lock.shield").toStdString(), "security-high-symbolic");
    QImage shield = symbolPixmap("lock.shield", orange, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(shield, drawnSymbolPixmap("lock.shield", orange, 16).toImage());
    // The theme's square, tinted.
    EXPECT_EQ(shield.pixelColor(8, 8).rgb(), orange.rgb());
    EXPECT_EQ(qAlpha(shield.pixel(2, 8)), 0);

    // A full-colour icon, a program's icon and a shorter name are not the symbol: drawn instead.
    for (const char* symbol : {"key.fill", "terminal", "network", "pin.fill"}) {
        EXPECT_TRUE(themeIconName(symbol).isEmpty())
            << symbol << " → " << themeIconName(symbol).toStdString();
        EXPECT_EQ(symbolPixmap(symbol, orange, 16).toImage(), drawnSymbolPixmap(symbol, orange, 16).toImage())
            << symbol;
    }

    // Without a desktop theme every symbol is drawn.
    QIcon::setThemeName(QString());
    EXPECT_TRUE(themeIconName("lock.shield").isEmpty());
    EXPECT_EQ(symbolPixmap("lock.shield", orange, 16).toImage(),
              drawnSymbolPixmap("lock.shield", orange, 16).toImage());
}

// An unknown name still gets a tinted picture of sensible coverage rather than nothing.
TEST(SymbolIcon, DrawsAPictureForANameItDoesNotKnow) {
    QColor red(215, 38, 38);
    expectTintedPicture(symbolPixmap("no.such.symbol", red, 16), red, QSize(16, 16));
}

} // namespace
} // namespace quibex

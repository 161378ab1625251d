// The window's texts against their own backgrounds, measured in the pictures the render tool draws (a
// real run of it): in the light and the dark palette and on a 1366 x 768 screen, every text keeps a
// contrast of 4.5:1 and every badge symbol 3:1, and the primary, secondary and tertiary texts keep
// their grading.

#include "ui/TextStyle.hpp"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace quibex {
namespace {

struct Measured {
    QString name;
    QString kind;
    qreal contrast;
};

// The background is the region's most common colour; the ink, the colour furthest from it in contrast
// that at least three pixels reach (so a stray pixel of a neighbour does not count).
qreal measureContrast(const QImage& image, const QRect& rect) {
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    std::vector<qreal> contrasts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        for (int count = 0; count < std::min(it.value(), 3); ++count)
            contrasts.push_back(contrastRatio(QColor::fromRgb(it.key()), QColor::fromRgb(background)));
    if (contrasts.size() < 3)
        return 1.0;
    std::nth_element(contrasts.begin(), contrasts.begin() + 2, contrasts.end(), std::greater<>());
    return contrasts[2];
}

class WindowContrastTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(folder->isValid());
        QProcess render;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The tool sets up its own screens, the laptop screen among them.
        environment.remove("QT_QPA_PLATFORM");
        render.setProcessEnvironment(environment);
        render.setProcessChannelMode(QProcess::MergedChannels);
        render.start(QStringLiteral(QUIBEX_RENDER_WINDOW), {folder->path()});
        ASSERT_TRUE(render.waitForFinished(120000)) << render.readAll().toStdString();
        output = render.readAll().toStdString();
        ASSERT_EQ(render.exitStatus(), QProcess::NormalExit) << output;
        ASSERT_EQ(render.exitCode(), 0) << output;
    }
    static void TearDownTestSuite() { folder.reset(); }

    // The measured regions of one picture.
    static std::vector<Measured> measure(const QString& name) {
        QFile file(QDir(folder->path()).filePath(name + ".regions.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString() << "\n" << output;
        QJsonObject listing = QJsonDocument::fromJson(file.readAll()).object();
        QImage image(QDir(folder->path()).filePath(listing.value("image").toString()));
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        std::vector<Measured> measured;
        for (const QJsonValue& value : listing.value("regions").toArray()) {
            QJsonObject region = value.toObject();
            QRect rect(region.value("x").toInt(), region.value("y").toInt(), region.value("width").toInt(),
                       region.value("height").toInt());
            rect = rect.intersected(image.rect());
            if (rect.width() < 4 || rect.height() < 6)
                continue;
            measured.push_back({region.value("name").toString(), region.value("kind").toString(),
                                measureContrast(image, rect)});
        }
        return measured;
    }

    static inline std::unique_ptr<QTemporaryDir> folder;
    static inline std::string output;
};

TEST_F(WindowContrastTest, EveryTextAndBadgeSymbolIsReadableInEveryPicture) {
    const QString pictures[] = {"1-searching-empty-log",
                                "2-connected-routing",
                                "3-declined-long-message",
                                "4-tool-conflict-awaiting-approval",
                                "5-tool-other-copy-incompatible",
                                "8-laptop-1366x768",
                                "9-small-1024x600",
                                "1-searching-empty-log-dark",
                                "2-connected-routing-dark",
                                "3-declined-long-message-dark",
                                "4-tool-conflict-awaiting-approval-dark",
                                "5-tool-other-copy-incompatible-dark"};
    for (const QString& picture : pictures) {
        auto measured = measure(picture);
        std::map<QString, int> kinds;
        for (const Measured& region : measured) {
            ++kinds[region.kind];
            qreal needed = region.kind == "symbol" ? 3.0 : 4.5;
            EXPECT_GE(region.contrast, needed) << picture.toStdString() << ": " << region.kind.toStdString()
                                               << " " << region.name.toStdString();
        }
        EXPECT_GT(kinds["text"], 10) << picture.toStdString();
        EXPECT_GT(kinds["symbol"], 3) << picture.toStdString();
    }
}

// Primary (the explanation) above secondary (the status line) above tertiary (the activity times).
TEST_F(WindowContrastTest, KeepsTheGradingOfPrimarySecondaryAndTertiaryText) {
    for (const QString& picture : {QString("2-connected-routing"), QString("2-connected-routing-dark")}) {
        std::map<QString, qreal> lowest;
        for (const Measured& region : measure(picture)) {
            auto [it, added] = lowest.emplace(region.name, region.contrast);
            if (!added)
                it->second = std::min(it->second, region.contrast);
        }
        ASSERT_TRUE(lowest.count("explanation") && lowest.count("statusLine") && lowest.count("activityTime"))
            << picture.toStdString();
        EXPECT_GT(lowest["explanation"], lowest["statusLine"]) << picture.toStdString();
        EXPECT_GT(lowest["statusLine"], lowest["activityTime"]) << picture.toStdString();
    }
}

} // namespace
} // namespace quibex

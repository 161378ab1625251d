// Every caution badge is drawn whole, however many lines the badges of a row need: measured in the
// pictures of real runs of the render tool at the desktop font sizes 9 to 16 pt and device pixel
// ratios 1 and 2, from its list of drawn badges and from the pixels themselves.

#include "ui/TextStyle.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace quibex {
namespace {

struct Render {
    int fontSize;
    int scale;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QProcess> process;
};

QRect rectOf(const QJsonObject& region) {
    return {region.value("x").toInt(), region.value("y").toInt(), region.value("width").toInt(),
            region.value("height").toInt()};
}

// Pixels of `rect` (in points) that stand out from `paper` by at least `ratio`.
int inkPixels(const QImage& image, const QRect& rect, int scale, const QColor& paper, qreal ratio) {
    QRect pixels(rect.topLeft() * scale, rect.size() * scale);
    pixels = pixels.intersected(image.rect());
    int ink = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            ink += contrastRatio(image.pixelColor(x, y), paper) >= ratio;
    return ink;
}

class BadgeRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Four renders at a time: the machine is shared.
        std::vector<std::pair<int, int>> wanted;
        for (int scale : {1, 2})
            for (int size = 9; size <= 16; ++size)
                wanted.emplace_back(size, scale);
        renders.reserve(wanted.size());
        for (std::size_t start = 0; start < wanted.size(); start += 4) {
            std::vector<Render*> batch;
            for (std::size_t index = start; index < std::min(wanted.size(), start + 4); ++index) {
                auto& render = renders.emplace_back(Render{wanted[index].first, wanted[index].second,
                                                           std::make_unique<QTemporaryDir>(),
                                                           std::make_unique<QProcess>()});
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.remove("QT_QPA_PLATFORM");
                render.process->setProcessEnvironment(environment);
                render.process->setProcessChannelMode(QProcess::MergedChannels);
                render.process->start(QStringLiteral(QUIBEX_RENDER_WINDOW),
                                      {"--badges", "--font", "DejaVu Sans", "--font-size",
                                       QString::number(render.fontSize), "--scale",
                                       QString::number(render.scale), render.folder->path()});
                batch.push_back(&render);
            }
            for (Render* render : batch) {
                ASSERT_TRUE(render->process->waitForFinished(120000));
                ASSERT_EQ(render->process->exitCode(), 0) << render->process->readAll().toStdString();
            }
        }
    }
    static void TearDownTestSuite() { renders.clear(); }

    static inline std::vector<Render> renders;
};

TEST_F(BadgeRenderTest, EveryBadgeOfEveryRowIsDrawnWholeAtEveryFontSizeAndScale) {
    // The window's rows and the log's entries with every caution, two and three to a row.
    const std::map<std::string, int> expected{{"Changes a Mac setting", 4}, {"May ask for your password", 3},
                                              {"Stays after you quit", 6},  {"Adds a file", 2},
                                              {"Changes a Simulator", 2},   {"Undone when you quit", 2}};
    for (const Render& render : renders) {
        const std::string where =
            std::to_string(render.fontSize) + " pt at scale " + std::to_string(render.scale);
        SCOPED_TRACE(where);
        QDir folder(render.folder->path());
        QFile file(folder.filePath("10-every-badge.regions.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject listing = QJsonDocument::fromJson(file.readAll()).object();
        EXPECT_EQ(listing.value("fontSize").toDouble(), render.fontSize);
        const int scale = listing.value("scale").toInt();
        ASSERT_EQ(scale, render.scale);
        const QImage image(folder.filePath(listing.value("image").toString()));
        ASSERT_FALSE(image.isNull());
        const QColor window = image.pixelColor(2, image.height() - 2);

        std::map<std::string, int> drawn;
        for (const QJsonValue& value : listing.value("badges").toArray()) {
            const QJsonObject badge = value.toObject();
            const QString text = badge.value("text").toString();
            const std::string name =
                text.toStdString() + " in " + badge.value("row").toString().toStdString();
            ASSERT_TRUE(badge.value("rowOnScreen").toBool()) << name;
            const QRect whole = rectOf(badge.value("whole").toObject());
            // On screen whole, not cut by the row that holds it.
            EXPECT_EQ(rectOf(badge.value("shown").toObject()), whole) << name;
            ++drawn[text.toStdString()];
            // The badge's own faint fill, its symbol and its letters are in the picture.
            const QColor fill = image.pixelColor((whole.left() - 3) * scale, whole.center().y() * scale);
            EXPECT_GT(contrastRatio(fill, window), 1.02) << name << ": no badge drawn there";
            EXPECT_GT(inkPixels(image, rectOf(badge.value("symbol").toObject()), scale, fill, 2.0),
                      4 * scale * scale)
                << name << ": no symbol";
            EXPECT_GT(inkPixels(image, rectOf(badge.value("textArea").toObject()), scale, fill, 3.0),
                      text.size() * 3 * scale * scale)
                << name << ": no text";
        }
        EXPECT_EQ(drawn, expected);
    }
}

} // namespace
} // namespace quibex

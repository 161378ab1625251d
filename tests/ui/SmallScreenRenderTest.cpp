// On a 1024 x 600 screen with the desktop's text at 16 pt, the window still fits the screen, and a
// failure that happened above newer entries is in view with its message, as is the footer: measured in
// the pictures and the drawn-text list of a real run of the render tool.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

namespace quibex {
namespace {

TEST(SmallScreenRender, LargeTextOnA1024x600ScreenKeepsTheFailureAndTheFooterInView) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess render;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    render.setProcessEnvironment(environment);
    render.setProcessChannelMode(QProcess::MergedChannels);
    render.start(QStringLiteral(QUIBEX_RENDER_WINDOW),
                 {"--font", "DejaVu Sans", "--font-size", "16", folder.path()});
    ASSERT_TRUE(render.waitForFinished(120000));
    ASSERT_EQ(render.exitCode(), 0) << render.readAll().toStdString();

    QFile file(QDir(folder.path()).filePath("9-small-1024x600.regions.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject listing = QJsonDocument::fromJson(file.readAll()).object();
    const QImage image(QDir(folder.path()).filePath(listing.value("image").toString()));
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(image.height(), 600) << "the window is higher than the screen";

    std::set<std::string> shown;
    for (const QJsonValue& value : listing.value("regions").toArray()) {
        const QJsonObject region = value.toObject();
        const QRect rect(region.value("x").toInt(), region.value("y").toInt(), region.value("width").toInt(),
                         region.value("height").toInt());
        EXPECT_TRUE(image.rect().contains(rect)) << region.value("name").toString().toStdString();
        shown.insert(region.value("name").toString().toStdString());
    }
    for (const char* name : {"activityFailure", "footer", "lastErrorRow", "activityHeading"})
        EXPECT_TRUE(shown.count(name)) << name << " is not in view";
}

} // namespace
} // namespace quibex

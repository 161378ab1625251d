// Writes the helper's drawn icon as the files a Linux desktop looks up in the hicolor theme: PNGs at the
// usual sizes and one scalable SVG, each in a light and a dark appearance with a keyline, so that the
// launcher icon reads on a light and on a dark panel alike.
//
//   export-icon OUTPUT-FOLDER ICON-NAME
//
// makes OUTPUT-FOLDER/hicolor/<n>x<n>/apps/ICON-NAME.png, ICON-NAME-dark.png and
// OUTPUT-FOLDER/hicolor/scalable/apps/ICON-NAME.svg, ICON-NAME-dark.svg. No display is needed.

#include "ui/HelperIcon.hpp"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <array>
#include <cstdio>

namespace {

using quibex::HelperIconImage;

constexpr std::array<int, 9> pixelSizes{16, 22, 24, 32, 48, 64, 128, 256, 512};
// The scalable icon's canvas; its keyline is the one a 256 px rendering gets.
constexpr int scalableSize = 256;

// Draws the glyph on a square canvas `size` wide, keylined so it reads on any panel.
void paintSquare(QPainter& painter, int size, HelperIconImage::Appearance appearance) {
    HelperIconImage::drawOnAnyPanel(&painter, QRectF(0, 0, size, size), 1, appearance);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "export-icon: couldn't write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool writePng(const QString& path, int size, HelperIconImage::Appearance appearance) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintSquare(painter, size, appearance);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG"))
        return false;
    return writeFile(path, bytes);
}

bool writeSvg(const QString& path, HelperIconImage::Appearance appearance) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(scalableSize, scalableSize));
    generator.setViewBox(QRect(0, 0, scalableSize, scalableSize));
    generator.setTitle(HelperIconImage::accessibilityDescription());
    {
        QPainter painter(&generator);
        paintSquare(painter, scalableSize, appearance);
    }
    return writeFile(path, bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: export-icon OUTPUT-FOLDER ICON-NAME\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor/");
    const QString name = QString::fromLocal8Bit(argv[2]);
    struct Variant {
        HelperIconImage::Appearance appearance;
        QString suffix;
    };
    const std::array<Variant, 2> variants{
        Variant{HelperIconImage::Appearance::light, QString()},
        Variant{HelperIconImage::Appearance::dark, QStringLiteral("-dark")}};
    bool ok = true;
    for (const Variant& variant : variants) {
        for (int size : pixelSizes) {
            QString path = folder + QStringLiteral("%1x%1/apps/").arg(size) + name + variant.suffix + ".png";
            ok &= writePng(path, size, variant.appearance);
        }
        ok &= writeSvg(folder + QStringLiteral("scalable/apps/") + name + variant.suffix + ".svg",
                       variant.appearance);
    }
    return ok ? 0 : 1;
}

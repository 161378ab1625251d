#include "ui/SymbolIcon.hpp"

#include <QDir>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPolygonF>
#include <QStandardPaths>
#include <QStringList>
#include <QTransform>
#include <cmath>

namespace quibex {

namespace {

// Adwaita's symbolic icons with the same picture. Symbols missing here are drawn (drawSymbol): the
// theme has no hand, and its check, information and error icons lack the filled circle or octagon.
const QHash<QString, QString>& themeNames() {
    static const QHash<QString, QString> names{
        {"network", "network-workgroup-symbolic"},
        {"iphone", "phone-apple-iphone-symbolic"},
        {"lock.shield", "security-high-symbolic"},
        {"terminal", "utilities-terminal-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"key.fill", "dialog-password-symbolic"},
        {"doc.badge.plus", "document-new-symbolic"},
        {"pin.fill", "view-pin-symbolic"},
        {"arrow.uturn.backward", "edit-undo-symbolic"},
    };
    return names;
}

// Without a desktop session (the offscreen platform, a bare X server) Qt neither searches the XDG icon
// folders nor names a theme; the symbols were chosen from Adwaita's set.
void ensureIconTheme() {
    static bool checked = false;
    if (checked)
        return;
    checked = true;
    QStringList paths = QIcon::themeSearchPaths();
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(':');
    dataDirs.prepend(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    for (const QString& dir : dataDirs) {
        QString icons = QDir(dir).filePath("icons");
        if (!dir.isEmpty() && !paths.contains(icons) && QDir(icons).exists())
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    QString current = QIcon::themeName();
    if (current.isEmpty() || current == "hicolor" || !QIcon::hasThemeIcon("dialog-information-symbolic"))
        QIcon::setThemeName("Adwaita");
}

QPixmap tinted(const QPixmap& source, const QColor& tint) {
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    painter.end();
    QPixmap result = QPixmap::fromImage(std::move(image));
    result.setDevicePixelRatio(source.devicePixelRatio());
    return result;
}

// The drawings work in a 16 × 16 box and cut their inner marks out of the filled shape.
void cutOut(QPainter& painter, const QPainterPath& mark, qreal width) {
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(mark);
    painter.restore();
}

// An × whose strokes run from (low, low) to (high, high) and across.
QPainterPath cross(qreal low, qreal high) {
    QPainterPath path;
    path.moveTo(low, low);
    path.lineTo(high, high);
    path.moveTo(high, low);
    path.lineTo(low, high);
    return path;
}

void drawSymbol(QPainter& painter, const QString& symbol, const QColor& tint) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    auto stroke = [&](const QPainterPath& path, qreal width) {
        painter.save();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(tint, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
        painter.restore();
    };
    if (symbol == "checkmark.circle.fill") {
        painter.drawEllipse(QRectF(1, 1, 14, 14));
        QPainterPath check;
        check.moveTo(4.8, 8.2);
        check.lineTo(7.0, 10.4);
        check.lineTo(11.2, 5.6);
        cutOut(painter, check, 1.8);
    } else if (symbol == "xmark.circle.fill") {
        painter.drawEllipse(QRectF(1, 1, 14, 14));
        cutOut(painter, cross(5.3, 10.7), 1.8);
    } else if (symbol == "xmark.octagon.fill") {
        QPolygonF octagon;
        for (int corner = 0; corner < 8; ++corner) {
            double angle = (22.5 + 45.0 * corner) * M_PI / 180.0;
            octagon << QPointF(8 + 7.4 * std::cos(angle), 8 + 7.4 * std::sin(angle));
        }
        painter.drawPolygon(octagon);
        cutOut(painter, cross(5.5, 10.5), 1.8);
    } else if (symbol == "info.circle") {
        QPainterPath ring;
        ring.addEllipse(QRectF(1.6, 1.6, 12.8, 12.8));
        stroke(ring, 1.3);
        painter.drawEllipse(QRectF(7.1, 4.0, 1.8, 1.8));
        painter.drawRoundedRect(QRectF(7.2, 6.9, 1.6, 5.2), 0.8, 0.8);
    } else if (symbol == "exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(8, 1.6);
        triangle.lineTo(15.0, 14.2);
        triangle.lineTo(1.0, 14.2);
        triangle.closeSubpath();
        painter.save();
        painter.setPen(QPen(tint, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(triangle);
        painter.restore();
        QPainterPath mark;
        mark.moveTo(8, 5.8);
        mark.lineTo(8, 9.6);
        mark.moveTo(8, 12.0);
        mark.lineTo(8, 12.05);
        cutOut(painter, mark, 1.7);
    } else if (symbol == "hand.raised") {
        // An open hand, palm facing the viewer: four fingers, the thumb and the palm, outlined.
        QPainterPath hand;
        hand.moveTo(4.4, 8.6);
        hand.lineTo(4.4, 3.6);
        hand.moveTo(6.8, 7.6);
        hand.lineTo(6.8, 2.0);
        hand.moveTo(9.2, 7.6);
        hand.lineTo(9.2, 2.6);
        hand.moveTo(11.6, 8.2);
        hand.lineTo(11.6, 4.4);
        hand.moveTo(4.4, 8.6);
        hand.cubicTo(4.4, 12.6, 6.2, 14.6, 8.6, 14.6);
        hand.cubicTo(11.0, 14.6, 11.6, 12.8, 12.4, 11.4);
        hand.lineTo(14.2, 8.2);
        hand.cubicTo(14.6, 7.4, 13.6, 6.6, 12.9, 7.3);
        hand.lineTo(11.6, 9.0);
        hand.lineTo(11.6, 8.2);
        // Drawn in the box's middle, then enlarged to fill its height like the other symbols, so the
        // hand stands as tall as the text beside it.
        QTransform fill;
        fill.translate(8, 8);
        fill.scale(1.14, 1.14);
        fill.translate(-9.3, -8.3);
        stroke(fill.map(hand), 1.4);
    } else {
        painter.drawEllipse(QRectF(2, 2, 12, 12));
    }
}

QString cacheKey(const char* kind, const QString& symbol, const QColor& tint, int size, qreal ratio) {
    return QStringLiteral("quibex-symbol:%1:%2:%3:%4:%5")
        .arg(kind, symbol, tint.name(QColor::HexArgb))
        .arg(size)
        .arg(ratio);
}

} // namespace

QString themeIconName(const QString& symbol) {
    return themeNames().value(symbol);
}

QPixmap drawnSymbolPixmap(const QString& symbol, const QColor& tint, int size, qreal devicePixelRatio) {
    QString key = cacheKey("drawn", symbol, tint, size, devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    int pixels = std::max(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / 16.0, pixels / 16.0);
    drawSymbol(painter, symbol, tint);
    painter.end();
    QPixmap result = QPixmap::fromImage(std::move(image));
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

QPixmap symbolPixmap(const QString& symbol, const QColor& tint, int size, qreal devicePixelRatio) {
    QString name = themeIconName(symbol);
    if (name.isEmpty())
        return drawnSymbolPixmap(symbol, tint, size, devicePixelRatio);
    QString key = cacheKey("theme", symbol, tint, size, devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    ensureIconTheme();
    QIcon icon = QIcon::fromTheme(name);
    QPixmap source = icon.isNull() ? QPixmap() : icon.pixmap(QSize(size, size), devicePixelRatio);
    if (source.isNull())
        return drawnSymbolPixmap(symbol, tint, size, devicePixelRatio);
    QPixmap result = tinted(source, tint);
    QPixmapCache::insert(key, result);
    return result;
}

} // namespace quibex

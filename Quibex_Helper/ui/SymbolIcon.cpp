#include "ui/SymbolIcon.hpp"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPolygonF>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <utility>

namespace quibex {

namespace {

// The names under which desktop icon themes keep a picture of the symbol, best first: the symbolic
// (one-colour) names GNOME's and KDE's themes share, then the plain names. The status symbols
// (check, cross, information, hand) are always drawn here: the themes' pictures of them lack the
// filled circle or octagon, or have none.
const QHash<QString, QStringList>& themeNames() {
    static const QHash<QString, QStringList> names{
        {"network", {"network-workgroup-symbolic", "network-workgroup"}},
        {"iphone", {"phone-apple-iphone-symbolic", "phone-symbolic", "smartphone"}},
        {"lock.shield", {"security-high-symbolic", "security-high"}},
        {"terminal", {"utilities-terminal-symbolic", "utilities-terminal"}},
        {"exclamationmark.triangle.fill", {"dialog-warning-symbolic", "dialog-warning"}},
        {"key.fill", {"dialog-password-symbolic", "dialog-password"}},
        {"doc.badge.plus", {"document-new-symbolic", "document-new"}},
        {"pin.fill", {"view-pin-symbolic", "window-pin", "pin"}},
        {"arrow.uturn.backward", {"edit-undo-symbolic", "edit-undo"}},
        {"line.3.horizontal", {"open-menu-symbolic", "open-menu"}},
    };
    return names;
}

// Without a desktop session (the offscreen platform, a bare X server) Qt does not search the XDG
// icon folders; a desktop's theme is found in them.
void ensureIconSearchPaths() {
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
}

// The desktop's icon theme, or nothing when no desktop names one (hicolor holds applications' icons,
// not symbols).
QString desktopTheme() {
    QString theme = QIcon::themeName();
    return theme.isEmpty() || theme == "hicolor" ? QString() : theme;
}

// Whether the theme, or a theme it inherits from (hicolor aside), has a file of exactly that name. Qt's
// own lookup would also take a shorter name ("network" for "network-workgroup"), a different picture.
bool themeHasExactly(const QString& theme, const QString& name) {
    static QHash<QString, bool> known;
    const QString key = theme + '\n' + name + '\n' + QIcon::themeSearchPaths().join(':');
    if (auto found = known.constFind(key); found != known.constEnd())
        return *found;
    bool has = false;
    QStringList pending{theme};
    QStringList seen;
    while (!pending.isEmpty() && !has) {
        const QString current = pending.takeFirst();
        if (current == "hicolor" || seen.contains(current))
            continue;
        seen << current;
        for (const QString& base : QIcon::themeSearchPaths()) {
            const QDir folder(QDir(base).filePath(current));
            const QSettings index(folder.filePath("index.theme"), QSettings::IniFormat);
            if (!QFile::exists(folder.filePath("index.theme")))
                continue;
            QStringList directories = index.value("Icon Theme/Directories").toStringList();
            directories << index.value("Icon Theme/ScaledDirectories").toStringList();
            for (const QString& directory : directories) {
                // Applications' icons are pictures of programs, not symbols.
                if (index.value(directory + "/Context").toString() == "Applications")
                    continue;
                for (const char* suffix : {".svg", ".png"})
                    has = has || QFile::exists(folder.filePath(directory + '/' + name + suffix));
            }
            for (const QString& parent : index.value("Icon Theme/Inherits").toStringList())
                pending << parent.trimmed();
        }
    }
    known.insert(key, has);
    return has;
}

// A symbol is one colour: a picture whose covered pixels are mostly not of one colour is a full-colour
// icon, which tinting would turn into a blot.
bool isOneColour(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> colours;
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) < 160)
                continue;
            ++covered;
            // Near colours count as one: anti-aliasing and gradients of one ink.
            ++colours[qRgb(qRed(pixel) / 48, qGreen(pixel) / 48, qBlue(pixel) / 48)];
        }
    // Nor is a picture that covers nearly all of its square: tinted, it would be a blot.
    if (covered == 0 || covered * 4 > image.width() * image.height() * 3)
        return false;
    int most = 0;
    for (int count : colours)
        most = std::max(most, count);
    return most * 10 >= covered * 8;
}

// The picture of `symbol` in the desktop's theme, and the name it was found under; nothing when the
// theme has none that serves.
std::pair<QString, QPixmap> themePicture(const QString& symbol, int size, qreal devicePixelRatio) {
    const QString theme = desktopTheme();
    if (theme.isEmpty())
        return {};
    ensureIconSearchPaths();
    for (const QString& name : themeNames().value(symbol)) {
        if (!themeHasExactly(theme, name))
            continue;
        const QIcon icon = QIcon::fromTheme(name);
        const QPixmap picture = icon.isNull() ? QPixmap() : icon.pixmap(QSize(size, size), devicePixelRatio);
        if (!picture.isNull() && isOneColour(picture))
            return {name, picture};
    }
    return {};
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
    } else if (symbol == "network") {
        // A globe: its rim, a meridian and the equator.
        QPainterPath globe;
        globe.addEllipse(QRectF(1.8, 1.8, 12.4, 12.4));
        globe.addEllipse(QRectF(5.4, 1.8, 5.2, 12.4));
        globe.moveTo(1.8, 8);
        globe.lineTo(14.2, 8);
        stroke(globe, 1.3);
    } else if (symbol == "iphone") {
        // A phone, upright, with its speaker slot.
        QPainterPath body;
        body.addRoundedRect(QRectF(4.4, 1.2, 7.2, 13.6), 1.8, 1.8);
        stroke(body, 1.3);
        painter.drawRoundedRect(QRectF(6.6, 2.8, 2.8, 1.1), 0.5, 0.5);
    } else if (symbol == "lock.shield") {
        // A shield with a padlock cut out of it.
        QPainterPath shield;
        shield.moveTo(8, 1.0);
        shield.lineTo(14.0, 3.2);
        shield.cubicTo(14.0, 9.6, 11.6, 13.0, 8, 15.0);
        shield.cubicTo(4.4, 13.0, 2.0, 9.6, 2.0, 3.2);
        shield.closeSubpath();
        painter.drawPath(shield);
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.drawRoundedRect(QRectF(5.4, 7.4, 5.2, 4.0), 0.6, 0.6);
        painter.restore();
        QPainterPath shackle;
        shackle.moveTo(6.4, 7.6);
        shackle.lineTo(6.4, 6.2);
        shackle.arcTo(QRectF(6.4, 4.6, 3.2, 3.2), 180, -180);
        shackle.lineTo(9.6, 7.6);
        cutOut(painter, shackle, 1.1);
    } else if (symbol == "terminal") {
        // A window with a prompt: a chevron and a cursor line.
        QPainterPath frame;
        frame.addRoundedRect(QRectF(1.4, 2.4, 13.2, 11.2), 1.8, 1.8);
        stroke(frame, 1.3);
        QPainterPath prompt;
        prompt.moveTo(4.2, 6.0);
        prompt.lineTo(6.6, 8.0);
        prompt.lineTo(4.2, 10.0);
        prompt.moveTo(8.2, 10.4);
        prompt.lineTo(11.6, 10.4);
        stroke(prompt, 1.3);
    } else if (symbol == "key.fill") {
        // A key lying diagonally: a round bow with a hole, the shaft and two teeth.
        painter.drawEllipse(QRectF(1.2, 1.2, 7.0, 7.0));
        QPainterPath shaft;
        shaft.moveTo(6.4, 6.4);
        shaft.lineTo(14.4, 14.4);
        shaft.moveTo(10.6, 10.6);
        shaft.lineTo(12.4, 8.8);
        shaft.moveTo(12.8, 12.8);
        shaft.lineTo(14.4, 11.2);
        stroke(shaft, 1.8);
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.drawEllipse(QRectF(3.0, 3.0, 2.2, 2.2));
        painter.restore();
    } else if (symbol == "doc.badge.plus") {
        // A page with a folded corner, and a plus at its foot.
        QPainterPath page;
        page.moveTo(9.4, 1.4);
        page.lineTo(3.0, 1.4);
        page.lineTo(3.0, 14.6);
        page.lineTo(8.0, 14.6);
        page.moveTo(9.4, 1.4);
        page.lineTo(13.0, 5.0);
        page.lineTo(13.0, 8.4);
        page.moveTo(9.4, 1.4);
        page.lineTo(9.4, 5.0);
        page.lineTo(13.0, 5.0);
        stroke(page, 1.3);
        QPainterPath plus;
        plus.moveTo(12.2, 9.6);
        plus.lineTo(12.2, 15.0);
        plus.moveTo(9.5, 12.3);
        plus.lineTo(14.9, 12.3);
        stroke(plus, 1.6);
    } else if (symbol == "pin.fill") {
        // A push pin: its head, its collar and the needle.
        painter.drawRoundedRect(QRectF(5.2, 1.0, 5.6, 2.2), 0.8, 0.8);
        QPainterPath body;
        body.moveTo(6.0, 3.0);
        body.lineTo(10.0, 3.0);
        body.lineTo(10.6, 8.0);
        body.lineTo(12.4, 9.8);
        body.lineTo(3.6, 9.8);
        body.lineTo(5.4, 8.0);
        body.closeSubpath();
        painter.drawPath(body);
        QPainterPath needle;
        needle.moveTo(8, 9.8);
        needle.lineTo(8, 15.0);
        stroke(needle, 1.4);
    } else if (symbol == "arrow.uturn.backward") {
        // An arrow that turns back: left along the top, round, and along the bottom.
        QPainterPath turn;
        turn.moveTo(3.0, 5.0);
        turn.lineTo(10.0, 5.0);
        turn.arcTo(QRectF(6.0, 5.0, 8.0, 8.0), 90, -180);
        turn.lineTo(6.0, 13.0);
        turn.moveTo(6.0, 2.0);
        turn.lineTo(3.0, 5.0);
        turn.lineTo(6.0, 8.0);
        stroke(turn, 1.5);
    } else if (symbol == "line.3.horizontal") {
        // Three bars, as the desktop's primary-menu buttons show.
        QPainterPath bars;
        for (qreal y : {4.0, 8.0, 12.0}) {
            bars.moveTo(2.5, y);
            bars.lineTo(13.5, y);
        }
        stroke(bars, 1.6);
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
    return themePicture(symbol, 16, 1.0).first;
}

const QStringList& drawnSymbols() {
    static const QStringList drawn{"network",           "iphone",
                                   "lock.shield",       "terminal",
                                   "info.circle",       "checkmark.circle.fill",
                                   "xmark.circle.fill", "xmark.octagon.fill",
                                   "hand.raised",       "exclamationmark.triangle.fill",
                                   "key.fill",          "doc.badge.plus",
                                   "pin.fill",          "arrow.uturn.backward",
                                   "line.3.horizontal"};
    return drawn;
}

bool isDrawnHere(const QString& symbol) {
    return drawnSymbols().contains(symbol);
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
    const QString theme = desktopTheme();
    if (theme.isEmpty() || !themeNames().contains(symbol))
        return drawnSymbolPixmap(symbol, tint, size, devicePixelRatio);
    // The theme is part of the key: the desktop may switch themes while the helper runs.
    QString key = cacheKey("theme", theme + '/' + symbol, tint, size, devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    const QPixmap source = themePicture(symbol, size, devicePixelRatio).second;
    if (source.isNull())
        return drawnSymbolPixmap(symbol, tint, size, devicePixelRatio);
    QPixmap result = tinted(source, tint);
    QPixmapCache::insert(key, result);
    return result;
}

} // namespace quibex

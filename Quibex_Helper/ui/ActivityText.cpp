/*
 * Turns activity entries into text: a time of day with seconds in a given locale, a state's name
 * and one-character mark, the plain-text copy of a whole log, and the header line placed above it.
 * copyText builds each entry's first line from timeOfDay and stateMark, then adds indented lines
 * for the detail, each command after "$ ", and a failure's message after "! ".
 */
#include "ui/ActivityText.hpp"

#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <cstdlib>

namespace quibex::ActivityText {

namespace {

// The locale's short time format, with seconds added after the minutes where it has none.
QString timeFormatWithSeconds(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (format.contains('s'))
        return format;
    // "h:mm AP" becomes "h:mm:ss AP". A format with only a single m gets ":ss" after it, and one
    // with no minutes at all falls back to the long format.
    qsizetype minutes = format.indexOf("mm");
    if (minutes >= 0)
        return format.insert(minutes + 2, ":ss");
    minutes = format.indexOf('m');
    if (minutes >= 0)
        return format.insert(minutes + 1, ":ss");
    return locale.timeFormat(QLocale::LongFormat);
}

} // namespace

QString timeOfDay(std::chrono::system_clock::time_point date, const QLocale& locale) {
    auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    // The time is converted to local time before it is formatted.
    QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds).time();
    // Worked out once per locale: every row of the log asks for it.
    static QLocale lastLocale(QLocale::c());
    // The cache holds a single locale, so calls that alternate between two locales work the format
    // out each time.
    static QString lastFormat = timeFormatWithSeconds(lastLocale);
    if (locale != lastLocale) {
        lastLocale = locale;
        lastFormat = timeFormatWithSeconds(locale);
    }
    return locale.toString(time, lastFormat);
}

QString stateName(ActivityLog::Entry::State::Kind kind) {
    using Kind = ActivityLog::Entry::State::Kind;
    switch (kind) {
    case Kind::note:
        return QStringLiteral("Note");
    case Kind::running:
        return QStringLiteral("In progress");
    case Kind::done:
        return QStringLiteral("Done");
    case Kind::failed:
        return QStringLiteral("Failed");
    }
    return {};
}

QString stateMark(ActivityLog::Entry::State::Kind kind) {
    using Kind = ActivityLog::Entry::State::Kind;
    switch (kind) {
    case Kind::note:
        return QStringLiteral("\u00B7");
    case Kind::running:
        return QStringLiteral("\u2026");
    case Kind::done:
        return QStringLiteral("\u2713");
    case Kind::failed:
        return QStringLiteral("\u2717");
    }
    return {};
}

QString copyText(const std::vector<ActivityLog::Entry>& entries, const QLocale& locale) {
    QStringList lines;
    for (const auto& entry : entries) {
        // Each entry starts with a line such as "[14:02:07] ✓ " followed by the title, with the
        // time in the locale's format.
        lines << "[" + timeOfDay(entry.date, locale) + "] " + stateMark(entry.state.kind) + " " +
                     QString::fromStdString(entry.title);
        if (entry.detail)
            lines << "    " + QString::fromStdString(*entry.detail);
        for (const auto& command : entry.commands)
            lines << "    $ " + QString::fromStdString(command);
        if (entry.state.kind == ActivityLog::Entry::State::Kind::failed)
            lines << "    ! " + QString::fromStdString(entry.state.message);
    }
    // Lines are joined with no trailing newline; an empty list gives an empty string.
    return lines.join('\n');
}

QString copyHeader(const QString& version, const QString& system, const QDateTime& copied) {
    // The date with the offset from UTC: the entries' times are the local times of that day.
    const int offset = copied.offsetFromUtc();
    const QString zone = QStringLiteral("%1%2:%3")
                             .arg(QChar(offset < 0 ? u'-' : u'+'))
                             .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    return "Quibex Helper " + version + " \u00B7 " + system + " \u00B7 copied " +
           copied.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + zone;
}

} // namespace quibex::ActivityText

#pragma once
// The texts of the activity section: an entry's time of day (the same format on screen and in the
// copied log), each state's name (for assistive technology) and mark (for the copied log), and the
// plain text that Copy Log puts on the clipboard.

#include "model/ActivityLog.hpp"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <chrono>
#include <vector>

namespace quibex::ActivityText {

// The locale's usual time of day with seconds and no date ("09:05:07", "9:05:07 AM"), in local time.
QString timeOfDay(std::chrono::system_clock::time_point date, const QLocale& locale = QLocale::system());

// "Note", "In progress", "Done", "Failed".
QString stateName(ActivityLog::Entry::State::Kind kind);
// U+00B7, U+2026, U+2713, U+2717.
QString stateMark(ActivityLog::Entry::State::Kind kind);

// The whole log, oldest first: per entry "[time] mark title", then four-space-indented lines for the
// detail, each command ("$ " first) and a failure's message ("! " first); lines joined with line
// feeds, no blank line and no line feed at the end.
QString copyText(const std::vector<ActivityLog::Entry>& entries, const QLocale& locale = QLocale::system());

// The line Copy Log puts above the entries, so a log pasted into a report says where and when it
// comes from: "Quibex Helper 1.0.0 · Debian GNU/Linux 12 (bookworm) · copied 2026-12-13 21:10:00 +00:00".
QString copyHeader(const QString& version, const QString& system, const QDateTime& copied);

} // namespace quibex::ActivityText

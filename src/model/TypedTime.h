#pragma once
// Times of day as people type or paste them: "8:45", "08:45", "0845",
// "845", "8.45", "8", with seconds or without ("8:45:30", "084530"), in
// half-width or full-width characters. The editors' time fields and the
// timetable paste read them the same way; a text that is not a time is none.

#include <QString>
#include <QStringView>

#include <optional>

namespace TypedTime {

// Full-width digits, letters, colon, full stop, hyphen, tilde and the
// ideographic space as their ASCII twins, one character for one, so that
// positions in the text stay where they were.
QString FoldWidth(QStringView text);

// The second of the day, or none. Blanks around the text are ignored.
// With a separator (":" or "."), the hour has one or two digits and the
// minutes and seconds two each; digits alone are read as H, HH, HMM, HHMM,
// HMMSS or HHMMSS.
std::optional<int> Parse(QStringView text);

// "HH:mm:ss".
QString Text(int secondOfDay);

}  // namespace TypedTime

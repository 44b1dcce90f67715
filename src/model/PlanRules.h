#pragma once
// The rules a plan or a no-play period must meet before it is stored, with
// the words the user is told when one is broken. The editors check their
// inputs with them and the import checks each file row with them, so both
// refuse the same things for the same reasons.

#include <QDate>
#include <QString>

#include <array>

namespace PlanRules {

// Each gives the message for a broken rule, or empty text when it holds.
// Names are given already trimmed.
QString PlanName(const QString& name);
QString MusicUrl(const QString& url);
// Both "HH:mm:ss" and the end later than the begin.
QString TimeRange(const QString& begin, const QString& end);
QString LimitRange(const QDate& begin, const QDate& end);
QString WeekDays(const QString& days);  // the chosen days without "周"
QString PlanExists(const QString& name);
QString HolidayName(const QString& name);
QString HolidayRange(const QDate& begin, const QDate& end);
QString HolidayExists(const QString& name);

// Stored play dates: weekly from the chosen days (Monday first), monthly
// from the day of the month.
QString WeekPlayDate(const std::array<bool, 7>& days);
QString MonthPlayDate(int day);

// Texts in the stored forms.
bool IsDateText(const QString& text);
bool IsTimeText(const QString& text);
// The play date is in the form the kind's editor stores.
bool IsPlayDateOfKind(const QString& planType, const QString& playDate);

}  // namespace PlanRules

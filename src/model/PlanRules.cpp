/*
 * Checks a plan's or a no-play period's fields, giving the message for a broken rule or empty text
 * when the rule holds. It also builds and checks the stored play-date and time texts.
 * IsPlayDateOfKind checks a weekly or monthly play date by rebuilding it with WeekPlayDate or
 * MonthPlayDate and comparing, so the writer and the checker share one form.
 */
#include "model/PlanRules.h"

#include <QTime>

#include "model/PlanTypes.h"

namespace {
// Index i stands for Monday + i, the same order as the days array that WeekPlayDate takes.
const QString DayChars = QStringLiteral("一二三四五六日");
const QString DateForm = QStringLiteral("yyyy-MM-dd");
const QString TimeForm = QStringLiteral("HH:mm:ss");

// A name as it is shown back in a message: its single quotes removed.
QString WithoutQuotes(const QString& text)
{
    QString s = text;
    // Every single quote is removed, not only an outer pair.
    s.remove(u'\'');
    return s;
}
}  // namespace

namespace PlanRules {

QString PlanName(const QString& name) { return name.isEmpty() ? QStringLiteral("请填写计划名称！") : QString(); }

QString MusicUrl(const QString& url) { return url.isEmpty() ? QStringLiteral("请输入播放内容！") : QString(); }

QString TimeRange(const QString& begin, const QString& end)
{
    const QTime b = QTime::fromString(begin, TimeForm);
    const QTime e = QTime::fromString(end, TimeForm);
    // Equal times fail because the end must be strictly later; text that does not parse gives an
    // invalid time and fails too.
    if (b.isValid() && e.isValid() && e > b)
        return {};
    return QStringLiteral("【结束时间】必须大于【开始时间】！");
}

QString LimitRange(const QDate& begin, const QDate& end)
{
    return end < begin ? QStringLiteral("必须【开始日期】<=【结束日期】！") : QString();
}

QString WeekDays(const QString& days) { return days.isEmpty() ? QStringLiteral("请至少选择一天！") : QString(); }

QString PlanExists(const QString& name) { return QStringLiteral("此计划名称已存在: ") + WithoutQuotes(name); }

QString HolidayName(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("请填写节假日名称！") : QString();
}

QString HolidayRange(const QDate& begin, const QDate& end)
{
    // daysTo is negative only when the end comes before the begin, so equal dates, a one-day
    // period, pass.
    return begin.daysTo(end) < 0 ? QStringLiteral("【结束日期】不能小于【开始日期】！") : QString();
}

QString HolidayExists(const QString& name) { return QStringLiteral("此节假日名称已存在: ") + WithoutQuotes(name); }

QString WeekPlayDate(const std::array<bool, 7>& days)
{
    QString list;
    for (int i = 0; i < 7; ++i)
        if (days[size_t(i)])
            list += DayChars[i] + QStringLiteral("、");
    // This removes the separator after the last day; with Monday and Wednesday chosen, two
    // characters are left, joined by one separator.
    list.chop(1);
    return list.isEmpty() ? QString() : QStringLiteral("周") + list;
}

QString MonthPlayDate(int day) { return QStringLiteral("每月 ") + QString::number(day) + QStringLiteral(" 号"); }

bool IsDateText(const QString& text)
{
    const QDate d = QDate::fromString(text, DateForm);
    // The round trip rejects text that parses but is not exactly in the stored form.
    return d.isValid() && d.toString(DateForm) == text;
}

bool IsTimeText(const QString& text)
{
    const QTime t = QTime::fromString(text, TimeForm);
    return t.isValid() && t.toString(TimeForm) == text;
}

bool IsPlayDateOfKind(const QString& planType, const QString& playDate)
{
    if (planType == PlanWords::Once)
        return IsDateText(playDate);
    if (planType == PlanWords::Day)
        return playDate == PlanWords::EveryDay;
    if (planType == PlanWords::Week) {
        std::array<bool, 7> days{};
        // A weekday character anywhere counts, but the rebuilt form must then equal the text, so
        // extra text or another order fails.
        for (int i = 0; i < 7; ++i)
            days[size_t(i)] = playDate.contains(DayChars[i]);
        const QString form = WeekPlayDate(days);
        return !form.isEmpty() && form == playDate;
    }
    if (planType == PlanWords::Month) {
        // Trying each day from 1 to 31 rejects leading zeros, other spacing and days outside that
        // range.
        for (int d = 1; d <= 31; ++d)
            if (playDate == MonthPlayDate(d))
                return true;
        return false;
    }
    return false;
}

}  // namespace PlanRules

#include "model/PlanDays.h"

#include <QDate>

#include <algorithm>

#include "model/PlanTypes.h"

namespace {

bool Digits(QStringView t, qsizetype from, qsizetype count, int& out)
{
    int v = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
    }
    out = v;
    return true;
}

// Weekday characters Monday to Sunday; a Julian day modulo 7 is 0 on a Monday.
constexpr char16_t WeekChars[] = u"一二三四五六日";

// "每月 5 号" -> "5": what lies between the first "每月" and the first "号",
// blanks around it removed; empty when the markers are missing or out of order.
QStringView MonthDayText(QStringView playDate)
{
    static constexpr char16_t Start[] = u"每月";
    const qsizetype start = playDate.indexOf(QStringView(Start));
    if (start < 0)
        return {};
    const qsizetype from = start + 2;
    const qsizetype end = playDate.indexOf(u'号');
    if (end < from)
        return {};
    return playDate.mid(from, end - from).trimmed();
}

// Both texts are read, so that each one that is no date is heard of.
bool ReadRange(QStringView begin, QStringView end, qint64& first, qint64& last, const TBadDateText& badDate)
{
    const bool beginOk = ParseDayText(begin, first);
    if (!beginOk && badDate)
        badDate(begin);
    const bool endOk = ParseDayText(end, last);
    if (!endOk && badDate)
        badDate(end);
    return beginOk && endOk;
}

// Each step passes at least one no-play period, so this bounds the walk even
// for a plan whose every remaining day lies in one (it then never plays).
constexpr int MaxSteps = 4000;

}  // namespace

bool ParseDayText(QStringView t, qint64& julianDay)
{
    int y, m, d;
    if (t.size() != 10 || t[4] != u'-' || t[7] != u'-' || !Digits(t, 0, 4, y) || !Digits(t, 5, 2, m) ||
        !Digits(t, 8, 2, d))
        return false;
    const QDate date(y, m, d);
    if (!date.isValid())
        return false;
    julianDay = date.toJulianDay();
    return true;
}

bool ParseTimeText(QStringView t, int& secondOfDay)
{
    int h, m, s;
    if (t.size() != 8 || t[2] != u':' || t[5] != u':' || !Digits(t, 0, 2, h) || !Digits(t, 3, 2, m) ||
        !Digits(t, 6, 2, s) || h > 23 || m > 59 || s > 59)
        return false;
    secondOfDay = h * 3600 + m * 60 + s;
    return true;
}

// ---- no-play periods ----

void TNoPlayDays::Add(qint64 firstDay, qint64 lastDay, const QString& name)
{
    if (lastDay < firstDay)
        return;
    FRanges.emplace_back(firstDay, lastDay);
    FNamed.push_back({firstDay, lastDay, name});
    FMerged = false;
}

void TNoPlayDays::AddStored(QStringView status, QStringView beginDate, QStringView endDate, const QString& name,
                            const TBadDateText& badDate)
{
    if (status != PlanWords::Enabled)
        return;
    qint64 b, e;
    if (ReadRange(beginDate, endDate, b, e, badDate))
        Add(b, e, name);
}

QString TNoPlayDays::NameOn(qint64 day) const
{
    for (const TNamed& n : FNamed)
        if (n.First <= day && day <= n.Last)
            return n.Name;
    return {};
}

void TNoPlayDays::Merge() const
{
    std::sort(FRanges.begin(), FRanges.end());
    std::vector<std::pair<qint64, qint64>> merged;
    for (const auto& r : FRanges) {
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    FRanges = std::move(merged);
    FMerged = true;
}

qint64 TNoPlayDays::FirstFreeDay(qint64 day) const
{
    if (!FMerged)
        Merge();
    // The last range starting on or before day; merged ranges never touch.
    auto it = std::upper_bound(FRanges.begin(), FRanges.end(), day,
                               [](qint64 d, const std::pair<qint64, qint64>& r) { return d < r.first; });
    if (it == FRanges.begin())
        return day;
    --it;
    return day <= it->second ? it->second + 1 : day;
}

// ---- a plan's days ----

std::optional<TPlanRule> TPlanRule::Read(const TPlanTexts& t, const TBadDateText& badDate)
{
    TPlanRule rule;
    rule.Enabled = t.Status == PlanWords::Enabled;
    if (!ParseTimeText(t.Begin, rule.Begin))
        return std::nullopt;

    if (t.Kind == PlanWords::Once) {
        rule.Kind = Once;
        // No date limit and no no-play period holds a one-time plan back.
        return ParseDayText(t.PlayDate, rule.OnceDay) ? std::optional(rule) : std::nullopt;
    }
    if (t.Kind == PlanWords::Day)
        rule.Kind = Day;
    else if (t.Kind == PlanWords::Week)
        rule.Kind = Week;
    else if (t.Kind == PlanWords::Month)
        rule.Kind = Month;
    else
        return std::nullopt;

    // The limit is read before the play date, so a limit that does not read
    // is heard of whatever the play date says.
    if (t.LimitBegin != PlanWords::NoLimit && !ReadRange(t.LimitBegin, t.LimitEnd, rule.First, rule.Last, badDate))
        return std::nullopt;

    if (rule.Kind == Week) {
        // Any weekday character anywhere in the text: "周一、三、五".
        for (QChar c : t.PlayDate)
            for (int i = 0; i < 7; ++i)
                if (c.unicode() == WeekChars[i])
                    rule.WeekMask |= 1 << i;
        if (!rule.WeekMask)
            return std::nullopt;
    } else if (rule.Kind == Month) {
        // The day as the day of the month is written without a leading zero:
        // "每月 05 号" names no day.
        const QStringView text = MonthDayText(t.PlayDate);
        if (text.isEmpty() || text.size() > 2 || text[0] == u'0' || !Digits(text, 0, text.size(), rule.MonthDay) ||
            rule.MonthDay > 31)
            return std::nullopt;
    }
    return rule;
}

bool TPlanRule::Allows(qint64 day) const
{
    if (Kind == Once)
        return day == OnceDay;
    if (day < First || day > Last)
        return false;
    switch (Kind) {
    case Day:
        return true;
    case Week:
        return WeekMask & (1 << int(day % 7));
    default:
        // A day the month does not have (the 31st of April) is no day of it.
        return QDate::fromJulianDay(day).day() == MonthDay;
    }
}

std::optional<qint64> TPlanRule::NextAllowedDay(qint64 day) const
{
    if (Kind == Once)
        return OnceDay >= day ? std::optional(OnceDay) : std::nullopt;
    day = std::max(day, First);
    if (day > Last)
        return std::nullopt;
    std::optional<qint64> found;
    if (Kind == Day) {
        found = day;
    } else if (Kind == Week) {
        for (int i = 0; i < 7 && !found; ++i)
            if (WeekMask & (1 << int((day + i) % 7)))
                found = day + i;
    } else {
        // This month's day if still ahead, else the next month that has it.
        const QDate d = QDate::fromJulianDay(day);
        int y = d.year(), m = d.month();
        if (d.day() > MonthDay && ++m > 12) {
            m = 1;
            ++y;
        }
        for (int i = 0; i < 24 && !found; ++i) {
            if (MonthDay <= QDate(y, m, 1).daysInMonth())
                found = QDate(y, m, MonthDay).toJulianDay();
            else if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    if (!found || *found > Last)
        return std::nullopt;
    return found;
}

TDayStart PlanOnDay(const TPlanRule& rule, const TNoPlayDays& noPlay, qint64 day)
{
    if (!rule.Allows(day))
        return TDayStart::None;
    if (rule.Kind != TPlanRule::Once && noPlay.Contains(day))
        return TDayStart::NoPlay;
    return rule.Enabled ? TDayStart::Starts : TDayStart::Disabled;
}

std::optional<qint64> NextStartDay(const TPlanRule& rule, const TNoPlayDays& noPlay, qint64 day)
{
    for (int step = 0; step < MaxSteps; ++step) {
        const std::optional<qint64> d = rule.NextAllowedDay(day);
        if (!d)
            return std::nullopt;
        switch (PlanOnDay(rule, noPlay, *d)) {
        case TDayStart::Starts:
            return d;
        case TDayStart::NoPlay:
            day = noPlay.FirstFreeDay(*d);
            break;
        default:
            return std::nullopt;  // not enabled: it starts on no day
        }
    }
    return std::nullopt;
}

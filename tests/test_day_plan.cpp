// One day's timetable: which plans start on a date (a table of kinds, limits,
// no-play periods, disabled plans, collisions and their delays, midnight and
// the 29th to 31st of a month), checked against the "下次播放" rule; the
// collision the editors warn of before a plan is saved; and the music lengths
// read afresh after a reload.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QHash>
#include <QSemaphore>

#include <atomic>
#include <map>

#include "audio/MusicProbe.h"
#include "engine/DayPlan.h"
#include "engine/NextPlay.h"
#include "helpers/uVirtualTreeHelper.h"
#include "model/PlanTypes.h"

// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// One plan row as the tables spell it. Trailing fields default to an enabled plan with no date
// limits and no music, so a case lists only the fields that differ.
struct P {  // a plan row
    // KindIndex maps any text other than "once", "day" or "week" to 3, the month list.
    const char* kind;  // "once", "day", "week", "month"
    const char* name;
    const char* playDate;
    const char* begin;
    const char* end;
    const char* status = "已启用";
    // The "cells that do not read" case expects a plan with only its begin limit set and this
    // default text at the end to be left out of the day.
    const char* limitBegin = "无限制";
    const char* limitEnd = "无限制";
    // Empty by default. The length lookup in the Table test answers only for paths listed in a
    // case, so such a plan plays its whole window.
    const char* music = "";
};

// One no-play period row. Its status defaults the same way as a plan's.
struct H {  // a no-play period
    const char* name;
    const char* begin;
    const char* end;
    const char* status = "已启用";
};

// One day-view case. Plans go into their kind lists in table order, which fixes their row indexes
// and IDs.
struct DayCase {
    const char* what;
    std::vector<P> plans;
    std::vector<H> holidays;
    const char* day;
    // Seconds here; the Table test multiplies by 1000 before handing them over, so 60 becomes
    // 60000.
    std::map<std::string, int> musicSeconds;  // by music path
    // Compared as a whole list, so the order of BuildDayPlan's entries matters, and an extra or
    // missing entry fails.
    std::vector<const char*> expected;         // Describe() of each entry, in order
};

// The index 0 to 3 picks the list in Lists, the word in KindWords and the value matched against
// TDayEntry::Kind, so all three must keep this order.
int KindIndex(const char* kind)
{
    const std::string k = kind;
    return k == "once" ? 0 : k == "day" ? 1 : k == "week" ? 2 : 3;
}

// Written into column 2 of each filled row, indexed by KindIndex.
const QString KindWords[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};

// Four plan lists and a holiday list filled from a case.
struct Lists {
    // Each plan is appended to the list of its kind and gets as ID its 1-based position in that
    // list. Two daily plans get IDs 1 and 2, even if the one-time list also has a row with ID 1.
    explicit Lists(const std::vector<P>& plans, const std::vector<H>& holidays = {})
    {
        for (const P& p : plans) {
            TVirtualTreeAdapter& a = *lists[size_t(KindIndex(p.kind))];
            // Adds one row, then fills the last row, so RowCount() is both the row's place and its
            // ID.
            a.AddRow(1);
            Fill(*a.GetNodeOnRow(a.RowCount() - 1), p, a.RowCount());
        }
        // All period rows are added at once and then filled by index, into columns 2 to 5 (status,
        // name, begin, end).
        hol.AddRow(int(holidays.size()));
        for (size_t i = 0; i < holidays.size(); ++i) {
            TGridData& r = *hol.GetNodeOnRow(int(i));
            r.value[2] = QString::fromUtf8(holidays[i].status);
            r.value[3] = QString::fromUtf8(holidays[i].name);
            r.value[4] = QString::fromUtf8(holidays[i].begin);
            r.value[5] = QString::fromUtf8(holidays[i].end);
        }
        // Runs after the loop, so NoPlayDaysOf sees the filled period rows rather than empty ones.
        noPlay = NoPlayDaysOf(hol);
    }
    // Column layout of a plan row: 1 ID, 2 kind word, 3 status, 4 name, 5 play-date text, 6 and 7
    // begin and end times, 8 music path, 9 and 10 date limits. It is static so the collision test
    // can fill a loose candidate row that belongs to no list.
    static void Fill(TGridData& r, const P& p, int id)
    {
        r.value[1] = QString::number(id);
        r.value[2] = KindWords[KindIndex(p.kind)];
        r.value[3] = QString::fromUtf8(p.status);
        r.value[4] = QString::fromUtf8(p.name);
        r.value[5] = QString::fromUtf8(p.playDate);
        r.value[6] = QString::fromUtf8(p.begin);
        r.value[7] = QString::fromUtf8(p.end);
        r.value[8] = QString::fromUtf8(p.music);
        r.value[9] = QString::fromUtf8(p.limitBegin);
        r.value[10] = QString::fromUtf8(p.limitEnd);
    }
    // Hands out raw pointers to the four lists. They stay valid only while this Lists object
    // lives.
    TPlanLists Const() const { return {lists[0].get(), lists[1].get(), lists[2].get(), lists[3].get()}; }

    std::array<std::unique_ptr<TVirtualTreeAdapter>, 4> lists{
        std::make_unique<TVirtualTreeAdapter>(false), std::make_unique<TVirtualTreeAdapter>(false),
        std::make_unique<TVirtualTreeAdapter>(false), std::make_unique<TVirtualTreeAdapter>(false)};
    TVirtualTreeAdapter hol{false};
    TNoPlayDays noPlay;
};

// Seconds of the day as zero-padded HH:MM:SS. For example 30600 gives 30600/3600 = 8, 30600/60 %
// 60 = 30 and 30600 % 60 = 0, so "08:30:00".
QString Hms(int s) { return QStringLiteral("%1:%2:%3").arg(s / 3600, 2, 10, QLatin1Char('0')).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0')); }

// Turns an entry into the text the tables expect. Disabled entries show the status cell, which
// covers finished plans ("Done 成功完成"). No-play entries name the period. Starting entries show
// Start to Finish, then any wait and an end-passed mark. In the case where A runs 08:00 to 08:10
// and B begins at 08:05, B reads "B 08:10:00-08:15:00 +300s behind A".
QString Describe(const TDayPlan& plan, const TDayEntry& e)
{
    switch (e.State) {
    case TDayStart::Disabled:
        return e.Name + u' ' + e.Status;
    case TDayStart::NoPlay:
        return e.Name + QStringLiteral(" 禁播:") + e.NoPlayName;
    default:
        break;
    }
    QString s = e.Name + u' ' + Hms(e.Start) + u'-' + Hms(e.Finish);
    if (e.Delay > 0)
        s += QStringLiteral(" +%1s behind %2").arg(e.Delay).arg(plan.Entries[size_t(e.WaitsBehind)].Name);
    if (e.EndPassed)
        s += QStringLiteral(" end passed");
    return s;
}

// ISO date text to a Julian day number. This is the day scale BuildDayPlan, NextPlay and
// FirstCollision are given throughout these tests.
qint64 Day(const char* text) { return QDate::fromString(QString::fromUtf8(text), Qt::ISODate).toJulianDay(); }

// 2019-04-01 is a Monday.
const DayCase DayCases[] = {
    {"each kind on its day",
     {{"once", "O", "2019-04-01", "09:00:00", "09:01:00"},
      {"day", "D", "每天", "10:00:00", "10:01:00"},
      {"week", "W", "周一、三", "11:00:00", "11:01:00"},
      {"month", "M", "每月 1 号", "12:00:00", "12:01:00"},
      {"once", "O2", "2019-04-02", "09:00:00", "09:01:00"},
      {"week", "W2", "周二", "11:00:00", "11:01:00"},
      {"month", "M2", "每月 2 号", "12:00:00", "12:01:00"}},
     {},
     "2019-04-01",
     {},
     {"O 09:00:00-09:01:00", "D 10:00:00-10:01:00", "W 11:00:00-11:01:00", "M 12:00:00-12:01:00"}},
    {"limits: both ends play, outside not",
     {{"day", "First", "每天", "08:00:00", "08:01:00", "已启用", "2019-04-01", "2019-04-05"},
      {"day", "Last", "每天", "09:00:00", "09:01:00", "已启用", "2019-03-20", "2019-04-01"},
      {"day", "Before", "每天", "10:00:00", "10:01:00", "已启用", "2019-04-02", "2019-04-05"},
      {"week", "After", "周一", "11:00:00", "11:01:00", "已启用", "2019-03-01", "2019-03-31"}},
     {},
     "2019-04-01",
     {},
     {"First 08:00:00-08:01:00", "Last 09:00:00-09:01:00"}},
    {"a no-play period keeps the repeating kinds off, not one-time plans",
     {{"day", "D", "每天", "08:00:00", "08:01:00"},
      {"once", "O", "2019-05-01", "08:30:00", "08:31:00"},
      {"month", "M", "每月 1 号", "09:00:00", "09:01:00"}},
     {{"Spring", "2019-04-01", "2019-04-03", "已禁用"}, {"劳动节", "2019-05-01", "2019-05-03"},
      {"Overlap", "2019-04-28", "2019-05-02"}},
     "2019-05-01",
     {},
     {"D 禁播:劳动节", "O 08:30:00-08:31:00", "M 禁播:劳动节"}},
    {"disabled and finished plans are listed apart and hold up nobody",
     {{"day", "Off", "每天", "08:00:00", "08:30:00", "已禁用"},
      {"once", "Done", "2019-04-01", "08:00:00", "08:30:00", "成功完成"},
      {"day", "On", "每天", "08:10:00", "08:20:00"}},
     {},
     "2019-04-01",
     {},
     {"Done 成功完成", "Off 已禁用", "On 08:10:00-08:20:00"}},
    {"a plan that begins in another's window waits and starts late",
     {{"day", "A", "每天", "08:00:00", "08:10:00"}, {"day", "B", "每天", "08:05:00", "08:15:00"}},
     {},
     "2019-04-01",
     {},
     {"A 08:00:00-08:10:00", "B 08:10:00-08:15:00 +300s behind A"}},
    {"known short music ends the window early: no wait",
     {{"day", "A", "每天", "08:00:00", "08:10:00", "已启用", "无限制", "无限制", "/m/a.mp3"},
      {"day", "B", "每天", "08:05:00", "08:15:00"}},
     {},
     "2019-04-01",
     {{"/m/a.mp3", 60}},
     {"A 08:00:00-08:01:00", "B 08:05:00-08:15:00"}},
    {"known short music that starts late plays its length from its late start",
     {{"day", "A", "每天", "08:00:00", "08:10:00"},
      {"day", "B", "每天", "08:05:00", "08:15:00", "已启用", "无限制", "无限制", "/m/b.mp3"},
      {"day", "C", "每天", "08:10:30", "08:20:00"}},
     {},
     "2019-04-01",
     {{"/m/b.mp3", 60}},
     {"A 08:00:00-08:10:00", "B 08:10:00-08:11:00 +300s behind A", "C 08:11:00-08:20:00 +30s behind B"}},
    {"music longer than the window is cut at its end",
     {{"day", "A", "每天", "08:00:00", "08:01:00", "已启用", "无限制", "无限制", "/m/long.mp3"},
      {"day", "B", "每天", "08:00:30", "08:02:00"}},
     {},
     "2019-04-01",
     {{"/m/long.mp3", 600}},
     {"A 08:00:00-08:01:00", "B 08:01:00-08:02:00 +30s behind A"}},
    {"a plan whose end passes while it waits never plays and takes no time",
     {{"day", "A", "每天", "08:00:00", "08:10:00"}, {"week", "C", "周一", "08:05:00", "08:08:00"}},
     {},
     "2019-04-01",
     {},
     {"A 08:00:00-08:10:00", "C 08:10:00-08:10:00 +300s behind A end passed"}},
    {"a chain: each waits for the one ahead",
     {{"day", "A", "每天", "08:00:00", "08:10:00"},
      {"day", "B", "每天", "08:05:00", "08:20:00"},
      {"day", "C", "每天", "08:12:00", "08:30:00"}},
     {},
     "2019-04-01",
     {},
     {"A 08:00:00-08:10:00", "B 08:10:00-08:20:00 +300s behind A", "C 08:20:00-08:30:00 +480s behind B"}},
    {"one second, kind by kind: one-time before daily before weekly",
     {{"week", "W", "周一", "08:00:00", "08:01:00"},
      {"day", "D", "每天", "08:00:00", "08:01:00"},
      {"once", "O", "2019-04-01", "08:00:00", "08:01:00"}},
     {},
     "2019-04-01",
     {},
     {"O 08:00:00-08:01:00", "D 08:01:00-08:01:00 +60s behind O end passed",
      "W 08:01:00-08:01:00 +60s behind O end passed"}},
    {"back to back is no collision",
     {{"day", "A", "每天", "08:00:00", "08:10:00"}, {"day", "B", "每天", "08:10:00", "08:20:00"}},
     {},
     "2019-04-01",
     {},
     {"A 08:00:00-08:10:00", "B 08:10:00-08:20:00"}},
    {"midnight: the first and the last second of the day",
     {{"day", "Late", "每天", "23:59:58", "23:59:59", "已启用", "2019-12-01", "2019-12-31"},
      {"day", "Early", "每天", "00:00:00", "00:00:01", "已启用", "2020-01-01", "2020-01-31"},
      {"once", "NewYear", "2020-01-01", "00:00:00", "00:00:10"}},
     {},
     "2020-01-01",
     {},
     {"NewYear 00:00:00-00:00:10", "Early 00:00:10-00:00:10 +10s behind NewYear end passed"}},
    {"midnight: the day before",
     {{"day", "Late", "每天", "23:59:58", "23:59:59", "已启用", "2019-12-01", "2019-12-31"},
      {"day", "Early", "每天", "00:00:00", "00:00:01", "已启用", "2020-01-01", "2020-01-31"}},
     {},
     "2019-12-31",
     {},
     {"Late 23:59:58-23:59:59"}},
    {"29th to 31st in a 28-day February: none",
     {{"month", "M29", "每月 29 号", "08:00:00", "08:01:00"},
      {"month", "M30", "每月 30 号", "09:00:00", "09:01:00"},
      {"month", "M31", "每月 31 号", "10:00:00", "10:01:00"},
      {"month", "M28", "每月 28 号", "11:00:00", "11:01:00"}},
     {},
     "2019-02-28",
     {},
     {"M28 11:00:00-11:01:00"}},
    {"29th in a leap February",
     {{"month", "M29", "每月 29 号", "08:00:00", "08:01:00"}, {"month", "M30", "每月 30 号", "09:00:00", "09:01:00"}},
     {},
     "2020-02-29",
     {},
     {"M29 08:00:00-08:01:00"}},
    {"31st on a 31-day month, not on the 30th of a 30-day one",
     {{"month", "M31", "每月 31 号", "10:00:00", "10:01:00"}, {"month", "M30", "每月 30 号", "09:00:00", "09:01:00"}},
     {},
     "2019-05-31",
     {},
     {"M31 10:00:00-10:01:00"}},
    {"cells that do not read are left out",
     {{"day", "BadTime", "每天", "8:00", "09:00:00"},
      {"week", "NoDay", "周", "08:00:00", "09:00:00"},
      {"month", "Zero", "每月 01 号", "08:00:00", "09:00:00"},
      {"day", "BadLimit", "每天", "08:00:00", "09:00:00", "已启用", "2019-01-01", "无限制"}},
     {},
     "2019-04-01",
     {},
     {}},
};

}  // namespace

// For each case, builds the lists and a length lookup from the case, draws the day, compares the
// described entries, then checks every row against NextPlay from the day's first second.
TEST(DayPlan, Table)
{
    for (const DayCase& c : DayCases) {
        // All cases run in one test, so this labels each failure with the case it came from.
        SCOPED_TRACE(c.what);
        Lists l(c.plans, c.holidays);
        QHash<QString, qint64> lengths;
        for (const auto& [path, s] : c.musicSeconds)
            lengths.insert(QString::fromStdString(path), qint64(s) * 1000);
        // Captures the local hash by reference. It is used only inside this iteration, while the
        // hash still lives.
        const TMusicLengthOf lengthOf = [&](const QString& p) -> std::optional<qint64> {
            if (lengths.contains(p))
                return lengths.value(p);
            return std::nullopt;
        };
        const TDayPlan plan = BuildDayPlan(l.Const(), l.noPlay, Day(c.day), lengthOf);
        QStringList got, want;
        for (const TDayEntry& e : plan.Entries)
            got << Describe(plan, e);
        for (const char* e : c.expected)
            want << QString::fromUtf8(e);
        EXPECT_EQ(got, want);

        // The same rule as "下次播放": a plan starts on the day exactly when
        // its next start from the day's first second is that day.
        for (int k = 0; k < 4; ++k) {
            const TVirtualTreeAdapter& list = *l.lists[size_t(k)];
            for (int r = 0; r < list.RowCount(); ++r) {
                const TGridData& row = *list.GetNodeOnRow(r);
                // Asks from second 0 of the case's day. A plan starts that day exactly when its
                // next play falls on the same day.
                const auto next = NextPlay(row, l.noPlay, TPlayMoment{Day(c.day), 0});
                const bool startsByNext = next && next->Day == Day(c.day);
                // Rows are matched by kind and position in their list, not by the ID cell. A row
                // with no entry counts as not starting.
                const auto it = std::find_if(plan.Entries.begin(), plan.Entries.end(), [&](const TDayEntry& e) {
                    return e.Kind == k && e.ListRow == r;
                });
                // Disabled and no-play entries are listed but do not count as starts.
                const bool startsByDay = it != plan.Entries.end() && it->State == TDayStart::Starts;
                EXPECT_EQ(startsByDay, startsByNext) << row.value[4].toStdString();
                if (startsByDay && next) {
                    // Compares with Begin, not Start. Start is what Describe prints and can carry
                    // a delay.
                    EXPECT_EQ(next->Second, it->Begin);
                }
            }
        }
    }
}

// Every day of two years: the day view's plans and "下次播放" agree for a
// mix of kinds, limits and periods.
TEST(DayPlan, AgreesWithNextPlayDayByDay)
{
    // Daily and monthly-31st plans with date limits, a weekly plan on three weekdays, a monthly
    // 29th plan, a one-time plan inside period A, and a period B that runs across the turn of the
    // year.
    Lists l({{"day", "D", "每天", "08:00:00", "08:01:00", "已启用", "2019-03-10", "2019-09-30"},
             {"week", "W", "周二、六、日", "09:00:00", "09:01:00"},
             {"month", "M29", "每月 29 号", "10:00:00", "10:01:00"},
             {"month", "M31", "每月 31 号", "11:00:00", "11:01:00", "已启用", "2019-01-01", "2020-06-30"},
             {"once", "O", "2019-05-02", "12:00:00", "12:01:00"}},
            {{"A", "2019-05-01", "2019-05-05"}, {"B", "2019-12-20", "2020-01-05"}});
    const qint64 first = Day("2019-01-01");
    // 731 days are 2019 (365) and 2020 (366), so the loop covers one 28-day and one 29-day
    // February.
    for (qint64 d = first; d < first + 731; ++d) {
        // Only start days are compared here, so no length lookup is given.
        const TDayPlan plan = BuildDayPlan(l.Const(), l.noPlay, d, {});
        for (int k = 0; k < 4; ++k) {
            const TVirtualTreeAdapter& list = *l.lists[size_t(k)];
            for (int r = 0; r < list.RowCount(); ++r) {
                const auto next = NextPlay(*list.GetNodeOnRow(r), l.noPlay, TPlayMoment{d, 0});
                const bool byNext = next && next->Day == d;
                const bool byDay = std::any_of(plan.Entries.begin(), plan.Entries.end(), [&](const TDayEntry& e) {
                    return e.Kind == k && e.ListRow == r && e.State == TDayStart::Starts;
                });
                // Stops at the first day that disagrees instead of reporting many consecutive
                // days. The message gives the date and the plan's name cell.
                ASSERT_EQ(byDay, byNext) << QDate::fromJulianDay(d).toString(Qt::ISODate).toStdString() << " "
                                         << list.GetCell(4, r).toStdString();
            }
        }
    }
}

namespace {
// One check of the collision the editors warn of: a candidate row tested against the existing
// lists over the year from the first day.
struct CollisionCase {
    const char* what;
    std::vector<P> plans;
    std::vector<H> holidays;
    P candidate;
    // Fill writes this number into column 1. For 0 the test then blanks the cell, so a new plan
    // matches no existing ID.
    int candidateId;  // 0: a new plan; else the ID of the row it changes
    // "Waits" means the candidate begins inside the other's window. "Delays" means the candidate's
    // window holds the other up. The number is the delay in seconds, e.g. a candidate at 07:55 to
    // 08:02 holds A (08:00) up by 120.
    const char* expected;  // "day other waits|delays delay" or "" for none
};

// From 2019-04-02, a Tuesday, for a year.
const CollisionCase CollisionCases[] = {
    {"new daily plan begins inside another's window",
     {{"day", "A", "每天", "08:00:00", "08:10:00"}},
     {},
     {"day", "New", "每天", "08:05:00", "08:06:00"},
     0,
     "2019-04-02 A waits 300"},
    {"new plan's window holds another up",
     {{"day", "A", "每天", "08:00:00", "08:10:00"}},
     {},
     {"day", "New", "每天", "07:55:00", "08:02:00"},
     0,
     "2019-04-02 A delays 120"},
    {"weekly on Mondays meets a daily plan first on the next Monday",
     {{"day", "A", "每天", "08:00:00", "08:10:00"}},
     {},
     {"week", "New", "周一", "08:05:00", "08:06:00"},
     0,
     "2019-04-08 A waits 300"},
    {"the other only plays on Fridays",
     {{"week", "Fri", "周五", "08:00:00", "08:10:00"}},
     {},
     {"day", "New", "每天", "08:05:00", "08:06:00"},
     0,
     "2019-04-05 Fri waits 300"},
    {"a no-play period moves the first collision on",
     {{"month", "M", "每月 5 号", "08:00:00", "08:10:00"}},
     {{"Hol", "2019-04-01", "2019-04-30"}},
     {"day", "New", "每天", "08:05:00", "08:06:00"},
     0,
     "2019-05-05 M waits 300"},
    {"a disabled plan collides with nothing",
     {{"day", "A", "每天", "08:00:00", "08:10:00", "已禁用"}},
     {},
     {"day", "New", "每天", "08:05:00", "08:06:00"},
     0,
     ""},
    {"back to back is fine",
     {{"day", "A", "每天", "08:00:00", "08:10:00"}},
     {},
     {"day", "New", "每天", "08:10:00", "08:20:00"},
     0,
     ""},
    {"a changed plan does not collide with itself",
     {{"day", "Self", "每天", "08:00:00", "08:10:00"}},
     {},
     {"day", "Self", "每天", "08:05:00", "08:15:00"},
     1,
     ""},
    {"a one-time plan outside the year ahead is not looked at",
     {{"day", "A", "每天", "08:00:00", "08:10:00"}},
     {},
     {"once", "New", "2020-04-02", "08:05:00", "08:06:00"},
     0,
     ""},
    {"a one-time plan on its own date",
     {{"week", "W", "周三", "08:00:00", "08:10:00"}},
     {},
     {"once", "New", "2019-04-10", "08:05:00", "08:06:00"},
     0,
     "2019-04-10 W waits 300"},
    {"limits that never meet",
     {{"day", "A", "每天", "08:00:00", "08:10:00", "已启用", "2019-04-01", "2019-04-30"}},
     {},
     {"day", "New", "每天", "08:05:00", "08:06:00", "已启用", "2019-05-01", "2019-05-31"},
     0,
     ""},
};
}  // namespace

TEST(DayPlan, CollisionTable)
{
    for (const CollisionCase& c : CollisionCases) {
        SCOPED_TRACE(c.what);
        Lists l(c.plans, c.holidays);
        TGridData row;
        Lists::Fill(row, c.candidate, c.candidateId);
        if (!c.candidateId)
            row.value[1] = QString();
        // Looks from 2019-04-02 for 366 days with no music lengths. 2020-04-02 is 366 Julian days
        // later because the span includes 29 February 2020, so the one-time case on that date
        // expects no collision.
        const auto hit = FirstCollision(row, KindIndex(c.candidate.kind), l.Const(), l.noPlay, Day("2019-04-02"), 366, {});
        // Builds the same text format as the table's expected column; the delay is appended
        // separately because it is a number.
        const QString got = hit ? QStringLiteral("%1 %2 %3 %4")
                                      .arg(QDate::fromJulianDay(hit->Day).toString(Qt::ISODate), hit->Other,
                                           hit->PlanWaits ? QStringLiteral("waits") : QStringLiteral("delays"))
                                      .arg(hit->Delay)
                                : QString();
        EXPECT_EQ(got, QString::fromUtf8(c.expected));
    }
}

// The lengths the plan is drawn with are read again after the lists are
// reloaded (a music file may have been replaced): a length read before the
// reload, by a probe still under way then, is not kept for after it.
TEST(MusicLengths, AProbeUnderWayAtAReloadIsNotKept)
{
    // Uses a probe that blocks until released. The first Length call therefore returning empty at
    // once shows the probe runs apart from this thread; a probe run inside the call would block
    // forever on finish.
    TMusicLengths lengths;
    const QString music = QStringLiteral("/m/a.mp3");
    // Atomic because the probe reads it on another thread while this one changes it.
    std::atomic<qint64> fileLength{60000};
    QSemaphore probing, finish;
    lengths.FProbeFile = [&](const QString&) {
        TMusicProbe p;
        p.Exists = p.Decodes = true;
        // Read when the probe runs, so the first probe sees 60000.
        p.LengthMs = fileLength;  // the file as the probe finds it
        probing.release();
        finish.acquire();
        return p;
    };
    EXPECT_FALSE(lengths.Length(music));
    // Waits until the probe is really under way, so the file change and Clear both happen during
    // it.
    probing.acquire();
    fileLength = 30000;  // replaced while it was read
    // Stands for the reload of the lists.
    lengths.Clear();
    // Lets the first probe return its now-stale 60000.
    finish.release();
    lengths.WaitForDone();
    // Runs events queued to this thread, so a result handed back that way has arrived before the
    // check.
    QCoreApplication::processEvents();
    // The stale result must not be stored, so asking again returns nothing yet and starts a second
    // probe. That probe blocks on finish like the first.
    EXPECT_FALSE(lengths.Length(music)) << "asked afresh, not the old length";
    // Releases the second probe, which reads the replaced file's 30000.
    finish.release();
    lengths.WaitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(lengths.Length(music), 30000);
}

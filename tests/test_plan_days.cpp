// The rule of when a plan plays, as a table: each case is one plan's stored
// texts, the no-play periods and a day, with how the plan stands on that day,
// the next day it starts from there, and the date texts the due check is told
// of. The kinds, date limits, no-play periods, statuses, the ends of months
// (leap Februaries included), the first and last second of a day and texts
// that do not read.
#include <gtest/gtest.h>

#include <QDate>
#include <QStringList>

#include <ostream>
#include <vector>

#include "model/PlanDays.h"

// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A no-play period as stored: its status text and its begin and end date texts, passed as they are
// to TNoPlayDays::AddStored.
struct Period {
    const char* status;
    const char* begin;
    const char* end;
};

// One row of the table. All fields are raw stored texts, so forms that do not read can be tested.
// The defaults give no limit, an enabled plan, no no-play periods and no reported texts.
struct Case {
    const char* what;
    // A kind word that is not known makes TPlanRule::Read give no rule. "每年定时播放" therefore yields
    // "none" with no next day.
    const char* kind;  // "once", "day", "week", "month", or a stored kind word as it is
    // The form depends on the kind. One-time plans take an ISO date, and daily plans take "每天".
    // Weekly plans take weekday characters in any order with any text between, while "周" alone
    // names no day. Monthly plans take "每月 N 号" with N from 1 to 31 and no leading zero.
    const char* playDate;
    // Only HH:MM:SS from 00:00:00 to 23:59:59 reads; "8:00:00", "08:00" and "24:00:00" give no
    // rule.
    const char* begin;
    const char* day;
    // A no-play period outranks a disabled status: a disabled daily plan on 2019-05-02, inside the
    // period 05-01..05-03, reports "noplay" with no next day.
    const char* expected;  // "starts", "none", "disabled", "noplay"
    // From 2019-04-01, a plan on the 31st skips April's 30 days, so its next day is 2019-05-31. A
    // limit end of 2019-05-30 makes it "" instead.
    const char* next;      // the next day it starts on or after day; "" for none
    // If the limit begin reads as no limit, the end is not looked at: begin "无限制" with end
    // 2019-04-01 still starts on 2019-04-10. A dated begin with an end of "无限制" does not read, and
    // the end text is reported.
    const char* limitBegin = "无限制";
    const char* limitEnd = "无限制";
    // An empty status counts as disabled. For a one-time plan, "等待播放" and "成功完成" also count as
    // disabled.
    const char* status = "已启用";
    // Period ends are inclusive and periods may overlap, adjoin or come in any order. With
    // 05-01..03, 03..04 and 05..09, a plan held off from 05-01 next starts on 05-10.
    std::vector<Period> periods = {};
    // Unreadable texts are reported limit begin first, then end, then the periods. Disabled
    // periods are not checked, and a one-time plan's unreadable limit is not reported.
    const char* heard = "";  // date texts the due check is told of, "|" between
};

// Short kind names map to the stored kind words; any other text passes through unchanged, so
// unknown kinds can be tested.
QString KindWord(const char* kind)
{
    const std::string k = kind;
    if (k == "once")
        return QStringLiteral("一次性定时播放");
    if (k == "day")
        return QStringLiteral("每天定时播放");
    if (k == "week")
        return QStringLiteral("每周定时播放");
    if (k == "month")
        return QStringLiteral("每月定时播放");
    return QString::fromUtf8(kind);
}

// Dates are turned into Julian day numbers, the day values PlanOnDay and NextStartDay work with.
qint64 Day(const char* text) { return QDate::fromString(QString::fromUtf8(text), Qt::ISODate).toJulianDay(); }

QString DayText(qint64 day) { return QDate::fromJulianDay(day).toString(Qt::ISODate); }

// Maps a state to the words used in Case::expected; any value not listed, including
// TDayStart::None, maps to "none".
const char* StateWord(TDayStart s)
{
    switch (s) {
    case TDayStart::Starts:
        return "starts";
    case TDayStart::Disabled:
        return "disabled";
    case TDayStart::NoPlay:
        return "noplay";
    default:
        return "none";
    }
}

const char* const Off = "已禁用";

// 2019-04-01 is a Monday; 2020 and 2000 are leap years, 2019 and 2100 are not.
const Case Cases[] = {
    // one-time
    {"once on its date", "once", "2019-04-02", "09:00:00", "2019-04-02", "starts", "2019-04-02"},
    {"once the day before its date", "once", "2019-04-02", "09:00:00", "2019-04-01", "none", "2019-04-02"},
    {"once the day after its date", "once", "2019-04-02", "09:00:00", "2019-04-03", "none", ""},
    {"once in a no-play period plays", "once", "2019-05-01", "09:00:00", "2019-05-01", "starts", "2019-05-01",
     "无限制", "无限制", "已启用", {{"已启用", "2019-05-01", "2019-05-03"}}},
    {"once outside its limit plays: one-time plans have none", "once", "2019-05-01", "09:00:00", "2019-05-01",
     "starts", "2019-05-01", "2019-04-01", "2019-04-30"},
    {"once with a limit that does not read plays, and nothing is told", "once", "2019-05-01", "09:00:00",
     "2019-05-01", "starts", "2019-05-01", "2019-4-1", "2019-04-31"},
    {"once waiting in the queue does not start again", "once", "2019-04-02", "09:00:00", "2019-04-02", "disabled",
     "", "无限制", "无限制", "等待播放"},
    {"once finished", "once", "2019-04-02", "09:00:00", "2019-04-02", "disabled", "", "无限制", "无限制", "成功完成"},
    {"once on a date that does not exist", "once", "2019-02-29", "09:00:00", "2019-03-01", "none", ""},
    {"once on a date in another form", "once", "2019/04/02", "09:00:00", "2019-04-02", "none", ""},
    {"once on the 29th of a leap February", "once", "2020-02-29", "09:00:00", "2020-02-29", "starts", "2020-02-29"},
    // daily
    {"day", "day", "每天", "09:00:00", "2019-04-02", "starts", "2019-04-02"},
    {"day disabled", "day", "每天", "09:00:00", "2019-04-02", "disabled", "", "无限制", "无限制", Off},
    {"day with a status that is no status", "day", "每天", "09:00:00", "2019-04-02", "disabled", "", "无限制",
     "无限制", ""},
    {"day on the first day of its limit", "day", "每天", "09:00:00", "2019-04-01", "starts", "2019-04-01",
     "2019-04-01", "2019-04-30"},
    {"day on the last day of its limit", "day", "每天", "09:00:00", "2019-04-30", "starts", "2019-04-30",
     "2019-04-01", "2019-04-30"},
    {"day the day after its limit", "day", "每天", "09:00:00", "2019-05-01", "none", "", "2019-04-01",
     "2019-04-30"},
    {"day before its limit", "day", "每天", "09:00:00", "2019-03-31", "none", "2019-04-01", "2019-04-01",
     "2019-04-30"},
    {"day with a limit of one day", "day", "每天", "09:00:00", "2019-04-10", "starts", "2019-04-10", "2019-04-10",
     "2019-04-10"},
    {"day with a limit that ends before it begins", "day", "每天", "09:00:00", "2019-04-10", "none", "",
     "2019-04-20", "2019-04-01"},
    {"day with a limit end of no limit: does not read", "day", "每天", "09:00:00", "2019-04-10", "none", "",
     "2019-04-01", "无限制", "已启用", {}, "无限制"},
    {"day with a limit that does not read: both dates told, the begin first", "day", "每天", "09:00:00",
     "2019-04-10", "none", "", "2019-4-1", "2019-04-31", "已启用", {}, "2019-4-1|2019-04-31"},
    {"day with only the limit end not reading", "day", "每天", "09:00:00", "2019-04-10", "none", "", "2019-04-01",
     "2019-13-01", "已启用", {}, "2019-13-01"},
    {"day with a limit end of no limit and a begin of no limit: no limit", "day", "每天", "09:00:00", "2019-04-10",
     "starts", "2019-04-10", "无限制", "2019-04-01"},
    {"day in a no-play period", "day", "每天", "09:00:00", "2019-05-02", "noplay", "2019-05-04", "无限制", "无限制",
     "已启用", {{"已启用", "2019-05-01", "2019-05-03"}}},
    {"day on the first day of a no-play period", "day", "每天", "09:00:00", "2019-05-01", "noplay", "2019-05-04",
     "无限制", "无限制", "已启用", {{"已启用", "2019-05-01", "2019-05-03"}}},
    {"day the day after a no-play period", "day", "每天", "09:00:00", "2019-05-04", "starts", "2019-05-04", "无限制",
     "无限制", "已启用", {{"已启用", "2019-05-01", "2019-05-03"}}},
    {"day in a disabled no-play period", "day", "每天", "09:00:00", "2019-05-02", "starts", "2019-05-02", "无限制",
     "无限制", "已启用", {{Off, "2019-05-01", "2019-05-03"}}},
    {"day in no-play periods that overlap and adjoin", "day", "每天", "09:00:00", "2019-05-01", "noplay",
     "2019-05-10", "无限制", "无限制", "已启用",
     {{"已启用", "2019-05-05", "2019-05-09"}, {"已启用", "2019-05-01", "2019-05-03"}, {"已启用", "2019-05-03", "2019-05-04"}}},
    {"day in a no-play period whose dates do not read: it has none, and both are told", "day", "每天", "09:00:00",
     "2019-05-02", "starts", "2019-05-02", "无限制", "无限制", "已启用", {{"已启用", "2019/05/01", "2019-05-32"}},
     "2019/05/01|2019-05-32"},
    {"a disabled no-play period's dates are not told", "day", "每天", "09:00:00", "2019-05-02", "starts",
     "2019-05-02", "无限制", "无限制", "已启用", {{Off, "2019/05/01", "2019-05-03"}}},
    {"a no-play period that ends before it begins holds no day", "day", "每天", "09:00:00", "2019-05-02", "starts",
     "2019-05-02", "无限制", "无限制", "已启用", {{"已启用", "2019-05-03", "2019-05-01"}}},
    {"day whose limit ends inside a no-play period: never again", "day", "每天", "09:00:00", "2019-05-02", "noplay",
     "", "2019-04-01", "2019-05-02", "已启用", {{"已启用", "2019-05-01", "2019-05-03"}}},
    {"a disabled day in a no-play period is kept off by the period", "day", "每天", "09:00:00", "2019-05-02",
     "noplay", "", "无限制", "无限制", Off, {{"已启用", "2019-05-01", "2019-05-03"}}},
    {"day at the first second of the day", "day", "每天", "00:00:00", "2020-01-01", "starts", "2020-01-01"},
    {"day at the last second of the day", "day", "每天", "23:59:59", "2019-12-31", "starts", "2019-12-31"},
    {"day with a begin of 24:00:00", "day", "每天", "24:00:00", "2019-04-02", "none", ""},
    {"day with a begin without its leading zero", "day", "每天", "8:00:00", "2019-04-02", "none", ""},
    {"day with a begin without seconds", "day", "每天", "08:00", "2019-04-02", "none", ""},
    {"a kind that is no kind", "每年定时播放", "每天", "09:00:00", "2019-04-02", "none", ""},
    // weekly
    {"week on Monday, a Monday", "week", "周一", "09:00:00", "2019-04-01", "starts", "2019-04-01"},
    {"week on Monday, a Tuesday", "week", "周一", "09:00:00", "2019-04-02", "none", "2019-04-08"},
    {"week on Sunday, a Sunday", "week", "周日", "09:00:00", "2019-04-07", "starts", "2019-04-07"},
    {"week on Wednesday and Friday, a Thursday", "week", "周三、五", "09:00:00", "2019-04-04", "none", "2019-04-05"},
    {"week with its days in any order and any text between", "week", "五 and 一", "09:00:00", "2019-04-01", "starts",
     "2019-04-01"},
    {"week with no day", "week", "周", "09:00:00", "2019-04-01", "none", ""},
    {"week on Saturday in a no-play Saturday", "week", "周六、日", "09:00:00", "2019-04-06", "noplay", "2019-04-07",
     "无限制", "无限制", "已启用", {{"已启用", "2019-04-06", "2019-04-06"}}},
    {"week whose limit ends before its next day", "week", "周一", "09:00:00", "2019-04-02", "none", "",
     "2019-04-01", "2019-04-07"},
    {"week with a limit that does not read is told whatever its days", "week", "周", "09:00:00", "2019-04-01",
     "none", "", "2019-04-01", "2019-04-31", "已启用", {}, "2019-04-31"},
    // monthly
    {"month on its day", "month", "每月 5 号", "09:00:00", "2019-04-05", "starts", "2019-04-05"},
    {"month the day before", "month", "每月 5 号", "09:00:00", "2019-04-04", "none", "2019-04-05"},
    {"month after its day: next month", "month", "每月 5 号", "09:00:00", "2019-04-06", "none", "2019-05-05"},
    {"month in December: next January", "month", "每月 5 号", "09:00:00", "2019-12-06", "none", "2020-01-05"},
    {"month without blanks", "month", "每月5号", "09:00:00", "2019-04-05", "starts", "2019-04-05"},
    {"month with a leading zero names no day", "month", "每月 05 号", "09:00:00", "2019-04-05", "none", ""},
    {"month on the 0th", "month", "每月 0 号", "09:00:00", "2019-04-01", "none", ""},
    {"month on the 32nd", "month", "每月 32 号", "09:00:00", "2019-04-01", "none", ""},
    {"month with the markers the wrong way round", "month", "5 号每月", "09:00:00", "2019-04-05", "none", ""},
    {"month without its markers", "month", "5", "09:00:00", "2019-04-05", "none", ""},
    {"month on the 31st in a 31-day month", "month", "每月 31 号", "09:00:00", "2019-05-31", "starts", "2019-05-31"},
    {"month on the 31st skips April", "month", "每月 31 号", "09:00:00", "2019-04-01", "none", "2019-05-31"},
    {"month on the 31st skips February to March", "month", "每月 31 号", "09:00:00", "2019-02-01", "none",
     "2019-03-31"},
    {"month on the 30th skips February", "month", "每月 30 号", "09:00:00", "2019-01-31", "none", "2019-03-30"},
    {"month on the 29th in a February of 28 days", "month", "每月 29 号", "09:00:00", "2019-02-28", "none",
     "2019-03-29"},
    {"month on the 29th in a leap February", "month", "每月 29 号", "09:00:00", "2020-02-29", "starts", "2020-02-29"},
    {"month on the 29th in 2000's February (leap)", "month", "每月 29 号", "09:00:00", "2000-02-01", "none",
     "2000-02-29"},
    {"month on the 29th in 2100's February (not leap)", "month", "每月 29 号", "09:00:00", "2100-02-01", "none",
     "2100-03-29"},
    {"month on the 28th, the last day of February", "month", "每月 28 号", "09:00:00", "2019-02-28", "starts",
     "2019-02-28"},
    {"month on the 31st with a limit that ends before one comes", "month", "每月 31 号", "09:00:00", "2019-04-01",
     "none", "", "2019-04-01", "2019-05-30"},
    {"month on its day in a no-play period: next month", "month", "每月 5 号", "09:00:00", "2019-04-05", "noplay",
     "2019-05-05", "无限制", "无限制", "已启用", {{"已启用", "2019-04-04", "2019-04-06"}}},
    {"month whose every day for years is in a no-play period", "month", "每月 1 号", "09:00:00", "2019-01-01",
     "noplay", "2030-01-01", "无限制", "无限制", "已启用", {{"已启用", "2019-01-01", "2029-12-31"}}},
};

}  // namespace

// Each case builds its no-play days and its rule, then checks the state on the day, the next start
// day on or after it, and the texts reported while reading.
TEST(PlanDays, Table)
{
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.what);
        QStringList heard;
        // Each text reported as unreadable is collected in order, from both the periods and the
        // rule.
        const TBadDateText hear = [&](QStringView t) { heard << t.toString(); };
        TNoPlayDays noPlay;
        for (const Period& p : c.periods)
            noPlay.AddStored(QString::fromUtf8(p.status), QString::fromUtf8(p.begin), QString::fromUtf8(p.end),
                             QStringLiteral("假"), hear);
        const QString kind = KindWord(c.kind), status = QString::fromUtf8(c.status),
                      playDate = QString::fromUtf8(c.playDate), begin = QString::fromUtf8(c.begin),
                      limitBegin = QString::fromUtf8(c.limitBegin), limitEnd = QString::fromUtf8(c.limitEnd);
        // Read gives no rule when the plan's texts do not make one. The state is then None and the
        // next day is -1, which compares as the empty text.
        const std::optional<TPlanRule> rule =
            TPlanRule::Read({kind, status, playDate, begin, limitBegin, limitEnd}, hear);

        const qint64 day = Day(c.day);
        const TDayStart state = rule ? PlanOnDay(*rule, noPlay, day) : TDayStart::None;
        EXPECT_STREQ(StateWord(state), c.expected);
        // A missing next day becomes -1, shown as an empty text to match an empty "next" in the
        // table.
        const qint64 next = rule ? NextStartDay(*rule, noPlay, day).value_or(-1) : -1;
        EXPECT_EQ(next >= 0 ? DayText(next) : QString(), QString::fromUtf8(c.next));
        // It starts on the day exactly when the next day it starts is that day.
        EXPECT_EQ(state == TDayStart::Starts, next == day);
        // When the plan starts, the rule's Begin must equal whatever ParseTimeText makes of the
        // stored begin text.
        if (state == TDayStart::Starts) {
            int second = -1;
            ASSERT_TRUE(ParseTimeText(begin, second));
            EXPECT_EQ(rule->Begin, second);
        }
        // The reported texts are compared whole, joined by "|", so their order is checked as well
        // as which texts appear.
        EXPECT_EQ(heard.join(u'|'), QString::fromUtf8(c.heard));
    }
}

// The rule's own texts: only these exact forms read.
TEST(PlanDays, DateAndTimeTexts)
{
    // Each text is tried both as a date and as a time. Only zero-padded YYYY-MM-DD dates of days
    // that exist read; "0000-01-01" and "2019-02-29" do not. Only HH:MM:SS times up to 23:59:59
    // read.
    const struct {
        const char* text;
        bool date, time;
    } cases[] = {
        {"2019-02-28", true, false}, {"2019-02-29", false, false}, {"2020-02-29", true, false},
        {"2019-4-2", false, false},  {"2019/04/02", false, false}, {"0000-01-01", false, false},
        {"23:59:59", false, true},   {"00:00:00", false, true},    {"24:00:00", false, false},
        {"08:60:00", false, false},  {"08:00:60", false, false},   {"8:00:00", false, false},
        {"08:00", false, false},     {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString t = QString::fromUtf8(c.text);
        // Only the returned flag is checked; the parsed values in d and s are not compared.
        qint64 d = 0;
        int s = 0;
        EXPECT_EQ(ParseDayText(t, d), c.date);
        EXPECT_EQ(ParseTimeText(t, s), c.time);
    }
}

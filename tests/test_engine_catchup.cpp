// Late, early and repeated passes of the plan check: skipped seconds are
// caught up within a limit, plans found too late are logged as missed, and no
// plan joins twice for one date and begin second, whatever the clock does.

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "support/EngineRig.h"
#include "support/ForeignLock.h"

namespace {

QDateTime At(const QString& text) { return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }

void TickAt(EngineRig& rig, const QString& moment)
{
    rig.clock.Set(At(moment));
    rig.CheckPlan();
}

QStringList Statuses(EngineRig& rig)
{
    QStringList out;
    for (const QString& row : rig.LogRows())
        out << row.section(u'|', 0, 0) + u' ' + row.section(u'|', 2, 2);
    return out;
}

struct LateCase {
    const char* name;
    const char* lastTick;  // the pass before the plan's second
    const char* lateTick;  // the first pass after it
    int catchUp;
    bool plays;
};

}  // namespace

TEST(EngineCatchUp, ALatePassFindsThePlansOfTheSkippedSecondsWithinTheLimit)
{
    const std::vector<LateCase> cases = {
        {"a 5-second late pass", "2019-04-02 07:59:59.500", "2019-04-02 08:00:04.500", 60, true},
        {"exactly the limit late", "2019-04-02 07:59:59.500", "2019-04-02 08:01:00.003", 60, true},
        {"one second past the limit", "2019-04-02 07:59:59.500", "2019-04-02 08:01:01.003", 60, false},
        {"a smaller limit from the settings", "2019-04-02 07:59:59.500", "2019-04-02 08:00:06.003", 5, false},
        {"no catch-up at all, on time", "2019-04-02 07:59:59.500", "2019-04-02 08:00:00.003", 0, true},
        {"a two-hour gap", "2019-04-02 07:00:00.003", "2019-04-02 09:00:00.003", 60, false},
        {"a machine that slept through the morning", "2019-04-02 07:00:00.003", "2019-04-02 10:30:00.003", 60,
         false},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.engine->SetCatchUpSeconds(c.catchUp);
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                                QStringLiteral("08:10:00")));
        const qint64 once = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("O"), QStringLiteral("2019-04-02"),
                                                    QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
        TickAt(rig, QString::fromLatin1(c.lastTick));
        TickAt(rig, QString::fromLatin1(c.lateTick));
        TickAt(rig, QString::fromLatin1(c.lateTick).replace(QStringLiteral(".0"), QStringLiteral(".9")));
        if (c.plays) {
            EXPECT_EQ(rig.Queue(), (QStringList{PlanWords::Waiting + QStringLiteral(" O"),
                                                PlanWords::Waiting + QStringLiteral(" D")}));
            EXPECT_TRUE(rig.LogRows().isEmpty());
            EXPECT_EQ(rig.PlanStatus(once), PlanWords::Waiting);
        } else {
            EXPECT_TRUE(rig.Queue().isEmpty());
            // Logged once each with the reason, shown in today's log.
            EXPECT_EQ(Statuses(rig), (QStringList{PlanWords::Missed + QStringLiteral(" O"),
                                                  PlanWords::Missed + QStringLiteral(" D")}));
            EXPECT_EQ(rig.PlanStatus(once), PlanWords::Missed);
            EXPECT_EQ(rig.engine->Lists().Log()->RowCount(), 2);
        }
        EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();
    }
}

// The look back after a long gap is one day: what lies further back is not
// logged at all.
TEST(EngineCatchUp, ALongGapLooksBackOneDay)
{
    struct GapCase {
        const char* name;
        const char* lateTick;  // after a pass at 2019-04-01 09:00 (past that day's bell)
        int missedRows;        // "错过播放" rows for 2019-04-02's 08:00 bell
    };
    const GapCase cases[] = {
        {"one second less than a day after the bell", "2019-04-03 07:59:59.003", 1},
        {"exactly a day after the bell", "2019-04-03 08:00:00.003", 1},
        {"one second more than a day after the bell", "2019-04-03 08:00:01.003", 0},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("O"), QStringLiteral("2019-04-02"),
                                QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
        TickAt(rig, QStringLiteral("2019-04-01 09:00:00.003"));
        TickAt(rig, QString::fromLatin1(c.lateTick));
        EXPECT_EQ(Statuses(rig).count(PlanWords::Missed + QStringLiteral(" O")), c.missedRows);
    }
}

TEST(EngineCatchUp, AClockSetBackDoesNotPlayAPlanAgain)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:10:00")));
    rig.player.LengthMs = 3000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:58"));
    rig.RunFor(8000);  // plays and ends: the queue is empty again
    ASSERT_TRUE(rig.Queue().isEmpty());
    ASSERT_EQ(Statuses(rig), QStringList{PlanWords::Completed + QStringLiteral(" D")});

    rig.clock.AddMSecs(-10000);  // time sync sets the clock back 10 s
    rig.ClockWasSet();
    rig.RunFor(30000);
    EXPECT_EQ(Statuses(rig), QStringList{PlanWords::Completed + QStringLiteral(" D")});
    EXPECT_TRUE(rig.Queue().isEmpty());

    // The next day it plays again.
    rig.clock.Set(QStringLiteral("2019-04-03 07:59:58"));
    rig.ClockWasSet();
    rig.RunFor(8000);
    EXPECT_EQ(Statuses(rig).size(), 2);
}

TEST(EngineCatchUp, TheFirstPassLooksAtItsOwnSecondOnly)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:10:00")));
    TickAt(rig, QStringLiteral("2019-04-02 08:00:05.003"));  // the program started after the bell
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_TRUE(rig.LogRows().isEmpty());
}

TEST(EngineCatchUp, MusicOfAPlanDueWithinSecondsIsPreparedAhead)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Soon"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:10:00")));
    rig.Add(EngineRig::Plan(PlanWords::Week, QStringLiteral("Sunday"), QStringLiteral("周日"), QStringLiteral("08:00:02"),
                            QStringLiteral("08:10:00")));  // 2019-04-02 is a Tuesday
    TickAt(rig, QStringLiteral("2019-04-02 07:59:55.003"));
    EXPECT_TRUE(rig.player.Prepared.isEmpty()) << "five seconds ahead is too early";
    TickAt(rig, QStringLiteral("2019-04-02 07:59:57.003"));
    TickAt(rig, QStringLiteral("2019-04-02 07:59:58.003"));
    EXPECT_EQ(rig.player.Prepared, QStringList{QStringLiteral("/music/Soon.mp3")}) << "once per file";
    TickAt(rig, QStringLiteral("2019-04-02 08:00:00.003"));
    EXPECT_EQ(rig.player.Prepared.size(), 1) << "a plan not due that day is not prepared";
}

// Every bell gets its own prepared music: the same file as an earlier bell,
// and the same file as the one that plays.
TEST(EngineCatchUp, EveryBellOfTheSameFileIsPreparedForItsOwnSecond)
{
    EngineRig rig;
    for (const char* at : {"08:00:00", "08:00:05", "08:00:10"})
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell ") + QLatin1String(at), PlanWords::EveryDay,
                                QLatin1String(at), QStringLiteral("08:30:00"), QStringLiteral("/music/same.mp3")));
    rig.player.LengthMs = 600000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:55"));
    QStringList at;
    rig.AfterTick = [&] {
        while (at.size() < rig.player.Prepared.size())
            at << rig.clock.Now().toString(QStringLiteral("HH:mm:ss.zzz"));
    };
    rig.RunFor(13000);
    EXPECT_EQ(rig.player.Prepared, QStringList(3, QStringLiteral("/music/same.mp3")));
    EXPECT_EQ(at, (QStringList{QStringLiteral("07:59:57.003"), QStringLiteral("08:00:02.003"),
                               QStringLiteral("08:00:07.003")}))
        << "three seconds ahead of each";
}

TEST(EngineCatchUp, ADatabaseThatCannotBeOpenedDoesNotKeepTheBellFromRinging)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("O"), QStringLiteral("2019-04-02"),
                            QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:10:00")));
    TickAt(rig, QStringLiteral("2019-04-02 07:59:59.003"));
    rig.Settle();
    QFile::remove(rig.folder.DataPath(QStringLiteral("Data.dll")));
    QDir().mkdir(rig.folder.DataPath(QStringLiteral("Data.dll")));
    TickAt(rig, QStringLiteral("2019-04-02 08:00:00.003"));
    EXPECT_EQ(rig.Queue(), (QStringList{PlanWords::Waiting + QStringLiteral(" O"), PlanWords::Waiting + QStringLiteral(" D")}));
    rig.Settle();
    // Told once that the writes wait; nothing raised in the pass.
    EXPECT_EQ(rig.BoxCount(QStringLiteral("Warning: ")), 1) << rig.boxes.Shown.join(u'\n').toStdString();
    EXPECT_EQ(rig.boxes.Shown.size(), 1);
}

TEST(EngineCatchUp, ANoPlayPeriodAddedDuringTheDayAppliesFromTheNextPass)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Early"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:10:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Late"), PlanWords::EveryDay, QStringLiteral("09:00:00"),
                            QStringLiteral("09:10:00")));
    TickAt(rig, QStringLiteral("2019-04-02 07:59:59.003"));
    TickAt(rig, QStringLiteral("2019-04-02 08:00:00.003"));
    ASSERT_EQ(rig.Queue(), QStringList{PlanWords::Waiting + QStringLiteral(" Early")});
    rig.AddHoliday(QStringLiteral("停电"), PlanWords::Enabled, QStringLiteral("2019-04-02"), QStringLiteral("2019-04-02"));
    TickAt(rig, QStringLiteral("2019-04-02 08:59:59.003"));
    TickAt(rig, QStringLiteral("2019-04-02 09:00:00.003"));
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Waiting + QStringLiteral(" Early")});
}

// The bell does not wait for the database: with another program holding the
// file locked across the plan's second the music starts on time, and the
// one-time plan's status is stored once the file is free.
TEST(EngineCatchUp, ALockedDatabaseDoesNotDelayTheBellAndTheStatusFollows)
{
    EngineRig rig;
    const qint64 id = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("O"), QStringLiteral("2019-04-02"),
                                              QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
    QStringList opened;
    rig.player.OnOpen = [&](const QString& f) { opened << rig.clock.Now().toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + f; };
    TickAt(rig, QStringLiteral("2019-04-02 07:59:59.003"));
    rig.Settle();
    ForeignLock lock(rig.folder.DataPath(QStringLiteral("Data.dll")));
    ASSERT_TRUE(lock.Held());
    QElapsedTimer took;
    took.start();
    TickAt(rig, QStringLiteral("2019-04-02 08:00:00.003"));
    rig.CheckPlaying();
    EXPECT_LT(took.elapsed(), 200) << "the window's thread waited for the lock";
    EXPECT_EQ(opened, QStringList{QStringLiteral("08:00:00.003 /music/O.mp3")});
    EXPECT_EQ(rig.engine->Lists().Once()->GetCell(3, 0), PlanWords::Waiting);
    // Later passes of the second do not queue it again, written or not.
    TickAt(rig, QStringLiteral("2019-04-02 08:00:00.500"));
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" O")});
    rig.Settle();
    EXPECT_EQ(rig.BoxCount(QStringLiteral("Warning: 计划“O”的排队暂时无法写入数据库")), 1)
        << rig.boxes.Shown.join(u'\n').toStdString();
    lock.Release();
    ASSERT_TRUE(rig.writer->WaitWritten(10000));
    EXPECT_EQ(rig.PlanStatus(id), PlanWords::Waiting);
}

// ---------------------------------------------------------------------------
// A simulated year: about a thousand plans of every kind, with date limits and
// no-play periods, and a clock that advances in irregular steps (some of a
// minute, a few backwards). Each plan's due moments are computed here from the
// rules, independently of the engine: every one must join exactly once, or,
// when the first pass after it came later than the limit, be logged missed once.
// The year runs a quarter at a time, each from a fresh start over the same
// plans: a quarter's ten thousand writes fit a test's time also on a machine
// whose cores are all busy.

namespace {

struct SimPlan {
    TPlanRecord rec;
    int kind;                // 0 once, 1 day, 2 week, 3 month
    QDate date;              // once
    std::set<int> weekdays;  // 1 Monday .. 7 Sunday
    int monthDay = 0;
    QDate limitBegin, limitEnd;  // invalid: no limit
    int beginSecond = 0;
};

struct SimHoliday {
    QDate begin, end;
    bool enabled;
};

const QString WeekChars = QStringLiteral("一二三四五六日");

bool OracleDue(const SimPlan& p, const QDate& d, const std::vector<SimHoliday>& holidays)
{
    if (p.rec.Status != PlanWords::Enabled)
        return false;
    if (p.kind == 0)
        return d == p.date;
    for (const SimHoliday& h : holidays)
        if (h.enabled && h.begin <= d && d <= h.end)
            return false;
    if (p.limitBegin.isValid() && (d < p.limitBegin || d > p.limitEnd))
        return false;
    if (p.kind == 2)
        return p.weekdays.count(d.dayOfWeek()) > 0;
    if (p.kind == 3)
        return d.day() == p.monthDay;
    return true;
}

}  // namespace

class SimulatedYear : public ::testing::TestWithParam<int> {};

TEST_P(SimulatedYear, WithRestartsAndKillsPlaysEveryDuePlanOnceOrLogsItMissedOnce)
{
    // Thousands of log writes: a memory file system spares the disk's syncs.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    EngineRig rig;
    QRandomGenerator rng(20190402);
    // The plans are those of the whole year; the clock runs through one quarter.
    const QDate first(2019, 1, 1);
    const QDate from(2019, 3 * GetParam() - 2, 1), to = from.addMonths(3).addDays(-1);
    const int catchUp = 60;
    rig.engine->SetCatchUpSeconds(catchUp);

    std::vector<SimHoliday> holidays = {{QDate(2019, 2, 4), QDate(2019, 2, 10), true},
                                        {QDate(2019, 5, 1), QDate(2019, 5, 1), true},
                                        {QDate(2019, 7, 1), QDate(2019, 8, 31), false},
                                        {QDate(2019, 10, 1), QDate(2019, 10, 7), true}};
    for (const SimHoliday& h : holidays)
        InsertHoliday(*rig.db, QStringLiteral("H") + h.begin.toString(TimeFormats::Date),
                      h.enabled ? PlanWords::Enabled : PlanWords::Disabled, h.begin.toString(TimeFormats::Date),
                      h.end.toString(TimeFormats::Date));

    // Begin seconds cluster at a few school-bell times, so that plans share
    // seconds and minutes.
    const int bells[] = {8 * 3600, 8 * 3600 + 45 * 60, 10 * 3600, 12 * 3600 + 30, 14 * 3600 + 59 * 60 + 59,
                         23 * 3600 + 59 * 60 + 59, 0};
    std::vector<SimPlan> plans;
    const QString kinds[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
    for (int i = 0; i < 1000; ++i) {
        SimPlan p;
        p.kind = i < 400 ? 0 : i < 550 ? 1 : i < 800 ? 2 : 3;
        p.beginSecond = std::min(bells[rng.bounded(7)] + int(rng.bounded(4)) * 7, 86399);
        const QTime begin = QTime::fromMSecsSinceStartOfDay(p.beginSecond * 1000);
        p.rec.PlanType = kinds[p.kind];
        p.rec.Status = rng.bounded(10) == 0 ? PlanWords::Disabled : PlanWords::Enabled;
        p.rec.PlanName = QStringLiteral("P%1").arg(i);
        p.rec.BeginTime = begin.toString(TimeFormats::Time);
        p.rec.EndTime = begin.addSecs(600).toString(TimeFormats::Time);
        p.rec.MusicUrl = QStringLiteral("/music/%1.mp3").arg(i);
        p.rec.LimitBeginDate = p.rec.LimitEndDate = PlanWords::NoLimit;
        switch (p.kind) {
        case 0:
            p.date = first.addDays(rng.bounded(365));
            p.rec.PlayDate = p.date.toString(TimeFormats::Date);
            break;
        case 1:
            p.rec.PlayDate = PlanWords::EveryDay;
            break;
        case 2: {
            QString days;
            for (int wd = 1; wd <= 7; ++wd)
                if (rng.bounded(3) == 0) {
                    p.weekdays.insert(wd);
                    days += (days.isEmpty() ? QString() : QStringLiteral("、")) + WeekChars[wd - 1];
                }
            if (days.isEmpty()) {
                p.weekdays.insert(3);
                days = QStringLiteral("三");
            }
            p.rec.PlayDate = QStringLiteral("周") + days;
            break;
        }
        default:
            p.monthDay = 1 + int(rng.bounded(31));
            p.rec.PlayDate = QStringLiteral("每月 %1 号").arg(p.monthDay);
            break;
        }
        if (p.kind != 0 && rng.bounded(3) == 0) {
            p.limitBegin = first.addDays(rng.bounded(300));
            p.limitEnd = p.limitBegin.addDays(rng.bounded(90));
            p.rec.LimitBeginDate = p.limitBegin.toString(TimeFormats::Date);
            p.rec.LimitEndDate = p.limitEnd.toString(TimeFormats::Date);
        }
        plans.push_back(p);
    }
    for (SimPlan& p : plans)
        p.rec.ID = QString::number(InsertPlan(*rig.db, p.rec));
    rig.LoadLists();

    // The due moments of the quarter, by the rules.
    std::map<qint64, std::vector<int>> due;  // local second key -> plan indexes
    for (QDate d = from.addDays(-1); d <= to.addDays(1); d = d.addDays(1))
        for (int i = 0; i < int(plans.size()); ++i)
            if (OracleDue(plans[size_t(i)], d, holidays))
                due[d.toJulianDay() * 86400 + plans[size_t(i)].beginSecond].push_back(i);
    ASSERT_GT(due.size(), 1000u);

    // What the engine did: joins recorded as they happen; the queue is
    // emptied after each pass, so detection is seen apart from playback.
    std::map<std::pair<int, qint64>, int> joins;  // (plan, due second) -> count
    std::map<std::pair<int, qint64>, qint64> joinLateness;
    qint64 passSecond = 0;
    std::map<QString, int> byName;
    for (int i = 0; i < int(plans.size()); ++i)
        byName[plans[size_t(i)].rec.PlanName] = i;
    // Every row in the queue after a pass joined in that pass.
    const auto recordJoins = [&] {
        for (int r = 0; r < rig.engine->Lists().Playing()->RowCount(); ++r) {
            const int i = byName.at(rig.engine->Lists().Playing()->GetCell(4, r));
            const QDate d = plans[size_t(i)].kind == 0 ? plans[size_t(i)].date
                                                       : QDate::fromJulianDay(passSecond / 86400);
            // Found after midnight: the plan's second may belong to the day before.
            qint64 dueSecond = d.toJulianDay() * 86400 + plans[size_t(i)].beginSecond;
            if (dueSecond > passSecond)
                dueSecond -= 86400;
            ++joins[{i, dueSecond}];
            joinLateness[{i, dueSecond}] = passSecond - dueSecond;
        }
    };

    // Ticks: through each cluster of due seconds in irregular steps; between
    // clusters the clock jumps (nothing is due there).
    qint64 firstTick = -1;
    std::vector<qint64> passes;  // pass seconds in the order they ran
    auto tick = [&](qint64 ms) {
        rig.clock.Set(QDateTime(QDate::fromJulianDay(ms / 86400000), QTime::fromMSecsSinceStartOfDay(int(ms % 86400000))));
        passSecond = ms / 1000;
        if (firstTick < 0)
            firstTick = passSecond;
        passes.push_back(passSecond);
        rig.CheckPlan();
        recordJoins();
        while (!rig.engine->Queue().empty())
            rig.engine->StopQueueRow(0);
    };
    int backSteps = 0, minuteGaps = 0, restarts = 0;
    qint64 lastMs = -1;
    const qint64 simBegin = from.toJulianDay() * 86400, simEnd = (to.toJulianDay() + 1) * 86400;
    for (auto it = due.lower_bound(simBegin); it != due.end() && it->first < simEnd;) {
        qint64 end = it->first;
        auto jt = it;
        while (jt != due.end() && jt->first <= end + 5) {
            end = jt->first;
            ++jt;
        }
        qint64 ms = std::max((it->first - 5) * 1000 + 3, lastMs + 200);
        tick(ms);
        while (ms / 1000 <= end + 2) {
            const quint32 r = rng.bounded(100);
            qint64 step = 200 + qint64(rng.bounded(2800));
            if (r < 3) {
                step = 40000 + qint64(rng.bounded(40000));  // a freeze of about a minute
                ++minuteGaps;
            } else if (r < 5) {
                step = -qint64(1000 + rng.bounded(10000));  // time sync sets the clock back
                ++backSteps;
            }
            ms += step;
            // Now and then the program ends, or is killed, between two passes.
            if (rng.bounded(100) < 2) {
                rig.Restart(rng.bounded(2) == 0);
                ++restarts;
            }
            tick(ms);
        }
        lastMs = ms;
        it = jt;
    }
    ASSERT_GT(backSteps, 10);
    ASSERT_GT(minuteGaps, 10);
    ASSERT_GT(restarts, 10);

    // Missed plans from the log.
    std::map<QString, int> missedByName;
    for (const QString& row : rig.LogRows()) {
        if (row.startsWith(PlanWords::StoppedByUser + u'|'))
            continue;  // the test's own emptying of the queue
        ASSERT_TRUE(row.startsWith(PlanWords::Missed + u'|')) << row.toStdString();
        ++missedByName[row.section(u'|', 2, 2)];
    }

    int played = 0, missed = 0;
    std::map<QString, int> expectedMissed;
    const qint64 lastPass = *std::max_element(passes.begin(), passes.end());
    for (const auto& [second, list] : due) {
        if (second < firstTick || second > lastPass)
            continue;
        // The first pass at or after the due second, in the order passes ran.
        qint64 firstPass = -1;
        for (qint64 p : passes)
            if (p >= second) {
                firstPass = p;
                break;
            }
        ASSERT_GE(firstPass, 0);
        const bool inTime = firstPass - second <= catchUp;
        for (int i : list) {
            const auto key = std::make_pair(i, second);
            const auto j = joins.find(key);
            const std::string name = plans[size_t(i)].rec.PlanName.toStdString();
            if (inTime) {
                ASSERT_NE(j, joins.end()) << name << " kind " << plans[size_t(i)].kind << " not joined at " << QDateTime(QDate::fromJulianDay(second / 86400), QTime::fromMSecsSinceStartOfDay(int(second % 86400) * 1000)).toString(TimeFormats::DateTime).toStdString() << " first pass +" << (firstPass - second) << " missed logged " << missedByName[plans[size_t(i)].rec.PlanName];
                EXPECT_EQ(j->second, 1) << name << " doubled";
                EXPECT_EQ(joinLateness[key], firstPass - second) << name;
                ++played;
            } else {
                EXPECT_EQ(j, joins.end()) << name << " played too late";
                ++expectedMissed[plans[size_t(i)].rec.PlanName];
                ++missed;
            }
        }
    }
    // Every due moment that did not join was logged missed exactly once, and nothing else was.
    EXPECT_EQ(missedByName, expectedMissed);
    int joinedTotal = 0;
    for (const auto& j : joins)
        joinedTotal += j.second;
    EXPECT_EQ(joinedTotal, played) << "a join at a moment that was not due";
    EXPECT_GT(played, 10000);
    EXPECT_GT(missed, 0);
    EXPECT_LT(missed, played / 10);
}

INSTANTIATE_TEST_SUITE_P(Quarters, SimulatedYear, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "Q" + std::to_string(info.param); });

// The clock the schedule runs on: set ahead, set back, corrected or not,
// while running, across a restart in the same boot and after a new boot; a
// daylight-saving change. Every plan plays once at its second or is logged
// once; nothing runs or is logged for a moment the clock only pretended.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <ctime>

#include "support/EngineRig.h"

namespace {

QDateTime At(const QString& text) { return QDateTime::fromString(text, TimeFormats::DateTime); }

QStringList Rows(EngineRig& rig)
{
    QStringList out;
    for (const QString& row : rig.LogRows())
        out << row.section(u'|', 2, 2) + u' ' + row.section(u'|', 0, 0);
    return out;
}

}  // namespace

// A daily plan that ran, the clock set back eight hours, the program killed
// and started again in the same boot, and the clock put right before its
// first pass: the plan does not run or get logged again.
TEST(EngineClock, ARunPlanStaysRunAcrossASetBackARestartAndTheCorrection)
{
  for (const bool correctedBeforeTheStart : {false, true}) {
    SCOPED_TRACE(correctedBeforeTheStart ? "corrected while down" : "corrected after the start");
    EngineRig rig;
    rig.player.LengthMs = 3000;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QStringLiteral("08:05:00"),
                            QStringLiteral("08:06:00")));
    rig.clock.Set(At(QStringLiteral("2019-04-02 08:04:58")));
    rig.RunFor(10000);
    ASSERT_EQ(Rows(rig), QStringList{QStringLiteral("D 成功完成")});
    rig.clock.SetWall(At(QStringLiteral("2019-04-02 00:05:08")));
    rig.ClockWasSet();
    rig.RunFor(20000);
    if (correctedBeforeTheStart)
        rig.clock.SetWall(At(QStringLiteral("2019-04-02 08:05:30")));
    rig.Restart(false);
    rig.clock.SetWall(At(QStringLiteral("2019-04-02 08:05:30")));
    rig.ClockWasSet();
    rig.RunFor(5000);
    EXPECT_EQ(Rows(rig), QStringList{QStringLiteral("D 成功完成")});
  }
}

// After a new boot the program cannot tell downtime from a clock read wrong
// at boot, so what it marks while it waits to trust the clock is provisional.
// A clock set back further than the last second examined before the boot is
// no correction of that: what ran stays run.
TEST(EngineClock, ASetBackSoonAfterANewBootLeavesWhatRanAlone)
{
    // Set back eight hours (before the last second examined before the
    // boot), or a minute (after the time the clock read at boot).
    for (const char* back : {"2019-04-02 00:05:10", "2019-04-02 08:04:10"}) {
        SCOPED_TRACE(back);
        EngineRig rig;
        rig.player.LengthMs = 3000;
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QStringLiteral("08:05:00"),
                                QStringLiteral("08:06:00")));
        rig.clock.Set(At(QStringLiteral("2019-04-02 08:00:00")));
        rig.RunFor(3000);
        rig.engine->SaveState();
        rig.Settle();
        // Down for a few minutes; the machine starts again.
        rig.clock.Reboot(At(QStringLiteral("2019-04-02 08:04:00")));
        rig.Restart(false);
        rig.RunFor(70000);
        ASSERT_EQ(Rows(rig), QStringList{QStringLiteral("D 成功完成")});
        rig.clock.SetWall(At(QString::fromLatin1(back)));
        rig.ClockWasSet();
        rig.RunFor(20000);
        rig.clock.SetWall(At(QStringLiteral("2019-04-02 08:05:40")));
        rig.ClockWasSet();
        rig.RunFor(20 * 60000);
        EXPECT_EQ(Rows(rig), QStringList{QStringLiteral("D 成功完成")});
    }
}

namespace {

// Seven daily bells of three seconds, each with a 30 s window, over half an
// hour from 08:00, true time.
const char* const BellTimes[] = {"08:00:30", "08:01:20", "08:05:00", "08:09:40", "08:10:40", "08:15:00", "08:25:00"};
constexpr qint64 Min = 60000, Hour = 60 * Min, Day = 24 * Hour;

struct TBellRun {
    EngineRig rig;
    explicit TBellRun()
    {
        rig.player.LengthMs = 3000;
        for (int i = 0; i < 7; ++i) {
            const QTime b = QTime::fromString(QString::fromLatin1(BellTimes[i]), TimeFormats::Time);
            rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B%1").arg(i + 1), PlanWords::EveryDay,
                                    b.toString(TimeFormats::Time), b.addSecs(30).toString(TimeFormats::Time)));
        }
        rig.clock.Set(At(QStringLiteral("2019-04-02 08:00:00")));
        rig.engine->GetOncePlayingList();
    }
    // Time passes; the wall clock reads `error` ms off the truth.
    void Run(qint64 ms) { rig.RunFor(ms); }
    void Err(qint64 delta)
    {
        rig.clock.MoveWall(delta);
        rig.ClockWasSet();
    }
    // Rows as "B3 成功完成 08:05:03" (name, status, time of day written).
    QStringList Rows()
    {
        QStringList out;
        for (const QString& row : rig.LogRows())
            out << row.section(u'|', 2, 2) + u' ' + row.section(u'|', 0, 0) + u' ' + row.section(u'|', 3, 3);
        return out;
    }
};

// "B3" played at its second, true time: its three seconds end with the
// countdown's tick after them (the fake player tells no end).
QString OnTime(int bell)
{
    return QStringLiteral("B%1 成功完成 2019-04-02 %2")
        .arg(bell)
        .arg(QTime::fromString(QString::fromLatin1(BellTimes[bell - 1]), TimeFormats::Time)
                 .addSecs(4)
                 .toString(TimeFormats::Time));
}

QStringList AllOnTime()
{
    QStringList out;
    for (int i = 1; i <= 7; ++i)
        out << OnTime(i);
    return out;
}

// Yesterday's bells, rung on time and stored; returns their rows.
QStringList RunYesterday(TBellRun& r)
{
    r.rig.clock.Set(At(QStringLiteral("2019-04-01 07:59:00")));
    r.Run(30 * Min);
    r.rig.engine->SaveState();
    r.rig.Settle();
    QStringList rows = AllOnTime();
    for (QString& row : rows)
        row.replace(QStringLiteral("2019-04-02"), QStringLiteral("2019-04-01"));
    return rows;
}

}  // namespace

// A clock set ahead by more than the catch-up and corrected within the ten
// minutes it is doubted costs nothing: every bell plays at its true second,
// also when the program is killed and started again (in the same boot) while
// the clock is wrong.
// One test per amount: each runs on its own, also on a busy machine.
class EngineClockAmount : public testing::TestWithParam<qint64> {};
std::string AmountName(const testing::TestParamInfo<qint64>& info)
{
    const qint64 s = info.param / 1000;
    return s >= 86400 ? std::to_string(s / 86400) + "Days" : s >= 3600 ? std::to_string(s / 3600) + "Hours"
                                                                        : std::to_string(s) + "Seconds";
}

using EngineClockAhead = EngineClockAmount;
TEST_P(EngineClockAhead, SetAheadAndCorrectedInTimeCostsNothing)
{
    {
        const qint64 ahead = GetParam();
        for (const qint64 after : {30 * 1000LL, 9 * Min}) {
            for (const bool restart : {false, true}) {
                SCOPED_TRACE(QStringLiteral("ahead %1 s, corrected after %2 s%3")
                                 .arg(ahead / 1000)
                                 .arg(after / 1000)
                                 .arg(restart ? QStringLiteral(", restarted meanwhile") : QString())
                                 .toStdString());
                TBellRun r;
                r.Run(Min);  // 08:01:00
                r.Err(ahead);
                r.Run(restart ? after / 2 : after);
                if (restart) {
                    r.rig.Restart(false);
                    r.Run(after - after / 2);
                }
                r.Err(-ahead);
                r.Run(29 * Min);
                EXPECT_EQ(r.Rows(), AllOnTime());
            }
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Amounts, EngineClockAhead, testing::Values(61 * 1000LL, 8 * Hour, Day, 365 * Day), AmountName);

// A second, or a catch-up's worth, is followed at once either way.
TEST(EngineClock, ASmallStepIsFollowedAndNothingDoubles)
{
    for (const qint64 step : {1000LL, -1000LL, 30000LL, -30000LL}) {
        SCOPED_TRACE(step);
        TBellRun r;
        r.Run(Min);
        r.Err(step);
        r.Run(29 * Min);
        const QStringList rows = r.Rows();
        ASSERT_EQ(rows.size(), 7) << rows.join(u'\n').toStdString();
        for (const QString& row : rows)
            EXPECT_TRUE(row.contains(PlanWords::Completed)) << row.toStdString();
    }
}

// A jump ahead that keeps pace for ten minutes is believed; until then the
// bells follow the time that passed. What the jump skipped is logged once as
// missed, on the day the schedule stood on only: a later day's bells are not
// touched, so a clock that comes back after all rings them at their second.
TEST(EngineClock, AJumpAheadKeptTenMinutesIsBelievedAndItsSkippedSecondsAreMissedOnce)
{
    struct Case {
        qint64 ahead;
        qint64 correctedAfter;  // -1: never
        QStringList rows;
    };
    const QStringList before = {OnTime(1), OnTime(2), OnTime(3), OnTime(4), OnTime(5)};
    const Case cases[] = {
        // Believed at 08:11:00 (wall 08:12:01): nothing skipped; corrected at 08:12:00.
        {61 * 1000LL, 11 * Min, AllOnTime()},
        // Believed at 08:11:00 (its first pass, a second on): B6 and B7
        // (today, skipped) are missed.
        {8 * Hour, 11 * Min,
         before + QStringList{QStringLiteral("B6 错过播放 2019-04-02 16:11:01"),
                              QStringLiteral("B7 错过播放 2019-04-02 16:11:01")}},
        {8 * Hour, -1,
         before + QStringList{QStringLiteral("B6 错过播放 2019-04-02 16:11:01"),
                              QStringLiteral("B7 错过播放 2019-04-02 16:11:01")}},
        // A day ahead: today's skipped bells are missed; tomorrow's before
        // 08:11 are not touched (no row, no mark for them, so they ring
        // tomorrow after all).
        {Day, 11 * Min,
         before + QStringList{QStringLiteral("B6 错过播放 2019-04-03 08:11:01"),
                              QStringLiteral("B7 错过播放 2019-04-03 08:11:01")}},
        // A year ahead, believed (the look back after a jump is a day: the
        // true day is not reached), then put right: the day's later bells
        // ring at their seconds.
        {365 * Day, 11 * Min, AllOnTime()},
        // A year ahead, never corrected: the new time is believed and its
        // bells ring from then on; nothing of the skipped year is logged.
        {365 * Day, -1,
         before + QStringList{QStringLiteral("B6 成功完成 2020-04-01 08:15:04"),
                              QStringLiteral("B7 成功完成 2020-04-01 08:25:04")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("ahead %1 s, corrected after %2").arg(c.ahead / 1000).arg(c.correctedAfter).toStdString());
        TBellRun r;
        r.Run(Min);
        r.Err(c.ahead);
        if (c.correctedAfter > 0) {
            r.Run(c.correctedAfter);
            r.Err(-c.ahead);
            r.Run(29 * Min - c.correctedAfter);
        } else {
            r.Run(29 * Min);
        }
        EXPECT_EQ(r.Rows(), c.rows);
    }
}

// A clock set back, by any amount, is followed at once: the seconds come
// again as they come and nothing that ran runs again. Put right later, the
// bells of the time it was wrong are late (within the catch-up) or logged
// missed, once; the later bells ring at their second. Also across a restart
// in the same boot and after a new boot while the clock is wrong.
using EngineClockBack = EngineClockAmount;
TEST_P(EngineClockBack, SetBackIsFollowedAndNothingRunsTwice)
{
    enum class TRestart { None, SameBoot, NewBoot };
    {
        const qint64 back = GetParam();
        for (const qint64 after : {30 * 1000LL, 9 * Min, 11 * Min, -1LL}) {
            for (const TRestart restart : {TRestart::None, TRestart::SameBoot, TRestart::NewBoot}) {
                SCOPED_TRACE(QStringLiteral("back %1 s, corrected after %2 s, restart %3")
                                 .arg(back / 1000)
                                 .arg(after / 1000)
                                 .arg(int(restart))
                                 .toStdString());
                TBellRun r;
                r.Run(Min);  // 08:01:00
                r.Err(-back);
                r.Run(20000);
                if (restart == TRestart::SameBoot)
                    r.rig.Restart(false);
                if (restart == TRestart::NewBoot) {
                    r.rig.clock.Reboot(r.rig.clock.Now());
                    r.rig.Restart(false);
                }
                if (after > 0) {
                    r.Run(after - 20000);
                    r.Err(back);
                    r.Run(29 * Min - after);
                } else {
                    r.Run(29 * Min - 20000);
                }
                const QStringList rows = r.Rows();
                // No occurrence twice: a bell of one day has one row at most
                // (a clock a day or more back rings that day's bells, which
                // are other occurrences).
                QSet<QString> seen, names;
                for (const QString& row : rows) {
                    const QString occurrence = row.section(u' ', 0, 0) + u' ' + row.section(u' ', 2, 2);
                    EXPECT_FALSE(seen.contains(occurrence)) << rows.join(u'\n').toStdString();
                    seen.insert(occurrence);
                    if (row.section(u' ', 2, 2) == QStringLiteral("2019-04-02"))
                        names.insert(row.section(u' ', 0, 0));
                    // Never dated after the true date.
                    EXPECT_LE(row.section(u' ', 2, 2), QStringLiteral("2019-04-02")) << row.toStdString();
                }
                EXPECT_TRUE(rows.contains(OnTime(1))) << rows.join(u'\n').toStdString();
                if (after > 0) {
                    // Put right: every bell of the day has its row.
                    for (int b = 1; b <= 7; ++b)
                        EXPECT_TRUE(names.contains(QStringLiteral("B%1").arg(b))) << b << "\n"
                                                                               << rows.join(u'\n').toStdString();
                    // Those after the correction (and its catch-up) rang on
                    // time, unless a new boot came while the clock was back:
                    // then the correction is a jump ahead like any, doubted
                    // for ten minutes.
                    const qint64 fixedAt = Min + after + 60000;
                    for (int b = 1; b <= 7 && restart != TRestart::NewBoot; ++b) {
                        const qint64 at =
                            QTime(8, 0).msecsTo(QTime::fromString(QString::fromLatin1(BellTimes[b - 1]), TimeFormats::Time));
                        if (at > fixedAt)
                            EXPECT_TRUE(rows.contains(OnTime(b))) << b << "\n" << rows.join(u'\n').toStdString();
                    }
                }
            }
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Amounts, EngineClockBack, testing::Values(1000LL, 61 * 1000LL, 8 * Hour, Day, 365 * Day),
                         AmountName);

// The machine starts with its clock eight hours ahead (a hardware clock kept
// in local time, read as UTC) and the network puts it right 30 s later: the
// day's bells ring at their seconds, and nothing is logged for the night or
// for the eight hours the clock pretended.
TEST(EngineClock, AMachineThatBootsAheadAndIsPutRightRingsTheDaysBells)
{
    TBellRun r;
    const QStringList expected = RunYesterday(r);
    ASSERT_EQ(r.Rows(), expected);
    // Off for the night; the machine starts at 07:58, its clock at 15:58.
    r.rig.clock.Reboot(At(QStringLiteral("2019-04-02 15:58:00")));
    r.rig.Restart(false);
    r.Run(30000);
    r.Err(-8 * Hour);  // 07:58:30
    r.Run(40 * Min);
    EXPECT_EQ(r.Rows(), expected + AllOnTime());
}

// The same with a clock that lost its battery: a day behind at boot, put
// right a minute later. What passed before the boot is known to have passed,
// so the correction is believed at once and the day's bells ring on time.
TEST(EngineClock, AMachineThatBootsBehindAndIsPutRightRingsTheDaysBells)
{
    TBellRun r;
    const QStringList expected = RunYesterday(r);
    r.rig.clock.Reboot(At(QStringLiteral("2019-03-01 07:58:00")));
    r.rig.Restart(false);
    r.Run(60000);
    r.rig.clock.SetWall(At(QStringLiteral("2019-04-02 07:59:00")));
    r.rig.ClockWasSet();
    r.Run(40 * Min);
    EXPECT_EQ(r.Rows(), expected + AllOnTime());
}

// A new boot with the clock right, set a year ahead while the start is still
// reading: the process's start moment vouches for the time, so the jump is
// doubted like any other, the bells ring at their seconds, and put right
// nothing is missing.
TEST(EngineClock, AJumpWhileTheStartReadsIsDoubtedLikeAnyOther)
{
    TBellRun r;
    const QStringList expected = RunYesterday(r);
    ASSERT_EQ(r.Rows(), expected);
    r.rig.clock.Reboot(At(QStringLiteral("2019-04-02 07:59:00")));
    r.rig.Restart(false, [&] {
        r.rig.engine->SetStartMoment(r.rig.clock.Now());
        r.rig.clock.MoveWall(365 * Day);
    });
    r.Run(8 * Min);
    r.Err(-365 * Day);
    r.Run(40 * Min);
    EXPECT_EQ(r.Rows(), expected + AllOnTime());
}

// A machine that starts with its clock eight hours ahead examines the last
// seconds of that time at once. A plan whose window closed in them is no
// miss to log yet: the clock may be wrong. Put right, it never was; kept for
// ten minutes, it is logged missed once.
TEST(EngineClock, AMissInTheLateSecondsOfANewBootWaitsUntilTheClockIsVouchedFor)
{
    for (const bool corrected : {true, false}) {
        SCOPED_TRACE(corrected ? "corrected" : "kept");
        EngineRig rig;
        rig.player.LengthMs = 3000;
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("E"), PlanWords::EveryDay, QStringLiteral("15:57:30"),
                                QStringLiteral("15:57:40")));
        rig.clock.Set(At(QStringLiteral("2019-04-02 07:50:00")));
        rig.engine->GetOncePlayingList();
        rig.RunFor(60000);
        rig.engine->SaveState();
        rig.Settle();
        rig.clock.Reboot(At(QStringLiteral("2019-04-02 15:58:00")));  // true 07:51:30
        rig.Restart(false);
        rig.RunFor(30000);
        EXPECT_TRUE(Rows(rig).isEmpty()) << Rows(rig).join(u'\n').toStdString();
        if (corrected) {
            rig.clock.SetWall(At(QStringLiteral("2019-04-02 07:52:00")));
            rig.ClockWasSet();
        }
        rig.RunFor(12 * 60000);
        EXPECT_EQ(Rows(rig), corrected ? QStringList{} : QStringList{QStringLiteral("E 错过播放")});
    }
}

// A clock a year ahead long enough to be believed, then set back to before
// a bell that already rang: the marks of that day are still in the file, so
// the bell does not ring again.
TEST(EngineClock, ABellThatRanStaysRunWhenAClockBelievedAYearAheadIsSetBackBeforeIt)
{
    EngineRig rig;
    rig.player.LengthMs = 3000;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QStringLiteral("08:05:00"),
                            QStringLiteral("08:06:00")));
    rig.clock.Set(At(QStringLiteral("2019-04-02 08:04:00")));
    rig.engine->GetOncePlayingList();
    rig.RunFor(2 * 60000);
    ASSERT_EQ(Rows(rig), QStringList{QStringLiteral("D 成功完成")});
    rig.clock.MoveWall(365 * 86400000LL);
    rig.ClockWasSet();
    rig.RunFor(11 * 60000);  // believed
    rig.clock.SetWall(At(QStringLiteral("2019-04-02 08:04:30")));
    rig.ClockWasSet();
    rig.RunFor(5 * 60000);
    EXPECT_EQ(Rows(rig), QStringList{QStringLiteral("D 成功完成")});
}

// While a jump ahead is doubted, every pass finds the same clock: its state
// is stored once, not twice a second for ten minutes.
TEST(EngineClock, ADoubtedJumpIsStoredOnceNotEverySecond)
{
    EngineRig rig;
    rig.clock.Set(At(QStringLiteral("2019-04-02 08:00:00")));
    rig.engine->GetOncePlayingList();
    rig.RunFor(60000);
    rig.Settle();
    QSignalSpy kept(rig.writer.get(), &TDbWriter::Kept);
    rig.clock.MoveWall(8 * 3600000LL);
    rig.ClockWasSet();
    rig.RunFor(5 * 60000);
    rig.Settle();
    EXPECT_LE(kept.count(), 3);
}

// Downtime found at a new boot waits for ten minutes of pace; a jump ahead
// meanwhile starts them again, once: the passes of its doubt are no new
// jumps, and once it is believed its misses and the downtime's are logged.
TEST(EngineClock, ADowntimesMissesAreLoggedWhenAJumpMeanwhileIsBelieved)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("M"), PlanWords::EveryDay, QStringLiteral("08:10:00"),
                            QStringLiteral("08:10:10")));
    rig.clock.Set(At(QStringLiteral("2019-04-02 08:00:00")));
    rig.engine->GetOncePlayingList();
    rig.RunFor(5 * 60000);
    rig.engine->SaveState();
    rig.Settle();
    rig.clock.Reboot(At(QStringLiteral("2019-04-02 08:20:00")));
    rig.Restart(false);
    rig.RunFor(2 * 60000);
    rig.clock.MoveWall(61000);
    rig.ClockWasSet();
    rig.RunFor(9 * 60000);
    EXPECT_TRUE(Rows(rig).isEmpty());
    rig.RunFor(2 * 60000);
    EXPECT_EQ(Rows(rig), QStringList{QStringLiteral("M 错过播放")});
}

// Killed while a bell plays; the machine starts again with its clock a
// year behind and is put right later. The bell joined before a second that
// surely passed: it is not taken for one still to come (its mark dropped,
// never to run), but plays again while its window is open, logged once.
TEST(EngineClock, ABellPlayingAtAKillIsNotLostWhenTheNextBootsClockIsBehind)
{
    EngineRig rig;
    rig.player.LengthMs = 10000;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QStringLiteral("08:05:00"),
                            QStringLiteral("08:06:00")));
    rig.clock.Set(At(QStringLiteral("2019-04-02 08:04:50")));
    rig.engine->GetOncePlayingList();
    rig.RunFor(15000);  // D plays from 08:05:00
    ASSERT_TRUE(rig.LogRows().isEmpty());
    rig.clock.Reboot(At(QStringLiteral("2018-04-02 08:05:20")));
    rig.Restart(false);
    rig.RunFor(20000);
    rig.clock.SetWall(At(QStringLiteral("2019-04-02 08:05:45")));
    rig.ClockWasSet();
    rig.RunFor(10 * 60000);
    EXPECT_EQ(Rows(rig), QStringList{QStringLiteral("D 成功完成")});
}

// Daylight saving is no change of the clock: a plan in the hour that is
// skipped is missed once, one in the hour that comes twice plays once.
TEST(EngineClock, DaylightSavingSkipsAnHourOnceAndRepeatsOneOnce)
{
    const QByteArray tz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    struct Case {
        const char* start;  // local, an hour before the change
        const char* plan;   // its begin, inside the hour
        QString status;
    };
    // 2019-03-31 02:00 -> 03:00; 2019-10-27 03:00 -> 02:00.
    const Case cases[] = {{"2019-03-31 01:58:00", "02:30:00", PlanWords::Missed},
                          {"2019-10-27 01:58:00", "02:30:00", PlanWords::Completed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EngineRig rig;
        rig.player.LengthMs = 3000;
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QString::fromLatin1(c.plan),
                                QTime::fromString(QString::fromLatin1(c.plan), TimeFormats::Time)
                                    .addSecs(300)
                                    .toString(TimeFormats::Time)));
        rig.clock.Set(At(QString::fromLatin1(c.start)));
        rig.engine->GetOncePlayingList();
        rig.RunFor(3 * Hour);
        QStringList statuses;
        for (const QString& row : rig.LogRows())
            statuses << row.section(u'|', 0, 0);
        EXPECT_EQ(statuses, QStringList{c.status});
    }
    if (tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", tz);
    tzset();
}

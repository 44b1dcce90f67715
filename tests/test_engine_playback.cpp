// The queue turned into sound: start of the head, the countdown, the buttons,
// stopping entries, preview, volume, and the failures while an entry ends.

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "support/EngineRig.h"

namespace {

// Builds one expected row of rig.LogRows() for the test day by joining status, kind and name with
// '|' and gluing the time to the fixed date. For example, Log(Completed, Day, "A", "08:03:01")
// ends in "|A|2019-04-02 08:03:01".
QString Log(const QString& status, const QString& kind, const QString& name, const char* at)
{
    return status + u'|' + kind + u'|' + name + QStringLiteral("|2019-04-02 ") + QString::fromUtf8(at);
}

// Moments at which the player opened each file.
struct OpenWatch {
    // Installs its own AfterTick handler on the rig, replacing any earlier one. The lambda
    // captures this, so the watch must stay alive for as long as the rig keeps ticking.
    explicit OpenWatch(EngineRig& rig) : FRig(rig)
    {
        rig.AfterTick = [this] {
            // Scans only the calls added since the last tick. Because FSeen advances past each
            // scanned call, every Open is recorded once even though the handler runs on every
            // tick.
            for (; FSeen < FRig.player.Calls.size(); ++FSeen)
                if (FRig.player.Calls[FSeen].startsWith(QStringLiteral("Open ")))
                    Opens << FRig.player.Calls[FSeen].mid(5) + u'@'
                                 + FRig.clock.Now().toString(QStringLiteral("HH:mm:ss.zzz"));
        };
    }
    // Each entry is the opened path, '@', and the fake clock's time, in the order the opens
    // happened. For example, "/music/A.mp3@08:00:00.003".
    QStringList Opens;

private:
    EngineRig& FRig;
    // Index of the first entry in player.Calls that has not been scanned yet.
    qsizetype FSeen = 0;
};

}  // namespace

TEST(EnginePlayback, MillisecondToHHMMSS)
{
    // The cases show that the conversion truncates to whole seconds rather than rounding. 205999
    // ms is 205 s, which is 00:03:25. 999 ms still gives 00:00:00, and 36000000 ms gives 10:00:00.
    const std::pair<qint64, const char*> cases[] = {
        {205999, "00:03:25"}, {3600000, "01:00:00"}, {3599999, "00:59:59"}, {0, "00:00:00"},
        {999, "00:00:00"},    {61000, "00:01:01"},   {36000000, "10:00:00"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(MillisecondToHHMMSS(ms), QString::fromUtf8(text)) << ms;
}

TEST(EnginePlayback, VolumeSlidersFollowTheDeviceAndWriteBackMovedChannels)
{
    struct Case {
        quint32 device;
        int left, right;
        std::vector<quint32> writes;
    };
    // Each case gives the device value, the slider positions expected after InitVolume, and the
    // exact writes InitVolume makes. A device at 0 produces no write at all.
    const Case cases[] = {
        {0xFFFFFFFFu, 255, 255, {0xFFFFFF00u, 0xFF00FF00u}},
        {0x00000000u, 0, 0, {}},
        {0x80000000u, 0, 128, {0x80000000u}},
        {0x000001FFu, 1, 0, {0x00000100u}},
    };
    for (const Case& c : cases) {
        EngineRig rig;
        rig.volume.Value = c.device;
        std::vector<std::pair<int, int>> shown;
        // Records every SliderPositionsChanged emission so the last one can be checked against the
        // display fields.
        QObject::connect(rig.engine.get(), &TScheduleEngine::SliderPositionsChanged,
                         [&](int l, int r) { shown.emplace_back(l, r); });
        rig.engine->InitVolume();
        EXPECT_EQ(rig.engine->Display().trckbrLeftPosition, c.left);
        EXPECT_EQ(rig.engine->Display().trckbrRightPosition, c.right);
        EXPECT_EQ(rig.volume.Writes, c.writes) << std::hex << c.device;
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), std::make_pair(c.left, c.right));
    }

    // In the later part, the left slider is read from bits 8–15 and the right slider from the top
    // byte, so 0x12345678 shows left 0x56 and right 0x12.
    EngineRig rig;
    rig.volume.Value = 0x12345678u;
    rig.engine->InitVolume();  // left 0x56, right 0x12
    // Clears the writes InitVolume made, so that only the writes caused by the slider changes
    // below are checked.
    rig.volume.Writes.clear();
    rig.engine->trckbrLeftChange(0x56);  // where it already is
    EXPECT_TRUE(rig.volume.Writes.empty());
    rig.engine->trckbrLeftChange(255);
    rig.engine->trckbrRightChange(0);
    // A moved slider writes the right position into the top byte, the left position into bits
    // 8–15, and zeros elsewhere. Moving left to 255 gives 0x1200FF00; then moving right to 0 gives
    // 0x0000FF00.
    EXPECT_EQ(rig.volume.Writes, (std::vector<quint32>{0x1200FF00u, 0x0000FF00u}));
}

TEST(EnginePlayback, ShortMusicEndsAfterItsLengthAndTheNextEntryStarts)
{
    EngineRig rig;
    OpenWatch watch(rig);
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:10:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("08:01:00"),
                            QStringLiteral("08:20:00")));
    // A's 180500 ms is displayed as 00:03:00 because the length is truncated to whole seconds. B
    // lasts exactly one minute.
    rig.player.Lengths = {{QStringLiteral("/music/A.mp3"), 180500}, {QStringLiteral("/music/B.mp3"), 60000}};
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));

    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:00:01"), TimeFormats::DateTime));
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" A")});
    // While an entry plays, this label shows the plan's end time rather than a duration.
    EXPECT_EQ(rig.engine->Display().lblRemainingPlan, QStringLiteral("08:10:00"));
    EXPECT_EQ(rig.engine->Display().lblAllTime, QStringLiteral("00:03:00"));
    EXPECT_TRUE(rig.engine->Display().MusicTimerOn);
    EXPECT_FALSE(rig.engine->Display().btnPlayEnabled);
    EXPECT_TRUE(rig.engine->Display().btnPauseEnabled);
    EXPECT_TRUE(rig.engine->Display().btnStopEnabled);

    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:02:00"), TimeFormats::DateTime));
    // The countdown ticks each second from 08:00:00.003. By 08:02:00 it has ticked at 08:00:01.003
    // through 08:01:59.003, which is 119 ticks, so 180 − 119 = 61 s is shown. B appears as waiting
    // once its 08:01:00 start has passed.
    EXPECT_EQ(rig.engine->Display().lblRemainingTime, QStringLiteral("00:01:01"));
    EXPECT_EQ(rig.Queue(), (QStringList{PlanWords::Playing + QStringLiteral(" A"), PlanWords::Waiting + QStringLiteral(" B")}));

    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:10:00"), TimeFormats::DateTime));
    // A started 3 ms into its second: 180 ticks down to zero, the next one
    // ends it, and B starts at the next playing check.
    EXPECT_EQ(watch.Opens, (QStringList{QStringLiteral("/music/A.mp3@08:00:00.003"),
                                        QStringLiteral("/music/B.mp3@08:03:01.151")}));
    // B was opened at 08:03:01.151 and lasts 60 s. It reaches zero at 08:04:01.151, and the next
    // tick, at 08:04:02.151, ends it, so its row carries 08:04:02.
    EXPECT_EQ(rig.LogRows(), (QStringList{Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("A"), "08:03:01"),
                                          Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("B"), "08:04:02")}));
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_EQ(rig.engine->Display().lblRemainingTime, QStringLiteral("00:00:00"));
    EXPECT_FALSE(rig.engine->Display().MusicTimerOn);
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Closed);
    // The log view switched to today's rows.
    EXPECT_EQ(rig.engine->Lists().Log()->RowCount(), 2);
    EXPECT_EQ(rig.engine->Lists().Log()->GetCell(5, 0), QStringLiteral("B"));
    // On failure, prints every box that was shown, one per line.
    EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();
}

TEST(EnginePlayback, LongMusicIsCutAtTheEndTime)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Week, QStringLiteral("Long"), QStringLiteral("周二"),
                            QStringLiteral("08:00:00"), QStringLiteral("08:03:00")));
    // Ten minutes of music in a three-minute window, so the plan's end time has to cut it short.
    rig.player.LengthMs = 600000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:02:59"), TimeFormats::DateTime));
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Playing);
    // Ticks at 08:00:01.003 through 08:02:58.003 make 178 ticks, and 600 − 178 = 422 s, which is
    // shown as 00:07:02.
    EXPECT_EQ(rig.engine->Display().lblRemainingTime, QStringLiteral("00:07:02"));
    // Running past 08:03:00 closes the player and logs the entry at the end time, not when the
    // music would have run out.
    rig.RunFor(2000);
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Closed);
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::Completed, PlanWords::Week, QStringLiteral("Long"), "08:03:00")});
}

TEST(EnginePlayback, PausePastTheEndTimeEndsAtTheFirstTickAfterResuming)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("P"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("09:00:00")));
    // Two hours of music makes sure that only the 09:00:00 end time, and never the music's own
    // length, can end this entry.
    rig.player.LengthMs = 7200000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:59:00"), TimeFormats::DateTime));
    // Button 2 pauses the music. The countdown timer stops, so the remaining time freezes and only
    // Play stays enabled.
    rig.engine->btnPlayClick(2);
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Paused);
    EXPECT_FALSE(rig.engine->Display().MusicTimerOn);
    EXPECT_TRUE(rig.engine->Display().btnPlayEnabled);
    EXPECT_FALSE(rig.engine->Display().btnPauseEnabled);
    const QString remaining = rig.engine->Display().lblRemainingTime;

    // Runs five minutes past the end time while paused. Nothing is logged, so the end time is not
    // enforced while the music is paused.
    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 09:05:00"), TimeFormats::DateTime));
    EXPECT_EQ(rig.engine->Display().lblRemainingTime, remaining);
    EXPECT_TRUE(rig.LogRows().isEmpty());

    rig.player.Calls.clear();
    // Button 1 resumes by setting the file name again, then calling Resume and then Play, in that
    // order, without changing the remaining time.
    rig.engine->btnPlayClick(1);
    EXPECT_EQ(rig.player.Calls, (QStringList{QStringLiteral("SetFileName /music/P.mp3"), QStringLiteral("Resume"),
                                             QStringLiteral("Play")}));
    EXPECT_EQ(rig.engine->Display().lblRemainingTime, remaining);
    // The first check after the resume, within a third of a second, ends it.
    rig.RunFor(400);
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("P"), "09:05:00")});
}

TEST(EnginePlayback, StoppingAWaitingEntryLeavesThePlayingMusicAlone)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:30:00")));
    // The returned id is used later to read the stored status of the one-time plan.
    const qint64 b = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("B"), QStringLiteral("2019-04-02"),
                                             QStringLiteral("08:00:01"), QStringLiteral("08:30:00")));
    rig.player.LengthMs = 600000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    // Five seconds from 07:59:59 brings the clock to 08:00:04, which is the time the stop below is
    // logged at.
    rig.RunFor(5000);
    ASSERT_EQ(rig.Queue(), (QStringList{PlanWords::Playing + QStringLiteral(" A"), PlanWords::Waiting + QStringLiteral(" B")}));
    const QString remaining = rig.engine->Display().lblRemainingTime;

    // Row 1 of the playing list is the waiting entry B; row 0 is A, which is playing.
    rig.engine->Lists().Playing()->SetFocusedRow(1);
    rig.engine->mniStopThisPlanClick();
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" A")});
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Playing);
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/A.mp3"));
    EXPECT_TRUE(rig.engine->Display().MusicTimerOn);
    EXPECT_EQ(rig.engine->Display().lblRemainingTime, remaining);
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::StoppedByUser, PlanWords::Once, QStringLiteral("B"), "08:00:04")});
    EXPECT_EQ(rig.PlanStatus(b), PlanWords::StoppedByUser);
    // The Once list shows the new status immediately.
    EXPECT_EQ(rig.engine->Lists().Once()->GetCell(3, 0), PlanWords::StoppedByUser);

    // Nothing focused: nothing happens.
    rig.engine->Lists().Playing()->SetFocusedRow(-1);
    // With the focused row set to -1, the stop command has no row to act on.
    rig.engine->mniStopThisPlanClick();
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" A")});
}

TEST(EnginePlayback, StopButtonEndsThePlayingEntryAndTheQueueMovesOn)
{
    EngineRig rig;
    OpenWatch watch(rig);
    // A is a one-time plan, so stopping it also changes the plan's own stored status.
    const qint64 once = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("A"), QStringLiteral("2019-04-02"),
                                                QStringLiteral("08:00:00"), QStringLiteral("08:30:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("08:00:01"),
                            QStringLiteral("08:30:00")));
    rig.player.LengthMs = 60000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    rig.RunFor(5000);
    // Button 3 is stop. Here it ends the playing entry in the same way the menu stop does, and it
    // clears every label to zero and disables all three buttons.
    rig.engine->btnPlayClick(3);
    // Ended as "停止所选计划" ends it: logged, removed, the one-time plan marked.
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Waiting + QStringLiteral(" B")});
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Closed);
    EXPECT_FALSE(rig.engine->Display().MusicTimerOn);
    EXPECT_FALSE(rig.engine->Display().btnPlayEnabled || rig.engine->Display().btnPauseEnabled || rig.engine->Display().btnStopEnabled);
    for (const QString* label : {&rig.engine->Display().lblRemainingPlan, &rig.engine->Display().lblAllTime, &rig.engine->Display().lblRemainingTime})
        EXPECT_EQ(*label, QStringLiteral("00:00:00"));
    EXPECT_EQ(rig.PlanStatus(once), PlanWords::StoppedByUser);

    rig.RunFor(400);  // the next playing check starts B
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" B")});
    // Forty minutes is more than B's one-minute length, and B's opening was already counted, so
    // the watch must hold exactly two opens.
    rig.RunFor(40 * 60 * 1000);
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_EQ(watch.Opens.size(), 2);
    // B starts within 400 ms after the stop at 08:00:04 and plays 60 ticks. The tick after
    // reaching zero ends it at 08:01:05.
    EXPECT_EQ(rig.LogRows(), (QStringList{Log(PlanWords::StoppedByUser, PlanWords::Once, QStringLiteral("A"), "08:00:04"),
                                          Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("B"), "08:01:05")}));
    EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();
}

TEST(EnginePlayback, StopButtonWithoutAPlayingEntryOnlyStopsTheMusic)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("09:00:00"),
                            QStringLiteral("09:30:00")));
    // No time is set on the clock and nothing is queued, so the preview below is the only source
    // of playing music.
    rig.engine->Lists().Day()->SetFocusedRow(0);
    rig.engine->PreviewPlan(rig.engine->Lists().Day());
    ASSERT_EQ(rig.player.Mode(), TPlayerMode::Playing);
    // With no entry in the queue, stop closes the player and writes no log row.
    rig.engine->btnPlayClick(3);
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Closed);
    EXPECT_TRUE(rig.LogRows().isEmpty());
}

TEST(EnginePlayback, AStopWithTheDatabaseGoneStillEndsTheEntryAndTheNextStarts)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("A"), QStringLiteral("2019-04-02"),
                            QStringLiteral("08:00:00"), QStringLiteral("08:30:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("08:00:01"),
                            QStringLiteral("08:30:00")));
    rig.player.LengthMs = 600000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    rig.RunFor(5000);
    ASSERT_EQ(rig.Queue(), (QStringList{PlanWords::Playing + QStringLiteral(" A"), PlanWords::Waiting + QStringLiteral(" B")}));
    // The database goes away: the stop's writes wait for it, today's log
    // keeps its rows, and nothing holds the stop up.
    rig.Settle();
    // Deletes the database file and puts a directory in its place, so the same path can no longer
    // be opened as a database file.
    QFile::remove(rig.folder.DataPath(QStringLiteral("Data.dll")));
    QDir().mkdir(rig.folder.DataPath(QStringLiteral("Data.dll")));
    rig.engine->Lists().Playing()->SetFocusedRow(0);
    // The stop runs inside RunGuarded with the nesting box helper, and the test expects it to
    // report true.
    EXPECT_TRUE(RunGuarded(rig.nestingBoxes, [&] { rig.engine->mniStopThisPlanClick(); }));
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Waiting + QStringLiteral(" B")});
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Closed);
    // The next playing check, within 400 ms, starts B even though the database is still unusable.
    rig.RunFor(400);
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" B")});
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/B.mp3"));
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Playing);
}

// An entry put back at start after its window has closed does not play: it
// is logged missed once, a one-time plan gets that status.
TEST(EnginePlayback, EntryWhoseWindowClosedBeforeTheStartIsLoggedMissed)
{
    EngineRig rig;
    // The plan is inserted straight into the database with status Waiting and yesterday's date,
    // bypassing rig.Add. This allows it to be put back in the queue after its window has already
    // closed.
    TPlanRecord p = EngineRig::Plan(PlanWords::Once, QStringLiteral("Yesterday"), QStringLiteral("2019-04-01"),
                                    QStringLiteral("09:00:00"), QStringLiteral("09:30:00"));
    p.Status = PlanWords::Waiting;
    const qint64 id = InsertPlan(*rig.db, p);
    rig.LoadLists();
    rig.clock.Set(QStringLiteral("2019-04-02 10:00:00"));
    // Rebuilds the one-time part of the queue at 10:00:00 today, an hour after the plan's 09:30:00
    // end.
    rig.engine->GetOncePlayingList();
    rig.player.LengthMs = 600000;
    rig.RunFor(5000);
    // filter() matches by substring, so this expects that no recorded call contains "Play"
    // anywhere.
    EXPECT_TRUE(rig.player.Calls.filter(QStringLiteral("Play")).isEmpty());
    // The missed row carries the time of the check, 10:00:00, and not the plan's own window.
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::Missed, PlanWords::Once, QStringLiteral("Yesterday"), "10:00:00")});
    EXPECT_EQ(rig.PlanStatus(id), PlanWords::Missed);
    EXPECT_TRUE(rig.Queue().isEmpty());
}

TEST(EnginePlayback, PreviewPlaysTheFocusedRowWithoutAnEntry)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Month, QStringLiteral("Song"), QStringLiteral("每月 9 号"),
                            QStringLiteral("08:00:00"), QStringLiteral("08:30:00")));
    rig.player.LengthMs = 30000;
    rig.clock.Set(QStringLiteral("2019-04-02 12:00:00"));

    // With no focused row, PreviewPlan makes no player call at all.
    rig.engine->PreviewPlan(rig.engine->Lists().Month());  // no focused row
    EXPECT_TRUE(rig.player.Calls.isEmpty());

    rig.engine->Lists().Month()->SetFocusedRow(0);
    rig.engine->PreviewPlan(rig.engine->Lists().Month());
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/Song.mp3"));
    EXPECT_EQ(rig.engine->Display().lblAllTime, QStringLiteral("00:00:30"));
    // Runs five seconds while the preview plays its thirty-second tune.
    rig.RunFor(5000);
    // With no entry the countdown finds nothing to end and leaves the display.
    EXPECT_EQ(rig.engine->Display().lblRemainingTime, QStringLiteral("00:00:30"));
    EXPECT_EQ(rig.engine->Display().lblRemainingPlan, QStringLiteral("00:00:00"));
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_TRUE(rig.LogRows().isEmpty());
}

TEST(EnginePlayback, MusicThatCannotBeOpenedIsLoggedAsFailedOnce)
{
    EngineRig rig;
    OpenWatch watch(rig);
    const qint64 bad = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("Gone"), QStringLiteral("2019-04-02"),
                                               QStringLiteral("08:00:00"), QStringLiteral("08:30:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Next"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:30:00")));
    // Opening this path fails in the fake player; Next's file still opens normally.
    rig.player.FailingFiles << QStringLiteral("/music/Gone.mp3");
    rig.player.LengthMs = 20000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    rig.RunFor(5000);

    // No box: the notice and the log row name the plan and say why.
    EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();
    // The problem is reported through rig.Problems with the plan name and reason, and no message
    // box is shown.
    EXPECT_EQ(rig.Problems,
              QStringList{QStringLiteral("播放失败|Gone|无法打开音乐文件“/music/Gone.mp3”|1")});
    EXPECT_EQ(rig.LogReasons(),
              QStringList{QStringLiteral("播放失败|Gone|08:00:00-08:30:00|无法打开音乐文件“/music/Gone.mp3”")});
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::PlayFailed, PlanWords::Once, QStringLiteral("Gone"), "08:00:01")});
    EXPECT_EQ(rig.PlanStatus(bad), PlanWords::PlayFailed);
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" Next")});
    // Gone's open fails at 08:00:00.003, its failure is logged at 08:00:01, and Next opens at the
    // following playing check, 08:00:01.331.
    EXPECT_EQ(watch.Opens, (QStringList{QStringLiteral("/music/Gone.mp3@08:00:00.003"),
                                        QStringLiteral("/music/Next.mp3@08:00:01.331")}));
    // Thirty more seconds outlast Next's 20 s length, so its Completed row is added as the second
    // and last row.
    rig.RunFor(30000);
    EXPECT_EQ(rig.LogRows().size(), 2);
    EXPECT_TRUE(rig.LogRows().last().startsWith(PlanWords::Completed + u'|' + PlanWords::Day + QStringLiteral("|Next|")));
    EXPECT_TRUE(rig.boxes.Shown.isEmpty());
    // The failure was reported only once, even though the queue kept running afterwards.
    EXPECT_EQ(rig.Problems.size(), 1) << "told once";
}

// The data folder is gone for half a minute while two entries end: both end
// once, and their log rows are written once the folder is back.
TEST(EnginePlayback, DatabaseLostWhileAnEntryEndsEndsItOnceAndLosesNothing)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("O"), QStringLiteral("2019-04-02"),
                            QStringLiteral("08:00:00"), QStringLiteral("08:30:00")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("D"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:30:00")));
    // Ten-second music: O starts at 08:00:00.003 and D follows, both inside the thirty seconds the
    // folder is missing.
    rig.player.LengthMs = 10000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    rig.RunFor(2000);
    ASSERT_EQ(rig.Queue(), (QStringList{PlanWords::Playing + QStringLiteral(" O"), PlanWords::Waiting + QStringLiteral(" D")}));
    rig.Settle();

    QDir dir(rig.folder.Path());
    // Renaming the Data folder makes the database path unreachable until it is renamed back.
    ASSERT_TRUE(dir.rename(QStringLiteral("Data"), QStringLiteral("Moved")));
    rig.RunFor(30000);
    rig.Settle();
    ASSERT_TRUE(dir.rename(QStringLiteral("Moved"), QStringLiteral("Data")));

    // Told once that the rows wait; today's log that cannot be read keeps its rows.
    EXPECT_EQ(rig.BoxCount(QStringLiteral("Warning: ")), 1) << rig.boxes.Shown.join(u'\n').toStdString();
    // The single warning is the only box shown during the whole outage.
    EXPECT_EQ(rig.boxes.Shown.size(), 1);
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_FALSE(rig.engine->Display().MusicTimerOn);
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Closed);
    // The rows are written only after the folder is back, so the test waits up to 20000 ms for the
    // writer before reading them.
    ASSERT_TRUE(rig.writer->WaitWritten(20000));
    // O is logged at 08:00:11 and D at 08:00:22. Each completion appears exactly once despite the
    // outage.
    EXPECT_EQ(rig.LogRows(), (QStringList{Log(PlanWords::Completed, PlanWords::Once, QStringLiteral("O"), "08:00:11"),
                                          Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("D"), "08:00:22")}));
}

TEST(EnginePlayback, AnEmptyQueueTouchesNothing)
{
    EngineRig rig;
    // Fires both timers directly with nothing queued. Neither timer may touch the player, the log,
    // or the boxes.
    rig.engine->TimerFired(TEngineTimer::CheckPlaying);
    rig.engine->TimerFired(TEngineTimer::MusicPlayTime);
    EXPECT_TRUE(rig.player.Calls.isEmpty());
    EXPECT_TRUE(rig.LogRows().isEmpty());
    EXPECT_TRUE(rig.boxes.Shown.isEmpty());
}

TEST(EnginePlayback, PreviewDuringAnEntryReplacesItsMusicButNotItsEndTime)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Entry"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:30:00")));
    rig.Add(EngineRig::Plan(PlanWords::Month, QStringLiteral("Tune"), QStringLiteral("每月 9 号"),
                            QStringLiteral("10:00:00"), QStringLiteral("10:30:00")));
    // The entry's music lasts ten minutes and the previewed tune only four seconds, so the tune's
    // length is what ends the entry here.
    rig.player.Lengths = {{QStringLiteral("/music/Entry.mp3"), 600000}, {QStringLiteral("/music/Tune.mp3"), 4000}};
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    // Three seconds from 07:59:59 is 08:00:02, when the entry is playing and the preview begins.
    rig.RunFor(3000);
    rig.engine->Lists().Month()->SetFocusedRow(0);
    rig.engine->PreviewPlan(rig.engine->Lists().Month());
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/Tune.mp3"));
    // The remaining-plan label still shows the entry's end time, while the remaining time takes
    // the tune's four seconds.
    EXPECT_EQ(rig.engine->Display().lblRemainingPlan, QStringLiteral("08:30:00"));
    EXPECT_EQ(rig.engine->Display().lblRemainingTime, QStringLiteral("00:00:04"));
    rig.RunFor(6000);
    // The running countdown keeps its phase; the preview's length running out ends the entry.
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("Entry"), "08:00:06")});
    EXPECT_TRUE(rig.Queue().isEmpty());
}

TEST(EnginePlayback, MissingLogTableWhileAnEntryEndsStillFinishesTheOneTimePlan)
{
    EngineRig rig;
    const qint64 id = rig.Add(EngineRig::Plan(PlanWords::Once, QStringLiteral("O"), QStringLiteral("2019-04-02"),
                                              QStringLiteral("08:00:00"), QStringLiteral("08:30:00")));
    rig.player.LengthMs = 3000;
    // Without tb_Log, every log insert fails while the plan table still accepts updates.
    rig.db->ExecuteSQL(QStringLiteral("drop table tb_Log"), {});
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    // Twenty seconds outlast the three-second music, so the entry ends while the log table is
    // missing.
    rig.RunFor(20000);
    rig.Settle();
    // The refused log row is reported naming the plan, the failing view
    // query once in the standard error box; the entry is gone all the same,
    // and the plan's status, written on its own, is stored.
    EXPECT_EQ(rig.BoxCount(QStringLiteral("Error: 计划“O”的运行记录无法写入数据库")), 1)
        << rig.boxes.Shown.join(u'\n').toStdString();
    EXPECT_EQ(rig.BoxCount(QStringLiteral("StandardError: ")), 1);
    // Exactly two boxes appear: the one naming plan O and one standard error box.
    EXPECT_EQ(rig.boxes.Shown.size(), 2);
    EXPECT_TRUE(rig.Queue().isEmpty());
    // The status write is separate from the failed log insert, so the plan is still stored as
    // Completed.
    EXPECT_EQ(rig.PlanStatus(id), PlanWords::Completed);
    EXPECT_FALSE(rig.engine->Display().MusicTimerOn);
}

TEST(EnginePlayback, AnEntryThatEndsLeavesNoFocusedRowInTheQueue)
{
    EngineRig rig;
    // A's window ends at 08:00:10 while its ten-minute music is still playing, so the end time
    // ends it.
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:00:10")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("08:00:01"),
                            QStringLiteral("08:30:00")));
    rig.player.LengthMs = 600000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    rig.RunFor(5000);
    // Focusing row 0 chooses A; after A ends, B takes row 0, but the focus does not carry over to
    // it.
    rig.engine->Lists().Playing()->SetFocusedRow(0);  // the user had chosen A
    rig.RunFor(10000);
    ASSERT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" B")});

    // "停止所选计划" now stops nothing: B was never chosen.
    rig.engine->mniStopThisPlanClick();
    // Nothing was focused any more, so B keeps playing and only A's row is logged.
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" B")});
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Playing);
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("A"), "08:00:10")});
}

TEST(EnginePlayback, NoEntryEndsWhileABoxOfAStopIsOpen)
{
    EngineRig rig;
    // A ends at 08:00:30 through its window; B waits behind it.
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:00:30")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("08:00:01"),
                            QStringLiteral("08:30:00")));
    rig.player.LengthMs = 600000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    // Just before A's end: its next countdown tick, at 08:00:30.003, ends it.
    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:00:29.900"), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    ASSERT_EQ(rig.Queue(), (QStringList{PlanWords::Playing + QStringLiteral(" A"), PlanWords::Waiting + QStringLiteral(" B")}));

    // The log insert fails; were a box shown while B stops, the timers would tick inside it.
    ASSERT_TRUE(rig.db->ExecuteSQL(QStringLiteral("create trigger NoLog before insert on tb_Log "
                                                  "begin select raise(abort, 'log is full'); end"),
                                   {}));
    // While a nested box is open, this runs a countdown tick and a playing check, as timers would
    // if they fired during a modal box.
    rig.nestingBoxes.WhileOpen = [&] {
        rig.MusicTick();
        rig.CheckPlaying();
    };
    // Row 1 is B, which is waiting, so stopping it must leave A playing.
    rig.engine->Lists().Playing()->SetFocusedRow(1);
    rig.engine->mniStopThisPlanClick();
    // Later boxes run no timers inside them.
    rig.nestingBoxes.WhileOpen = nullptr;

    // B is gone and A still plays: B never started behind the stop's back.
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" A")});
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/A.mp3"));
    EXPECT_TRUE(rig.engine->Display().MusicTimerOn);

    // The first countdown tick after 08:00:29.900 is at 08:00:30.003, past A's end time, so A ends
    // and nothing is left to start.
    rig.RunFor(200);  // the first tick after the stop ends A
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Closed);
    EXPECT_FALSE(rig.engine->Display().MusicTimerOn);
    rig.Settle();
    EXPECT_EQ(rig.BoxCount(QStringLiteral("Error: ")), 2);  // B's and A's refused log rows
}

// A plan that begins in the second the playing plan's window ends starts at
// that second: the end and the start are one step of the same tick.
TEST(EnginePlayback, APlanBeginningAsTheOtherEndsStartsAtItsSecond)
{
    EngineRig rig;
    OpenWatch watch(rig);
    // A's end and B's start are the same second, 08:00:05.
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:00:05")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("08:00:05"),
                            QStringLiteral("08:00:10")));
    rig.player.LengthMs = 600000;  // A's music is longer than its window
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    rig.RunFor(7000);
    // B opens at 08:00:05.003, on the same tick that ended A, rather than at a later playing
    // check.
    EXPECT_EQ(watch.Opens, (QStringList{QStringLiteral("/music/A.mp3@08:00:00.003"),
                                        QStringLiteral("/music/B.mp3@08:00:05.003")}));
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("A"), "08:00:05")});
}

// Music cut by its plan's end time fades out and is silent at the end time;
// music that ends by itself before it, a paused one and a setting of 0 are
// not faded.
TEST(EnginePlayback, MusicCutByItsEndTimeFadesOutToIt)
{
    struct Case {
        const char* name;
        int fadeSeconds;
        qint64 lengthMs;
        bool pause;
        // Holds at most one entry: the first FadeOut call, with the fade length in ms and the
        // clock time of the tick that made it.
        QStringList fades;  // "FadeOut ms@time"
    };
    // With a 3 s fade and the end at 08:00:10, the tick at 08:00:07.003 fades the remaining 2997
    // ms. With a 5 s fade, the tick at 08:00:05.003 fades 4997 ms.
    const Case cases[] = {
        {"three seconds before the end", 3, 600000, false, {QStringLiteral("FadeOut 2997@08:00:07.003")}},
        {"a longer fade", 5, 600000, false, {QStringLiteral("FadeOut 4997@08:00:05.003")}},
        {"cut at once when 0", 0, 600000, false, {}},
        {"music that ends before the end time", 3, 6000, false, {}},
        {"paused music waits", 3, 600000, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        // Set before the plan is added, so it already applies when the plan's music is faded.
        rig.engine->SetFadeOutSeconds(c.fadeSeconds);
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                                QStringLiteral("08:00:10")));
        rig.player.LengthMs = c.lengthMs;
        rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
        // Three seconds brings the clock to 08:00:02, with A playing since 08:00:00.003.
        rig.RunFor(3000);
        if (c.pause)
            rig.engine->btnPlayClick(2);
        QStringList fades;
        // Replaces any earlier AfterTick, and records only the first FadeOut the player has
        // received.
        rig.AfterTick = [&] {
            for (const QString& call : rig.player.Calls)
                if (call.startsWith(QStringLiteral("FadeOut")) && fades.isEmpty())
                    fades << call + u'@' + rig.clock.Now().toString(QStringLiteral("HH:mm:ss.zzz"));
        };
        rig.RunFor(9000);
        EXPECT_EQ(fades, c.fades);
    }
}

// The fade and the cut are for music that would go on past the end time:
// music a little shorter than its window, or exactly as long (it started a
// moment after its second), plays to its last sample and ends the entry
// itself; music a little longer fades to silence at the end time.
TEST(EnginePlayback, OnlyMusicThatWouldGoOnPastTheEndTimeIsFadedAndCut)
{
    struct Case {
        const char* name;
        qint64 lengthMs;
        QStringList fades;  // "FadeOut ms@time"
        // True when a Close follows the first Play while the music has not yet run out by itself.
        bool cut;           // closed before it ran out
        const char* logged;
    };
    // 9500 ms runs out at 08:00:09.503, before the end time, and is logged at 08:00:09. 10800 ms
    // would still be running at 08:00:10, so it fades from 08:00:07.003 and is closed at the end
    // time.
    const Case cases[] = {
        {"a little shorter", 9500, {}, false, "08:00:09"},
        {"exactly as long", 10000, {}, false, "08:00:10"},
        {"a little longer", 10800, {QStringLiteral("FadeOut 2997@08:00:07.003")}, true, "08:00:10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.engine->SetFadeOutSeconds(3);
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                                QStringLiteral("08:00:10")));
        rig.player.LengthMs = c.lengthMs;
        rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
        // The music runs out by itself its length after it was opened.
        const QDateTime runsOut = QDateTime::fromString(QStringLiteral("2019-04-02 08:00:00.003"),
                                                        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                      .addMSecs(c.lengthMs);
        QStringList fades;
        // ranOut is set only once FinishPlaying has been called. After that, no Close seen on a
        // later tick counts as a cut.
        bool cut = false, ranOut = false;
        rig.AfterTick = [&] {
            for (const QString& call : rig.player.Calls) {
                if (call.startsWith(QStringLiteral("FadeOut")) && fades.isEmpty())
                    fades << call + u'@' + rig.clock.Now().toString(QStringLiteral("HH:mm:ss.zzz"));
                // A cut means some Close lies after the first Play while the music has not run
                // out. It is checked before FinishPlaying below, so the Close caused by running
                // out is never counted.
                if (call == QStringLiteral("Close") && rig.player.Calls.indexOf(QStringLiteral("Play")) >= 0
                    && rig.player.Calls.lastIndexOf(QStringLiteral("Close")) > rig.player.Calls.indexOf(QStringLiteral("Play"))
                    && !ranOut)
                    cut = true;
            }
            // The fake player's music ends only when the test calls FinishPlaying. This call
            // happens on the first tick at or after the open time plus the length.
            if (!ranOut && rig.clock.Now() >= runsOut) {
                ranOut = true;
                rig.player.FinishPlaying();
            }
        };
        // 08:00:13 is past both the end time and the longest run-out at 08:00:10.803.
        rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:00:13"), TimeFormats::DateTime));
        EXPECT_EQ(fades, c.fades);
        EXPECT_EQ(cut, c.cut);
        EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("A"), c.logged)});
    }
}

// The end of music is written when the music ends, not at the next tick of
// the countdown: a program ended (or killed) in the second after finds the
// bell logged as played, and does not play it again.
TEST(EnginePlayback, TheEndIsWrittenWhenTheMusicEnds)
{
    // false restarts the rig as if the program had been killed; true restarts it as if the program
    // had been closed normally.
    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "closed" : "killed");
        EngineRig rig;
        // 2.5 s of music, opened at 08:00:00.003, runs out at about 08:00:02.5.
        rig.player.LengthMs = 2500;
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay,
                                QStringLiteral("08:00:00"), QStringLiteral("08:10:00")));
        rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
        rig.RunFor(3000);  // 08:00:02; the music runs until 08:00:02.5
        ASSERT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" Bell")});
        // Moves the clock to about 08:00:02.5, between countdown ticks, where the music has run
        // out.
        rig.clock.AddMSecs(500);
        rig.player.FinishPlaying();
        // The entry leaves the queue as soon as the music finishes, without waiting for a tick.
        EXPECT_TRUE(rig.Queue().isEmpty());
        // The restart happens before any countdown tick, so only what was written at FinishPlaying
        // can survive it.
        rig.Restart(clean);  // before the countdown's next tick
        rig.RunFor(5000);
        // Still exactly one row, carrying 08:00:02: after the restart, the bell was neither played
        // nor logged again.
        EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("Bell"), "08:00:02")});
        EXPECT_TRUE(rig.Queue().isEmpty());
    }
}

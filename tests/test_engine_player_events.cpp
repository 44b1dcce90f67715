// The engine and the player's events: music opened at the bell tells its
// length only once it starts, and a file that fails tells so later; the
// countdown and the queue wait for what the player says.

#include <gtest/gtest.h>

#include "support/EngineRig.h"

namespace {

QDateTime At(const char* time)
{
    return QDateTime::fromString(QStringLiteral("2019-04-02 ") + QLatin1String(time), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString Log(const QString& status, const QString& kind, const QString& name, const char* at)
{
    return status + u'|' + kind + u'|' + name + QStringLiteral("|2019-04-02 ") + QString::fromUtf8(at);
}

class EnginePlayerEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                                QStringLiteral("08:30:00")));
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Next"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                                QStringLiteral("08:30:00")));
        rig.player.Later = true;
        rig.player.LengthMs = 5000;
        rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    }
    EngineRig rig;
};

TEST_F(EnginePlayerEvents, TheCountdownWaitsForALengthNotYetKnown)
{
    rig.RunUntil(At("08:00:02.500"));
    ASSERT_EQ(rig.player.OpenFile, QStringLiteral("/music/Bell.mp3"));
    EXPECT_EQ(rig.player.Length(), -1);
    // Two countdown ticks have passed: neither ended the entry for want of a length.
    EXPECT_EQ(rig.Queue(), (QStringList{PlanWords::Playing + QStringLiteral(" Bell"),
                                        PlanWords::Waiting + QStringLiteral(" Next")}));
    EXPECT_TRUE(rig.LogRows().isEmpty());
    EXPECT_TRUE(rig.engine->Display().MusicTimerOn);

    rig.player.Tell();  // the music reached the sound server
    EXPECT_EQ(rig.engine->Display().lblAllTime, QStringLiteral("00:00:05"));
    EXPECT_EQ(rig.engine->Display().lblRemainingTime, QStringLiteral("00:00:05"));
    rig.RunFor(4000);
    EXPECT_EQ(rig.engine->Display().lblRemainingTime, QStringLiteral("00:00:01"));
    EXPECT_TRUE(rig.LogRows().isEmpty());
    rig.RunFor(2000);
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("Bell"), "08:00:08")});
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/Next.mp3"));
    EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();
}

// Its end time still ends an entry whose length never came.
TEST(EnginePlayerEventsAlone, AnEntryWaitingForItsLengthStillEndsAtItsEndTime)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Short"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:00:04")));
    rig.player.Later = true;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    rig.RunUntil(At("08:00:03.900"));
    EXPECT_TRUE(rig.LogRows().isEmpty());
    rig.RunUntil(At("08:00:05.100"));
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::Completed, PlanWords::Day, QStringLiteral("Short"), "08:00:04")});
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Closed);
}

TEST_F(EnginePlayerEvents, AFailureThatComesLaterEndsTheEntryAsFailedAndSaysWhy)
{
    rig.player.FailingFiles << QStringLiteral("/music/Bell.mp3");
    rig.RunUntil(At("08:00:02.500"));
    EXPECT_TRUE(rig.LogRows().isEmpty()) << "nothing is known yet";
    rig.player.Tell();
    EXPECT_EQ(rig.player.Mode(), TPlayerMode::Closed);
    rig.RunFor(1000);
    EXPECT_EQ(rig.LogRows(), QStringList{Log(PlanWords::PlayFailed, PlanWords::Day, QStringLiteral("Bell"), "08:00:03")});
    EXPECT_EQ(rig.LogReasons()[0].section(u'|', 3), QStringLiteral("无法打开音乐文件“/music/Bell.mp3”"));
    EXPECT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" Next")});
    EXPECT_EQ(rig.player.OpenFile, QStringLiteral("/music/Next.mp3"));
    // Told once, in the notices, not in a box.
    EXPECT_EQ(rig.Problems, QStringList{QStringLiteral("播放失败|Bell|无法打开音乐文件“/music/Bell.mp3”|1")});
    EXPECT_TRUE(rig.boxes.Shown.isEmpty());
}

// A preview whose music fails hands the displays and buttons back, as its end would.
TEST_F(EnginePlayerEvents, AFailedPreviewHandsTheDisplaysBack)
{
    rig.player.FailingFiles << QStringLiteral("/music/Bell.mp3");
    rig.clock.Set(QStringLiteral("2019-04-02 12:00:00"));
    rig.engine->Lists().Day()->SetFocusedRow(0);
    rig.engine->PreviewPlan(rig.engine->Lists().Day());
    EXPECT_TRUE(rig.engine->Display().btnStopEnabled);
    rig.player.Tell();
    EXPECT_FALSE(rig.engine->Display().btnStopEnabled);
    EXPECT_FALSE(rig.engine->Display().MusicTimerOn);
    EXPECT_EQ(rig.engine->Display().lblAllTime, QStringLiteral("00:00:00"));
    EXPECT_EQ(rig.boxes.Shown, QStringList{QStringLiteral("StandardError: 无法打开音乐文件“/music/Bell.mp3”")});
    EXPECT_TRUE(rig.LogRows().isEmpty());
}

}  // namespace

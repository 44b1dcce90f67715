// The end of a "试听" preview: the displays and buttons go back to what they
// showed before it, unless other music has taken over meanwhile.
#include <gtest/gtest.h>

#include "support/EngineRig.h"

namespace {

struct TShown {
    QString Plan, All, Remaining;
    bool Play, Pause, Stop, Timer;
    bool operator==(const TShown&) const = default;
};

TShown Shown(const TScheduleEngine& e)
{
    return {e.Display().lblRemainingPlan, e.Display().lblAllTime, e.Display().lblRemainingTime, e.Display().btnPlayEnabled,
            e.Display().btnPauseEnabled,  e.Display().btnStopEnabled, e.Display().MusicTimerOn};
}

void PrintTo(const TShown& s, std::ostream* os)
{
    *os << s.Plan.toStdString() << ' ' << s.All.toStdString() << ' ' << s.Remaining.toStdString() << " buttons "
        << s.Play << s.Pause << s.Stop << " timer " << s.Timer;
}

const TShown Idle{QStringLiteral("00:00:00"), QStringLiteral("00:00:00"), QStringLiteral("00:00:00"),
                  false, false, false, false};

class PreviewEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.Add(EngineRig::Plan(PlanWords::Month, QStringLiteral("Tune"), QStringLiteral("每月 9 号"),
                                QStringLiteral("10:00:00"), QStringLiteral("10:30:00")));
        rig.engine->Lists().Month()->SetFocusedRow(0);
        rig.player.LengthMs = 4000;
        rig.clock.Set(QStringLiteral("2019-04-02 12:00:00"));
    }
    // The player reports that the music has run out by itself.
    void MusicRunsOut()
    {
        rig.player.FinishPlaying();
        rig.player.Listener->MusicFinished();
    }
    EngineRig rig;
};

TEST_F(PreviewEnd, DisplaysAndButtonsReturnWhenThePreviewEnds)
{
    ASSERT_EQ(Shown(*rig.engine), Idle);
    rig.engine->PreviewPlan(rig.engine->Lists().Month());
    const TShown playing{QStringLiteral("00:00:00"), QStringLiteral("00:00:04"), QStringLiteral("00:00:04"),
                         false, true, true, true};
    EXPECT_EQ(Shown(*rig.engine), playing);
    rig.RunFor(4500);
    MusicRunsOut();
    EXPECT_EQ(Shown(*rig.engine), Idle);
    // Only once: a later end of other music changes nothing.
    rig.player.Listener->MusicFinished();
    EXPECT_EQ(Shown(*rig.engine), Idle);
    EXPECT_TRUE(rig.LogRows().isEmpty());
}

TEST_F(PreviewEnd, PausedAndResumedPreviewStillReturnsAtItsEnd)
{
    rig.engine->PreviewPlan(rig.engine->Lists().Month());
    rig.engine->btnPlayClick(2);  // pause
    EXPECT_TRUE(rig.engine->Display().btnPlayEnabled);
    rig.engine->btnPlayClick(1);  // resume
    rig.RunFor(4500);
    MusicRunsOut();
    EXPECT_EQ(Shown(*rig.engine), Idle);
}

// A preview while the playing entry is paused resumes the entry's music; when
// that music runs out the entry still ends by its countdown.
TEST_F(PreviewEnd, PreviewWhileAnEntryIsPausedLeavesTheEntryToItsCountdown)
{
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay, QStringLiteral("12:00:01"),
                            QStringLiteral("12:00:20")));
    rig.RunFor(2000);
    ASSERT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" Bell")});
    rig.engine->btnPlayClick(2);  // pause
    rig.engine->PreviewPlan(rig.engine->Lists().Month());
    rig.RunFor(4500);
    MusicRunsOut();
    rig.RunFor(20000);
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_EQ(rig.LogRows().size(), 1);
}

TEST_F(PreviewEnd, StoppedPreviewOrAnEntryThatTookOverIsLeftAlone)
{
    // Stopped by the user: the stop has already reset everything.
    rig.engine->PreviewPlan(rig.engine->Lists().Month());
    rig.engine->btnPlayClick(3);
    EXPECT_EQ(Shown(*rig.engine), Idle);

    // A plan falls due during a preview: its entry's music replaces the
    // preview, and the end of that music ends the entry, not a preview: the
    // displays go idle, they do not come back to what the preview found.
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay, QStringLiteral("12:00:02"),
                            QStringLiteral("12:30:00")));
    rig.engine->PreviewPlan(rig.engine->Lists().Month());
    rig.RunFor(2500);
    ASSERT_EQ(rig.Queue(), QStringList{QStringLiteral("正在播放 Bell")});
    EXPECT_EQ(Shown(*rig.engine).Plan, QStringLiteral("12:30:00"));
    MusicRunsOut();
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_EQ(rig.LogRows().size(), 1);
    EXPECT_EQ(Shown(*rig.engine), Idle);
}

TEST_F(PreviewEnd, PreviewDuringAPlayingEntryIsEndedByTheCountdown)
{
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay, QStringLiteral("12:00:01"),
                            QStringLiteral("12:30:00")));
    rig.player.LengthMs = 600000;
    rig.RunFor(1500);
    ASSERT_EQ(rig.Queue(), QStringList{QStringLiteral("正在播放 Bell")});
    rig.player.LengthMs = 4000;
    rig.engine->PreviewPlan(rig.engine->Lists().Month());
    MusicRunsOut();
    // Nothing restored: the entry still counts down and ends as before.
    EXPECT_EQ(rig.engine->Display().lblRemainingPlan, QStringLiteral("12:30:00"));
    EXPECT_TRUE(rig.engine->Display().MusicTimerOn);
}

}  // namespace

// An output heard later than it is fed (a Snapcast server's rooms) tells its
// lead: the engine then starts, fades and ends every bell that much ahead of
// its wall-clock second, prepares its music ahead of that, and logs with
// the wall clock as always.

#include <gtest/gtest.h>

#include "support/EngineRig.h"

namespace {

QString At(EngineRig& rig) { return rig.clock.Now().toString(QStringLiteral("HH:mm:ss.zzz")); }

struct TLeadCase {
    const char* name;
    int leadMs;
    const char* firstOpen;   // A begins at 08:00:00
    const char* secondOpen;  // B begins at 08:00:05, as A's window ends
    const char* fade;        // A's fade of 3 s before 08:00:05
    const char* logged;      // A's log row: the wall clock of its end
};

class EngineLead : public ::testing::TestWithParam<TLeadCase> {};

TEST_P(EngineLead, BellsStartFadeAndEndTheLeadAheadOfTheirSeconds)
{
    const TLeadCase c = GetParam();
    EngineRig rig;
    rig.player.Lead = c.leadMs;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:00:05")));
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("08:00:05"),
                            QStringLiteral("08:00:10")));
    rig.player.LengthMs = 600000;  // longer than the windows: the end time ends it
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:50"));
    QStringList opens, fades, prepared;
    qsizetype seen = 0;
    rig.AfterTick = [&] {
        for (; seen < rig.player.Calls.size(); ++seen) {
            const QString& call = rig.player.Calls[seen];
            if (call.startsWith(QStringLiteral("Open ")))
                opens << call.mid(5) + u'@' + At(rig);
            if (call.startsWith(QStringLiteral("FadeOut")))
                fades << call + u'@' + At(rig);
        }
        if (prepared.size() < rig.player.Prepared.size())
            prepared << rig.player.Prepared.last() + u'@' + At(rig);
    };
    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:00:07"), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    EXPECT_EQ(opens, (QStringList{QStringLiteral("/music/A.mp3@") + c.firstOpen,
                                  QStringLiteral("/music/B.mp3@") + c.secondOpen}));
    ASSERT_FALSE(fades.isEmpty());
    EXPECT_EQ(fades.first(), QString::fromUtf8(c.fade));
    ASSERT_FALSE(prepared.isEmpty());
    EXPECT_LT(prepared.first().section(u'@', 1), QString::fromUtf8(c.firstOpen)) << "prepared before it starts";
    rig.Settle();
    EXPECT_EQ(rig.LogRows(),
              QStringList{PlanWords::Completed + u'|' + PlanWords::Day + QStringLiteral("|A|2019-04-02 ") + c.logged});
}

INSTANTIATE_TEST_SUITE_P(
    Leads, EngineLead,
    ::testing::Values(TLeadCase{"none", 0, "08:00:00.003", "08:00:05.003", "FadeOut 2997@08:00:02.003", "08:00:05"},
                      TLeadCase{"a second", 1000, "07:59:59.003", "08:00:04.003", "FadeOut 2997@08:00:01.003",
                                "08:00:04"},
                      // Not whole seconds: rounded up, the player holds the rest back.
                      TLeadCase{"part of two seconds", 1400, "07:59:58.003", "08:00:03.003",
                                "FadeOut 2997@08:00:00.003", "08:00:03"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ')
                ch = '_';
        return n;
    });

// The lead that changes between bells: the next bell follows it, and no
// bell starts twice or is skipped when it grows or shrinks.
TEST(EngineLeadChange, EveryBellStartsOnceWhenTheLeadChanges)
{
    EngineRig rig;
    for (const auto& [begin, end] : {std::pair{"08:00:00", "08:00:05"}, std::pair{"08:00:10", "08:00:15"},
                                     std::pair{"08:00:20", "08:00:25"}})
        rig.Add(EngineRig::Plan(PlanWords::Day, QString::fromUtf8(begin), PlanWords::EveryDay, QString::fromUtf8(begin),
                                QString::fromUtf8(end)));
    rig.player.LengthMs = 2000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:50"));
    QStringList opens;
    qsizetype seen = 0;
    rig.AfterTick = [&] {
        for (; seen < rig.player.Calls.size(); ++seen)
            if (rig.player.Calls[seen].startsWith(QStringLiteral("Open ")))
                opens << At(rig);
    };
    rig.player.Lead = 1000;
    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:00:05"), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    rig.player.Lead = 0;  // the server went away
    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:00:15"), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    rig.player.Lead = 2000;  // back, with a longer buffer
    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-04-02 08:00:25"), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    EXPECT_EQ(opens, (QStringList{QStringLiteral("07:59:59.003"), QStringLiteral("08:00:10.003"),
                                  QStringLiteral("08:00:18.003")}));
}

}  // namespace

#include <gtest/gtest.h>

#include "support/Fakes.h"

TEST(Storage, QuoteRoundTrips)
{
    TestProgramFolder folder;
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    TPlanRecord p{{}, PlanWords::Day, PlanWords::Enabled, QStringLiteral("O'Neil"), PlanWords::EveryDay,
                  QStringLiteral("08:00:00"), QStringLiteral("08:10:00"), QStringLiteral("/m/it's.mp3"),
                  PlanWords::NoLimit, PlanWords::NoLimit};
    InsertPlan(*db, p);
    auto r = db->QueryTable(JoinSql({" select * ", " from tb_Plan ", " where PlanName =?"}), {p.PlanName});
    ASSERT_EQ(r->RowCount(), 1);
    EXPECT_EQ(r->FieldAsString("planname"), p.PlanName);
    EXPECT_EQ(r->FieldAsString("MusicUrl"), p.MusicUrl);
    EXPECT_TRUE(boxes.Shown.isEmpty());
}

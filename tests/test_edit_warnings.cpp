// What the plan editors warn of before a save, and that the user can still
// save: a plan that waits behind another or makes another wait (the other
// plan, the day and the delay), music that is missing or does not decode
// (looked at on a worker with the real decoder), a one-time plan whose
// moment has passed.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "engine/MusicProbe.h"
#include "forms/EditDayFrm.h"
#include "forms/EditOnceFrm.h"
#include "forms/EditWeekFrm.h"
#include "forms/TimeField.h"
#include "support/EditorsFixture.h"
#include "support/PlayerSupport.h"

namespace {

// Typed over what the fields show, as a user does.
void SetTimes(TfrmEditMaster& d, const QString& begin, const QString& end)
{
    for (auto [field, text] : {std::pair{d.edtBeginTime, begin}, std::pair{d.edtEndTime, end}}) {
        field->selectAll();
        QTest::keyClicks(field, text);
    }
}

TPlanRecord Plan(const QString& kind, const QString& name, const QString& playDate, const QString& begin,
                 const QString& end)
{
    TPlanRecord p = MakePlan(kind, name, PlanWords::Enabled, playDate);
    p.BeginTime = begin;
    p.EndTime = end;
    return p;
}

class EditWarningsTest : public ::testing::Test {
protected:
    TEditorsEnv env;  // 2019-04-02 (a Tuesday) 08:00:00
};

TEST_F(EditWarningsTest, CollisionNamesTheOtherPlanTheDayAndTheDelayAndASecondPressSaves)
{
    InsertPlan(*env.Db, Plan(PlanWords::Day, QStringLiteral("早读"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                             QStringLiteral("08:10:00")));
    env.LoadAllLists();
    TfrmEditWeek d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(QStringLiteral("添加"));
    d.edtPlanName->setText(QStringLiteral("周五升旗"));
    d.chk5->setChecked(true);
    d.edtMusicUrl->setText(QStringLiteral("/music/flag.mp3"));
    SetTimes(d, QStringLiteral("08:05:00"), QStringLiteral("08:20:00"));
    d.btnOK->click();
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 时间重叠：2019-04-05 起，本计划晚 5 分（等“早读”）。"
                                               "再按【添加】仍然保存。"));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 1);

    // A changed input is weighed afresh: the warning comes again.
    SetTimes(d, QStringLiteral("07:55:00"), QStringLiteral("08:02:00"));
    d.btnOK->click();
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 时间重叠：2019-04-05 起，“早读”晚 2 分（等“周五升旗”）。"
                                               "再按【添加】仍然保存。"));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 1);
    d.btnOK->click();
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 2);

    // A change is warned of the same way; the plan does not meet itself.
    const int row = env.Engine.Lists().Week()->FindRow(4, QStringLiteral("周五升旗"));
    ASSERT_GE(row, 0);
    d.InitData(env.Engine.Lists().Week()->GetNodeOnRow(row));
    d.btnOK->setText(QStringLiteral("修改"));
    d.show();
    SetTimes(d, QStringLiteral("08:09:00"), QStringLiteral("08:20:00"));
    d.btnOK->click();
    EXPECT_TRUE(d.lblMsg->text().endsWith(QStringLiteral("本计划晚 1 分（等“早读”）。再按【修改】仍然保存。")))
        << d.lblMsg->text().toStdString();
    SetTimes(d, QStringLiteral("08:10:00"), QStringLiteral("08:20:00"));
    d.btnOK->click();
    EXPECT_EQ(env.Boxes.Shown, QStringList{QStringLiteral("Information: 修改成功！")});
}

TEST_F(EditWarningsTest, OneTimePlanWhoseMomentHasPassed)
{
    TfrmEditOnce d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(QStringLiteral("添加"));
    d.edtPlanName->setText(QStringLiteral("考试"));
    d.edtMusicUrl->setText(QStringLiteral("/music/exam.mp3"));
    d.deDate->setDate(QDate(2019, 4, 1));
    SetTimes(d, QStringLiteral("09:00:00"), QStringLiteral("09:10:00"));
    d.btnOK->click();
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 播放时间 2019-04-01 09:00:00 已过，这个计划不会播放。再按【添加】仍然保存。"));
    // Today, at this very second, is not past; a minute ago is.
    d.deDate->setDate(QDate(2019, 4, 2));
    SetTimes(d, QStringLiteral("07:59:00"), QStringLiteral("08:10:00"));
    d.btnOK->click();
    EXPECT_TRUE(d.lblMsg->text().contains(QStringLiteral("已过")));
    SetTimes(d, QStringLiteral("08:00:00"), QStringLiteral("08:10:00"));
    d.btnOK->click();
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
}

// The real check: the file is looked at on a worker with the decoder that
// plays it; the window's thread goes on meanwhile.
TEST_F(EditWarningsTest, MusicThatIsMissingOrDoesNotDecodeIsWarnedOf)
{
    if (!HaveMp3Tools())
        GTEST_SKIP() << "sox and lame are needed";
    QTemporaryDir dir;
    const QString good = MakeToneMp3(dir.path(), QStringLiteral("bell"), 1.0);
    ASSERT_FALSE(good.isEmpty());
    const QString text = dir.filePath(QStringLiteral("notes.mp3"));
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(20000, 'x'));
    }
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.FCheckMusic = nullptr;  // the editor's own worker
    d.btnOK->setText(QStringLiteral("添加"));
    SetTimes(d, QStringLiteral("09:00:00"), QStringLiteral("09:10:00"));

    struct TCase {
        QString name, path, expected;
    } cases[] = {
        {QStringLiteral("missing"), dir.filePath(QStringLiteral("gone.mp3")),
         QStringLiteral("提示: 音乐文件不存在。再按【添加】仍然保存。")},
        {QStringLiteral("text"), text, QStringLiteral("提示: 音乐文件无法播放（不是有效的MP3文件）。再按【添加】仍然保存。")},
        {QStringLiteral("good"), good, QStringLiteral("提示: 添加成功！")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        d.edtPlanName->setText(c.name);
        d.edtMusicUrl->setText(c.path);
        d.btnOK->click();
        EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 正在检查音乐文件…"));
        ASSERT_TRUE(WaitFor([&] { return d.lblMsg->text() != QStringLiteral("提示: 正在检查音乐文件…"); }, 10000));
        EXPECT_EQ(d.lblMsg->text(), c.expected);
    }
    // The missing file saved all the same after the second press.
    d.edtPlanName->setText(QStringLiteral("missing"));
    d.edtMusicUrl->setText(dir.filePath(QStringLiteral("gone.mp3")));
    d.btnOK->click();
    ASSERT_TRUE(WaitFor([&] { return d.lblMsg->text().contains(QStringLiteral("不存在")); }, 10000));
    d.btnOK->click();
    ASSERT_TRUE(WaitFor([&] { return d.lblMsg->text() == QStringLiteral("提示: 添加成功！"); }, 10000));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 2);

    // Closed while the file is still being looked at: nothing is saved.
    d.show();
    d.edtPlanName->setText(QStringLiteral("closed"));
    d.edtMusicUrl->setText(good);
    d.btnOK->click();
    d.hide();
    d.FCheckMusic = nullptr;
    QTest::qWait(1500);
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 2);
}

// A file whose folder hangs holds only the worker that looks at it: the
// lengths go on being known in turn, and the owner ends at once, its late
// answer going nowhere.
TEST(MusicLengths, AProbeThatHangsHoldsNeitherTheWindowNorTheEnd)
{
    std::atomic<bool> release{false};
    std::atomic<int> probed{0};
    const auto probe = [&](const QString& path) {
        ++probed;
        while (path.contains(QStringLiteral("hung")) && !release)
            QThread::msleep(5);
        TMusicProbe p;
        p.Exists = p.Decodes = true;
        p.LengthMs = path.size();
        return p;
    };
    auto lengths = std::make_unique<TMusicLengths>();
    lengths->FProbeFile = probe;
    int told = 0;
    QObject::connect(lengths.get(), &TMusicLengths::Changed, [&] { ++told; });
    EXPECT_EQ(lengths->Length(QStringLiteral("/a.mp3")), std::nullopt);
    ASSERT_TRUE(WaitFor([&] { return lengths->Length(QStringLiteral("/a.mp3")) == 6; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return told == 1; }, 5000));
    lengths->Length(QStringLiteral("/net/hung.mp3"));
    lengths->Length(QStringLiteral("/b.mp3"));  // waits its turn behind the hung one
    ASSERT_TRUE(WaitFor([&] { return probed == 2; }, 5000));
    QElapsedTimer t;
    t.start();
    lengths.reset();  // does not wait for the worker
    EXPECT_LT(t.elapsed(), 100);
    release = true;
    QTest::qWait(300);  // the worker's late answer must reach nothing
    EXPECT_EQ(probed, 2) << "the jobs behind it were dropped with their owner";
}

// A list of thousands asks as many files: their answers are told together,
// not one weighing of every plan per file.
TEST(MusicLengths, ManyAnswersAreToldTogether)
{
    TMusicLengths lengths;
    lengths.FProbeFile = [](const QString& path) {
        TMusicProbe p;
        p.Exists = p.Decodes = true;
        p.LengthMs = path.size();
        return p;
    };
    int told = 0;
    QObject::connect(&lengths, &TMusicLengths::Changed, [&] { ++told; });
    for (int i = 0; i < 500; ++i)
        lengths.Length(QStringLiteral("/bells/%1.mp3").arg(i));
    ASSERT_TRUE(WaitFor([&] { return lengths.Length(QStringLiteral("/bells/499.mp3")).has_value(); }, 10000));
    ASSERT_TRUE(WaitFor([&] { return told > 0; }, 5000));
    QTest::qWait(3 * TMusicLengths::TellEveryMs);
    EXPECT_LT(told, 50) << "told once per answer";
    for (int i = 0; i < 500; ++i)
        EXPECT_TRUE(lengths.Length(QStringLiteral("/bells/%1.mp3").arg(i)).has_value()) << i;
}

}  // namespace

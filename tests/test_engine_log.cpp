// The run log: rows written at the end of entries, the today and all views,
// their tip captions and deleting the whole log.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/EngineRig.h"

namespace {

// The exact captions lblLogTip must show for the today and the all view; every comparison below is
// literal, so any change to the engine's caption text must be made here too.
const QString TodayTip = QStringLiteral("↓ 今天运行日志 (筛选: 请在列表框中点击鼠标右键)");
const QString AllTip = QStringLiteral("↓ 全部运行日志 (筛选: 请在列表框中点击鼠标右键)");

// Sets the rig clock to the given moment and writes a Completed row for a weekly plan straight
// through WriteLog, without playing anything, so the row's moment column is the clock's value.
void WriteAt(EngineRig& rig, const char* moment, const QString& name, const QString& limitBegin,
             const QString& limitEnd)
{
    rig.clock.Set(QString::fromUtf8(moment));
    // Aggregate initialisation is positional: the first member stays default, then type, status,
    // name, play date, begin, end, music and limit dates. Reordering the fields of TPlanRecord
    // would shift these values silently.
    const TPlanRecord plan{{},
                           PlanWords::Week,
                           PlanWords::Enabled,
                           name,
                           QStringLiteral("周一、三"),
                           QStringLiteral("08:00:00"),
                           QStringLiteral("08:05:00"),
                           QStringLiteral("/m/") + name + QStringLiteral(".mp3"),
                           limitBegin,
                           limitEnd};
    rig.engine->WriteLog(plan, PlanWords::Completed);
}

// Reads one column of every row top to bottom, so whole columns can be compared at once; a list
// with no rows gives an empty list.
QStringList Column(const TVirtualTreeAdapter* list, int col)
{
    QStringList out;
    for (int i = 0; i < list->RowCount(); ++i)
        out << list->GetCell(col, i);
    return out;
}

}  // namespace

TEST(EngineLog, TodayAndAllViewsNewestFirstWithTheirTips)
{
    EngineRig rig;
    QStringList tips;
    // Records each LogTipChanged emission. At the end exactly three are expected, one for each
    // view that was loaded, in order.
    QObject::connect(rig.engine.get(), &TScheduleEngine::LogTipChanged, [&](const QString& t) { tips << t; });
    WriteAt(rig, "2019-04-01 23:59:59", QStringLiteral("Late"), PlanWords::NoLimit, PlanWords::NoLimit);
    WriteAt(rig, "2019-04-02 08:00:00", QStringLiteral("O'Neil"), QStringLiteral("2019-04-01"), QStringLiteral("2019-04-30"));
    WriteAt(rig, "2019-04-02 09:30:00", QStringLiteral("Later"), PlanWords::NoLimit, PlanWords::NoLimit);
    EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();

    rig.engine->mniLogClick(QStringLiteral("显示今天运行日志"));
    const TVirtualTreeAdapter* log = rig.engine->Lists().Log();
    EXPECT_EQ(rig.engine->Display().lblLogTip, TodayTip);
    // With the clock at 2019-04-02 09:30:00, the today view holds the two rows of that day, newest
    // first and numbered from 1. The 23:59:59 row of the day before is left out.
    EXPECT_EQ(Column(log, 0), (QStringList{"1", "2"}));
    EXPECT_EQ(Column(log, 2), (QStringList{"2019-04-02 09:30:00", "2019-04-02 08:00:00"}));
    EXPECT_EQ(Column(log, 5), (QStringList{"Later", "O'Neil"}));
    // An unlimited row shows the no-limit word unchanged; a limited one joins its begin and end
    // dates with "~", as in 2019-04-01~2019-04-30.
    EXPECT_EQ(Column(log, 12), (QStringList{PlanWords::NoLimit, "2019-04-01~2019-04-30"}));
    // Columns 3, 4 and 6 to 11 of the second row carry the plan's own fields and the written
    // status, shifted right past the log's leading columns.
    const QStringList second{log->GetCell(3, 1), log->GetCell(4, 1), log->GetCell(6, 1), log->GetCell(7, 1),
                             log->GetCell(8, 1), log->GetCell(9, 1), log->GetCell(10, 1), log->GetCell(11, 1)};
    EXPECT_EQ(second, (QStringList{PlanWords::Week, PlanWords::Completed, "周一、三", "08:00:00", "08:05:00",
                                   "/m/O'Neil.mp3", "2019-04-01", "2019-04-30"}));

    rig.engine->mniLogClick(QStringLiteral("显示全部运行日志"));
    EXPECT_EQ(rig.engine->Display().lblLogTip, AllTip);
    EXPECT_EQ(Column(log, 5), (QStringList{"Later", "O'Neil", "Late"}));

    // The row written at 23:59:59 belonged to its own day only.
    rig.clock.Set(QStringLiteral("2019-04-01 23:59:59"));
    // "Today" is the clock's date at the moment of the call. With the clock set back to
    // 2019-04-01, only the Late row belongs to that day.
    rig.engine->GetLogList(true);
    EXPECT_EQ(Column(log, 5), QStringList{"Late"});
    EXPECT_EQ(tips, (QStringList{TodayTip, AllTip, TodayTip}));

    rig.engine->mniLogClick(QStringLiteral("显示全部运行日志"));
    // Deleting empties both the list and the table, but it leaves the all-view caption in place.
    rig.engine->mniLogClick(QStringLiteral("删除全部运行日志"));
    EXPECT_EQ(log->RowCount(), 0);
    EXPECT_EQ(rig.engine->Display().lblLogTip, AllTip);
    EXPECT_TRUE(rig.LogRows().isEmpty());
    rig.engine->mniLogClick(QStringLiteral("显示全部运行日志"));
    EXPECT_EQ(log->RowCount(), 0);
    rig.engine->mniLogClick(QStringLiteral("其他"));  // unknown captions do nothing
    EXPECT_TRUE(rig.boxes.Shown.isEmpty());
}

TEST(EngineLog, EndOfAnEntrySwitchesBackToTodaysView)
{
    EngineRig rig;
    WriteAt(rig, "2019-03-01 10:00:00", QStringLiteral("Old"), PlanWords::NoLimit, PlanWords::NoLimit);
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Now"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:00:30")));
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    // The all view shows the one March row. The later end of an entry must replace it with today's
    // view.
    rig.engine->GetLogList(false);
    EXPECT_EQ(rig.engine->Lists().Log()->RowCount(), 1);
    // Sixty seconds from 07:59:59 cover both the 08:00:00 begin and the 08:00:30 end, so the entry
    // ends and its row is written.
    rig.RunFor(60000);
    EXPECT_EQ(rig.engine->Display().lblLogTip, TodayTip);
    EXPECT_EQ(Column(rig.engine->Lists().Log(), 5), QStringList{"Now"});
}

// Every run that did not sound is logged with why, in words, and told once
// (the notices): behind which plan it waited, found too late, found after
// its end time.
TEST(EngineLog, EveryMissedRunSaysWhy)
{
    // Suffix added only to the reasons of the cases where the program was frozen.
    const QString because = QStringLiteral("（程序没有运行、电脑休眠或时钟被调整）");
    // Plan A plays 600 s of music from 08:00:00 to 08:05:00, so B, due at 08:00:01, waits behind
    // it. The freeze cases check B late. 08:02:01.5 is 120 s after B's second, matching the 2 min
    // 0 s in the reason and over the 60 s limit.
    const struct {
        const char* name;
        const char* end;       // of plan B, due 08:00:01
        const char* jumpTo;    // the program is frozen from 08:00:00.5 until then ("": it is not)
        QString reason;
    } cases[] = {
        {"waits behind A", "08:00:30", "", QStringLiteral("排队等“A”播完时，结束时间已过")},
        {"found too late", "08:30:00", "08:02:01.5",
         QStringLiteral("检查到它时已晚 2 分 0 秒，超过补播时限 60 秒") + because},
        {"found after its end", "08:01:00", "08:01:30.5", QStringLiteral("检查到它时，结束时间已过") + because},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.player.LengthMs = 600000;
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("A"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                                QStringLiteral("08:05:00")));
        rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("B"), PlanWords::EveryDay, QStringLiteral("08:00:01"),
                                QString::fromLatin1(c.end)));
        rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
        rig.RunUntil(QDateTime(QDate(2019, 4, 2), QTime(8, 0, 0, 500)));
        // A freeze is modelled by setting the clock forward directly and running one plan check by
        // hand, so no tick runs in between.
        if (*c.jumpTo) {
            rig.clock.Set(QDateTime(QDate(2019, 4, 2), QTime::fromString(QString::fromLatin1(c.jumpTo), QStringLiteral("HH:mm:ss.z"))));
            rig.CheckPlan();
        } else {
            rig.RunUntil(QDateTime(QDate(2019, 4, 2), QTime(8, 0, 31)));
        }
        QStringList missed;
        for (const QString& row : rig.LogReasons())
            if (row.startsWith(PlanWords::Missed))
                missed << row;
        EXPECT_EQ(missed, QStringList{PlanWords::Missed + QStringLiteral("|B|08:00:01-") + QString::fromLatin1(c.end) +
                                      u'|' + c.reason});
        // Each missed run raises exactly one notice, counted 1.
        EXPECT_EQ(rig.Problems, QStringList{PlanWords::Missed + QStringLiteral("|B|") + c.reason + QStringLiteral("|1")});
    }
}

TEST(EngineLog, LogColumnsShiftThePlanColumnsRight)
{
    EngineRig rig;
    // Fourteen columns: 1, 3, 10 and 11 are hidden, and the reason in column 13 stays visible.
    const auto& cols = rig.engine->Lists().Log()->Columns();
    ASSERT_EQ(cols.size(), 14u);
    EXPECT_EQ(cols[2].Caption, QStringLiteral("消息生成时间"));
    EXPECT_EQ(cols[9].Width, 100);
    EXPECT_EQ(cols[11].Caption, QStringLiteral("限制播放日期结束 "));
    EXPECT_FALSE(cols[1].Visible || cols[3].Visible || cols[10].Visible || cols[11].Visible);
    // Why a run did not sound comes last, where a narrow window may scroll to it.
    EXPECT_EQ(cols[13].Caption, QStringLiteral("原因"));
    EXPECT_TRUE(cols[13].Visible);
}

TEST(EngineLog, FailingStatementsAreReportedAndTheListStillEmptied)
{
    EngineRig rig;
    WriteAt(rig, "2019-04-02 08:00:00", QStringLiteral("A"), PlanWords::NoLimit, PlanWords::NoLimit);
    rig.Settle();
    rig.engine->GetLogList(true);
    // Dropping the table makes every later statement on it fail: first the insert for B, then the
    // delete.
    rig.db->ExecuteSQL(QStringLiteral("drop table tb_Log"), {});
    WriteAt(rig, "2019-04-02 08:01:00", QStringLiteral("B"), PlanWords::NoLimit, PlanWords::NoLimit);
    rig.Settle();
    ASSERT_EQ(rig.BoxCount(QStringLiteral("Error: ")), 1) << rig.boxes.Shown.join(u'\n').toStdString();
    // In words, naming the plan: no statement and no English engine text.
    EXPECT_TRUE(rig.boxes.Shown.last().startsWith(QStringLiteral("Error: 计划“B”的运行记录无法写入数据库。")));
    EXPECT_FALSE(rig.boxes.Shown.last().contains(QStringLiteral("insert")));
    rig.engine->DeleteAllLog();
    rig.Settle();
    EXPECT_EQ(rig.BoxCount(QStringLiteral("Error: ")), 2);
    EXPECT_EQ(rig.engine->Lists().Log()->RowCount(), 0);
}

// Another program (a backup, the database shell) holds a read transaction for
// two seconds just as an entry ends: the log insert waits for it and succeeds.
TEST(EngineLog, AShortReadByAnotherProgramDelaysTheLogWriteInsteadOfLosingIt)
{
    EngineRig rig;
    rig.Add(EngineRig::Plan(PlanWords::Day, QStringLiteral("Bell"), PlanWords::EveryDay, QStringLiteral("08:00:00"),
                            QStringLiteral("08:10:00")));
    rig.player.LengthMs = 2000;
    rig.clock.Set(QStringLiteral("2019-04-02 07:59:59"));
    // From 07:59:59, the 2 s of music opens at 08:00:00.003. It ends at the tick 3000 ms later,
    // (2000 + 500 + 999) / 1000 whole seconds, at 08:00:03.003. That is 1.5 s after this point.
    rig.RunFor(2500);  // playing, two countdown ticks left
    ASSERT_EQ(rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" Bell")});
    rig.Settle();

    // Opens a second connection to the same database file through the library's C functions,
    // resolved by name, independent of the engine's own connection.
    void* lib = dlopen(TPM_SQLCIPHER_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    using OpenFn = int (*)(const char*, void**);
    using KeyFn = int (*)(void*, const void*, int);
    using ExecFn = int (*)(void*, const char*, void*, void*, char**);
    using CloseFn = int (*)(void*);
    auto open = reinterpret_cast<OpenFn>(dlsym(lib, "sqlite3_open"));
    auto key = reinterpret_cast<KeyFn>(dlsym(lib, "sqlite3_key"));
    auto exec = reinterpret_cast<ExecFn>(dlsym(lib, "sqlite3_exec"));
    auto close = reinterpret_cast<CloseFn>(dlsym(lib, "sqlite3_close"));
    std::promise<bool> reading;
    std::thread reader([&] {
        void* db = nullptr;
        // The && chain stops at the first failing step: open, apply the key, then begin a
        // transaction and read tb_Log, so the read lock is held.
        bool ok = open(rig.folder.DataPath(QStringLiteral("Data.dll")).toUtf8().constData(), &db) == 0
                  && key(db, "Lamp#Row", 8) == 0
                  && exec(db, "begin; select count(*) from tb_Log;", nullptr, nullptr, nullptr) == 0;
        // Signalled only once the read is in place; the main thread waits for it before running
        // the clock.
        reading.set_value(ok);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        exec(db, "commit;", nullptr, nullptr, nullptr);
        close(db);
    });
    const bool ok = reading.get_future().get();
    // The entry's end and its log insert fall inside the reader's two seconds. The insert must
    // wait, not fail: no box and one row.
    rig.RunFor(3000);  // the entry ends while the reader holds the file
    // Joined before dlclose, so the thread never calls into an unloaded library. Asserting only
    // after the join also never leaves a joinable thread behind.
    reader.join();
    dlclose(lib);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();
    EXPECT_EQ(rig.LogRows().size(), 1);
    EXPECT_TRUE(rig.Queue().isEmpty());
}

// The main window: start-up sequence, lists, closing question.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSlider>
#include <QTabWidget>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "engine/ScheduleEngine.h"
#include "engine/ShutdownCheck.h"
#include "forms/SettingFrm.h"
#include "helpers/IniHelper.h"
#include "helpers/uVirtualTreeView.h"
#include "support/MainRig.h"

namespace {
// Builds a plan record for the tests; the play date follows the type: Once gets a fixed day, Week
// the Monday, Wednesday and Friday text, Month the fifth of each month, and any other type every
// day. Limits default to no limit and the status to enabled; the end time and the music file are
// the same for every plan.
TPlanRecord Plan(const QString& type, const QString& name, const QString& begin, const QString& limitBegin = PlanWords::NoLimit,
                 const QString& limitEnd = PlanWords::NoLimit, const QString& status = PlanWords::Enabled)
{
    const QString playDate = type == PlanWords::Once ? QStringLiteral("2019-04-02")
                             : type == PlanWords::Week ? QStringLiteral("周一、三、五")
                             : type == PlanWords::Month ? QStringLiteral("每月 5 号")
                                                        : PlanWords::EveryDay;
    return {{}, type, status, name, playDate, begin, QStringLiteral("23:00:00"), QStringLiteral("/m/a.mp3"), limitBegin, limitEnd};
}

// Reads one column top to bottom in display order, so comparing it shows both sorting and
// numbering; an empty list comes back when the list has no rows.
QStringList Column(TVirtualTreeAdapter* a, int col)
{
    QStringList out;
    for (int i = 0; i < a->RowCount(); ++i)
        out << a->GetCell(col, i);
    return out;
}
}  // namespace

TEST(MainWindow, CreationSetsUpListsTimersAndDisplays)
{
    MainRig rig;
    TfrmMain& w = rig.Window();
    EXPECT_EQ(w.windowTitle(), "青禾定时播放音乐软件");
    TScheduleEngine& e = w.Engine();
    // The four plan lists and the playing queue share one layout, so columns 8 and 10 must match
    // in all five.
    for (TVirtualTreeAdapter* a : {e.Lists().Once(), e.Lists().Day(), e.Lists().Week(), e.Lists().Month(), e.Lists().Playing()}) {
        // The plan lists add their next play after the layout they share with the queue.
        const bool queue = a == e.Lists().Playing();
        ASSERT_EQ(a->columnCount(), queue ? 12 : 13);
        EXPECT_EQ(a->Columns()[10].Caption, "限制播放日期结束 ");
        EXPECT_EQ(a->Columns()[8].Width, 270);
        if (!queue)
            EXPECT_EQ(a->Columns()[12].Caption, "下次播放");
        int visible = 0;
        for (const auto& c : a->Columns())
            visible += c.Visible;
        // The queue has 8 visible columns against 9 in the plan lists, so the extra next-play
        // column 12 of a plan list is shown.
        EXPECT_EQ(visible, queue ? 8 : 9);
    }
    EXPECT_EQ(e.Lists().Holiday()->columnCount(), 6);
    EXPECT_EQ(e.Lists().Log()->columnCount(), 14);  // the reason last
    EXPECT_EQ(w.pgcPlan->count(), 6);
    EXPECT_EQ(w.pgcPlan->tabText(0), "【一次性定时播放(不受节假日禁播影响)】");
    EXPECT_EQ(w.pgcPlan->tabText(4), "〖节假日禁播〗");
    EXPECT_EQ(w.pgcPlan->tabText(TfrmMain::DayViewPage), "【时间表】");
    EXPECT_EQ(w.lblRemainingPlan->text(), "00:00:00");
    EXPECT_TRUE(w.tmrCheckPlan->isSingleShot());
    // The plan check is a single shot whose interval may be at most one second plus
    // CheckPlanDelayMs.
    EXPECT_LE(w.tmrCheckPlan->interval(), 1000 + TfrmMain::CheckPlanDelayMs);
    EXPECT_EQ(w.tmrCheckPlaying->interval(), 333);
    // The plan check waits for the start to have read the database.
    EXPECT_FALSE(w.tmrCheckPlan->isActive());
    // FormShow starts the plan check and shutdown timers; nothing is playing yet, so the music
    // time timer stays off and Play stays disabled.
    w.FormShow();
    EXPECT_TRUE(w.tmrCheckPlan->isActive());
    EXPECT_TRUE(w.tmrShutdown->isActive());
    EXPECT_FALSE(w.tmrMusicPlayTime->isActive());
    EXPECT_FALSE(w.btnPlay->isEnabled());
    // The clock panel: date over time, two digits each.
    rig.Clock.Set("2019-04-02 08:05:09");
    w.tmrDateTimeTimer();
    EXPECT_EQ(w.pnlTime->text(), "2019年04月02日\n08:05:09");
    // Foreign formats were found, so the program's own were set once.
    EXPECT_EQ(rig.Locale.Sets, 1);
    // FPrevShortDate keeps the short date format that was in place before the program set its own.
    EXPECT_EQ(w.FPrevShortDate, "yyyy/M/d");
    // The launcher was written to the desktop.
    EXPECT_TRUE(QFile::exists(rig.Desktop.filePath("青禾定时播放音乐软件 V2019.desktop")));
    // And the entry of the application menu.
    EXPECT_TRUE(QFile::exists(rig.Applications.filePath("TimingPlayMusic.desktop")));
}

TEST(MainWindow, MatchingFormatsAreLeftAlone)
{
    // The first argument keeps the database; when both formats already match, nothing is set, but
    // a time format of "HH:mm" alone differs and causes one set.
    MainRig rig(true, "yyyy-MM-dd", "HH:mm:ss");
    rig.Window();
    EXPECT_EQ(rig.Locale.Sets, 0);
    MainRig half(true, "yyyy-MM-dd", "HH:mm");
    half.Window();
    EXPECT_EQ(half.Locale.Sets, 1);
}

TEST(MainWindow, ShowLoadsListsQueueLogAndSettings)
{
    MainRig rig;
    InsertPlan(*rig.Db, Plan(PlanWords::Day, "b", "09:00:00", "2019-04-01", "2019-04-30"));
    InsertPlan(*rig.Db, Plan(PlanWords::Day, "a", "10:00:00"));
    // An empty limit begin with an end of 2019-05-01 shows as "~2019-05-01", both limits as
    // "2019-04-01~2019-04-30", and no limit as "无限制".
    InsertPlan(*rig.Db, Plan(PlanWords::Day, "a", "08:00:00", "", "2019-05-01"));
    // A waiting Once plan is what fills the playing queue: exactly one row is expected there.
    InsertPlan(*rig.Db, Plan(PlanWords::Once, "w", "07:00:00", PlanWords::NoLimit, PlanWords::NoLimit, PlanWords::Waiting));
    // The holidays are inserted h2 first, but h1 (2019-01-01) is expected to be listed before h2
    // (2019-05-01).
    InsertHoliday(*rig.Db, "h2", PlanWords::Disabled, "2019-05-01", "2019-05-03");
    InsertHoliday(*rig.Db, "h1", PlanWords::Enabled, "2019-01-01", "2019-01-01");
    // "-1" in the settings file reads as true.
    WriteIniString("Main", "Shutdown2", "-1", rig.Folder.ConfigFile());
    WriteIniString("Main", "ShutTime2", "22:30:00", rig.Folder.ConfigFile());

    TfrmMain& w = rig.Window();
    w.FormShow();
    TScheduleEngine& e = w.Engine();
    // Ordered by begin time, then name; numbered in load order.
    EXPECT_EQ(Column(e.Lists().Day(), 4), QStringList({"a", "b", "a"}));
    EXPECT_EQ(Column(e.Lists().Day(), 6), QStringList({"08:00:00", "09:00:00", "10:00:00"}));
    EXPECT_EQ(Column(e.Lists().Day(), 0), QStringList({"1", "2", "3"}));
    EXPECT_EQ(Column(e.Lists().Day(), 11), QStringList({"~2019-05-01", "2019-04-01~2019-04-30", "无限制"}));
    EXPECT_EQ(Column(e.Lists().Holiday(), 3), QStringList({"h1", "h2"}));
    EXPECT_EQ(Column(e.Lists().Holiday(), 2), QStringList({"已启用", "已禁用"}));
    EXPECT_EQ(e.Lists().Playing()->RowCount(), 1);
    EXPECT_EQ(e.Lists().Playing()->GetCell(11, 0), PlanWords::NoLimit);  // shown as for any entry
    EXPECT_EQ(w.lblLogTip->text(), "↓ 今天运行日志 (筛选: 请在列表框中点击鼠标右键)");
    EXPECT_TRUE(w.Shutdown().FShutdown2);
    EXPECT_EQ(w.Shutdown().FShutTime2, "22:30:00");
    EXPECT_EQ(w.pgcPlan->currentIndex(), 0);
    // A clean start shows no message box; on failure the texts shown are printed to help find the
    // cause.
    EXPECT_TRUE(rig.Boxes.Shown.isEmpty()) << rig.Boxes.Shown.join('|').toStdString();
}

TEST(MainWindow, SortedListStaysSortedAfterAReload)
{
    MainRig rig;
    for (const char* n : {"b", "c", "a"})
        InsertPlan(*rig.Db, Plan(PlanWords::Week, n, "08:00:00"));
    TfrmMain& w = rig.Window();
    w.FormShow();
    TScheduleEngine& e = w.Engine();
    // One click on the name column sorts descending: c, b, a.
    e.Lists().Week()->HeaderClick(4);  // descending by name
    EXPECT_EQ(Column(e.Lists().Week(), 4), QStringList({"c", "b", "a"}));
    InsertPlan(*rig.Db, Plan(PlanWords::Week, "d", "08:00:00"));
    // The reload must keep that sort: d, loaded fourth (same begin time, names a to d), lands on
    // top, and its 序号 is 4.
    w.GetPlanList(e.Lists().Week(), PlanWords::Week);
    EXPECT_EQ(Column(e.Lists().Week(), 4), QStringList({"d", "c", "b", "a"}));
    // "序号" keeps the load order while the rows are shown sorted.
    EXPECT_EQ(Column(e.Lists().Week(), 0), QStringList({"4", "3", "2", "1"}));
}

// The shutdown settings come from the settings file: whatever the database
// does, they are read and the shutdown timer fires its slot.
TEST(MainWindow, DamagedDatabaseStopsTheLoadsButNotTheTimedShutdown)
{
    // Each case names its setup, whether a database exists, which table to drop, and how many Once
    // plans are still expected to load. Only a missing database or a missing plan table leaves the
    // Once list empty.
    struct Case {
        const char* what;
        bool withDatabase;
        const char* drop;  // table removed from the database
        int plansLoaded;
    } cases[] = {
        {"no database file", false, nullptr, 0},
        {"tb_Plan missing", true, "tb_Plan", 0},
        {"tb_Holiday missing", true, "tb_Holiday", 1},
        {"tb_Log missing", true, "tb_Log", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainRig rig(c.withDatabase);
        if (c.withDatabase)
            InsertPlan(*rig.Db, Plan(PlanWords::Once, "o", "07:00:00"));
        if (c.drop)
            rig.Db->ExecScript(rig.Db->GetDatabasePath(DataDbFile), QStringLiteral("drop table %1;").arg(c.drop));
        WriteIniString("Main", "Shutdown1", "-1", rig.Folder.ConfigFile());
        WriteIniString("Main", "ShutTime1", "22:30:00", rig.Folder.ConfigFile());
        TfrmMain& w = rig.Window();
        w.FormShow();
        // Whatever is damaged, exactly one box appears, and it starts with "StandardError: ".
        ASSERT_EQ(rig.Boxes.Shown.size(), 1);
        EXPECT_TRUE(rig.Boxes.Shown[0].startsWith("StandardError: ")) << rig.Boxes.Shown[0].toStdString();
        EXPECT_EQ(w.Engine().Lists().Once()->RowCount(), c.plansLoaded);
        EXPECT_TRUE(w.Shutdown().FShutdown1);
        EXPECT_EQ(w.Shutdown().FShutTime1, "22:30:00");

        // The running timer fires the slot at its second.
        rig.Clock.Set("2019-04-02 22:30:00");
        rig.Boxes.DefaultAnswer = true;
        w.tmrShutdown->setInterval(5);
        ASSERT_TRUE(w.tmrShutdown->isActive());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.Runner.Lines.isEmpty(); }, 3000));
        // Stopping the timer before the checks keeps it from adding more lines while they run.
        w.tmrShutdown->stop();
        ASSERT_FALSE(rig.Runner.Lines.isEmpty());
        EXPECT_EQ(rig.Runner.Lines[0], "/usr/sbin/shutdown -h +1");
    }
}

TEST(MainWindow, LauncherThatCannotBeWrittenIsReportedAndKept)
{
    MainRig rig;
    // A folder in the launcher's place: the write fails even for root.
    const QString launcher = rig.Desktop.filePath("青禾定时播放音乐软件 V2019.desktop");
    // A folder with a child in place of the launcher makes the file write fail; the test then
    // checks that the folder is not removed to make room.
    ASSERT_TRUE(QDir().mkpath(launcher + "/kept"));
    rig.Window();
    ASSERT_EQ(rig.Boxes.Shown.size(), 1);
    EXPECT_TRUE(rig.Boxes.Shown[0].startsWith("Error: 写入桌面快捷方式失败：" + launcher)) << rig.Boxes.Shown[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(launcher + "/kept"));
}

TEST(MainWindow, DesktopWithoutLauncherFolderStartsSilently)
{
    MainRig rig;
    // With the desktop folder gone, no launcher is written and no box is shown.
    rig.Desktop.remove();
    rig.Window();
    EXPECT_TRUE(rig.Boxes.Shown.isEmpty());
}

TEST(MainWindow, ClosingAsksAndOnlyYesCloses)
{
    MainRig rig;
    TfrmMain& w = rig.Window();
    w.FormShow();
    // The answers are used in order: no to the first close, yes to the second.
    rig.Boxes.Answers = {false, true};
    QCloseEvent no;
    QCoreApplication::sendEvent(&w, &no);
    // A refused close leaves the event ignored and the plan check running.
    EXPECT_FALSE(no.isAccepted());
    EXPECT_TRUE(w.tmrCheckPlan->isActive());
    QCloseEvent yes;
    QCoreApplication::sendEvent(&w, &yes);
    EXPECT_TRUE(yes.isAccepted());
    ASSERT_EQ(rig.Boxes.Shown.size(), 2);
    EXPECT_EQ(rig.Boxes.Shown[0], "Question: 是否要关闭软件？\r\r软件关闭期间，所有计划都不会播放，铃声不会响。"
                                  "\r\r选择【是】关闭软件，选择【否】取消操作");
}

TEST(MainWindow, StatusColoursPerList)
{
    MainRig rig;
    // A disabled plan whose name is the enabled word: status column 3 must be red and name column
    // 4 green.
    InsertPlan(*rig.Db, Plan(PlanWords::Month, "已启用", "08:00:00", PlanWords::NoLimit, PlanWords::NoLimit,
                             PlanWords::Disabled));
    TfrmMain& w = rig.Window();
    w.FormShow();
    TVirtualTreeAdapter* m = w.Engine().Lists().Month();
    EXPECT_EQ(m->data(m->index(0, 3), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(m->data(m->index(0, 4), Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
    TVirtualTreeAdapter* q = w.Engine().Lists().Playing();
    q->AddRow(1);
    q->SetCell(3, 0, PlanWords::Waiting);
    EXPECT_EQ(q->data(q->index(0, 3), Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
    q->SetCell(3, 0, PlanWords::Enabled);
    // An enabled queue row gets no colour of its own: the role returns an invalid value.
    EXPECT_FALSE(q->data(q->index(0, 3), Qt::ForegroundRole).isValid());
}

TEST(MainWindow, EngineStateReachesTheControlsAndBack)
{
    MainRig rig;  // both channels of the device at 65535
    InsertPlan(*rig.Db, Plan(PlanWords::Day, "d", "08:00:00"));
    TfrmMain& w = rig.Window();
    // The device's 65535 per channel shows as 255 on each slider (65535 >> 8).
    EXPECT_EQ(w.trckbrLeft->value(), 255);
    EXPECT_EQ(w.trckbrRight->value(), 255);
    // The value holds the left channel in the low 16 bits and the right in the high, each as
    // slider << 8: 255 gives 0xFF00 in both halves. Setting the left slider to 16 changes only the
    // low half, to 16 << 8 = 0x1000.
    EXPECT_EQ(rig.Volume.Value, 0xFF00FF00u);
    w.trckbrLeft->setValue(16);
    EXPECT_EQ(rig.Volume.Value, 0xFF001000u);

    w.FormShow();
    TScheduleEngine& e = w.Engine();
    rig.Clock.Set("2019-04-02 08:00:00");
    // The engine timers are fired by hand at 08:00, the begin time of plan d, so it starts playing
    // without waiting.
    e.TimerFired(TEngineTimer::CheckPlan);
    e.TimerFired(TEngineTimer::CheckPlaying);
    EXPECT_EQ(w.lblRemainingPlan->text(), "23:00:00");
    EXPECT_EQ(w.lblAllTime->text(), "00:03:00");
    EXPECT_EQ(w.lblRemainingTime->text(), "00:03:00");
    EXPECT_TRUE(w.tmrMusicPlayTime->isActive());
    EXPECT_FALSE(w.btnPlay->isEnabled());
    EXPECT_TRUE(w.btnPause->isEnabled() && w.btnStop->isEnabled());

    // Pausing stops the play time timer and leaves only Play enabled; Play resumes it, and Stop
    // then zeroes all three labels and disables every button.
    w.btnPause->click();
    EXPECT_EQ(rig.Player.Mode(), TPlayerMode::Paused);
    EXPECT_FALSE(w.tmrMusicPlayTime->isActive());
    EXPECT_TRUE(w.btnPlay->isEnabled());
    EXPECT_FALSE(w.btnPause->isEnabled() || w.btnStop->isEnabled());
    w.btnPlay->click();
    EXPECT_EQ(rig.Player.Mode(), TPlayerMode::Playing);
    EXPECT_TRUE(w.tmrMusicPlayTime->isActive());
    w.btnStop->click();
    EXPECT_EQ(rig.Player.Mode(), TPlayerMode::Closed);
    EXPECT_FALSE(w.tmrMusicPlayTime->isActive());
    for (QLabel* l : {w.lblRemainingPlan, w.lblAllTime, w.lblRemainingTime})
        EXPECT_EQ(l->text(), "00:00:00");
    EXPECT_FALSE(w.btnPlay->isEnabled() || w.btnPause->isEnabled() || w.btnStop->isEnabled());

    // The menu caption chooses the log filter, and the tip label follows each switch.
    e.mniLogClick("显示全部运行日志");
    EXPECT_EQ(w.lblLogTip->text(), "↓ 全部运行日志 (筛选: 请在列表框中点击鼠标右键)");
    e.mniLogClick("显示今天运行日志");
    EXPECT_EQ(w.lblLogTip->text(), "↓ 今天运行日志 (筛选: 请在列表框中点击鼠标右键)");
    EXPECT_TRUE(rig.Boxes.Shown.isEmpty()) << rig.Boxes.Shown.join('|').toStdString();
}

TEST(MainWindow, SideColumnShowsTheNextBellAndFollowsChanges)
{
    MainRig rig;
    // The clock is set before the window exists, so every next play is computed from Tuesday
    // 2019-04-02 08:00.
    rig.Clock.Set("2019-04-02 08:00:00");
    InsertPlan(*rig.Db, Plan(PlanWords::Day, "早操", "09:00:00"));
    InsertPlan(*rig.Db, Plan(PlanWords::Week, "周会", "08:30:00"));  // Monday, Wednesday, Friday
    TfrmMain& w = rig.Window();
    // Before FormShow nothing is loaded, so the side column shows a dash.
    EXPECT_EQ(w.lblNextPlay->text(), "—");
    w.FormShow();
    EXPECT_EQ(w.lblNextPlay->text(), "早操\n2019-04-02 09:00:00");
    EXPECT_EQ(w.NextBellText(), "下次播放: 早操 2019-04-02 09:00:00");
    // The week plan plays Monday, Wednesday and Friday, so from a Tuesday its next play is
    // Wednesday 04-03 at 08:30.
    EXPECT_EQ(w.Engine().Lists().Week()->GetCell(12, 0), "2019-04-03 08:30:00");

    // A change reloads a list, and the next bell follows it.
    InsertPlan(*rig.Db, Plan(PlanWords::Once, "考试", "08:20:00"));
    // Reloading one list updates the side column: the Once plan at 08:20 today is earlier than the
    // day plan at 09:00.
    w.GetPlanList(w.Engine().Lists().Once(), PlanWords::Once);
    EXPECT_EQ(w.lblNextPlay->text(), "考试\n2019-04-02 08:20:00");

    // Once the bells of today have gone, the clock tick moves on to tomorrow's.
    rig.Clock.Set("2019-04-02 09:00:01");
    w.tmrDateTimeTimer();
    // At 09:00:01 both of today's plans are past; tomorrow the week plan at 08:30 comes before the
    // day plan at 09:00.
    EXPECT_EQ(w.lblNextPlay->text(), "周会\n2019-04-03 08:30:00");
}

TEST(MainWindow, MinimizeToTrayIsReadFromTheSettingsFile)
{
    MainRig rig;
    TfrmMain& w = rig.Window();
    w.FormShow();
    EXPECT_FALSE(w.MinimizeToTray());
    WriteIniString("Main", "MinimizeToTray", "-1", rig.Folder.ConfigFile());
    // GetSetting reads the file again, and "-1" turns the option on.
    w.GetSetting();
    EXPECT_TRUE(w.MinimizeToTray());
}


TEST(MainWindow, TheKeyboardStartsInThePlanList)
{
    MainRig rig;
    TfrmMain& w = rig.Window();
    w.show();
    // Not on the volume slider, which an arrow key would move.
    EXPECT_EQ(w.focusWidget(), static_cast<QWidget*>(w.vstOnce));
}

TEST(MainWindow, TheSettingsDialogIsMadeOnItsFirstOpeningOnly)
{
    MainRig rig;
    TfrmMain& w = rig.Window();
    std::unique_ptr<TfrmSetting> setting;
    int made = 0;
    // The first maker is left empty. The second counts each call and builds the dialog, owned by a
    // unique_ptr that is declared after the rig and so destroyed before the window that is its
    // parent.
    w.SetDialogMakers([](TListActions&) {},
                      [&] {
                          ++made;
                          setting = std::make_unique<TfrmSetting>(rig.Folder.Path(), rig.Folder.Path() + "TimingPlayMusic",
                                                                  rig.Boxes, rig.Clock, [] {}, &w);
                          return setting.get();
                      });
    w.FormShow();
    EXPECT_EQ(made, 0);
    // Opening twice must build the dialog once and show the same one again after it is closed.
    for (int i = 0; i < 2; ++i) {
        w.NSettingClick();
        ASSERT_EQ(made, 1);
        EXPECT_TRUE(setting->isVisible());
        setting->close();
    }
}

TEST(MainWindow, TheWindowIconHoldsOnlyTheSizesBarsDraw)
{
    MainRig rig;
    TfrmMain& w = rig.Window();
    const QList<QSize> sizes = w.windowIcon().availableSizes();
    ASSERT_FALSE(sizes.isEmpty());
    // Every size must be at most 64 wide, the sizes must include 16 and 64, and a 32 pixel pixmap
    // must still come out.
    for (const QSize& s : sizes)
        EXPECT_LE(s.width(), 64);
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(64, 64)));
    EXPECT_FALSE(w.windowIcon().pixmap(32).isNull());
}

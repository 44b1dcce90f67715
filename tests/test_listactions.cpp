// The popup menus of the plan and holiday lists: captions, dispatch, the
// focused-row rule, the statements and the reloads after them, opening the
// editors, and the web-site item.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "forms/EditDayFrm.h"
#include "forms/EditHolidayFrm.h"
#include "forms/EditMonthFrm.h"
#include "forms/EditOnceFrm.h"
#include "forms/EditWeekFrm.h"
#include "forms/ListActions.h"
#include "forms/PlanUndo.h"
#include "forms/TimeField.h"
#include "support/EditorsFixture.h"
#include "system/UrlOpener.h"

namespace {

// Records every address it is asked to open and keeps the completion callback instead of calling
// it, so a test decides when the outcome arrives and which one. A second Open before Finish
// replaces the held callback, so only the latest request is ever answered.
class FakeUrlOpener final : public TUrlOpener {
public:
    // Nothing is reported here; the outcome waits in Pending until the test calls Finish.
    void Open(const QUrl& url, TDone done) override
    {
        // Opened grows by one on each call, so a test can check both the address and that no other
        // item opened anything.
        Opened << url;
        Pending = std::move(done);
    }
    // Reports the outcome later, as the real opener does from the event loop.
    void Finish(bool opened, const QString& reason)
    {
        // std::exchange empties Pending before the callback runs, so a second Finish does nothing,
        // and a callback that calls Open again keeps the new pending callback rather than having
        // it cleared.
        if (Pending)
            std::exchange(Pending, nullptr)(opened, reason);
    }
    // Every opened address in call order; empty means no menu item reached the opener.
    QList<QUrl> Opened;
    // The callback of the last Open not yet finished; empty after Finish or before any Open.
    TDone Pending;
};

// Given to TListActions as its web-site address; the opener test expects exactly this URL and the
// failure test expects the error text to contain it.
const QString WebSite = QStringLiteral("https://www.example.com/");
// A text no list builds for cell (0, 0); while it is still there, the list has not been rebuilt
// since Mark.
const QString Marker = QStringLiteral("not reloaded");

// Members are built in declaration order, so env exists before the five editors and TListActions
// take references to its engine, database, boxes and clock. The urls opener is also declared
// before actions, which keeps a reference to it.
class ListActionsTest : public ::testing::Test {
protected:
    TEditorsEnv env;
    FakeUrlOpener urls;
    TfrmEditOnce once{env.Engine, *env.Db, env.Boxes, env.Clock};
    TfrmEditDay day{env.Engine, *env.Db, env.Boxes, env.Clock};
    TfrmEditWeek week{env.Engine, *env.Db, env.Boxes, env.Clock};
    TfrmEditMonth month{env.Engine, *env.Db, env.Boxes, env.Clock};
    TfrmEditHoliday holiday{env.Engine, *env.Db, env.Boxes, env.Clock};
    TListActions actions{env.Engine, *env.Db, env.Boxes, urls, WebSite};
    // IDs of the rows the tests act on, filled by SetUp; the three one-time plans are not kept
    // because tests reach them only through the Once list.
    qint64 dayA = 0, dayB = 0, weekA = 0, holA = 0, holB = 0;

    // Six plans and two holidays in all: two day plans (A enabled, B disabled), one enabled week
    // plan, and one-time plans that are completed, stopped by the user and disabled. The
    // delete-all test counts on these numbers, 6 before and 4 after the two day plans go.
    void SetUp() override
    {
        // The editors are handed over before any click, so the add and change items find their
        // dialogs without an editor maker.
        actions.SetEditors(&once, &day, &week, &month, &holiday);
        dayA = InsertPlan(*env.Db, MakePlan(PlanWords::Day, QStringLiteral("A")));
        dayB = InsertPlan(*env.Db, MakePlan(PlanWords::Day, QStringLiteral("B"), PlanWords::Disabled));
        weekA = InsertPlan(*env.Db, MakePlan(PlanWords::Week, QStringLiteral("A")));
        InsertPlan(*env.Db, MakePlan(PlanWords::Once, QStringLiteral("done"), PlanWords::Completed));
        InsertPlan(*env.Db, MakePlan(PlanWords::Once, QStringLiteral("stopped"), PlanWords::StoppedByUser));
        InsertPlan(*env.Db, MakePlan(PlanWords::Once, QStringLiteral("off"), PlanWords::Disabled));
        holA = InsertHoliday(*env.Db, QStringLiteral("Spring"), PlanWords::Enabled, QStringLiteral("2019-02-04"),
                             QStringLiteral("2019-02-10"));
        holB = InsertHoliday(*env.Db, QStringLiteral("Autumn"), PlanWords::Disabled, QStringLiteral("2019-10-01"),
                             QStringLiteral("2019-10-07"));
        // The lists are read only after every insert, so each list starts out matching the tables.
        env.LoadAllLists();
    }

    // A cell that only a reload would overwrite.
    void Mark(TVirtualTreeAdapter* list) { list->SetCell(0, 0, Marker); }
    // An empty list counts as reloaded, because after a delete-all there is no cell left to hold
    // the marker.
    bool Reloaded(TVirtualTreeAdapter* list) { return list->RowCount() == 0 || list->GetCell(0, 0) != Marker; }

    // Status of a plan or holiday by ID ("" when gone).
    QString PlanStatus(qint64 id)
    {
        // Each row is the table's cells joined by '|': field 0 is the ID and field 2 the status. A
        // deleted row yields an empty string, and deletion tests rely on that.
        for (const QString& r : env.PlanRows())
            if (r.section(u'|', 0, 0) == QString::number(id))
                return r.section(u'|', 2, 2);
        return QString();
    }
    // Same layout as the plan rows: ID in field 0, status in field 2, and an empty string once the
    // holiday is gone.
    QString HolidayStatus(qint64 id)
    {
        for (const QString& r : env.HolidayRows())
            if (r.section(u'|', 0, 0) == QString::number(id))
                return r.section(u'|', 2, 2);
        return QString();
    }
    // Column 1 of a list holds the row's ID. It returns -1 when the ID is absent, which also
    // serves to clear the focus.
    int RowOf(TVirtualTreeAdapter* list, qint64 id)
    {
        for (int i = 0; i < list->RowCount(); ++i)
            if (list->GetCell(1, i) == QString::number(id))
                return i;
        return -1;
    }
};

// Separators come out as "-", so an expected menu can be written as one flat list of captions.
QStringList Captions(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// ---- menus ----

TEST_F(ListActionsTest, MenusHaveTheirCaptionsInOrderWithSeparators)
{
    // Parent for the menus the two factory functions build.
    QWidget owner;
    // The items both menus share, in order: row actions, status actions, all-row actions, then
    // export and import.
    const QStringList common{QStringLiteral("添加"), QStringLiteral("修改"), QStringLiteral("删除"),
                             QStringLiteral("-"), QStringLiteral("启用"), QStringLiteral("禁用"),
                             QStringLiteral("-"), QStringLiteral("启用全部"), QStringLiteral("禁用全部"),
                             QStringLiteral("删除全部"), QStringLiteral("-"), QStringLiteral("导出计划…"),
                             QStringLiteral("导入计划…")};
    // A plan can also ring now, and be copied into a new one.
    QStringList plan = common;
    // Index 2 falls after 添加 and 修改, so the plan menu reads 添加, 修改, 复制, 删除.
    plan.insert(2, QStringLiteral("复制"));
    // The plan menu places 试听, 立即播放 and a separator ahead of the shared items.
    EXPECT_EQ(Captions(TListActions::CreatePlanMenu(&owner)),
              QStringList({QStringLiteral("试听"), QStringLiteral("立即播放"), QStringLiteral("-")}) + plan);
    // The holiday menu has no preview, play-now or copy item.
    EXPECT_EQ(Captions(TListActions::CreateHolidayMenu(&owner)), common);
}

// ---- the focused-row rule ----

TEST_F(ListActionsTest, OneRowActionsWithoutAFocusedRowDoNothing)
{
    // Snapshots of both tables, to show afterwards that none of the one-row items wrote anything.
    const QStringList before = env.PlanRows();
    const QStringList holidaysBefore = env.HolidayRows();
    // Every item that needs a row: preview, change, delete, enable and disable.
    for (const char* caption : {"试听", "修改", "删除", "启用", "禁用"}) {
        SCOPED_TRACE(caption);
        const QString c = QString::fromUtf8(caption);
        for (TVirtualTreeAdapter* list : {env.Engine.Lists().Day(), env.Engine.Lists().Holiday()}) {
            // -1 clears the focus, which is the case under test.
            list->SetFocusedRow(-1);
            Mark(list);
            // Holidays and day plans go through their own click handlers, so each list is checked
            // with the dispatch it really gets.
            if (list == env.Engine.Lists().Holiday())
                actions.mniHolidayClick(c);
            else
                actions.mniDayClick(c);
            // The list still holds the marker, so no statement ran and nothing triggered a reload.
            EXPECT_FALSE(Reloaded(list));
        }
    }
    // EditFocused must also do nothing without a focused row; the dialog checks below cover it and
    // the menu's 修改.
    actions.EditFocused(env.Engine.Lists().Day());
    EXPECT_EQ(env.PlanRows(), before);
    EXPECT_EQ(env.HolidayRows(), holidaysBefore);
    EXPECT_TRUE(env.Boxes.Shown.isEmpty());
    EXPECT_TRUE(env.Player.Calls.isEmpty());
    EXPECT_FALSE(day.isVisible());
    EXPECT_FALSE(holiday.isVisible());
}

// ---- plan rows ----

TEST_F(ListActionsTest, DeleteAsksNamingThePlanThenRemovesTheFocusedPlanAndReloads)
{
    TVirtualTreeAdapter* list = env.Engine.Lists().Day();
    // Delete uses the focused row rather than a selection, so B is focused and A must survive.
    list->SetFocusedRow(RowOf(list, dayB));
    // The row may be out of view: the question names it; no keeps it.
    const QString question = QStringLiteral("Question: 即将删除【每天定时播放】的计划“%1”（%2 - %3）。\r\r"
                                            "选择【是】删除（可用 Ctrl+Z 撤销），选择【否】取消操作。")
                                 .arg(list->GetCell(4, RowOf(list, dayB)), list->GetCell(6, RowOf(list, dayB)),
                                      list->GetCell(7, RowOf(list, dayB)));
    // The first delete is answered no, the second yes, and the same question must be shown both
    // times.
    env.Boxes.Answers = {false, true};
    actions.mniDayClick(QStringLiteral("删除"));
    EXPECT_EQ(env.Boxes.Shown, QStringList{question});
    // After the no, plan B is still in the table.
    EXPECT_FALSE(PlanStatus(dayB).isEmpty());
    actions.mniDayClick(QStringLiteral("删除"));
    EXPECT_EQ(env.Boxes.Shown, QStringList({question, question}));
    EXPECT_TRUE(PlanStatus(dayB).isEmpty());
    EXPECT_EQ(PlanStatus(dayA), PlanWords::Enabled);
    EXPECT_EQ(PlanStatus(weekA), PlanWords::Enabled);
    // Only A is left in the day list; it is numbered 1, so the numbers were rebuilt from the
    // remaining rows.
    ASSERT_EQ(list->RowCount(), 1);
    EXPECT_EQ(list->GetCell(0, 0), QStringLiteral("1"));
    // The focused row was deleted, so no row keeps the focus.
    EXPECT_EQ(list->FocusedRow(), -1);
}

TEST_F(ListActionsTest, EnableAndDisableChangeOnlyTheFocusedPlan)
{
    TVirtualTreeAdapter* list = env.Engine.Lists().Day();
    // Disable A, enable B, then disable B again. Each case also checks that the other day plan
    // kept its status, which makes sure the action reached only the focused row.
    const struct {
        QString caption;
        qint64 id;
        QString status;
    } cases[] = {
        {QStringLiteral("禁用"), dayA, PlanWords::Disabled},
        {QStringLiteral("启用"), dayB, PlanWords::Enabled},
        {QStringLiteral("禁用"), dayB, PlanWords::Disabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        // Read before the click, so any change the click makes to the other plan shows up as a
        // mismatch.
        const QString otherBefore = PlanStatus(c.id == dayA ? dayB : dayA);
        list->SetFocusedRow(RowOf(list, c.id));
        actions.mniDayClick(c.caption);
        EXPECT_EQ(PlanStatus(c.id), c.status);
        EXPECT_EQ(PlanStatus(c.id == dayA ? dayB : dayA), otherBefore);
        // Column 3 of a plan list holds the status.
        EXPECT_EQ(list->GetCell(3, RowOf(list, c.id)), c.status);
        // Set in place: the list shows what a reload shows.
        auto cells = [list] {
            QStringList out;
            for (int r = 0; r < list->RowCount(); ++r)
                for (int col = 0; col <= 11; ++col)
                    out << list->GetCell(col, r);
            return out;
        };
        const QStringList shown = cells();
        // A full read of the day list; the in-place change must have left it in the same state.
        env.Engine.GetPlanList(list, PlanWords::Day);
        EXPECT_EQ(shown, cells());
    }
    // Day-list actions never reach the week plan.
    EXPECT_EQ(PlanStatus(weekA), PlanWords::Enabled);
}

// Ctrl+Z keeps the last twenty changes: the twentieth back is put back, the
// one before it is not, and nothing else moves.
TEST_F(ListActionsTest, UndoReachesBackTheLastTwentyChangesAndNoFurther)
{
    // Only plan A is toggled, so each undo step can be checked through its status alone.
    TVirtualTreeAdapter* list = env.Engine.Lists().Day();
    // Change n leaves A disabled when n is odd.
    const auto after = [](int n) { return n % 2 ? PlanWords::Disabled : PlanWords::Enabled; };
    // One change more than the undo history holds. With twenty steps this makes 21 changes, and A
    // ends disabled because 21 is odd.
    const int changes = TPlanUndo::MaxSteps + 1;
    for (int n = 1; n <= changes; ++n) {
        // The focus is set again before each click, so every change targets A whatever the
        // previous change left focused.
        list->SetFocusedRow(RowOf(list, dayA));
        actions.mniDayClick(n % 2 ? QStringLiteral("禁用") : QStringLiteral("启用"));
        ASSERT_EQ(PlanStatus(dayA), after(n)) << n;
    }
    // Undo n restores the status after change 21 - n: the first undo gives after(20), enabled, and
    // the twentieth gives after(1), disabled.
    for (int back = 1; back <= TPlanUndo::MaxSteps; ++back) {
        ASSERT_TRUE(actions.Undo().CanUndo()) << back;
        actions.UndoLast();
        EXPECT_EQ(PlanStatus(dayA), after(changes - back)) << back;
    }
    // The history is used up after MaxSteps undos, although the first change is still in effect.
    EXPECT_FALSE(actions.Undo().CanUndo());
    // An undo with nothing left must change nothing, so A stays as change 1 left it.
    actions.UndoLast();
    EXPECT_EQ(PlanStatus(dayA), after(1)) << "the first change stays";
    // Undo never touched B, which keeps its SetUp status.
    EXPECT_EQ(PlanStatus(dayB), PlanWords::Disabled);
}

TEST_F(ListActionsTest, DisabledRowKeepsItsNumberAndIsDrawnRed)
{
    TVirtualTreeAdapter* list = env.Engine.Lists().Day();
    const int row = RowOf(list, dayA);
    // The row number in column 0 is read before the change, so the check below proves disabling
    // did not renumber the row.
    const QString number = list->GetCell(0, row);
    list->SetFocusedRow(row);
    actions.mniDayClick(QStringLiteral("禁用"));
    // The row is looked up again by ID, because the change may have moved it.
    const int after = RowOf(list, dayA);
    ASSERT_GE(after, 0);
    EXPECT_EQ(list->GetCell(0, after), number);
    EXPECT_EQ(list->GetCell(3, after), PlanWords::Disabled);
    // The status cell of a disabled plan is drawn in pure red.
    EXPECT_EQ(list->data(list->index(after, 3), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
}

TEST_F(ListActionsTest, DeletingOrDisablingAQueuedPlanLeavesTheQueue)
{
    // The playing list gets its columns before rows are added to it.
    env.Engine.Lists().InitPlanColumns(env.Engine.Lists().Playing());
    TVirtualTreeAdapter* list = env.Engine.Lists().Day();
    // Both day plans are queued, in the order A then B.
    for (qint64 id : {dayA, dayB})
        env.Engine.AddToPlayingList(list, RowOf(list, id));
    ASSERT_EQ(env.Engine.Lists().Playing()->RowCount(), 2);
    // Delete asks first; a yes for every question lets the delete go ahead.
    env.Boxes.DefaultAnswer = true;
    const QString caption[] = {QStringLiteral("禁用"), QStringLiteral("删除")};
    const qint64 ids[] = {dayA, dayB};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(caption[i].toStdString());
        list->SetFocusedRow(RowOf(list, ids[i]));
        actions.mniDayClick(caption[i]);
        // Neither disabling nor deleting a plan removes its row from the queue.
        ASSERT_EQ(env.Engine.Lists().Playing()->RowCount(), 2);
        // Queue rows keep their order and their IDs in column 1: row 0 is A and row 1 is B.
        EXPECT_EQ(env.Engine.Lists().Playing()->GetCell(1, i), QString::number(ids[i]));
        // Queued rows keep the waiting status even after the plan is disabled or deleted.
        EXPECT_EQ(env.Engine.Lists().Playing()->GetCell(3, i), PlanWords::Waiting);
    }
    EXPECT_EQ(PlanStatus(dayA), PlanWords::Disabled);
    EXPECT_TRUE(PlanStatus(dayB).isEmpty());
}

// Every update and delete on the plan table fails. Status changes report the failure and leave the
// list untouched, while a failed delete still reads the list again.
TEST_F(ListActionsTest, FailedStatusChangeDoesNotReloadButFailedDeleteDoes)
{
    TVirtualTreeAdapter* list = env.Engine.Lists().Day();
    // Covers both the one-row and the all-row status statements.
    env.FailStatement(QStringLiteral("tb_Plan"), QStringLiteral("update"));
    // Covers the one-row delete and the delete-all below.
    env.FailStatement(QStringLiteral("tb_Plan"), QStringLiteral("delete"));
    const struct {
        QString caption;
        bool reloads;
    } cases[] = {
        {QStringLiteral("启用"), false},      {QStringLiteral("禁用"), false},
        {QStringLiteral("启用全部"), false},  {QStringLiteral("禁用全部"), false},
        {QStringLiteral("删除"), true},
    };
    env.Boxes.DefaultAnswer = true;  // 禁用全部 and 删除 ask first
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        // Emptied for each case, so last() is the box this case produced.
        env.Boxes.Shown.clear();
        // Row 0 is focused so the one-row items have a target; the all-row items ignore the focus.
        list->SetFocusedRow(0);
        Mark(list);
        actions.mniDayClick(c.caption);
        ASSERT_FALSE(env.Boxes.Shown.isEmpty());
        // The failure shows a plain box; on failure the whole shown list is printed.
        EXPECT_TRUE(env.Boxes.Shown.last().startsWith(QStringLiteral("Plain: "))) << env.Boxes.Shown.join(u'\n').toStdString();
        EXPECT_EQ(Reloaded(list), c.reloads);
    }
    // Nothing was changed, so there is nothing to undo.
    EXPECT_FALSE(actions.Undo().CanUndo());
    env.Boxes.Shown.clear();
    // Yes to the delete-all question, so the failing statement actually runs.
    env.Boxes.Answers = {true};
    Mark(list);
    actions.mniDayClick(QStringLiteral("删除全部"));
    EXPECT_TRUE(Reloaded(list));
    // The list was read again, but the delete failed, so both day plans are still there.
    EXPECT_EQ(list->RowCount(), 2);
}

TEST_F(ListActionsTest, DeleteAllAsksFirstAndDeletesOnlyThatKindOnYes)
{
    // The question names the plan kind and offers undo with Ctrl+Z.
    const QString question = QStringLiteral(
        "Question: 即将删除【每天定时播放】的全部计划。\r\r选择【是】继续删除（可用 Ctrl+Z 撤销），选择【否】取消操作。");
    TVirtualTreeAdapter* list = env.Engine.Lists().Day();
    // Delete-all works without a focused row.
    list->SetFocusedRow(-1);  // the question does not need a focused row
    Mark(list);
    // The no answer must leave all six plans and the list untouched.
    env.Boxes.Answers = {false};
    actions.mniDayClick(QStringLiteral("删除全部"));
    EXPECT_EQ(env.Boxes.Shown, QStringList{question});
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 6);
    EXPECT_FALSE(Reloaded(list));

    env.Boxes.Shown.clear();
    env.Boxes.Answers = {true};
    actions.mniDayClick(QStringLiteral("删除全部"));
    EXPECT_EQ(env.Boxes.Shown, QStringList{question});
    // Yes removes the two day plans: 6 − 2 = 4 rows remain.
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 4);
    // The day list is read again and is now empty.
    EXPECT_EQ(list->RowCount(), 0);
    // Plans of other kinds keep their rows and status.
    EXPECT_EQ(PlanStatus(weekA), PlanWords::Enabled);
}

// The Once list holds the completed, stopped and disabled plans from SetUp, so enable-all must
// move every one of them to enabled, not only the disabled one.
TEST_F(ListActionsTest, EnableAllTurnsFinishedOneTimePlansBackAndDisableAllTouchesOneKind)
{
    TVirtualTreeAdapter* list = env.Engine.Lists().Once();
    // Enable-all asks nothing; the list must be read again at once.
    Mark(list);
    actions.mniOnceClick(QStringLiteral("启用全部"));
    EXPECT_TRUE(Reloaded(list));
    // Field 1 is the plan kind; every one-time plan in the table must now be enabled.
    for (const QString& r : env.PlanRows()) {
        if (r.section(u'|', 1, 1) == PlanWords::Once) {
            EXPECT_EQ(r.section(u'|', 2, 2), PlanWords::Enabled) << r.toStdString();
        }
    }
    // The reloaded list agrees with the table in every row.
    for (int i = 0; i < list->RowCount(); ++i)
        EXPECT_EQ(list->GetCell(3, i), PlanWords::Enabled);

    // Disabling them all asks first; no leaves them.
    env.Boxes.Answers = {false, true};
    // The first, answered no, leaves the week plan enabled.
    actions.mniWeekClick(QStringLiteral("禁用全部"));
    EXPECT_EQ(PlanStatus(weekA), PlanWords::Enabled);
    // The second, answered yes, disables the week plan, and the day plan A keeps its status.
    actions.mniWeekClick(QStringLiteral("禁用全部"));
    EXPECT_EQ(PlanStatus(weekA), PlanWords::Disabled);
    EXPECT_EQ(PlanStatus(dayA), PlanWords::Enabled);
    // The week list was refreshed: its only row shows disabled.
    EXPECT_EQ(env.Engine.Lists().Week()->GetCell(3, 0), PlanWords::Disabled);
    const QString question = QStringLiteral("Question: 即将禁用【每周定时播放】的全部计划，禁用后它们都不再播放。\r\r"
                                            "选择【是】继续禁用（可用 Ctrl+Z 撤销），选择【否】取消操作。");
    // The same question came for both clicks.
    EXPECT_EQ(env.Boxes.Shown, QStringList({question, question}));
}

TEST_F(ListActionsTest, PreviewPlaysTheFocusedRowsMusic)
{
    TVirtualTreeAdapter* list = env.Engine.Lists().Week();
    // The week list holds one plan, A.
    list->SetFocusedRow(0);
    actions.mniWeekClick(QStringLiteral("试听"));
    // The player received the music path stored with week plan A.
    EXPECT_EQ(env.Player.FileName, QStringLiteral("/music/A.mp3"));
    // A preview writes no log row.
    EXPECT_EQ(env.Count(QStringLiteral("tb_Log")), 0);
}

// ---- holidays ----

TEST_F(ListActionsTest, HolidayRowActionsActOnTheFocusedRow)
{
    // Enable B, disable A, then delete A. Each case checks the other holiday, and unlike plan
    // status changes, every holiday action reads its list again.
    TVirtualTreeAdapter* list = env.Engine.Lists().Holiday();
    const struct {
        QString caption;
        qint64 id;
        QString status;  // "" = deleted
    } cases[] = {
        {QStringLiteral("启用"), holB, PlanWords::Enabled},
        {QStringLiteral("禁用"), holA, PlanWords::Disabled},
        {QStringLiteral("删除"), holA, QString()},
    };
    // Only delete asks, so a yes for every question lets it go ahead.
    env.Boxes.DefaultAnswer = true;  // 删除 asks first
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        const qint64 other = c.id == holA ? holB : holA;
        const QString otherBefore = HolidayStatus(other);
        list->SetFocusedRow(RowOf(list, c.id));
        Mark(list);
        actions.mniHolidayClick(c.caption);
        EXPECT_EQ(HolidayStatus(c.id), c.status);
        EXPECT_EQ(HolidayStatus(other), otherBefore);
        // Holiday actions reload the whole list even for a status change.
        EXPECT_TRUE(Reloaded(list));
    }
    // Only the delete asked, and its question begins by naming the holiday.
    ASSERT_EQ(env.Boxes.Shown.size(), 1);
    EXPECT_TRUE(env.Boxes.Shown[0].startsWith(QStringLiteral("Question: 即将删除节假日“"))) << env.Boxes.Shown[0].toStdString();
}

TEST_F(ListActionsTest, HolidayAllRowActions)
{
    TVirtualTreeAdapter* list = env.Engine.Lists().Holiday();
    // The all-row items need no focus.
    list->SetFocusedRow(-1);
    actions.mniHolidayClick(QStringLiteral("禁用全部"));
    EXPECT_EQ(HolidayStatus(holA), PlanWords::Disabled);
    EXPECT_EQ(HolidayStatus(holB), PlanWords::Disabled);
    actions.mniHolidayClick(QStringLiteral("启用全部"));
    EXPECT_EQ(HolidayStatus(holA), PlanWords::Enabled);
    EXPECT_EQ(HolidayStatus(holB), PlanWords::Enabled);
    // Column 2 of the holiday list holds the status.
    EXPECT_EQ(list->GetCell(2, 0), PlanWords::Enabled);

    const QString question = QStringLiteral(
        "Question: 即将删除【排除节假日】的全部记录，删除后不能恢复！\r\r选择【是】继续删除，选择【否】取消操作。");
    // No then yes: the first delete-all keeps both rows and the second removes them.
    env.Boxes.Answers = {false, true};
    actions.mniHolidayClick(QStringLiteral("删除全部"));
    // After the no, both holidays are still there.
    EXPECT_EQ(env.Count(QStringLiteral("tb_Holiday")), 2);
    actions.mniHolidayClick(QStringLiteral("删除全部"));
    EXPECT_EQ(env.Boxes.Shown, QStringList({question, question}));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Holiday")), 0);
    // The list was read again and is now empty.
    EXPECT_EQ(list->RowCount(), 0);
}

TEST_F(ListActionsTest, FailedHolidayStatusChangeDoesNotReload)
{
    TVirtualTreeAdapter* list = env.Engine.Lists().Holiday();
    // Every update on the holiday table fails.
    env.FailStatement(QStringLiteral("tb_Holiday"), QStringLiteral("update"));
    list->SetFocusedRow(0);
    Mark(list);
    actions.mniHolidayClick(QStringLiteral("禁用"));
    // A failed one-row change keeps the marker, so no reload happened.
    EXPECT_FALSE(Reloaded(list));
    actions.mniHolidayClick(QStringLiteral("禁用全部"));
    EXPECT_FALSE(Reloaded(list));
    // One error box for each failed statement.
    EXPECT_EQ(env.Boxes.Shown.size(), 2);
}

// ---- opening the editors ----

struct TOpenCase {
    // Label for SCOPED_TRACE.
    const char* what;
    // The kind's click handler; a member-function pointer stored here is called as click(actions,
    // caption).
    std::function<void(TListActions&, const QString&)> click;
    // Picks that kind's list from the engine.
    std::function<TVirtualTreeAdapter*(TScheduleEngine&)> list;
    // Expected window title after the "添加: " or "修改: " prefix.
    QString title;  // after "添加: " / "修改: "
};

TEST_F(ListActionsTest, AddAndChangeOpenTheKindsDialogWithItsCaptions)
{
    const TOpenCase cases[] = {
        {"once", &TListActions::mniOnceClick, [](TScheduleEngine& e) { return e.Lists().Once(); }, PlanWords::Once},
        {"day", &TListActions::mniDayClick, [](TScheduleEngine& e) { return e.Lists().Day(); }, PlanWords::Day},
        {"week", &TListActions::mniWeekClick, [](TScheduleEngine& e) { return e.Lists().Week(); }, PlanWords::Week},
        {"month", &TListActions::mniMonthClick, [](TScheduleEngine& e) { return e.Lists().Month(); }, PlanWords::Month},
        {"holiday", &TListActions::mniHolidayClick, [](TScheduleEngine& e) { return e.Lists().Holiday(); },
         QStringLiteral("排除节假日")},
    };
    // A month plan so the month list, otherwise empty, has a row to change.
    InsertPlan(*env.Db, MakePlan(PlanWords::Month, QStringLiteral("M")));
    env.LoadAllLists();
    for (const TOpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        TVirtualTreeAdapter* list = c.list(env.Engine);
        // The dialog that serves this list, matched by list identity.
        QDialog* dlg = list == env.Engine.Lists().Once()    ? static_cast<QDialog*>(&once)
                       : list == env.Engine.Lists().Day()   ? static_cast<QDialog*>(&day)
                       : list == env.Engine.Lists().Week()  ? static_cast<QDialog*>(&week)
                       : list == env.Engine.Lists().Month() ? static_cast<QDialog*>(&month)
                                                      : static_cast<QDialog*>(&holiday);
        // The holiday editor names its button btnOk; the plan editors share btnOK through
        // TfrmEditMaster.
        auto okCaption = [&] {
            if (auto* h = qobject_cast<TfrmEditHoliday*>(dlg))
                return h->btnOk->text();
            return qobject_cast<TfrmEditMaster*>(dlg)->btnOK->text();
        };
        // Change: the focused row is loaded, then the dialog shows.
        list->SetFocusedRow(list->RowCount() - 1);
        // The name is in column 3 for holidays and column 4 for plans.
        const QString name = list->GetCell(list == env.Engine.Lists().Holiday() ? 3 : 4, list->RowCount() - 1);
        // Change loads the last row into the dialog before showing it.
        c.click(actions, QStringLiteral("修改"));
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("修改: ") + c.title);
        EXPECT_EQ(okCaption(), QStringLiteral("修改"));
        QLineEdit* nameEdit = nullptr;
        if (auto* h = qobject_cast<TfrmEditHoliday*>(dlg))
            nameEdit = h->edtHolidayName;
        else if (auto* m = qobject_cast<TfrmEditMonth*>(dlg))
            nameEdit = m->edtPlanName;
        else if (auto* w = qobject_cast<TfrmEditWeek*>(dlg))
            nameEdit = w->edtPlanName;
        else if (auto* d = qobject_cast<TfrmEditDay*>(dlg))
            nameEdit = d->edtPlanName;
        else
            nameEdit = once.edtPlanName;
        EXPECT_EQ(nameEdit->text(), name);
        // Closed so the next click shows the dialog anew and isVisible really reflects that click.
        dlg->close();
        // Add after a change: the add captions, and no row loaded.
        nameEdit->setText(QStringLiteral("typed"));
        c.click(actions, QStringLiteral("添加"));
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("添加: ") + c.title);
        EXPECT_EQ(okCaption(), QStringLiteral("添加"));
        // Add keeps what the fields already held.
        EXPECT_EQ(nameEdit->text(), QStringLiteral("typed"));
        dlg->close();
    }
}

TEST_F(ListActionsTest, EditFocusedOpensTheChangeDialogOfThatList)
{
    const struct {
        TVirtualTreeAdapter* list;
        QDialog* dlg;
        QString title;
    } cases[] = {
        {env.Engine.Lists().Once(), &once, QStringLiteral("修改: 一次性定时播放")},
        {env.Engine.Lists().Day(), &day, QStringLiteral("修改: 每天定时播放")},
        {env.Engine.Lists().Week(), &week, QStringLiteral("修改: 每周定时播放")},
        {env.Engine.Lists().Holiday(), &holiday, QStringLiteral("修改: 排除节假日")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Row 0 exists in each of these four lists after SetUp.
        c.list->SetFocusedRow(0);
        actions.EditFocused(c.list);
        EXPECT_TRUE(c.dlg->isVisible());
        EXPECT_EQ(c.dlg->windowTitle(), c.title);
        c.dlg->close();
    }
    // Emptied first so the check below proves that the name came from loading B.
    day.edtPlanName->clear();
    env.Engine.Lists().Day()->SetFocusedRow(RowOf(env.Engine.Lists().Day(), dayB));
    actions.EditFocused(env.Engine.Lists().Day());
    EXPECT_EQ(day.edtPlanName->text(), QStringLiteral("B"));
    // FID holds the ID of the plan being changed, as text.
    EXPECT_EQ(day.FID, QString::number(dayB));
}

TEST_F(ListActionsTest, UnreadableStoredDateShowsTheErrorAndNoDialog)
{
    // Month 13 cannot be read as a date.
    TPlanRecord bad = MakePlan(PlanWords::Once, QStringLiteral("bad"), PlanWords::Enabled, QStringLiteral("2019-13-45"));
    InsertPlan(*env.Db, bad);
    TPlanRecord badLimit = MakePlan(PlanWords::Month, QStringLiteral("bad"));
    badLimit.LimitBeginDate = QStringLiteral("2019-04-01");
    // April has no day 31.
    badLimit.LimitEndDate = QStringLiteral("2019-04-31");
    InsertPlan(*env.Db, badLimit);
    // Month 0 cannot be read as a date.
    InsertHoliday(*env.Db, QStringLiteral("bad"), PlanWords::Enabled, QStringLiteral("2019-00-01"),
                  QStringLiteral("2019-01-02"));
    env.LoadAllLists();
    const struct {
        TVirtualTreeAdapter* list;
        QDialog* dlg;
        std::function<void()> open;
        QString shown;
    } cases[] = {
        {env.Engine.Lists().Once(), &once, [&] { actions.mniOnceClick(QStringLiteral("修改")); },
         QStringLiteral("StandardError: “2019-13-45”不是有效的日期")},
        {env.Engine.Lists().Month(), &month, [&] { actions.EditFocused(env.Engine.Lists().Month()); },
         QStringLiteral("StandardError: “2019-04-31”不是有效的日期")},
        {env.Engine.Lists().Holiday(), &holiday, [&] { actions.mniHolidayClick(QStringLiteral("修改")); },
         QStringLiteral("StandardError: “2019-00-01”不是有效的日期")},
    };
    // Each case opens through a different path: the menu's change item for one-time plans and
    // holidays, and EditFocused for the month plan.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        env.Boxes.Shown.clear();
        int row = -1;
        // Found by the name "bad", since the lists are sorted and the new row's position is not
        // fixed.
        for (int i = 0; i < c.list->RowCount(); ++i)
            if (c.list->GetCell(c.list == env.Engine.Lists().Holiday() ? 3 : 4, i) == QStringLiteral("bad"))
                row = i;
        ASSERT_GE(row, 0);
        c.list->SetFocusedRow(row);
        const QString titleBefore = c.dlg->windowTitle();
        // The error box that the open produces arrives in env.Boxes.Shown, and the case checks
        // that it is the only one.
        RunGuarded(env.Boxes, c.open);
        EXPECT_EQ(env.Boxes.Shown, QStringList{c.shown});
        EXPECT_FALSE(c.dlg->isVisible());
        // An unchanged title shows the dialog was not set up for changing either.
        EXPECT_EQ(c.dlg->windowTitle(), titleBefore);
    }
}

// ---- main menu ----

TEST_F(ListActionsTest, WebSiteItemOpensTheAddressInTheBrowser)
{
    // A different main-menu item must not reach the opener.
    actions.mniMenuClick(QStringLiteral("系统设置"));
    EXPECT_TRUE(urls.Opened.isEmpty());
    actions.mniMenuClick(QStringLiteral("官方网站"));
    EXPECT_EQ(urls.Opened, QList<QUrl>{QUrl(WebSite)});
    // A successful open reports nothing to the user.
    urls.Finish(true, QString());
    EXPECT_TRUE(env.Boxes.Shown.isEmpty());
}

TEST_F(ListActionsTest, WebSiteThatNoProgramOpensIsReportedWithAddressAndReason)
{
    // The outcome is still pending, so no box may show yet.
    actions.mniMenuClick(QStringLiteral("官方网站"));
    EXPECT_TRUE(env.Boxes.Shown.isEmpty());  // nothing before the outcome is known
    // The failure arrives later with its reason, and only then is the box shown.
    urls.Finish(false, QStringLiteral("没有找到可以打开网址的程序（网页浏览器）。"));
    ASSERT_EQ(env.Boxes.Shown.size(), 1);
    // The box begins with the site address and ends with the opener's reason.
    EXPECT_TRUE(env.Boxes.Shown[0].startsWith(QStringLiteral("Error: 无法打开官方网站 ") + WebSite));
    EXPECT_TRUE(env.Boxes.Shown[0].endsWith(QStringLiteral("没有找到可以打开网址的程序（网页浏览器）。")));
}

TEST_F(ListActionsTest, UnknownCaptionsDoNothing)
{
    env.Engine.Lists().Day()->SetFocusedRow(0);
    Mark(env.Engine.Lists().Day());
    // Near misses: empty, a prefix of a caption, a caption with a trailing space, and an English
    // word.
    for (const char* caption : {"", "删", "删除 ", "Delete"}) {
        actions.mniDayClick(QString::fromUtf8(caption));
        actions.mniHolidayClick(QString::fromUtf8(caption));
    }
    EXPECT_FALSE(Reloaded(env.Engine.Lists().Day()));
    // Both tables still hold every row from SetUp.
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 6);
    EXPECT_EQ(env.Count(QStringLiteral("tb_Holiday")), 2);
    EXPECT_TRUE(env.Boxes.Shown.isEmpty());
}

// ---- editors made on first use ----

TEST(ListActionsLazy, EditorsAreMadeOnceAndOnlyWhenADialogOpens)
{
    // No editors exist here until the maker runs.
    TEditorsEnv env;
    FakeUrlOpener urls;
    TListActions actions{env.Engine, *env.Db, env.Boxes, urls, WebSite};
    std::unique_ptr<TfrmEditOnce> once;
    std::unique_ptr<TfrmEditDay> day;
    std::unique_ptr<TfrmEditWeek> week;
    std::unique_ptr<TfrmEditMonth> month;
    std::unique_ptr<TfrmEditHoliday> holiday;
    int made = 0;
    // Counts how often it runs; it builds all five editors and hands them over in one step.
    actions.SetEditorMaker([&] {
        ++made;
        once = std::make_unique<TfrmEditOnce>(env.Engine, *env.Db, env.Boxes, env.Clock);
        day = std::make_unique<TfrmEditDay>(env.Engine, *env.Db, env.Boxes, env.Clock);
        week = std::make_unique<TfrmEditWeek>(env.Engine, *env.Db, env.Boxes, env.Clock);
        month = std::make_unique<TfrmEditMonth>(env.Engine, *env.Db, env.Boxes, env.Clock);
        holiday = std::make_unique<TfrmEditHoliday>(env.Engine, *env.Db, env.Boxes, env.Clock);
        actions.SetEditors(once.get(), day.get(), week.get(), month.get(), holiday.get());
    });
    InsertPlan(*env.Db, MakePlan(PlanWords::Day, QStringLiteral("A")));
    env.LoadAllLists();
    env.Engine.Lists().Day()->SetFocusedRow(0);

    // Menu items that open no dialog leave the editors unmade.
    for (const char* caption : {"禁用", "启用", "启用全部", "禁用全部", "试听"})
        actions.mniDayClick(QString::fromUtf8(caption));
    actions.mniHolidayClick(QStringLiteral("启用全部"));
    // Status changes, all-row changes and preview need no dialog, so the maker has not run.
    EXPECT_EQ(made, 0);

    env.Engine.Lists().Day()->SetFocusedRow(0);
    actions.mniDayClick(QStringLiteral("修改"));
    // The first change item builds the editors, exactly once.
    ASSERT_EQ(made, 1);
    EXPECT_TRUE(day->isVisible());
    // The new dialog was filled from the focused plan A.
    EXPECT_EQ(day->edtPlanName->text(), QStringLiteral("A"));
    day->close();

    // Every later opening uses the same dialogs.
    actions.mniHolidayClick(QStringLiteral("添加"));
    actions.mniOnceClick(QStringLiteral("添加"));
    actions.EditFocused(env.Engine.Lists().Day());
    // Still one run of the maker after three more openings.
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(holiday->isVisible());
    EXPECT_TRUE(once->isVisible());
    EXPECT_TRUE(day->isVisible());
}

// "复制": the kind's editor opens for adding, filled with the focused plan,
// its name selected to be typed over; the copy is a new row.
TEST_F(ListActionsTest, CopyOpensTheEditorForAddingFilledWithThePlan)
{
    // A week plan with a 30-second span and date limits, so the copy can be checked field by
    // field.
    TPlanRecord p = MakePlan(PlanWords::Week, QStringLiteral("第一节"), PlanWords::Enabled, QStringLiteral("周一、三、五"));
    p.BeginTime = QStringLiteral("08:00:00");
    p.EndTime = QStringLiteral("08:00:30");
    p.LimitBeginDate = QStringLiteral("2019-03-01");
    p.LimitEndDate = QStringLiteral("2019-07-15");
    const qint64 id = InsertPlan(*env.Db, p);
    env.LoadAllLists();
    // Copy needs a focused row; without one no dialog opens.
    actions.mniWeekClick(QStringLiteral("复制"));  // no focused row: nothing
    EXPECT_FALSE(week.isVisible());
    // Column 1 holds the ID, so the copied plan is focused wherever the sort placed it.
    env.Engine.Lists().Week()->SetFocusedRow(env.Engine.Lists().Week()->FindRow(1, QString::number(id)));
    actions.mniWeekClick(QStringLiteral("复制"));
    ASSERT_TRUE(week.isVisible());
    EXPECT_EQ(week.windowTitle(), QStringLiteral("添加: 每周定时播放"));
    EXPECT_EQ(week.btnOK->text(), QStringLiteral("添加"));
    EXPECT_EQ(week.edtPlanName->text(), QStringLiteral("第一节"));
    // The whole name is selected, so typing replaces it.
    EXPECT_EQ(week.edtPlanName->selectedText(), QStringLiteral("第一节"));
    EXPECT_TRUE(week.chk1->isChecked() && week.chk3->isChecked() && week.chk5->isChecked());
    EXPECT_FALSE(week.chk2->isChecked());
    EXPECT_TRUE(week.chkLimitDate->isChecked());
    week.edtPlanName->setText(QStringLiteral("第二节"));
    // Only the begin typed: the end follows it by the copied plan's 30 seconds.
    week.edtBeginTime->selectAll();
    // Typed over the selected begin time, "9" becomes 09:00:00 and the end follows at 09:00:30.
    QTest::keyClicks(week.edtBeginTime, QStringLiteral("9"));
    week.btnOK->click();
    EXPECT_EQ(week.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
    const QStringList rows = env.PlanRows();
    // Six SetUp plans, the copied plan and its copy: eight rows.
    ASSERT_EQ(rows.size(), 8);
    // section(1) drops the ID; the last row is the new copy with the new name and times and the
    // old days, music and limits.
    EXPECT_EQ(rows.last().section(u'|', 1),
              QStringLiteral("每周定时播放|已启用|第二节|周一、三、五|09:00:00|09:00:30|%1|2019-03-01|2019-07-15").arg(p.MusicUrl));
    // The source plan is still there under its ID, unchanged.
    EXPECT_TRUE(rows.contains(QString::number(id) + QStringLiteral("|每周定时播放|已启用|第一节|周一、三、五|08:00:00|08:00:30|%1|"
                                                                   "2019-03-01|2019-07-15").arg(p.MusicUrl)));
}

TEST(ListActionsLazy, HolidayEditorOpensThroughTheMakerToo)
{
    TEditorsEnv env;
    FakeUrlOpener urls;
    TListActions actions{env.Engine, *env.Db, env.Boxes, urls, WebSite};
    std::unique_ptr<TfrmEditHoliday> holiday;
    actions.SetEditorMaker([&] {
        holiday = std::make_unique<TfrmEditHoliday>(env.Engine, *env.Db, env.Boxes, env.Clock);
        // Only the holiday editor is made and handed over, with the four plan editors left null.
        actions.SetEditors(nullptr, nullptr, nullptr, nullptr, holiday.get());
    });
    actions.mniHolidayClick(QStringLiteral("添加"));
    // The holiday add item ran the maker before opening its dialog.
    ASSERT_TRUE(holiday);
    EXPECT_TRUE(holiday->isVisible());
    EXPECT_EQ(holiday->windowTitle(), QStringLiteral("添加: 排除节假日"));
}

// ---- menu icons ----

TEST(SmallStyleIcon, HoldsOnlyTheSizesMenusDrawAndIsShared)
{
    // The style's small icon size; the icons are checked against it.
    const int small = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    for (QStyle::StandardPixmap which : {QStyle::SP_TrashIcon, QStyle::SP_MediaPlay, QStyle::SP_DialogApplyButton}) {
        const QIcon icon = SmallStyleIcon(which);
        ASSERT_FALSE(icon.isNull());
        QList<int> sizes;
        for (const QSize& s : icon.availableSizes())
            sizes << s.width();
        // The style's images may be a pixel smaller than the size asked.
        ASSERT_EQ(sizes.size(), 2);
        std::sort(sizes.begin(), sizes.end());
        EXPECT_GE(sizes[0], small - 1);
        EXPECT_LE(sizes[0], small);
        EXPECT_GE(sizes[1], small * 2 - 2);
        EXPECT_LE(sizes[1], small * 2);
        // A repeated call returns an icon with the same cache key, so the images are shared rather
        // than drawn again.
        EXPECT_EQ(SmallStyleIcon(which).cacheKey(), icon.cacheKey());
        // A pixmap can be taken at the small size itself.
        EXPECT_FALSE(icon.pixmap(small).isNull());
    }
}

}  // namespace

// Working with the keyboard alone: the list keys through the real list
// views, F5, the editors' focus, tab order, typed dates and message line, and
// an accessible name on every control.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QGroupBox>
#include <QHeaderView>

#include <gtest/gtest.h>

#include "engine/DatabaseBackup.h"
#include "engine/ScheduleEngine.h"
#include "forms/EditDayFrm.h"
#include "forms/EditHolidayFrm.h"
#include "forms/EditMonthFrm.h"
#include "forms/EditOnceFrm.h"
#include "forms/EditWeekFrm.h"
#include "forms/ListActions.h"
#include "forms/DayView.h"
#include "forms/PasteTimetableFrm.h"
#include "forms/SettingFrm.h"
#include "forms/TimeField.h"
#include "helpers/IniHelper.h"
#include "helpers/uVirtualTreeView.h"
#include "support/MainRig.h"

namespace {

QStringList Column(TVirtualTreeAdapter* a, int col)
{
    QStringList out;
    for (int i = 0; i < a->RowCount(); ++i)
        out << a->GetCell(col, i);
    return out;
}

TPlanRecord DayPlan(const QString& name)
{
    return {{}, PlanWords::Day, PlanWords::Enabled, name, PlanWords::EveryDay, QStringLiteral("08:00:00"),
            QStringLiteral("08:10:00"), QStringLiteral("/m/a.mp3"), PlanWords::NoLimit, PlanWords::NoLimit};
}

// The window itself is the active one (a dialog counts as active already
// while its main window is).
bool WaitActive(QWidget* w)
{
    return QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, 3000);
}

// The main window with its editors, shown and active, as a user sees it.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.Clock.Set(QStringLiteral("2019-04-02 08:00:00"));
        InsertPlan(*rig.Db, DayPlan(QStringLiteral("Morning")));
        InsertPlan(*rig.Db, DayPlan(QStringLiteral("Noon")));
        InsertHoliday(*rig.Db, QStringLiteral("Spring"), PlanWords::Enabled, QStringLiteral("2019-02-01"),
                      QStringLiteral("2019-02-07"));
        TfrmMain& w = rig.Window();
        once = std::make_unique<TfrmEditOnce>(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        day = std::make_unique<TfrmEditDay>(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        week = std::make_unique<TfrmEditWeek>(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        month = std::make_unique<TfrmEditMonth>(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        holiday = std::make_unique<TfrmEditHoliday>(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        setting = std::make_unique<TfrmSetting>(rig.Folder.Path(), rig.Folder.Path() + "TimingPlayMusic", rig.Boxes,
                                                rig.Clock, [] {}, &w);
        setting->FListOutputs = [] { return QList<TOutputInfo>{{"a", QStringLiteral("Hall")}}; };
        w.SetDialogs(once.get(), day.get(), week.get(), month.get(), holiday.get(), setting.get());
        w.show();
        ASSERT_TRUE(WaitActive(&w));
        // The start's copy of the day reads the file, and the window's own
        // changes wait only a moment for a lock: the keys come after it, as
        // a user's would.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Backup()->Busy(); }, 20000));
        SettleWrites(*rig.Writer);
    }
    void TearDown() override
    {
        for (QWidget* d : std::initializer_list<QWidget*>{once.get(), day.get(), week.get(), month.get(),
                                                          holiday.get(), setting.get()})
            d->hide();
        rig.Window().hide();
    }

    // Gives a list the focus, on the given row.
    void FocusList(TListView* view, int row)
    {
        rig.Window().activateWindow();
        ASSERT_TRUE(WaitActive(&rig.Window()));
        rig.Window().pgcPlan->setCurrentWidget(view);
        view->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(view->hasFocus());
        // A list reached by keyboard focuses its first row; tests choose.
        view->Adapter()->SetFocusedRow(row);
    }

    MainRig rig;
    std::unique_ptr<TfrmEditOnce> once;
    std::unique_ptr<TfrmEditDay> day;
    std::unique_ptr<TfrmEditWeek> week;
    std::unique_ptr<TfrmEditMonth> month;
    std::unique_ptr<TfrmEditHoliday> holiday;
    std::unique_ptr<TfrmSetting> setting;
};

TEST_F(KeyboardTest, MenusShowTheirKeysAndKeepTheirCaptions)
{
    const std::unique_ptr<QMenu> plan(TListActions::CreatePlanMenu(nullptr));
    QStringList seen;
    for (QAction* a : plan->actions())
        if (!a->isSeparator())
            seen << a->text() + u'=' + a->shortcut().toString(QKeySequence::PortableText);
    EXPECT_EQ(seen, QStringList({"试听=", "立即播放=Ctrl+P", "添加=Ins", "修改=Return", "复制=Ctrl+Ins", "删除=Del", "启用=Ctrl+E",
                                 "禁用=Ctrl+D", "启用全部=", "禁用全部=", "删除全部=", "导出计划…=", "导入计划…="}));
    const std::unique_ptr<QMenu> hol(TListActions::CreateHolidayMenu(nullptr));
    EXPECT_EQ(hol->actions()[0]->shortcut(), QKeySequence(Qt::Key_Insert));
}

TEST_F(KeyboardTest, PlanListKeysAddChangeDisableEnableAndDelete)
{
    TfrmMain& w = rig.Window();
    TVirtualTreeAdapter* list = w.Engine().Lists().Day();
    FocusList(w.vstDay, -1);

    // Insert opens the kind's editor for adding, focus in the name field.
    QTest::keyClick(w.vstDay, Qt::Key_Insert);
    ASSERT_TRUE(day->isVisible());
    EXPECT_EQ(day->windowTitle(), "添加: 每天定时播放");
    EXPECT_EQ(day->btnOK->text(), "添加");
    ASSERT_TRUE(WaitActive(day.get()));
    EXPECT_EQ(QApplication::focusWidget(), day->edtPlanName);
    day->hide();

    // Without a focused row the one-row keys do nothing.
    FocusList(w.vstDay, -1);
    for (auto key : {Qt::Key_Return, Qt::Key_Delete})
        QTest::keyClick(w.vstDay, key);
    QTest::keyClick(w.vstDay, Qt::Key_D, Qt::ControlModifier);
    EXPECT_FALSE(day->isVisible());
    EXPECT_EQ(Column(list, 3), QStringList({"已启用", "已启用"}));

    // Return changes the focused row, as a double click does.
    FocusList(w.vstDay, 1);
    QTest::keyClick(w.vstDay, Qt::Key_Return);
    ASSERT_TRUE(day->isVisible());
    EXPECT_EQ(day->windowTitle(), "修改: 每天定时播放");
    EXPECT_EQ(day->edtPlanName->text(), "Noon");
    day->hide();

    FocusList(w.vstDay, 0);
    QTest::keyClick(w.vstDay, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(Column(list, 3), QStringList({"已禁用", "已启用"}));
    FocusList(w.vstDay, 0);
    QTest::keyClick(w.vstDay, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(Column(list, 3), QStringList({"已启用", "已启用"}));

    // Delete asks first, naming the plan; yes removes the focused row.
    FocusList(w.vstDay, 0);
    rig.Boxes.Answers = {true};
    QTest::keyClick(w.vstDay, Qt::Key_Delete);
    EXPECT_EQ(Column(list, 4), QStringList{"Noon"});
    ASSERT_EQ(rig.Boxes.Shown.size(), 1);
    EXPECT_TRUE(rig.Boxes.Shown[0].contains(QStringLiteral("“Morning”"))) << rig.Boxes.Shown[0].toStdString();
}

TEST_F(KeyboardTest, KeysActOnlyOnTheListThatHasTheFocus)
{
    TfrmMain& w = rig.Window();
    FocusList(w.vstHoliday, 0);
    w.Engine().Lists().Day()->SetFocusedRow(0);
    QTest::keyClick(w.vstHoliday, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(Column(w.Engine().Lists().Holiday(), 2), QStringList{"已禁用"});
    EXPECT_EQ(Column(w.Engine().Lists().Day(), 3), QStringList({"已启用", "已启用"}));

    FocusList(w.vstHoliday, 0);
    QTest::keyClick(w.vstHoliday, Qt::Key_Return);
    ASSERT_TRUE(holiday->isVisible());
    EXPECT_EQ(holiday->windowTitle(), "修改: 排除节假日");
    EXPECT_FALSE(day->isVisible());
    holiday->hide();

    FocusList(w.vstHoliday, 0);
    rig.Boxes.Answers = {true};
    QTest::keyClick(w.vstHoliday, Qt::Key_Delete);
    EXPECT_EQ(w.Engine().Lists().Holiday()->RowCount(), 0);
    EXPECT_EQ(w.Engine().Lists().Day()->RowCount(), 2);
}

TEST_F(KeyboardTest, F5ReloadsThePlanAndHolidayLists)
{
    TfrmMain& w = rig.Window();
    InsertPlan(*rig.Db, DayPlan(QStringLiteral("Evening")));
    InsertHoliday(*rig.Db, QStringLiteral("Autumn"), PlanWords::Enabled, QStringLiteral("2019-10-01"),
                  QStringLiteral("2019-10-07"));
    EXPECT_EQ(w.Engine().Lists().Day()->RowCount(), 2);
    FocusList(w.vstOnce, -1);
    QTest::keyClick(w.vstOnce, Qt::Key_F5);
    EXPECT_EQ(Column(w.Engine().Lists().Day(), 4), QStringList({"Evening", "Morning", "Noon"}));
    EXPECT_EQ(w.Engine().Lists().Holiday()->RowCount(), 2);
}

TEST_F(KeyboardTest, AddingAPlanWithTheKeyboardAlone)
{
    TfrmMain& w = rig.Window();
    FocusList(w.vstDay, -1);
    QTest::keyClick(w.vstDay, Qt::Key_Insert);
    ASSERT_TRUE(WaitActive(day.get()));
    day->edtMusicUrl->setText(QStringLiteral("/m/b.mp3"));  // the file chooser is the system's
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Evening"));
    // Tab from the name reaches the music file, then the time fields.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), day->edtMusicUrl);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), day->edtBeginTime);
    QTest::keyClick(day->edtBeginTime, Qt::Key_Up);  // the hour: 01:00:00
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), day->edtEndTime);
    QTest::keyClicks(day->edtEndTime, QStringLiteral("2"));  // typed over the selected text
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(day->lblMsg->text(), "提示: 添加成功！");
    EXPECT_EQ(Column(w.Engine().Lists().Day(), 4), QStringList({"Evening", "Morning", "Noon"}));
    EXPECT_EQ(w.Engine().Lists().Day()->GetCell(6, 0), "01:00:00");
    EXPECT_EQ(w.Engine().Lists().Day()->GetCell(7, 0), "02:00:00");
}

// Reading order of each editor's controls, as the Tab key walks them.
TEST_F(KeyboardTest, TabOrderFollowsTheLayout)
{
    struct TCase {
        QDialog* dialog;
        QList<QWidget*> order;
    };
    auto sharedOf = [](TfrmEditMaster* d, bool limits) {
        QList<QWidget*> l = {d->edtMusicUrl, d->btnSelectFile, d->edtBeginTime, d->edtEndTime};
        if (limits)
            l << d->chkLimitDate;
        return l << d->btnOK << d->btnCancel;
    };
    const QList<TCase> cases = {
        {once.get(), QList<QWidget*>{once->edtPlanName, once->deDate} + sharedOf(once.get(), false)},
        {week.get(), QList<QWidget*>{week->edtPlanName, week->chk1, week->chk2, week->chk3, week->chk4, week->chk5,
                                     week->chk6, week->chk7} + sharedOf(week.get(), true)},
        {month.get(), QList<QWidget*>{month->edtPlanName, month->cbbDay} + sharedOf(month.get(), true)},
        {holiday.get(), {holiday->edtHolidayName, holiday->deBeginDate, holiday->deEndDate, holiday->btnOk,
                         holiday->btnCancel}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.dialog->metaObject()->className());
        c.dialog->show();
        ASSERT_TRUE(WaitActive(c.dialog));
        ASSERT_EQ(QApplication::focusWidget(), c.order.first());
        for (int i = 1; i < c.order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // Within a date field Tab first walks year, month and day.
            for (int part = 0; part < 2 && QApplication::focusWidget() == c.order[i - 1]
                               && qobject_cast<QDateEdit*>(c.order[i - 1]); ++part)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), c.order[i])
                << "step " << i << ": " << QApplication::focusWidget()->metaObject()->className() << " "
                << QApplication::focusWidget()->accessibleName().toStdString();
        }
        c.dialog->hide();
    }
}

TEST_F(KeyboardTest, EditorsOpenWithTheFocusInTheNameAndAnEmptyMessageLine)
{
    for (TfrmEditMaster* d : std::initializer_list<TfrmEditMaster*>{once.get(), day.get(), week.get(), month.get()}) {
        SCOPED_TRACE(d->metaObject()->className());
        d->btnOK->setText(QStringLiteral("添加"));
        d->show();
        d->btnOK->click();  // no name: a message, and the countdown runs
        EXPECT_EQ(d->lblMsg->text(), "提示: 请填写计划名称！");
        d->edtMusicUrl->setFocus();
        d->hide();
        d->show();
        ASSERT_TRUE(WaitActive(d));
        EXPECT_EQ(d->lblMsg->text(), "提示:-");
        EXPECT_FALSE(d->tmrAutoCleanMsg->isActive());
        EXPECT_EQ(QApplication::focusWidget()->parentWidget(), static_cast<QWidget*>(d->gbTime));
        EXPECT_TRUE(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
        d->hide();
    }
    holiday->btnOk->setText(QStringLiteral("添加"));
    holiday->show();
    holiday->btnOk->click();
    EXPECT_EQ(holiday->lblMsg->text(), "提示: 请填写节假日名称！");
    holiday->hide();
    holiday->show();
    ASSERT_TRUE(WaitActive(holiday.get()));
    EXPECT_EQ(holiday->lblMsg->text(), "提示:-");
    EXPECT_EQ(QApplication::focusWidget(), holiday->edtHolidayName);

    setting->show();
    setting->btnSave->click();
    EXPECT_TRUE(setting->lblMsg->text().endsWith("设置保存成功！"));
    setting->hide();
    setting->show();
    EXPECT_EQ(setting->lblMsg->text(), "提示: -");
}

// Clicking into a date field and typing a whole date replaces what was there.
TEST_F(KeyboardTest, DateFieldsAcceptTypedDates)
{
    struct TCase {
        QDialog* dialog;
        QDateEdit* field;
    };
    week->chkLimitDate->setChecked(true);
    for (const TCase& c : {TCase{once.get(), once->deDate}, TCase{week.get(), week->deLimitEndDate},
                           TCase{holiday.get(), holiday->deBeginDate}}) {
        SCOPED_TRACE(c.dialog->metaObject()->className());
        c.dialog->show();
        ASSERT_TRUE(WaitActive(c.dialog));
        c.field->setDate(QDate(2019, 4, 2));
        auto* edit = c.field->findChild<QLineEdit*>();
        ASSERT_TRUE(edit);
        // Into the year, at its end: the spot where digits used to be refused.
        const int x = c.field->fontMetrics().horizontalAdvance(QStringLiteral("2019")) + 2;
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(x, edit->height() / 2));
        QApplication::processEvents();
        QTest::keyClicks(c.field, QStringLiteral("20270315"));
        EXPECT_EQ(c.field->date(), QDate(2027, 3, 15));
        c.dialog->hide();
    }
}

TEST_F(KeyboardTest, LongMessageWrapsAndStaysClearOfTheButtons)
{
    const QString name = QStringLiteral("很长的计划名称").repeated(12);
    InsertPlan(*rig.Db, DayPlan(name));
    day->btnOK->setText(QStringLiteral("添加"));
    day->show();
    ASSERT_TRUE(WaitActive(day.get()));
    day->edtPlanName->setText(name);
    day->edtMusicUrl->setText(QStringLiteral("/m/a.mp3"));
    day->edtEndTime->SetSeconds(3600);
    day->btnOK->click();
    ASSERT_EQ(day->lblMsg->text(), QStringLiteral("提示: 此计划名称已存在: ") + name);
    QTest::qWait(50);  // the dialog grows from the event loop
    const QRect msg = day->lblMsg->geometry();
    EXPECT_GE(msg.height(), day->lblMsg->heightForWidth(msg.width())) << "text cut off";
    EXPECT_LE(msg.bottom(), day->height());
    EXPECT_LE(msg.right(), day->btnOK->geometry().left());
    EXPECT_GE(day->lblMsg->heightForWidth(msg.width()), 2 * day->lblMsg->fontMetrics().height());
    // Back to the usual height with a short message.
    day->hide();
    day->show();
    QTest::qWait(50);
    EXPECT_EQ(day->height(), 472);
}

// What a screen reader reads for every control the Tab key reaches.
TEST_F(KeyboardTest, EveryControlHasAnAccessibleName)
{
    week->chkLimitDate->setChecked(true);
    const QList<QWidget*> windows = {&rig.Window(), once.get(), day.get(), week.get(), month.get(), holiday.get(),
                                     setting.get()};
    for (QWidget* win : windows) {
        win->show();
        for (QWidget* w : win->findChildren<QWidget*>()) {
            if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(win) || w->focusProxy())
                continue;
            // The text part of a date field is read with the field itself.
            if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
                continue;
            // A list's own reading is the item it shows, not what it is for.
            if (qobject_cast<QComboBox*>(w))
                EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_TRUE(a);
            EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
                << win->metaObject()->className() << ": " << w->metaObject()->className() << " "
                << w->objectName().toStdString();
        }
    }
    EXPECT_EQ(rig.Window().trckbrLeft->accessibleName(), "左声道");
    EXPECT_EQ(day->edtBeginTime->accessibleName(), "开始时间");
    EXPECT_EQ(setting->cbbOutputDevice->accessibleName(), "声音输出设备");
}

}  // namespace

namespace {

// Tab walks the window: from a plan list it leaves the list (no walking of
// its cells) and reaches the queue, the log, the play buttons and the
// sliders, and comes back round.
TEST_F(KeyboardTest, TabLeavesThePlanListAndReachesTheQueueTheLogAndTheButtons)
{
    TfrmMain& w = rig.Window();
    // Music plays (a preview), so that pause and stop take the focus.
    w.Engine().Lists().Day()->SetFocusedRow(0);
    w.Engine().PreviewPlan(w.Engine().Lists().Day());
    ASSERT_TRUE(w.btnStop->isEnabled());
    FocusList(w.vstDay, 0);
    QList<QWidget*> seen;
    for (int i = 0; i < 20 && (seen.isEmpty() || QApplication::focusWidget() != w.vstDay); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget();
    }
    EXPECT_EQ(seen.last(), w.vstDay) << "Tab comes back round to the list";
    for (QWidget* target : std::initializer_list<QWidget*>{w.vstPlaying, w.vstLog, w.btnPause, w.btnStop,
                                                           w.trckbrLeft, w.trckbrRight})
        EXPECT_TRUE(seen.contains(target)) << target->accessibleName().toStdString();
    EXPECT_LT(seen.indexOf(w.vstPlaying), seen.indexOf(w.vstLog));
    // Shift+Tab goes back the same way.
    FocusList(w.vstDay, 0);
    QTest::keyClick(w.vstDay, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    QTest::keyClick(next, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), w.vstDay);
}

// Ctrl+Tab and Ctrl+PgDn walk every page, each with its list (or the time
// table) focused; Ctrl+Shift+Tab and Ctrl+PgUp walk back.
TEST_F(KeyboardTest, CtrlTabReachesEveryKind)
{
    TfrmMain& w = rig.Window();
    FocusList(w.vstOnce, -1);
    const QList<QWidget*> pages = {w.vstDay, w.vstWeek, w.vstMonth, w.vstHoliday, w.dayView->chart, w.vstOnce};
    for (QWidget* expected : pages) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(QApplication::focusWidget(), expected) << w.pgcPlan->currentIndex();
    }
    for (QWidget* expected : pages) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
        EXPECT_EQ(QApplication::focusWidget(), expected) << w.pgcPlan->currentIndex();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.dayView->chart);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.vstHoliday);
    // The page shown last is kept for the next start.
    EXPECT_EQ(ReadIniString(QStringLiteral("Window"), QStringLiteral("Page"), QString(), rig.Folder.ConfigFile()),
              QStringLiteral("4"));
}

// The menu bar opens with Alt and its letter.
TEST_F(KeyboardTest, MenuBarHasKeyboardLetters)
{
    TfrmMain& w = rig.Window();
    QStringList letters;
    for (QAction* a : w.menuBar()->actions())
        letters << QKeySequence::mnemonic(a->text()).toString(QKeySequence::PortableText);
    EXPECT_EQ(letters, QStringList({"Alt+P", "Alt+V", "Alt+S", "Alt+W", "Alt+H"}));
    for (QMenu* m : {w.mnuPlan, w.mnuView, w.mnuHelp})
        for (QAction* a : m->actions())
            if (!a->isSeparator())
                EXPECT_FALSE(QKeySequence::mnemonic(a->text()).isEmpty()) << a->text().toStdString();
}

// A school week of bells with the keyboard alone: Monday to Friday ticked
// once, ten bells each typed as a name and a begin time (the first one also
// with its end; the others' ends follow); the days stay.
TEST_F(KeyboardTest, AWeekOfBellsWithTheKeyboardAlone)
{
    TfrmMain& w = rig.Window();
    FocusList(w.vstWeek, -1);
    QTest::keyClick(w.vstWeek, Qt::Key_Insert);
    ASSERT_TRUE(WaitActive(week.get()));
    auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, m);
    };
    auto type = [](const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); };
    auto time = [&](Qt::Key letter, const QString& typed) {
        key(letter, Qt::AltModifier);  // "开始时间(&B)" / "结束时间(&E)"
        type(typed);                   // over the selected time
    };
    for (int bell = 0; bell < 10; ++bell) {
        ASSERT_EQ(QApplication::focusWidget(), week->edtPlanName) << bell;
        if (bell > 0)
            EXPECT_EQ(week->edtPlanName->selectedText(), week->edtPlanName->text());
        type(QStringLiteral("Bell %1").arg(bell + 1));  // over the selected name
        if (bell == 0) {
            // The days, once: Tab to Monday, Space on each of Monday to Friday.
            for (int d = 0; d < 5; ++d) {
                key(Qt::Key_Tab);
                key(Qt::Key_Space);
            }
            key(Qt::Key_M, Qt::AltModifier);  // "音乐文件(&M)"
            type(QStringLiteral("/music/bell.mp3"));
        }
        const QTime begin = QTime(9, 0).addSecs(bell * 50 * 60);
        time(Qt::Key_B, begin.toString(QStringLiteral("Hmm")));  // "900", "1040"
        if (bell == 0)
            time(Qt::Key_E, begin.addSecs(40).toString(QStringLiteral("H:mm:ss")));
        key(Qt::Key_Return);
        ASSERT_EQ(week->lblMsg->text(), QStringLiteral("提示: 添加成功！")) << bell;
    }
    TVirtualTreeAdapter* list = w.Engine().Lists().Week();
    ASSERT_EQ(list->RowCount(), 10);
    for (int r = 0; r < 10; ++r) {
        EXPECT_EQ(list->GetCell(5, r), QStringLiteral("周一、二、三、四、五"));
        EXPECT_EQ(list->GetCell(7, r), QTime::fromString(list->GetCell(6, r), QStringLiteral("HH:mm:ss"))
                                           .addSecs(40)
                                           .toString(QStringLiteral("HH:mm:ss")));
    }
    QStringList begins = Column(list, 6);
    begins.sort();
    QStringList expected;
    for (int bell = 0; bell < 10; ++bell)
        expected << QTime(9, 0).addSecs(bell * 50 * 60).toString(QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(begins, expected);
}

}  // namespace

namespace {

// A school week from a timetable copied out of a text file, as a caretaker
// enters it: from the weekly list, Alt+P, the item's letter, the music
// file, Enter. Ten bells, Monday to Friday, in at most 40 key presses (a
// key with Alt counts as one press).
TEST_F(KeyboardTest, ASchoolWeekPastedInAtMost40Keys)
{
    TfrmMain& w = rig.Window();
    // The fixture's plans at 08:00 would meet the first lesson.
    rig.Db->DeleteData(QStringLiteral("delete from tb_Plan"), {});
    w.ReloadLists();
    QApplication::clipboard()->setText(QStringLiteral("07:50\t预备\n08:00\t上课\n08:45\t下课\n08:55\t上课\n"
                                                      "09:40\t下课\n10:00\t上课\n10:45\t下课\n14:00\t上课\n"
                                                      "14:45\t下课\n16:30\t放学\n"));
    FocusList(w.vstWeek, -1);
    int presses = 0;
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        ++presses;
        QWidget* popup = QApplication::activePopupWidget();
        QTest::keyClick(popup ? popup : QApplication::focusWidget(), k, m);
    };
    auto type = [&](const QString& text) {
        presses += int(text.size());
        QTest::keyClicks(QApplication::focusWidget(), text);
    };
    key(Qt::Key_P, Qt::AltModifier);  // 计划(&P)
    ASSERT_TRUE(QApplication::activePopupWidget());
    key(Qt::Key_T);  // 粘贴作息时间表…(&T)
    TfrmPasteTimetable* paste = w.PasteForm();
    ASSERT_TRUE(paste && paste->isVisible());
    ASSERT_TRUE(WaitActive(paste));
    // The clipboard's timetable is there and previewed; the music is what is left.
    ASSERT_EQ(QApplication::focusWidget(), paste->edtMusicUrl);
    EXPECT_TRUE(paste->rbWeek->isChecked());
    type(QStringLiteral("/music/bell.mp3"));
    key(Qt::Key_Return);
    std::printf("key presses for a school week, pasted: %d\n", presses);
    EXPECT_LE(presses, 40);

    TVirtualTreeAdapter* list = w.Engine().Lists().Week();
    ASSERT_EQ(list->RowCount(), 10) << rig.Boxes.Shown.join(u'\n').toStdString();
    const QStringList names = {"预备", "上课 08:00", "下课 08:45", "上课 08:55", "下课 09:40",
                               "上课 10:00", "下课 10:45", "上课 14:00", "下课 14:45", "放学"};
    EXPECT_EQ(Column(list, 4), names);  // in time order
    for (int r = 0; r < 10; ++r) {
        EXPECT_EQ(list->GetCell(5, r), QStringLiteral("周一、二、三、四、五"));
        EXPECT_EQ(list->GetCell(8, r), QStringLiteral("/music/bell.mp3"));
        EXPECT_EQ(list->GetCell(7, r), QTime::fromString(list->GetCell(6, r), QStringLiteral("HH:mm:ss"))
                                           .addSecs(60)
                                           .toString(QStringLiteral("HH:mm:ss")));
    }
    EXPECT_FALSE(paste->isVisible());
    // Back in the weekly list, with the new plans.
    ASSERT_TRUE(WaitActive(&w));
    EXPECT_EQ(QApplication::focusWidget(), w.vstWeek);
    EXPECT_EQ(rig.Boxes.Shown, QStringList{QStringLiteral("Information: 已添加 10 个每周定时播放计划。")});
}

}  // namespace

namespace {

// Keys that never cost a plan: Home and End choose the first and last row,
// one Down chooses the row of a list just reached (also of a one-row list),
// Delete and 禁用全部 ask first, and Ctrl+Z puts back the last deletion,
// change of status or edit. The lists are in time order, and a header
// click's order is kept.
TEST_F(KeyboardTest, KeysThatNeverCostAPlan)
{
    TfrmMain& w = rig.Window();
    rig.Db->DeleteData(QStringLiteral("delete from tb_Plan"), {});
    for (int i = 1; i <= 10; ++i) {
        TPlanRecord p = DayPlan(QStringLiteral("第%1段").arg(i));
        p.BeginTime = QTime(8, 0).addSecs(i * 600).toString(QStringLiteral("HH:mm:ss"));
        p.EndTime = QTime(8, 0).addSecs(i * 600 + 40).toString(QStringLiteral("HH:mm:ss"));
        InsertPlan(*rig.Db, p);
    }
    InsertPlan(*rig.Db, {{}, PlanWords::Month, PlanWords::Enabled, QStringLiteral("月考"), QStringLiteral("每月 1 号"),
                         QStringLiteral("09:00:00"), QStringLiteral("09:00:30"), QStringLiteral("/m/a.mp3"),
                         PlanWords::NoLimit, PlanWords::NoLimit});
    w.ReloadLists();
    TVirtualTreeAdapter* list = w.Engine().Lists().Day();
    auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, m);
    };
    auto names = [&] { return Column(list, 4); };
    auto chosen = [&] { return list->FocusedRow() < 0 ? QString() : list->GetCell(4, list->FocusedRow()); };

    // Time order, not name order: 第1段 before 第10段.
    const QStringList inTime = {"第1段", "第2段", "第3段", "第4段", "第5段", "第6段", "第7段", "第8段", "第9段", "第10段"};
    EXPECT_EQ(names(), inTime);

    // Home and End choose rows, also in a list that had none chosen.
    FocusList(w.vstDay, -1);
    key(Qt::Key_End);
    EXPECT_EQ(chosen(), "第10段");
    key(Qt::Key_Home);
    EXPECT_EQ(chosen(), "第1段");
    key(Qt::Key_End);

    // End, then Delete: the question names the plan; no keeps it.
    const QString id10 = list->GetCell(1, list->FocusedRow());
    rig.Boxes.Answers = {false, true};
    key(Qt::Key_Delete);
    ASSERT_EQ(rig.Boxes.Shown.size(), 1);
    EXPECT_TRUE(rig.Boxes.Shown[0].contains("“第10段”（09:40:00 - 09:40:40）")) << rig.Boxes.Shown[0].toStdString();
    EXPECT_EQ(list->RowCount(), 10);
    key(Qt::Key_Delete);
    EXPECT_EQ(list->RowCount(), 9);
    EXPECT_EQ(w.mniUndo->text(), "撤销：删除“第10段”(&U)");
    // Ctrl+Z brings it back, under its own ID.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(names(), inTime);
    EXPECT_EQ(list->GetCell(1, list->FindRow(4, "第10段")), id10);
    EXPECT_FALSE(w.mniUndo->isEnabled());
    rig.Boxes.Shown.clear();

    // Ctrl+D, then Ctrl+Z.
    FocusList(w.vstDay, -1);
    key(Qt::Key_Home);
    key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(list->GetCell(3, list->FindRow(4, "第1段")), PlanWords::Disabled);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(list->GetCell(3, list->FindRow(4, "第1段")), PlanWords::Enabled);

    // 禁用全部 asks; after yes, Ctrl+Z gives each plan back what it had.
    FocusList(w.vstDay, 1);
    key(Qt::Key_D, Qt::ControlModifier);  // 第2段 disabled by itself
    rig.Boxes.Answers = {true};
    w.Actions().mniDayClick(QStringLiteral("禁用全部"));
    EXPECT_TRUE(rig.Boxes.Shown.last().startsWith("Question: 即将禁用【每天定时播放】的全部计划"));
    EXPECT_EQ(Column(list, 3), QStringList(10, PlanWords::Disabled));
    FocusList(w.vstDay, -1);
    key(Qt::Key_Z, Qt::ControlModifier);
    QStringList expected(10, PlanWords::Enabled);
    expected[1] = PlanWords::Disabled;
    EXPECT_EQ(Column(list, 3), expected);
    key(Qt::Key_Z, Qt::ControlModifier);  // and the one before: 第2段 enabled again
    EXPECT_EQ(Column(list, 3), QStringList(10, PlanWords::Enabled));

    // An edit, then Ctrl+Z.
    FocusList(w.vstDay, 2);
    key(Qt::Key_Return);
    ASSERT_TRUE(WaitActive(day.get()));
    key(Qt::Key_B, Qt::AltModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1100"));
    key(Qt::Key_Return);
    EXPECT_EQ(rig.Boxes.Shown.last(), "Information: 修改成功！");
    ASSERT_FALSE(day->isVisible());
    EXPECT_EQ(list->GetCell(6, list->FindRow(4, "第3段")), "11:00:00");
    EXPECT_EQ(list->GetCell(7, list->FindRow(4, "第3段")), "11:00:40");
    FocusList(w.vstDay, -1);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(list->GetCell(6, list->FindRow(4, "第3段")), "08:30:00");
    EXPECT_EQ(list->GetCell(7, list->FindRow(4, "第3段")), "08:30:40");

    // A list of one row: one Down chooses it, and Ctrl+P then rings it.
    FocusList(w.vstMonth, -1);
    ASSERT_EQ(w.Engine().Lists().Month()->RowCount(), 1);
    key(Qt::Key_Down);
    EXPECT_EQ(w.Engine().Lists().Month()->FocusedRow(), 0);
    key(Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(w.Engine().Lists().Playing()->RowCount(), 1);
    EXPECT_EQ(w.Engine().Lists().Playing()->GetCell(4, 0), "月考");

    // A header click's order is kept, through a reload and for the next start.
    w.vstDay->horizontalHeader()->sectionClicked(4);  // by name, descending
    w.ReloadLists();
    EXPECT_EQ(list->GetCell(4, 0), "第9段");
    EXPECT_EQ(ReadIniString(QStringLiteral("Window"), QStringLiteral("SortDay"), QString(), rig.Folder.ConfigFile()),
              "4,1");
}

// A start applies the order each list was left with.
TEST(ListSort, TheOrderKeptIsTheOrderAtTheNextStart)
{
    MainRig rig;
    for (const char* t : {"08:00:00", "10:00:00", "09:00:00"})
        InsertPlan(*rig.Db, {{}, PlanWords::Day, PlanWords::Enabled, QStringLiteral("p") + QString::fromUtf8(t),
                             PlanWords::EveryDay, QString::fromUtf8(t), QString::fromUtf8(t).replace(0, 2, "11"),
                             QStringLiteral("/m/a.mp3"), PlanWords::NoLimit, PlanWords::NoLimit});
    WriteIniString(QStringLiteral("Window"), QStringLiteral("SortDay"), QStringLiteral("6,1"), rig.Folder.ConfigFile());
    TfrmMain& w = rig.Window();
    w.FormShow();
    EXPECT_EQ(Column(w.Engine().Lists().Day(), 6), QStringList({"10:00:00", "09:00:00", "08:00:00"}));
    EXPECT_EQ(w.vstDay->horizontalHeader()->sortIndicatorSection(), 6);
    EXPECT_EQ(w.vstDay->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The other lists keep the order they load in: by begin time.
    EXPECT_EQ(w.Engine().Lists().Week()->SortColumn(), -1);
}

}  // namespace

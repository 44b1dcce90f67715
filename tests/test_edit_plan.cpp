// The plan editors: gathering and validation, the duration line, add and
// change against a real database, the duplicate-name rule, file choice and
// drops, the message countdown and the dialog keys.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "forms/EditDayFrm.h"
#include "forms/EditMonthFrm.h"
#include "forms/EditOnceFrm.h"
#include "forms/EditWeekFrm.h"
#include "forms/TimeField.h"
#include "support/EditorsFixture.h"

namespace {

// The OK button's text selects the mode. Tests set it to Add before adding and to Change before
// changing a loaded plan.
const QString Add = QStringLiteral("添加");
const QString Change = QStringLiteral("修改");

// Selects an item by its visible text. ASSERT_GE ends only this helper, so on a missing item the
// caller goes on with the combo box left as it was.
void Pick(QComboBox* c, const QString& text)
{
    const int i = c->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    c->setCurrentIndex(i);  // as a user pick: the change signal fires
}

// Typed over what the field shows, as a user does.
void TypeTime(TTimeField* field, const QString& text)
{
    // selectAll comes first so the typed keys replace the whole time instead of being inserted
    // into what the field shows.
    field->selectAll();
    QTest::keyClicks(field, text);
}

// Begin is typed before end, and the duration line is refreshed as each field changes. The tests
// check only the state after both are typed.
void SetTimes(TfrmEditMaster& d, const QString& begin, const QString& end)
{
    TypeTime(d.edtBeginTime, begin);
    TypeTime(d.edtEndTime, end);
}

// Joins begin and end with one more colon: 07:30:00 and 08:15:00 give "07:30:00:08:15:00", and a
// fresh editor gives "00:00:00:00:00:00".
QString Times(TfrmEditMaster& d) { return d.edtBeginTime->text() + u':' + d.edtEndTime->text(); }

// Each editor type has its own edtPlanName, so the field is reached by casting to the concrete
// type. Anything that is not one-time, daily or weekly is taken as monthly.
QLineEdit* NameOf(TfrmEditMaster& d)
{
    if (auto* x = qobject_cast<TfrmEditOnce*>(&d))
        return x->edtPlanName;
    if (auto* x = qobject_cast<TfrmEditDay*>(&d))
        return x->edtPlanName;
    if (auto* x = qobject_cast<TfrmEditWeek*>(&d))
        return x->edtPlanName;
    return qobject_cast<TfrmEditMonth*>(&d)->edtPlanName;
}

// Maps a kind word to its editor. Any word other than once, day or week gives the monthly editor.
std::unique_ptr<TfrmEditMaster> MakeEditor(TEditorsEnv& env, const QString& kind)
{
    if (kind == PlanWords::Once)
        return std::make_unique<TfrmEditOnce>(env.Engine, *env.Db, env.Boxes, env.Clock);
    if (kind == PlanWords::Day)
        return std::make_unique<TfrmEditDay>(env.Engine, *env.Db, env.Boxes, env.Clock);
    if (kind == PlanWords::Week)
        return std::make_unique<TfrmEditWeek>(env.Engine, *env.Db, env.Boxes, env.Clock);
    return std::make_unique<TfrmEditMonth>(env.Engine, *env.Db, env.Boxes, env.Clock);
}

// Fills a valid plan: name, the kind's play date (a one-time plan
// tomorrow), times, music. Each call takes a minute of its own after 09:00,
// so plans filled this way never wait behind each other.
void FillValid(TfrmEditMaster& d, const QString& name)
{
    // slot is static, so it keeps counting across every call and every test in the run. Slots are
    // 120 seconds apart and each plan lasts 60, so none overlap: slot 0 is 09:00:00–09:01:00, slot
    // 1 is 09:02:00–09:03:00, slot 399 is 22:18:00–22:19:00, and slot 400 wraps back to 09:00.
    static int slot = 0;
    NameOf(d)->setText(name);
    // Tuesday is ticked so a weekly plan has at least one day. A one-time plan gets 2019-04-03,
    // the day after the fixture clock's date.
    if (auto* w = qobject_cast<TfrmEditWeek*>(&d))
        w->chk2->setChecked(true);
    if (auto* o = qobject_cast<TfrmEditOnce*>(&d))
        o->deDate->setDate(QDate(2019, 4, 3));
    const QTime begin = QTime(9, 0).addSecs(120 * (slot++ % 400));
    SetTimes(d, begin.toString(QStringLiteral("HH:mm:ss")), begin.addSecs(60).toString(QStringLiteral("HH:mm:ss")));
    d.edtMusicUrl->setText(QStringLiteral("/music/a.mp3"));
}

// click() runs the connected handler before it returns, so each check after PressOK sees the
// press's result.
void PressOK(TfrmEditMaster& d) { d.btnOK->click(); }

// Each test builds its own environment of database, engine lists, recorded message boxes and
// clock, so rows and boxes from one test never reach another.
class EditPlanTest : public ::testing::Test {
protected:
    TEditorsEnv env;
};

// ---- creation state ----

TEST_F(EditPlanTest, EveryKindStartsWithTheCreationState)
{
    for (const QString& kind : {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month}) {
        SCOPED_TRACE(kind.toStdString());
        auto d = MakeEditor(env, kind);
        EXPECT_EQ(d->lblMsg->text(), QStringLiteral("提示:-"));
        EXPECT_EQ(d->lblPlanLong->text(), QStringLiteral("持续时长:"));
        EXPECT_EQ(Times(*d), QStringLiteral("00:00:00:00:00:00"));
        // Every combo box is a fixed list: the user can pick an item but cannot type one.
        for (QComboBox* c : d->findChildren<QComboBox*>())
            EXPECT_FALSE(c->isEditable());
        EXPECT_TRUE(d->edtMusicUrl->text().isEmpty());
        // The caption names the formats that play, not MP3 alone.
        EXPECT_EQ(d->gbMusicUrl->title(), QStringLiteral("播放内容（MP3、WAV、FLAC、Ogg、Opus、AAC/M4A、WMA，支持拖放）"));
        EXPECT_FALSE(d->chkLimitDate->isChecked());
        EXPECT_FALSE(d->deLimitBeginDate->isEnabled());
        EXPECT_FALSE(d->deLimitEndDate->isEnabled());
        EXPECT_EQ(d->deLimitBeginDate->date(), QDate(2019, 4, 2));
        EXPECT_EQ(d->deLimitEndDate->date(), QDate(2019, 4, 2));
        EXPECT_EQ(d->deLimitBeginDate->displayFormat(), QStringLiteral("yyyy-MM-dd"));
        EXPECT_TRUE(d->deLimitBeginDate->calendarPopup());
        EXPECT_EQ(d->btnOK->text(), QStringLiteral("确定"));
        EXPECT_TRUE(d->btnOK->isDefault());
        // The message countdown is idle until a press and then ticks once a second.
        EXPECT_FALSE(d->tmrAutoCleanMsg->isActive());
        EXPECT_EQ(d->tmrAutoCleanMsg->interval(), 1000);
        EXPECT_TRUE(d->FSQL.isEmpty());
        // Only the one-time editor has no limit range.
        EXPECT_EQ(d->chkLimitDate->isEnabled(), kind != PlanWords::Once);
    }
}

TEST_F(EditPlanTest, LimitBoxEnablesAndDisablesBothDateFields)
{
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    // Ticking the box enables both date fields together, and unticking disables both.
    d.chkLimitDate->setChecked(true);
    EXPECT_TRUE(d.deLimitBeginDate->isEnabled());
    EXPECT_TRUE(d.deLimitEndDate->isEnabled());
    d.chkLimitDate->setChecked(false);
    EXPECT_FALSE(d.deLimitBeginDate->isEnabled());
    EXPECT_FALSE(d.deLimitEndDate->isEnabled());
}

TEST_F(EditPlanTest, MonthListOffersExactlyOneToThirtyOne)
{
    // cbbDay offers exactly 1 to 31 as text, in order, and starts on 1.
    TfrmEditMonth d(env.Engine, *env.Db, env.Boxes, env.Clock);
    QStringList items;
    for (int i = 0; i < d.cbbDay->count(); ++i)
        items << d.cbbDay->itemText(i);
    QStringList expected;
    for (int i = 1; i <= 31; ++i)
        expected << QString::number(i);
    EXPECT_EQ(items, expected);
    EXPECT_EQ(d.cbbDay->currentText(), QStringLiteral("1"));
    EXPECT_FALSE(d.cbbDay->isEditable());
}

TEST_F(EditPlanTest, OnceDateStartsAtToday)
{
    TfrmEditOnce d(env.Engine, *env.Db, env.Boxes, env.Clock);
    EXPECT_EQ(d.deDate->date(), QDate(2019, 4, 2));
    EXPECT_EQ(d.deDate->displayFormat(), QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(d.deDate->calendarPopup());
}

// ---- duration line ----

TEST_F(EditPlanTest, DurationLineFollowsTheTimeLists)
{
    // The end must be strictly later on the same day. Equal times and a range that would run past
    // midnight (22:00 to 01:00) both give the refusal line. For example, 08:00:00 to 09:30:15 is
    // 5415 seconds, shown as 01:30:15.
    const QString refused = QStringLiteral("持续时长:【结束时间】必须大于【开始时间】！");
    struct Case {
        const char* begin;
        const char* end;
        QString line;
    } cases[] = {
        {"08:00:00", "09:30:15", QStringLiteral("持续时长: 01:30:15")},
        {"23:59:58", "23:59:59", QStringLiteral("持续时长: 00:00:01")},
        {"00:00:00", "23:59:59", QStringLiteral("持续时长: 23:59:59")},
        {"07:30:00", "07:30:00", refused},
        {"22:00:00", "01:00:00", refused},
    };
    // One editor serves all cases. Each case retypes both times, so nothing is left over from the
    // case before.
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.begin);
        SetTimes(d, QString::fromLatin1(c.begin), QString::fromLatin1(c.end));
        EXPECT_EQ(d.lblPlanLong->text(), c.line);
    }
}

TEST_F(EditPlanTest, DurationLineMatchesALoadedPlanInEveryKind)
{
    for (const QString& kind : {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month}) {
        SCOPED_TRACE(kind.toStdString());
        auto d = MakeEditor(env, kind);
        TGridData row;
        const TPlanRecord p = MakePlan(kind, QStringLiteral("x"));  // 07:30:00 .. 08:15:00
        // InitData reads a plan from these cells: 1 the ID, 4 the name, 5 the play date, 6 and 7
        // the begin and end, 8 the music, 9 and 10 the limit range.
        row.value[1] = QStringLiteral("1");
        row.value[4] = p.PlanName;
        row.value[5] = p.PlayDate;
        row.value[6] = p.BeginTime;
        row.value[7] = p.EndTime;
        row.value[8] = p.MusicUrl;
        row.value[9] = p.LimitBeginDate;
        row.value[10] = p.LimitEndDate;
        d->InitData(&row);
        // 07:30:00 to 08:15:00 is 2700 seconds, shown as 00:45:00 in every kind.
        EXPECT_EQ(d->lblPlanLong->text(), QStringLiteral("持续时长: 00:45:00"));
        EXPECT_EQ(Times(*d), QStringLiteral("07:30:00:08:15:00"));
    }
}

// ---- validation ----

struct TValidationCase {
    // One validation case. what names it in the trace, kind picks the editor, arrange breaks
    // inputs of an otherwise valid plan, and message is the single hint expected after OK.
    const char* what;
    QString kind;
    std::function<void(TfrmEditMaster&)> arrange;  // applied after FillValid
    QString message;
};

// Checks run in the order name, weekly days, music, times, limit range. Each case breaks a field
// of one rank together with later ones, so the first failing check alone must speak.
TEST_F(EditPlanTest, ValidationMessagesComeInTheirOrder)
{
    const QString name = QStringLiteral("提示: 请填写计划名称！");
    const QString day = QStringLiteral("提示: 请至少选择一天！");
    const QString music = QStringLiteral("提示: 请输入播放内容！");
    const QString times = QStringLiteral("提示: 【结束时间】必须大于【开始时间】！");
    const QString limit = QStringLiteral("提示: 必须【开始日期】<=【结束日期】！");
    // Blank means empty after trimming, so spaces and a tab count as no name.
    auto noName = [](TfrmEditMaster& d) { NameOf(d)->setText(QStringLiteral(" \t ")); };
    auto noDay = [](TfrmEditMaster& d) { qobject_cast<TfrmEditWeek*>(&d)->chk2->setChecked(false); };
    auto noMusic = [](TfrmEditMaster& d) { d.edtMusicUrl->setText(QStringLiteral("  ")); };
    // Equal times are refused, since the end must be greater than the begin.
    auto badTimes = [](TfrmEditMaster& d) { SetTimes(d, QStringLiteral("09:00:00"), QStringLiteral("09:00:00")); };
    auto badLimit = [](TfrmEditMaster& d) {
        d.chkLimitDate->setChecked(true);
        d.deLimitBeginDate->setDate(QDate(2019, 5, 2));
        d.deLimitEndDate->setDate(QDate(2019, 5, 1));
    };
    // The initializer list's array lives only until the end of the full expression that builds the
    // case. Its functions are therefore copied into a vector, which the returned lambda holds by
    // value.
    auto all = [](std::initializer_list<std::function<void(TfrmEditMaster&)>> fs) {
        std::vector<std::function<void(TfrmEditMaster&)>> v(fs);
        return [v](TfrmEditMaster& d) {
            for (auto& f : v)
                f(d);
        };
    };
    const TValidationCase cases[] = {
        {"blank name before everything", PlanWords::Day, all({noName, noMusic, badTimes, badLimit}), name},
        {"blank name before no day", PlanWords::Week, all({noName, noDay, noMusic}), name},
        {"no day before music", PlanWords::Week, all({noDay, noMusic, badTimes}), day},
        {"music before times", PlanWords::Day, all({noMusic, badTimes, badLimit}), music},
        {"music in one-time", PlanWords::Once, noMusic, music},
        {"times before limit", PlanWords::Month, all({badTimes, badLimit}), times},
        {"limit end before begin", PlanWords::Week, badLimit, limit},
    };
    for (const TValidationCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = MakeEditor(env, c.kind);
        d->btnOK->setText(Add);
        FillValid(*d, QStringLiteral("plan"));
        c.arrange(*d);
        // Taken after arrange, so a refused press must leave even a blank music field ("  ") as it
        // was, untrimmed.
        const QString musicBefore = d->edtMusicUrl->text();
        PressOK(*d);
        EXPECT_EQ(d->lblMsg->text(), c.message);
        // A refusal writes no row and shows no message box. The join prints any boxes that did
        // appear, to explain the failure.
        EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 0);
        EXPECT_EQ(d->edtMusicUrl->text(), musicBefore);
        EXPECT_TRUE(env.Boxes.Shown.isEmpty()) << env.Boxes.Shown.join(u'\n').toStdString();
    }
}

TEST_F(EditPlanTest, FailedValidationMovesFocusToTheEmptyInput)
{
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    d.show();
    // Focus is only given to an active window, so the test waits for activation before it reads
    // focusWidget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    d.btnOK->setFocus();
    PressOK(d);
    // With every input empty, focus goes to the name field. Once the name is filled, the next
    // failing input is music, and focus moves there.
    EXPECT_EQ(QApplication::focusWidget(), d.edtPlanName);
    d.edtPlanName->setText(QStringLiteral("n"));
    d.btnOK->setFocus();
    PressOK(d);
    EXPECT_EQ(QApplication::focusWidget(), d.edtMusicUrl);
}

TEST_F(EditPlanTest, LimitRangeBoundariesAndUntickedBox)
{
    struct Case {
        const char* what;
        bool ticked;
        QDate begin, end;
        QString storedBegin, storedEnd;
    } cases[] = {
        {"same day", true, QDate(2019, 5, 1), QDate(2019, 5, 1), QStringLiteral("2019-05-01"), QStringLiteral("2019-05-01")},
        {"a range", true, QDate(2019, 4, 1), QDate(2019, 4, 30), QStringLiteral("2019-04-01"), QStringLiteral("2019-04-30")},
        {"unticked ignores the fields", false, QDate(2019, 5, 2), QDate(2019, 5, 1), PlanWords::NoLimit, PlanWords::NoLimit},
    };
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    // n gives each case its own name, and FillValid gives it its own slot, so the three adds pass
    // the duplicate and overlap checks.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillValid(d, QStringLiteral("p%1").arg(++n));
        // Limit dates are written only when the box is ticked. The unticked case stores NoLimit
        // for both, although its fields hold a reversed range that would otherwise be refused.
        d.chkLimitDate->setChecked(c.ticked);
        d.deLimitBeginDate->setDate(c.begin);
        d.deLimitEndDate->setDate(c.end);
        PressOK(d);
        ASSERT_EQ(d.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
        // PlanRows columns are 0 ID, 1 kind, 2 status, 3 name, 4 play date, 5 begin, 6 end, 7
        // music, 8 and 9 the limit range. Each is one index below the TGridData cell that InitData
        // reads.
        const QStringList last = env.PlanRows().last().split(u'|');
        EXPECT_EQ(last[8], c.storedBegin);
        EXPECT_EQ(last[9], c.storedEnd);
    }
}

// ---- add, then change, per kind ----

struct TKindCase {
    // One plan kind. setPlayDate sets the kind's own day input, playDate is the text that input is
    // stored as, and limits says whether the kind takes a limit range.
    QString kind;
    std::function<void(TfrmEditMaster&)> setPlayDate;
    QString playDate;
    bool limits;
};

std::vector<TKindCase> KindCases()
{
    // Weekly days are stored as one text in Monday-to-Sunday order, so Saturday and Sunday become
    // "周六、日". Monthly day 31 becomes "每月 31 号", a daily plan stores "每天", and a one-time plan
    // stores the date itself.
    return {
        {PlanWords::Once, [](TfrmEditMaster& d) { qobject_cast<TfrmEditOnce*>(&d)->deDate->setDate(QDate(2019, 5, 1)); },
         QStringLiteral("2019-05-01"), false},
        {PlanWords::Day, [](TfrmEditMaster&) {}, QStringLiteral("每天"), true},
        {PlanWords::Week,
         [](TfrmEditMaster& d) {
             auto* w = qobject_cast<TfrmEditWeek*>(&d);
             w->chk6->setChecked(true);
             w->chk7->setChecked(true);
         },
         QStringLiteral("周六、日"), true},
        {PlanWords::Month, [](TfrmEditMaster& d) { Pick(qobject_cast<TfrmEditMonth*>(&d)->cbbDay, QStringLiteral("31")); },
         QStringLiteral("每月 31 号"), true},
    };
}

TEST_F(EditPlanTest, AddWritesTheRowReloadsTheListAndKeepsTimesAndMusic)
{
    for (const TKindCase& c : KindCases()) {
        SCOPED_TRACE(c.kind.toStdString());
        // The plans of the kinds before would meet these at the same times.
        env.Db->DeleteData(QStringLiteral("delete from tb_Plan"), {});
        env.LoadAllLists();
        auto d = MakeEditor(env, c.kind);
        d->btnOK->setText(Add);
        // The spaces around name and music test trimming. The row gets "Morning bell" and
        // "/music/bell.mp3", while the fields keep what was typed.
        NameOf(*d)->setText(QStringLiteral("  Morning bell  "));
        c.setPlayDate(*d);
        SetTimes(*d, QStringLiteral("07:30:00"), QStringLiteral("08:15:00"));
        d->edtMusicUrl->setText(QStringLiteral(" /music/bell.mp3 "));
        if (c.limits) {
            d->chkLimitDate->setChecked(true);
            d->deLimitBeginDate->setDate(QDate(2019, 4, 1));
            d->deLimitEndDate->setDate(QDate(2019, 4, 30));
        }
        PressOK(*d);
        ASSERT_EQ(d->lblMsg->text(), QStringLiteral("提示: 添加成功！"));
        const QStringList row = env.PlanRows().last().split(u'|');
        const QString lb = c.limits ? QStringLiteral("2019-04-01") : PlanWords::NoLimit;
        const QString le = c.limits ? QStringLiteral("2019-04-30") : PlanWords::NoLimit;
        // mid(1) drops the ID. A new plan is stored as enabled.
        EXPECT_EQ(row.mid(1), (QStringList{c.kind, PlanWords::Enabled, QStringLiteral("Morning bell"), c.playDate,
                                           QStringLiteral("07:30:00"), QStringLiteral("08:15:00"),
                                           QStringLiteral("/music/bell.mp3"), lb, le}));
        // The kind's list was reloaded from the table.
        TVirtualTreeAdapter* list = env.Engine.Lists().Plan(c.kind);
        ASSERT_EQ(list->RowCount(), 1);
        EXPECT_EQ(list->GetCell(4, 0), QStringLiteral("Morning bell"));
        // Ready for the next plan: the name selected to be typed over, the
        // rest kept (weekly: the days too).
        EXPECT_EQ(NameOf(*d)->text(), QStringLiteral("  Morning bell  "));
        // The whole name is selected, so the next typing replaces it.
        EXPECT_EQ(NameOf(*d)->selectedText(), NameOf(*d)->text());
        EXPECT_EQ(Times(*d), QStringLiteral("07:30:00:08:15:00"));
        EXPECT_EQ(d->edtMusicUrl->text(), QStringLiteral(" /music/bell.mp3 "));
        EXPECT_EQ(d->chkLimitDate->isChecked(), c.limits);
        if (auto* w = qobject_cast<TfrmEditWeek*>(d.get())) {
            EXPECT_TRUE(w->chk6->isChecked() && w->chk7->isChecked());
        }
        // A second add needs only a new name. At the same times it would
        // wait behind the first until its own end has passed, so it would
        // never sound: each press asks, and only a yes saves it.
        NameOf(*d)->setText(QStringLiteral("Second"));
        // Cleared so the box count at the end counts only the questions asked for the second add.
        env.Boxes.Shown.clear();
        // The monthly plan's 31st never comes within April: nothing waits.
        if (c.kind != PlanWords::Month) {
            // Answers feeds the recorded question boxes in order. The first question is answered
            // no, so nothing is saved and the hint line names the plan it would wait behind.
            env.Boxes.Answers = {false};
            PressOK(*d);
            ASSERT_EQ(env.Boxes.Shown.size(), 1);
            EXPECT_TRUE(env.Boxes.Shown[0].startsWith(QStringLiteral("Question: “Second”：时间重叠：")))
                << env.Boxes.Shown[0].toStdString();
            EXPECT_TRUE(d->lblMsg->text().contains(QStringLiteral("本计划不会播放（等“Morning bell”）")))
                << d->lblMsg->text().toStdString();
            EXPECT_EQ(list->RowCount(), 1);
            // On the next press the same question is asked, answered yes this time, and the plan
            // is saved.
            env.Boxes.Answers = {true};
        }
        PressOK(*d);
        EXPECT_EQ(d->lblMsg->text(), QStringLiteral("提示: 添加成功！"));
        EXPECT_EQ(list->RowCount(), 2);
        EXPECT_TRUE(d->FSQL.isEmpty());
        // Every kind but monthly asked two questions; monthly asked none.
        EXPECT_EQ(env.Boxes.Shown.size(), c.kind != PlanWords::Month ? 2 : 0);
    }
}

TEST_F(EditPlanTest, LoadedPlanConfirmedUnchangedIsWrittenBackWithTheSameTexts)
{
    for (const TKindCase& c : KindCases()) {
        SCOPED_TRACE(c.kind.toStdString());
        auto d = MakeEditor(env, c.kind);
        d->btnOK->setText(Add);
        FillValid(*d, QStringLiteral("Round trip"));
        c.setPlayDate(*d);
        if (c.limits) {
            d->chkLimitDate->setChecked(true);
            d->deLimitBeginDate->setDate(QDate(2019, 4, 1));
            d->deLimitEndDate->setDate(QDate(2019, 6, 30));
        }
        PressOK(*d);
        ASSERT_EQ(d->lblMsg->text(), QStringLiteral("提示: 添加成功！"));
        // before is the whole row text, ID included, so the change must keep the ID as well as
        // every other cell.
        const QString before = env.PlanRows().last();

        // A fresh dialog, so nothing but the loaded row is in its inputs.
        auto e = MakeEditor(env, c.kind);
        TVirtualTreeAdapter* list = env.Engine.Lists().Plan(c.kind);
        // Each kind's list holds only the plan of that kind added in this loop, so row 0 is that
        // plan.
        e->InitData(list->GetNodeOnRow(0));
        e->btnOK->setText(Change);
        e->show();
        env.Boxes.Shown.clear();
        PressOK(*e);
        // A change reports in an information box and closes the dialog, and FSQL is empty
        // afterwards.
        EXPECT_EQ(env.Boxes.Shown, QStringList{QStringLiteral("Information: 修改成功！")});
        EXPECT_EQ(env.PlanRows().last(), before);
        EXPECT_FALSE(e->isVisible());
        EXPECT_TRUE(e->FSQL.isEmpty());
    }
    // There were four adds, one per kind. The four changes wrote over them without adding rows.
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 4);
}

TEST_F(EditPlanTest, ChangeKeepsIdKindAndStatusAndSkipsTheNameTest)
{
    const qint64 other = InsertPlan(*env.Db, MakePlan(PlanWords::Day, QStringLiteral("Other")));
    TPlanRecord p = MakePlan(PlanWords::Day, QStringLiteral("Mine"), PlanWords::Disabled);
    p.LimitBeginDate = QStringLiteral("2019-04-01");
    p.LimitEndDate = QStringLiteral("2019-04-30");
    const qint64 id = InsertPlan(*env.Db, p);
    env.LoadAllLists();

    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    // The row is chosen by comparing column 1 with the ID, since the list order is not assumed.
    const int row = env.Engine.Lists().Day()->GetCell(1, 0) == QString::number(id) ? 0 : 1;
    d.InitData(env.Engine.Lists().Day()->GetNodeOnRow(row));
    EXPECT_EQ(d.edtPlanName->text(), QStringLiteral("Mine"));
    // A stored limit range ticks the box on load, which enables the date fields, and fills them.
    EXPECT_TRUE(d.chkLimitDate->isChecked());
    EXPECT_TRUE(d.deLimitBeginDate->isEnabled());
    EXPECT_EQ(d.deLimitEndDate->date(), QDate(2019, 4, 30));
    d.btnOK->setText(Change);
    d.edtPlanName->setText(QStringLiteral("Other"));  // another plan's name: accepted on a change
    // The row is rewritten with the new name and times but keeps its ID, kind, disabled status and
    // limit range.
    SetTimes(d, QStringLiteral("10:00:00"), QStringLiteral("10:30:00"));
    PressOK(d);

    EXPECT_EQ(env.Boxes.Shown, QStringList{QStringLiteral("Information: 修改成功！")});
    const QStringList rows = env.PlanRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].section(u'|', 0, 0), QString::number(other));
    EXPECT_EQ(rows[1], QStringList({QString::number(id), PlanWords::Day, PlanWords::Disabled, QStringLiteral("Other"),
                                    PlanWords::EveryDay, QStringLiteral("10:00:00"), QStringLiteral("10:30:00"),
                                    p.MusicUrl, QStringLiteral("2019-04-01"), QStringLiteral("2019-04-30")})
                           .join(u'|'));
    EXPECT_EQ(env.Engine.Lists().Day()->RowCount(), 2);
    // FID holds the loaded plan's ID as text and is left as it was by the change.
    EXPECT_EQ(d.FID, QString::number(id));
}

TEST_F(EditPlanTest, OneTimeChangeAlwaysWritesNoLimit)
{
    // A one-time plan stored with a limit range. Loading leaves the box unticked, and saving
    // writes NoLimit for both dates while the play date stays.
    TPlanRecord p = MakePlan(PlanWords::Once, QStringLiteral("Once"), PlanWords::Enabled, QStringLiteral("2019-05-01"));
    p.LimitBeginDate = QStringLiteral("2019-04-01");
    p.LimitEndDate = QStringLiteral("2019-04-30");
    InsertPlan(*env.Db, p);
    env.LoadAllLists();
    TfrmEditOnce d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.InitData(env.Engine.Lists().Once()->GetNodeOnRow(0));
    EXPECT_EQ(d.deDate->date(), QDate(2019, 5, 1));
    EXPECT_FALSE(d.chkLimitDate->isChecked());
    d.btnOK->setText(Change);
    PressOK(d);
    const QStringList row = env.PlanRows().last().split(u'|');
    EXPECT_EQ(row[4], QStringLiteral("2019-05-01"));
    EXPECT_EQ(row[8], PlanWords::NoLimit);
    EXPECT_EQ(row[9], PlanWords::NoLimit);
}

TEST_F(EditPlanTest, UnreadableStoredDatesRaiseWhileLoading)
{
    struct Case {
        QString kind;
        int cell;
        QString text;
    } cases[] = {
        {PlanWords::Once, 5, QStringLiteral("2019-13-45")},
        {PlanWords::Day, 9, QStringLiteral("2019-02-30")},
        {PlanWords::Month, 10, QStringLiteral("someday")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        auto d = MakeEditor(env, c.kind);
        TPlanRecord p = MakePlan(c.kind, QStringLiteral("x"));
        TGridData row;
        // A full row in InitData's cell order, of which one date cell is then overwritten: 5 the
        // one-time play date, 9 the daily limit begin, 10 the monthly limit end.
        const QString cells[] = {QString(), QStringLiteral("7"), p.PlanType, p.Status, p.PlanName, p.PlayDate,
                                 p.BeginTime, p.EndTime, p.MusicUrl, QStringLiteral("2019-04-01"),
                                 QStringLiteral("2019-04-30")};
        for (int i = 0; i < 11; ++i)
            row.value[size_t(i)] = cells[i];
        row.value[size_t(c.cell)] = c.text;
        try {
            d->InitData(&row);
            ADD_FAILURE() << "no error raised";
        } catch (const EAppError& e) {
            // The error quotes the unreadable text. "2019-02-30" is refused even though its form
            // is valid, because February has no 30th.
            EXPECT_EQ(e.Message(), QStringLiteral("“%1”不是有效的日期").arg(c.text));
        }
    }
}

// ---- weekly days ----

TEST_F(EditPlanTest, WeeklyDaysAreWrittenMondayToSundayWhateverTheTickOrder)
{
    struct Case {
        std::vector<int> ticks;  // 1 = Monday .. 7 = Sunday, in tick order
        QString playDate;
    } cases[] = {
        {{5, 1, 3}, QStringLiteral("周一、三、五")},
        {{7}, QStringLiteral("周日")},
        {{7, 6}, QStringLiteral("周六、日")},
        {{7, 6, 5, 4, 3, 2, 1}, QStringLiteral("周一、二、三、四、五、六、日")},
    };
    TfrmEditWeek d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    QCheckBox* boxes[] = {d.chk1, d.chk2, d.chk3, d.chk4, d.chk5, d.chk6, d.chk7};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playDate.toStdString());
        FillValid(d, QStringLiteral("w%1").arg(++n));
        // The editor keeps the days of the last plan: each case starts afresh.
        for (QCheckBox* b : boxes)
            b->setChecked(false);
        // Boxes are ticked in the case's order, 1-based into boxes, yet the stored text is
        // Monday-first: ticks 5, 1, 3 store "周一、三、五".
        for (int t : c.ticks)
            boxes[t - 1]->setChecked(true);
        PressOK(d);
        ASSERT_EQ(d.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
        // Column 4 of the stored row is the play date.
        EXPECT_EQ(env.PlanRows().last().split(u'|')[4], c.playDate);
    }
}

TEST_F(EditPlanTest, WeeklyLoadTicksExactlyTheStoredDays)
{
    struct Case {
        QString playDate;
        QString ticked;  // "1010100" = Monday, Wednesday, Friday
    } cases[] = {
        {QStringLiteral("周一、三、五"), QStringLiteral("1010100")},
        {QStringLiteral("周日"), QStringLiteral("0000001")},
        {QStringLiteral("周一、二、三、四、五、六、日"), QStringLiteral("1111111")},
    };
    TfrmEditWeek d(env.Engine, *env.Db, env.Boxes, env.Clock);
    QCheckBox* boxes[] = {d.chk1, d.chk2, d.chk3, d.chk4, d.chk5, d.chk6, d.chk7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playDate.toStdString());
        for (QCheckBox* b : boxes)
            b->setChecked(true);  // every box is cleared first
        TGridData row;
        row.value[5] = c.playDate;
        row.value[6] = QStringLiteral("07:30:00");
        row.value[7] = QStringLiteral("08:15:00");
        row.value[9] = PlanWords::NoLimit;
        row.value[10] = PlanWords::NoLimit;
        // All seven boxes were ticked before this call, so loading must untick every day the text
        // does not name.
        d.InitData(&row);
        QString got;
        for (QCheckBox* b : boxes)
            got += b->isChecked() ? u'1' : u'0';
        EXPECT_EQ(got, c.ticked);
    }
}

TEST_F(EditPlanTest, WeeklyChangeClearsNameAndDaysButKeepsTheRest)
{
    InsertPlan(*env.Db, MakePlan(PlanWords::Week, QStringLiteral("Gym")));
    env.LoadAllLists();
    TfrmEditWeek d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.InitData(env.Engine.Lists().Week()->GetNodeOnRow(0));
    d.btnOK->setText(Change);
    // The loaded plan is written back unchanged. After the success the weekly editor empties the
    // name and days but keeps the times and music, as the checks below show.
    PressOK(d);
    ASSERT_EQ(env.Boxes.Shown, QStringList{QStringLiteral("Information: 修改成功！")});
    EXPECT_TRUE(d.edtPlanName->text().isEmpty());
    for (QCheckBox* b : {d.chk1, d.chk2, d.chk3, d.chk4, d.chk5, d.chk6, d.chk7})
        EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(Times(d), QStringLiteral("07:30:00:08:15:00"));
    EXPECT_EQ(d.edtMusicUrl->text(), QStringLiteral("/music/Gym.mp3"));
}

TEST_F(EditPlanTest, MonthlyDayReadsBackFromTheStoredText)
{
    TfrmEditMonth d(env.Engine, *env.Db, env.Boxes, env.Clock);
    // The text "每月 N 号" sets cbbDay to N, and rebuilding the text from the combo must give the
    // stored text back.
    for (const char* text : {"每月 31 号", "每月 1 号", "每月 15 号"}) {
        TGridData row;
        row.value[5] = QString::fromUtf8(text);
        row.value[9] = PlanWords::NoLimit;
        d.InitData(&row);
        EXPECT_EQ(QStringLiteral("每月 ") + d.cbbDay->currentText() + QStringLiteral(" 号"), row.value[5]);
    }
}

// ---- names with quotes and the duplicate rule ----

TEST_F(EditPlanTest, QuotesInNameAndPathAreStoredAsTypedAndShownWithoutInTheDuplicateMessage)
{
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    // Single quotes in the name and the path are stored as typed.
    FillValid(d, QStringLiteral("Tom's 'plan'"));
    d.edtMusicUrl->setText(QStringLiteral("/music/it's.mp3"));
    PressOK(d);
    ASSERT_EQ(d.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
    const QStringList row = env.PlanRows().last().split(u'|');
    EXPECT_EQ(row[3], QStringLiteral("Tom's 'plan'"));
    EXPECT_EQ(row[7], QStringLiteral("/music/it's.mp3"));

    // The same name with spaces around it matches the stored one once trimmed, so it is refused.
    // The message shows the name with its single quotes removed: "Tom's 'plan'" appears as "Toms
    // plan".
    d.edtPlanName->setText(QStringLiteral(" Tom's 'plan' "));
    PressOK(d);
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 此计划名称已存在: Toms plan"));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 1);
}

// A name is taken only by a plan of the same kind whose status is enabled or disabled. Completed,
// user-stopped and waiting plans, and plans of another kind, leave the name free.
TEST_F(EditPlanTest, DuplicateNameCountsOnlyEnabledAndDisabledPlansOfTheSameKind)
{
    struct Case {
        QString existingKind;
        QString existingStatus;
        QString addKind;
        bool refused;
    } cases[] = {
        {PlanWords::Day, PlanWords::Enabled, PlanWords::Day, true},
        {PlanWords::Day, PlanWords::Disabled, PlanWords::Day, true},
        {PlanWords::Week, PlanWords::Enabled, PlanWords::Day, false},
        {PlanWords::Once, PlanWords::Completed, PlanWords::Once, false},
        {PlanWords::Once, PlanWords::StoppedByUser, PlanWords::Once, false},
        {PlanWords::Once, PlanWords::Waiting, PlanWords::Once, false},
        {PlanWords::Once, PlanWords::Disabled, PlanWords::Once, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has its own name, so rows from earlier cases never match.
        const QString name = QStringLiteral("dup%1").arg(++n);
        SCOPED_TRACE(name.toStdString());
        InsertPlan(*env.Db, MakePlan(c.existingKind, name, c.existingStatus));
        const int before = env.Count(QStringLiteral("tb_Plan"));
        auto d = MakeEditor(env, c.addKind);
        d->btnOK->setText(Add);
        // FillValid's slot gives each new plan times of its own, so no overlap question is asked.
        FillValid(*d, name);
        PressOK(*d);
        EXPECT_EQ(d->lblMsg->text(), c.refused ? QStringLiteral("提示: 此计划名称已存在: ") + name
                                               : QStringLiteral("提示: 添加成功！"));
        EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), before + (c.refused ? 0 : 1));
    }
}

TEST_F(EditPlanTest, DuplicateNameIsTestedOnlyAfterEveryInput)
{
    InsertPlan(*env.Db, MakePlan(PlanWords::Day, QStringLiteral("dup")));
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    FillValid(d, QStringLiteral("dup"));
    // A reversed limit range and a duplicate name are set together. The range is reported first,
    // and the duplicate only once the range is no longer used.
    d.chkLimitDate->setChecked(true);
    d.deLimitBeginDate->setDate(QDate(2019, 5, 2));
    d.deLimitEndDate->setDate(QDate(2019, 5, 1));
    PressOK(d);
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 必须【开始日期】<=【结束日期】！"));
    d.chkLimitDate->setChecked(false);
    PressOK(d);
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 此计划名称已存在: dup"));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 1);
}

// ---- statement failures ----

TEST_F(EditPlanTest, FailedInsertSaysSoAndDoesNotReload)
{
    InsertPlan(*env.Db, MakePlan(PlanWords::Day, QStringLiteral("kept")));
    env.FailStatement(QStringLiteral("tb_Plan"), QStringLiteral("insert"));
    // A marker row is put straight into the daily list. It survives only if the list is not
    // reloaded after the failed insert.
    env.Engine.Lists().Day()->AddRow(1);
    env.Engine.Lists().Day()->SetCell(4, 0, QStringLiteral("marker"));
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    FillValid(d, QStringLiteral("new"));
    PressOK(d);
    // The failed add is told on the hint line, with the statement error in a plain box. The typed
    // name stays, and FSQL is empty again.
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 添加失败！"));
    ASSERT_EQ(env.Boxes.Shown.size(), 1);
    EXPECT_TRUE(env.Boxes.Shown[0].startsWith(QStringLiteral("Plain: ")));
    EXPECT_EQ(env.Engine.Lists().Day()->GetCell(4, 0), QStringLiteral("marker"));
    EXPECT_EQ(d.edtPlanName->text(), QStringLiteral("new"));
    EXPECT_TRUE(d.FSQL.isEmpty());
}

TEST_F(EditPlanTest, FailedUpdateSaysSoAndKeepsTheDialogOpen)
{
    InsertPlan(*env.Db, MakePlan(PlanWords::Month, QStringLiteral("m")));
    env.LoadAllLists();
    env.FailStatement(QStringLiteral("tb_Plan"), QStringLiteral("update"));
    TfrmEditMonth d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.InitData(env.Engine.Lists().Month()->GetNodeOnRow(0));
    d.btnOK->setText(Change);
    d.show();
    PressOK(d);
    // A failed update shows two boxes, the statement error and then the failure, and the dialog
    // stays open.
    ASSERT_EQ(env.Boxes.Shown.size(), 2);
    EXPECT_TRUE(env.Boxes.Shown[0].startsWith(QStringLiteral("Plain: ")));
    EXPECT_EQ(env.Boxes.Shown[1], QStringLiteral("Information: 修改失败！"));
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.FSQL.isEmpty());
}

TEST_F(EditPlanTest, ChangeOfAPlanDeletedMeanwhileFailsAndReloadsTheList)
{
    const qint64 gone = InsertPlan(*env.Db, MakePlan(PlanWords::Week, QStringLiteral("gone")));
    TPlanRecord stays = MakePlan(PlanWords::Week, QStringLiteral("stays"));
    // Moved away from MakePlan's 07:30–08:15 so the two weekly plans do not overlap.
    stays.BeginTime = QStringLiteral("12:00:00");
    stays.EndTime = QStringLiteral("12:10:00");
    InsertPlan(*env.Db, stays);
    env.LoadAllLists();
    TfrmEditWeek d(env.Engine, *env.Db, env.Boxes, env.Clock);
    const int row = env.Engine.Lists().Week()->GetCell(1, 0) == QString::number(gone) ? 0 : 1;
    d.InitData(env.Engine.Lists().Week()->GetNodeOnRow(row));
    d.btnOK->setText(Change);
    d.show();
    // Deleted from the list while the dialog was open.
    ASSERT_TRUE(env.Db->DeleteData(" delete from tb_Plan where ID =?\r\n", {gone}));
    ASSERT_EQ(env.Engine.Lists().Week()->RowCount(), 2) << "the list still shows the deleted plan";
    PressOK(d);
    // Only the information box appears, with no plain error box as a failing statement gives.
    // Nothing is written, and the list is read again from the table.
    EXPECT_EQ(env.Boxes.Shown, QStringList{QStringLiteral("Information: 修改失败！")});
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 1) << "nothing was written";
    ASSERT_EQ(env.Engine.Lists().Week()->RowCount(), 1) << "the list was reloaded";
    EXPECT_EQ(env.Engine.Lists().Week()->GetCell(4, 0), QStringLiteral("stays"));
    EXPECT_TRUE(d.isVisible());
}

TEST_F(EditPlanTest, FailingNameQueryGoesToTheStandardErrorBox)
{
    // Dropping the table makes the duplicate-name query fail. That failure is reported in the
    // standard error box, and FSQL is empty afterwards.
    env.Db->ExecuteSQL(QStringLiteral("drop table tb_Plan"), {});
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    FillValid(d, QStringLiteral("x"));
    PressOK(d);
    ASSERT_EQ(env.Boxes.Shown.size(), 1);
    EXPECT_TRUE(env.Boxes.Shown[0].startsWith(QStringLiteral("StandardError: ")));
    EXPECT_TRUE(d.FSQL.isEmpty());
}

// ---- file choice and drops ----

TEST_F(EditPlanTest, FileChooserFillsThePathOnlyWhenConfirmed)
{
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    QString answer = QStringLiteral("/music/chosen.mp3");
    QString filter;
    // FSelectFile stands in for the file dialog. It receives the filter and returns the chosen
    // path, where an empty string means nothing was chosen.
    d.FSelectFile = [&](const QString& f) {
        filter = f;
        return answer;
    };
    d.btnSelectFile->click();
    EXPECT_EQ(filter, QStringLiteral("音乐文件 (*.mp3 *.wav *.flac *.ogg *.oga *.opus *.m4a *.aac *.mp4 *.wma *.mp2)"));
    EXPECT_EQ(d.edtMusicUrl->text(), QStringLiteral("/music/chosen.mp3"));
    // An empty answer, as when the dialog is cancelled, leaves the previous path.
    answer.clear();
    d.btnSelectFile->click();
    EXPECT_EQ(d.edtMusicUrl->text(), QStringLiteral("/music/chosen.mp3"));
}

// Dropped names are taken one by one, each replacing the last. The first that is not a local file
// with a music extension, in any letter case, stops the run, leaves the field at the last accepted
// name and shows the refusal. A fully accepted drop clears the hint line, and no drop starts the
// countdown.
TEST_F(EditPlanTest, DroppedNamesAreTakenInOrderUntilOneIsNoMusic)
{
    const QString refused = QStringLiteral("提示: 只能选择音乐文件（mp3、wav、flac、ogg、opus、m4a、aac、wma）！");
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QString field;
        QString message;
    } cases[] = {
        {"upper-case extension", {QUrl::fromLocalFile(QStringLiteral("/m/Song.MP3"))}, QStringLiteral("/m/Song.MP3"), QString()},
        {"stops at the first other name",
         {QUrl::fromLocalFile(QStringLiteral("/m/a.mp3")), QUrl::fromLocalFile(QStringLiteral("/m/b.txt")),
          QUrl::fromLocalFile(QStringLiteral("/m/c.mp3"))},
         QStringLiteral("/m/a.mp3"), refused},
        {"the last of several stands",
         {QUrl::fromLocalFile(QStringLiteral("/m/a.mp3")), QUrl::fromLocalFile(QStringLiteral("/m/b.mp3")),
          QUrl::fromLocalFile(QStringLiteral("/m/c.mp3"))},
         QStringLiteral("/m/c.mp3"), QString()},
        {"no music first", {QUrl::fromLocalFile(QStringLiteral("/m/a.doc"))}, QStringLiteral("/old.mp3"), refused},
        {"every format played",
         {QUrl::fromLocalFile(QStringLiteral("/m/a.wav")), QUrl::fromLocalFile(QStringLiteral("/m/b.FLAC")),
          QUrl::fromLocalFile(QStringLiteral("/m/c.ogg")), QUrl::fromLocalFile(QStringLiteral("/m/d.opus")),
          QUrl::fromLocalFile(QStringLiteral("/m/e.wma")), QUrl::fromLocalFile(QStringLiteral("/m/f.aac")),
          QUrl::fromLocalFile(QStringLiteral("/m/g.M4A"))},
         QStringLiteral("/m/g.M4A"), QString()},
        {"no dot", {QUrl::fromLocalFile(QStringLiteral("/m/xmp3"))}, QStringLiteral("/old.mp3"), refused},
        {"mp3 folder, other file", {QUrl::fromLocalFile(QStringLiteral("/m.mp3/a"))}, QStringLiteral("/old.mp3"), refused},
        {"remote address", {QUrl(QStringLiteral("https://example.com/a.mp3"))}, QStringLiteral("/old.mp3"), refused},
    };
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from "/old.mp3" and a leftover hint, so both an unchanged field and a
        // cleared or replaced hint can be seen.
        d.edtMusicUrl->setText(QStringLiteral("/old.mp3"));
        d.lblMsg->setText(QStringLiteral("earlier"));
        d.DragFiles(c.urls);
        EXPECT_EQ(d.edtMusicUrl->text(), c.field);
        EXPECT_EQ(d.lblMsg->text(), c.message);
        EXPECT_FALSE(d.tmrAutoCleanMsg->isActive());
    }
    // DragFiles also takes plain path strings, and ".Mp3" in mixed case is accepted.
    d.DragFiles(QStringList{QStringLiteral("/m/x.Mp3")});
    EXPECT_EQ(d.edtMusicUrl->text(), QStringLiteral("/m/x.Mp3"));
}

TEST_F(EditPlanTest, ARealDropOnTheDialogOrTheMusicFieldIsHandled)
{
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.show();
    for (QWidget* target : {static_cast<QWidget*>(&d), static_cast<QWidget*>(d.edtMusicUrl)}) {
        d.edtMusicUrl->setText(QStringLiteral("/old.mp3"));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/m/a.mp3")), QUrl::fromLocalFile(QStringLiteral("/m/b.mp3"))});
        // Both the dialog and the music field accept the drag enter and take the drop. Of the two
        // files dropped, the last one stands.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_EQ(d.edtMusicUrl->text(), QStringLiteral("/m/b.mp3"));
    }
}

// ---- message countdown ----

TEST_F(EditPlanTest, CountdownResetsTheMessageAndASecondPressDoesNotRestartIt)
{
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    // The failed press starts the countdown.
    PressOK(d);  // fails: no name
    EXPECT_TRUE(d.tmrAutoCleanMsg->isActive());
    // FAutoCleanCount starts at 5 and each tick takes one away, so three ticks leave 2.
    d.tmrAutoCleanMsgTimer();
    d.tmrAutoCleanMsgTimer();
    d.tmrAutoCleanMsgTimer();
    EXPECT_EQ(d.FAutoCleanCount, 2);
    d.edtPlanName->setText(QStringLiteral("n"));
    // A second press while the countdown runs replaces the message but neither restarts the timer
    // nor resets the count.
    PressOK(d);  // fails: no music
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 请输入播放内容！"));
    EXPECT_EQ(d.FAutoCleanCount, 2);
    EXPECT_TRUE(d.tmrAutoCleanMsg->isActive());
    d.tmrAutoCleanMsgTimer();
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 请输入播放内容！"));
    // The count went from 2 to 1 and kept the message. Going from 1 to 0 resets the message to
    // "提示: ", stops the timer and puts the count back to 5.
    d.tmrAutoCleanMsgTimer();
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: "));
    EXPECT_FALSE(d.tmrAutoCleanMsg->isActive());
    EXPECT_EQ(d.FAutoCleanCount, 5);
}

TEST_F(EditPlanTest, ASecondPressKeepsThePhaseOfTheRunningTicks)
{
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    PressOK(d);
    ASSERT_TRUE(d.tmrAutoCleanMsg->isActive());
    // Time passes without events: the next tick comes closer. A restarted
    // timer would put it a whole interval (less a coarse timer's 5%) away.
    QTest::qSleep(120);
    const int before = d.tmrAutoCleanMsg->remainingTime();
    // Guards that enough time has passed for a restarted timer to be told apart from the running
    // one.
    ASSERT_LT(before, 950);
    PressOK(d);
    // The second press must leave the next tick no later than before. The count is still 5 because
    // no tick ran during qSleep.
    EXPECT_LE(d.tmrAutoCleanMsg->remainingTime(), before);
    EXPECT_EQ(d.FAutoCleanCount, 5);
}

// A successful add starts the countdown too, since the press starts it before any check.
TEST_F(EditPlanTest, ThePressStartsTheCountdownBeforeAnyValidation)
{
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    FillValid(d, QStringLiteral("ok"));
    PressOK(d);
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
    EXPECT_TRUE(d.tmrAutoCleanMsg->isActive());
}

// ---- keys and closing ----

TEST_F(EditPlanTest, EscCancelAndCloseOnlyHideTheDialog)
{
    TfrmEditWeek d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    d.edtPlanName->setText(QStringLiteral("kept"));
    // There are three ways to close: Esc in the name field, Esc in a time field, and Cancel. Each
    // one only hides the dialog, and the typed name is kept.
    for (int way = 0; way < 3; ++way) {
        d.show();
        ASSERT_TRUE(d.isVisible());
        if (way == 0)
            QTest::keyClick(d.edtPlanName, Qt::Key_Escape);
        else if (way == 1)
            QTest::keyClick(d.edtBeginTime, Qt::Key_Escape);
        else
            d.btnCancel->click();
        EXPECT_FALSE(d.isVisible()) << way;
    }
    EXPECT_EQ(d.edtPlanName->text(), QStringLiteral("kept"));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 0);
}

TEST_F(EditPlanTest, EnterPressesTheDefaultButton)
{
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(Add);
    d.show();
    FillValid(d, QStringLiteral("by enter"));
    // Return in the name field presses btnOK, the default button, and the add is stored.
    QTest::keyClick(d.edtPlanName, Qt::Key_Return);
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 1);
}

}  // namespace

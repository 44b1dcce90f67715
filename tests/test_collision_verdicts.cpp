// A plan that begins while another still plays: the editor's warning, the
// time table and "下次播放" say the same thing about it (how late, or that it
// will not sound, and behind which plan), checked against each other on a
// table of days in the real window; a plan that would not sound is saved
// only after a question.
#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/MusicProbe.h"
#include "engine/NextPlay.h"
#include "engine/ScheduleEngine.h"
#include "forms/DayView.h"
#include "forms/EditDayFrm.h"
#include "forms/EditHolidayFrm.h"
#include "forms/EditMonthFrm.h"
#include "forms/EditOnceFrm.h"
#include "forms/EditWeekFrm.h"
#include "forms/ListActions.h"
#include "forms/TimeField.h"
#include "helpers/uVirtualTreeView.h"
#include "support/MainRig.h"

namespace {

struct P {
    const char* kind;  // "once", "day", "week", "month"
    const char* name;
    const char* playDate;
    const char* begin;
    const char* end;
    const char* music = "/music/long.mp3";
};

struct VerdictCase {
    const char* what;
    const char* now;  // the clock: the day before the case's day, or that morning
    std::vector<P> plans;
    const char* subject;  // the plan whose start is weighed
    const char* day;      // the day it is weighed on: its next start
    const char* verdict;  // what all three say; "" for on time
};

// 2019-04-01 is a Monday.
const VerdictCase Cases[] = {
    {"late behind a daily plan, on Friday only",
     "2019-04-02 07:00:00",
     {{"day", "早读", "每天", "08:00:00", "08:10:00"}, {"week", "升旗", "周五", "08:05:00", "08:20:00"}},
     "升旗",
     "2019-04-05",
     "晚 5 分（等“早读”）"},
    {"its end passes while it waits: it never sounds",
     "2019-04-02 07:00:00",
     {{"day", "课间操", "每天", "09:40:00", "10:05:00"}, {"day", "眼保健操", "每天", "09:45:00", "09:50:00"}},
     "眼保健操",
     "2019-04-02",
     "不会播放（等“课间操”）"},
    {"a chain: it waits for the plan that waits before it",
     "2019-04-02 07:00:00",
     {{"day", "A", "每天", "08:00:00", "08:10:00"},
      {"day", "B", "每天", "08:05:00", "08:20:00"},
      {"day", "C", "每天", "08:12:00", "08:30:00"}},
     "C",
     "2019-04-02",
     "晚 8 分（等“B”）"},
    {"a plan that never sounds holds nobody up",
     "2019-04-02 07:00:00",
     {{"day", "A", "每天", "08:00:00", "08:10:00"},
      {"day", "B", "每天", "08:02:00", "08:05:00"},
      {"day", "C", "每天", "08:10:00", "08:20:00"}},
     "C",
     "2019-04-02",
     ""},
    {"the one that never sounds, named with its holder",
     "2019-04-02 07:00:00",
     {{"day", "A", "每天", "08:00:00", "08:10:00"},
      {"day", "B", "每天", "08:02:00", "08:05:00"},
      {"day", "C", "每天", "08:10:00", "08:20:00"}},
     "B",
     "2019-04-02",
     "不会播放（等“A”）"},
    {"music that ends early frees the queue",
     "2019-04-02 07:00:00",
     {{"day", "短铃", "每天", "08:00:00", "08:10:00", "/music/short.mp3"},
      {"day", "广播", "每天", "08:05:00", "08:15:00"}},
     "广播",
     "2019-04-02",
     ""},
    {"long music holds it up by seconds",
     "2019-04-02 07:00:00",
     {{"day", "长铃", "每天", "08:00:00", "08:01:00"}, {"day", "广播", "每天", "08:00:40", "08:05:00"}},
     "广播",
     "2019-04-02",
     "晚 20 秒（等“长铃”）"},
    {"one second, kind by kind: the one-time plan first",
     "2019-04-09 07:00:00",
     {{"once", "考试", "2019-04-10", "09:00:00", "09:30:00"}, {"week", "周三铃", "周三", "09:00:00", "09:01:00"}},
     "周三铃",
     "2019-04-10",
     "不会播放（等“考试”）"},
    {"a monthly plan on its day, its ten minutes of music",
     "2019-04-14 15:00:00",
     {{"month", "月会", "每月 15 号", "14:00:00", "15:00:00"}, {"day", "眼保健操", "每天", "14:05:00", "15:30:00"}},
     "眼保健操",
     "2019-04-15",
     "晚 5 分（等“月会”）"},
};

int KindOf(const char* k)
{
    const std::string s = k;
    return s == "once" ? 0 : s == "day" ? 1 : s == "week" ? 2 : 3;
}

const QString KindWords[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};

TEST(CollisionVerdicts, EditorTimeTableAndNextPlaySayTheSame)
{
    for (const VerdictCase& c : Cases) {
        SCOPED_TRACE(c.what);
        MainRig rig;
        rig.Clock.Set(QString::fromUtf8(c.now));
        int subjectKind = -1;
        for (const P& p : c.plans) {
            InsertPlan(*rig.Db, {{}, KindWords[KindOf(p.kind)], PlanWords::Enabled, QString::fromUtf8(p.name),
                                 QString::fromUtf8(p.playDate), QString::fromUtf8(p.begin), QString::fromUtf8(p.end),
                                 QString::fromUtf8(p.music), PlanWords::NoLimit, PlanWords::NoLimit});
            if (QString::fromUtf8(p.name) == QString::fromUtf8(c.subject))
                subjectKind = KindOf(p.kind);
        }
        ASSERT_GE(subjectKind, 0);
        TfrmMain& w = rig.Window();
        // Music lengths as the probe would find them: 30 s, and 10 minutes.
        w.MusicLengths().FProbeFile = [](const QString& path) {
            TMusicProbe p;
            p.Exists = p.Decodes = true;
            p.LengthMs = path.endsWith(QStringLiteral("short.mp3")) ? 30000 : 600000;
            return p;
        };
        TfrmEditOnce once(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        TfrmEditDay day(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        TfrmEditWeek week(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        TfrmEditMonth month(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        TfrmEditMaster* editors[] = {&once, &day, &week, &month};
        for (TfrmEditMaster* e : editors)
            e->SetMusicLengths(&w.MusicLengths());
        w.SetDialogs(&once, &day, &week, &month, nullptr, nullptr);
        w.FormShow();
        // The lengths are found on a worker; then everything is weighed again.
        for (const P& p : c.plans)
            w.MusicLengths().Length(QString::fromUtf8(p.music));
        w.MusicLengths().WaitForDone();
        QApplication::processEvents();

        const QString subject = QString::fromUtf8(c.subject);
        const QString verdict = QString::fromUtf8(c.verdict);
        const QDate date = QDate::fromString(QString::fromUtf8(c.day), Qt::ISODate);

        // The time table of that day.
        w.dayView->SetDate(date);
        w.dayView->RebuildNow();
        const TDayChart* chart = w.dayView->chart;
        int row = -1;
        for (int r = 0; r < int(chart->Plan().Entries.size()); ++r)
            if (chart->Plan().Entries[size_t(r)].Name == subject)
                row = r;
        ASSERT_GE(row, 0);
        const QString dayView = chart->NoteText(row);

        // "下次播放": its next start is that day; the words follow the time.
        TVirtualTreeAdapter* list = w.Engine().Lists().Plan(KindWords[subjectKind]);
        const int listRow = list->FindRow(4, subject);
        ASSERT_GE(listRow, 0);
        const QString cell = list->GetCell(TNextPlayTracker::NextPlayCell, listRow);
        const QString moment = date.toString(Qt::ISODate) + u' ' + list->GetCell(6, listRow);
        ASSERT_TRUE(cell.startsWith(moment)) << cell.toStdString();
        const QString nextPlay = cell.mid(moment.size()).trimmed();
        // Drawn red when it tells a wait.
        TListView* views[] = {w.vstOnce, w.vstDay, w.vstWeek, w.vstMonth};
        EXPECT_EQ(views[subjectKind]->IsWarning(list->index(listRow, TNextPlayTracker::NextPlayCell)), !verdict.isEmpty());

        // The editor, the plan opened for a change and confirmed unchanged.
        list->SetFocusedRow(listRow);
        w.Actions().EditFocused(list);
        TfrmEditMaster* editor = editors[subjectKind];
        ASSERT_TRUE(editor->isVisible());
        rig.Boxes.Shown.clear();
        rig.Boxes.Answers = {false};
        editor->btnOK->click();
        const QRegularExpression warned(QStringLiteral("^提示: 时间重叠：(\\S+) 起，本计划(.+?)。"));
        const QRegularExpressionMatch m = warned.match(editor->lblMsg->text());
        const QString editorSays = m.hasMatch() ? m.captured(2) : QString();
        if (m.hasMatch())
            EXPECT_EQ(m.captured(1), QString::fromUtf8(c.day));

        EXPECT_EQ(dayView, verdict);
        EXPECT_EQ(nextPlay, verdict);
        EXPECT_EQ(editorSays, verdict) << editor->lblMsg->text().toStdString();
        // A plan that will not sound is not saved on Enter alone: asked first.
        const bool silent = verdict.startsWith(QStringLiteral("不会播放"));
        EXPECT_EQ(!rig.Boxes.Shown.isEmpty() && rig.Boxes.Shown[0].startsWith(QStringLiteral("Question: ")), silent)
            << rig.Boxes.Shown.join(u'\n').toStdString();
        if (verdict.isEmpty())
            EXPECT_EQ(rig.Boxes.Shown, QStringList{QStringLiteral("Information: 修改成功！")});
        editor->hide();
    }
}

// The question's yes saves; its no leaves the plan as it was and the words
// on the message line.
TEST(CollisionVerdicts, APlanThatWouldNotSoundIsSavedOnlyOnYes)
{
    MainRig rig;
    rig.Clock.Set(QStringLiteral("2019-04-02 07:00:00"));
    InsertPlan(*rig.Db, {{}, PlanWords::Day, PlanWords::Enabled, QStringLiteral("课间操"), PlanWords::EveryDay,
                         QStringLiteral("09:40:00"), QStringLiteral("10:05:00"), QStringLiteral("/m/a.mp3"),
                         PlanWords::NoLimit, PlanWords::NoLimit});
    TfrmMain& w = rig.Window();
    TfrmEditDay day(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
    w.SetDialogs(nullptr, &day, nullptr, nullptr, nullptr, nullptr);
    w.FormShow();
    day.btnOK->setText(QStringLiteral("添加"));
    day.show();
    day.edtPlanName->setText(QStringLiteral("眼保健操"));
    day.edtMusicUrl->setText(QStringLiteral("/m/b.mp3"));
    day.edtBeginTime->SetSeconds(9 * 3600 + 45 * 60);
    day.edtEndTime->SetSeconds(9 * 3600 + 50 * 60);
    const QString question = QStringLiteral("Question: “眼保健操”：时间重叠：2019-04-02 起，本计划不会播放（等“课间操”）。"
                                            "\r\r选择【是】仍然保存，选择【否】回去修改。");
    rig.Boxes.Answers = {false, false, true};
    for (int press = 0; press < 2; ++press) {
        day.btnOK->click();
        EXPECT_EQ(rig.Boxes.Shown.value(press), question);
        EXPECT_EQ(day.lblMsg->text(), QStringLiteral("提示: 时间重叠：2019-04-02 起，本计划不会播放（等“课间操”）。"));
        EXPECT_EQ(w.Engine().Lists().Day()->RowCount(), 1) << "a second Enter asks again";
    }
    day.btnOK->click();
    EXPECT_EQ(rig.Boxes.Shown.size(), 3);
    EXPECT_EQ(day.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
    EXPECT_EQ(w.Engine().Lists().Day()->RowCount(), 2);
    day.hide();
}

}  // namespace

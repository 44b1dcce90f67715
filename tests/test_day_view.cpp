// The time table drawn offscreen at 1024x768 and at 2560x1440: what is where
// (bars by time, the waiting plan in red with its delay, the current time,
// labels that are not cut), hover and double click, the date and the zoom.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "engine/ScheduleEngine.h"
#include "forms/DayView.h"
#include "forms/EditDayFrm.h"
#include "forms/EditHolidayFrm.h"
#include "forms/EditMonthFrm.h"
#include "forms/EditOnceFrm.h"
#include "forms/EditWeekFrm.h"
#include "forms/ListActions.h"
#include "forms/SettingFrm.h"
#include "helpers/IniHelper.h"
#include "support/MainRig.h"

namespace {

TPlanRecord Bell(const QString& kind, const QString& name, const QString& playDate, const QTime& begin, int seconds,
                 const QString& status = PlanWords::Enabled)
{
    return {{}, kind, status, name, playDate, begin.toString(QStringLiteral("HH:mm:ss")),
            begin.addSecs(seconds).toString(QStringLiteral("HH:mm:ss")), QStringLiteral("/music/bell.mp3"),
            PlanWords::NoLimit, PlanWords::NoLimit};
}

// A school's day: 30 bells on weekdays, one of them (the eye exercises)
// beginning while the third lesson's bell window is still open; a disabled
// plan; a holiday on Wednesday.
void FillSchool(TSqliteHelper& db)
{
    for (int i = 0; i < 30; ++i)
        InsertPlan(db, Bell(PlanWords::Week, QStringLiteral("第%1节铃").arg(i + 1, 2, 10, QLatin1Char('0')),
                            QStringLiteral("周一、二、三、四、五"), QTime(7, 30).addSecs(i * 20 * 60), 60));
    // 07:30 + 7 * 20 min = 09:50; this one begins at 09:50:30, 30 seconds late.
    InsertPlan(db, Bell(PlanWords::Day, QStringLiteral("眼保健操"), PlanWords::EveryDay, QTime(9, 50, 30), 300));
    InsertPlan(db, Bell(PlanWords::Day, QStringLiteral("停用的广播"), PlanWords::EveryDay, QTime(12, 0), 600,
                        PlanWords::Disabled));
    InsertHoliday(db, QStringLiteral("校庆"), PlanWords::Enabled, QStringLiteral("2019-04-03"),
                  QStringLiteral("2019-04-03"));
}

class DayViewTest : public ::testing::TestWithParam<QSize> {
protected:
    void SetUp() override
    {
        rig.Clock.Set(QStringLiteral("2019-04-02 10:00:00"));  // a Tuesday
        FillSchool(*rig.Db);
        TfrmMain& w = rig.Window();
        week = std::make_unique<TfrmEditWeek>(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        day = std::make_unique<TfrmEditDay>(w.Engine(), *rig.Db, rig.Boxes, rig.Clock, &w);
        w.SetDialogs(nullptr, day.get(), week.get(), nullptr, nullptr, nullptr);
        w.setGeometry(QRect(QPoint(0, 0), GetParam()));
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.pgcPlan->setCurrentIndex(TfrmMain::DayViewPage);
        QTest::qWait(50);
        view = w.dayView;
        chart = view->chart;
    }
    void TearDown() override
    {
        week->hide();
        day->hide();
        rig.Window().hide();
    }
    int RowOf(const QString& name)
    {
        const auto& e = chart->Plan().Entries;
        for (int i = 0; i < int(e.size()); ++i)
            if (e[size_t(i)].Name == name)
                return i;
        return -1;
    }
    QColor PixelAt(const QImage& img, const QPoint& p) { return img.pixelColor(p); }

    MainRig rig;
    std::unique_ptr<TfrmEditWeek> week;
    std::unique_ptr<TfrmEditDay> day;
    TDayView* view = nullptr;
    TDayChart* chart = nullptr;
};

TEST_P(DayViewTest, BarsByTimeTheWaitingPlanInRedAndTheCurrentTime)
{
    TfrmMain& w = rig.Window();
    ASSERT_EQ(w.size(), GetParam());
    const TDayPlan& plan = view->Plan();
    ASSERT_EQ(plan.Entries.size(), 32u);
    EXPECT_EQ(plan.StartCount(), 31);
    EXPECT_EQ(plan.CollisionCount(), 1);
    EXPECT_TRUE(view->lblSummary->text().contains(QStringLiteral("1 个要等待")));

    // The time table takes the width of the plan region.
    const int region = w.pgcPlan->width();
    EXPECT_GE(chart->width(), region - 20);
    // Fitted to the day's plans: the first and the last bar are in view.
    const int last = int(plan.Entries.size()) - 1;
    EXPECT_GE(chart->BarRect(0).left(), chart->LabelWidth());
    EXPECT_LE(chart->BarRect(last).right(), chart->viewport()->width());
    // Later plans lie further right and further down.
    for (int r = 1; r < int(plan.Entries.size()); ++r) {
        EXPECT_GE(chart->BarRect(r).left(), chart->BarRect(r - 1).left());
        EXPECT_GT(chart->BarRect(r).top(), chart->BarRect(r - 1).top());
    }
    // Readable: rows taller than the text, labels not cut, several rows in view.
    const QFontMetrics fm(chart->font());
    EXPECT_GE(chart->RowHeight(), fm.height() + 6);
    for (int r = 0; r <= last; ++r)
        EXPECT_LE(fm.horizontalAdvance(chart->LabelText(r)), chart->LabelWidth() - 26) << r;
    const int rowsInView = (chart->viewport()->height() - chart->HeaderHeight()) / chart->RowHeight();
    EXPECT_GE(rowsInView, GetParam().height() >= 1440 ? 20 : 6);

    // Drawn: the waiting plan red, from its begin; its run starts when the
    // lesson's bell ends; a lesson bell in the weekly colour.
    const int waiting = RowOf(QStringLiteral("眼保健操"));
    const int lesson = RowOf(QStringLiteral("第08节铃"));
    ASSERT_GE(waiting, 0);
    ASSERT_GE(lesson, 0);
    const TDayEntry& e = plan.Entries[size_t(waiting)];
    EXPECT_EQ(e.Delay, 30);
    EXPECT_EQ(plan.Entries[size_t(e.WaitsBehind)].Name, QStringLiteral("第08节铃"));
    chart->SetCurrentRow(waiting);
    const QImage img = chart->viewport()->grab().toImage();
    const QRect red = chart->BarRect(waiting);
    ASSERT_TRUE(chart->viewport()->rect().contains(red.center()));
    EXPECT_EQ(PixelAt(img, red.topLeft() + QPoint(1, 1)), TDayChart::CollisionColor());
    EXPECT_EQ(chart->RunRect(waiting).left(), chart->XOfSecond(9 * 3600 + 51 * 60));
    chart->SetCurrentRow(lesson);
    const QImage img2 = chart->viewport()->grab().toImage();
    const QRect bar = chart->BarRect(lesson);
    EXPECT_EQ(PixelAt(img2, bar.topLeft() + QPoint(1, 1)), TDayChart::KindColor(2));
    // The disabled plan grey, not red nor in its kind's colour.
    const int off = RowOf(QStringLiteral("停用的广播"));
    ASSERT_GE(off, 0);
    EXPECT_EQ(plan.Entries[size_t(off)].State, TDayStart::Disabled);
    chart->SetCurrentRow(off);
    const QImage img3 = chart->viewport()->grab().toImage();
    const QColor offPixel = PixelAt(img3, chart->BarRect(off).topLeft() + QPoint(1, 1));
    EXPECT_NE(offPixel, TDayChart::KindColor(1));
    EXPECT_NE(offPixel, TDayChart::CollisionColor());
    EXPECT_EQ(offPixel.red(), offPixel.green());  // grey

    // The current time: a line at 10:00:00 on today's view.
    chart->SetCurrentRow(0);
    const int now = chart->NowX();
    ASSERT_GE(now, chart->LabelWidth());
    EXPECT_EQ(now, chart->XOfSecond(10 * 3600));
    const QImage img4 = chart->viewport()->grab().toImage();
    EXPECT_EQ(PixelAt(img4, QPoint(now, chart->viewport()->height() - 3)), TDayChart::NowColor());

    // Hovering a bar tells what it is and why it starts late.
    const QString tip = chart->ToolTipText(waiting);
    EXPECT_TRUE(tip.contains(QStringLiteral("眼保健操")));
    EXPECT_TRUE(tip.contains(QStringLiteral("第08节铃")));
    EXPECT_TRUE(tip.contains(QStringLiteral("09:51:00")));
    EXPECT_TRUE(tip.contains(QStringLiteral("晚 30 秒（等“第08节铃”）")));
    // Beside the bar, the same words.
    EXPECT_EQ(chart->NoteText(waiting), QStringLiteral("晚 30 秒（等“第08节铃”）"));

    // The colours' legend is drawn whole, also in a window of 1024 pixels.
    EXPECT_TRUE(view->lblLegend->isVisible());
    EXPECT_GE(view->lblLegend->width(), view->lblLegend->sizeHint().width());
}

TEST_P(DayViewTest, DoubleClickOpensThePlansEditor)
{
    const int row = RowOf(QStringLiteral("眼保健操"));
    ASSERT_GE(row, 0);
    chart->SetCurrentRow(row);
    QTest::mouseDClick(chart->viewport(), Qt::LeftButton, {}, chart->BarRect(row).center());
    ASSERT_TRUE(day->isVisible());
    EXPECT_EQ(day->windowTitle(), QStringLiteral("修改: 每天定时播放"));
    EXPECT_EQ(day->edtPlanName->text(), QStringLiteral("眼保健操"));
    day->hide();
    // Enter on the row the keyboard is on does the same.
    const int lesson = RowOf(QStringLiteral("第01节铃"));
    chart->setFocus();
    chart->SetCurrentRow(lesson);
    QTest::keyClick(chart, Qt::Key_Return);
    ASSERT_TRUE(week->isVisible());
    EXPECT_EQ(week->edtPlanName->text(), QStringLiteral("第01节铃"));
}

TEST_P(DayViewTest, OtherDaysAndTheZoom)
{
    // Wednesday is a holiday: the weekly bells are listed as kept off by it.
    view->btnNext->click();
    EXPECT_EQ(view->Date(), QDate(2019, 4, 3));
    EXPECT_EQ(view->deDate->date(), QDate(2019, 4, 3));
    const TDayPlan& wed = view->Plan();
    EXPECT_EQ(wed.StartCount(), 0);
    ASSERT_FALSE(wed.Entries.empty());
    EXPECT_EQ(wed.Entries[0].State, TDayStart::NoPlay);
    EXPECT_EQ(wed.Entries[0].NoPlayName, QStringLiteral("校庆"));
    EXPECT_EQ(chart->NowX(), -1) << "no current time on another day";
    // Saturday: only the daily plans.
    view->deDate->setDate(QDate(2019, 4, 6));
    EXPECT_EQ(view->Plan().Entries.size(), 2u);
    view->btnToday->click();
    EXPECT_EQ(view->Date(), QDate(2019, 4, 2));

    // An hour across the width, around now; the whole day.
    view->SetZoomIndex(view->cbbZoom->findText(QStringLiteral("1 小时")));
    EXPECT_EQ(chart->SpanSeconds(), 3600);
    EXPECT_LE(chart->FirstSecond(), 10 * 3600);
    EXPECT_GE(chart->FirstSecond() + 3600, 10 * 3600);
    const int hourWidth = chart->XOfSecond(3600) - chart->XOfSecond(0);
    view->SetZoomIndex(view->cbbZoom->findText(QStringLiteral("全天")));
    EXPECT_EQ(chart->SpanSeconds(), 86400);
    EXPECT_EQ(chart->XOfSecond(0), chart->LabelWidth());
    // Whole pixels per hour: within one of 24 times wider.
    EXPECT_NEAR(double(hourWidth) / (chart->XOfSecond(3600) - chart->XOfSecond(0)), 24.0, 1.5);

    // A plan added meanwhile shows at once.
    InsertPlan(*rig.Db, Bell(PlanWords::Once, QStringLiteral("考试"), QStringLiteral("2019-04-02"), QTime(14, 0), 60));
    rig.Window().Engine().GetPlanList(rig.Window().Engine().Lists().Once(), PlanWords::Once);
    QTest::qWait(10);
    EXPECT_GE(RowOf(QStringLiteral("考试")), 0);
}

// A start with the time table as the page kept: the view is shown before
// the lists are read, and must still open on the day's bells around now.
TEST(DayViewStart, FirstViewAfterAStartShowsTheBellsAroundNow)
{
    MainRig rig;
    rig.Clock.Set(QStringLiteral("2019-04-02 10:00:00"));
    FillSchool(*rig.Db);
    WriteIniString(QStringLiteral("Window"), QStringLiteral("Page"), QString::number(TfrmMain::DayViewPage),
                   rig.Folder.ConfigFile());
    TfrmMain& w = rig.Window();
    w.setGeometry(QRect(0, 0, 1024, 768));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(50);
    ASSERT_EQ(w.pgcPlan->currentWidget(), w.dayView);
    TDayChart* chart = w.dayView->chart;
    ASSERT_EQ(chart->Plan().Entries.size(), 32u);
    // Fitted to the day's bells (07:30 to 17:11), not the whole day from midnight.
    EXPECT_LT(chart->SpanSeconds(), 86400);
    EXPECT_LE(chart->FirstSecond(), 7 * 3600 + 30 * 60);
    EXPECT_GE(chart->NowX(), chart->LabelWidth()) << "now is in view";
    // The row the keyboard is on: the plan that waits.
    EXPECT_EQ(chart->Plan().Entries[size_t(chart->CurrentRow())].Name, QStringLiteral("眼保健操"));
    w.hide();
}

INSTANTIATE_TEST_SUITE_P(Screens, DayViewTest, ::testing::Values(QSize(1024, 768), QSize(2560, 1440)),
                         [](const auto& info) {
                             return QStringLiteral("%1x%2").arg(info.param.width()).arg(info.param.height()).toStdString();
                         });

}  // namespace

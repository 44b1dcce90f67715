// Due-plan detection: which plans start this second, and the restore of
// one-time plans that were queued when the program last ended.

#include <QDate>

#include "engine/Clock.h"
#include "engine/ScheduleEngine.h"
#include "helpers/SqliteHelper.h"
#include "helpers/TextHelper.h"

namespace {

// Plan row cells.
constexpr size_t CID = 1, CPlanType = 2, CStatus = 3, CPlanName = 4, CPlayDate = 5, CBeginTime = 6,
                 CEndTime = 7, CMusicUrl = 8, CLimitBegin = 9, CLimitEnd = 10, CLimitText = 11;
// Holiday row cells.
constexpr size_t HStatus = 2, HBeginDate = 4, HEndDate = 5;

int Digit(QChar c) { return c >= u'0' && c <= u'9' ? c.unicode() - u'0' : -1; }

// "yyyy-MM-dd" as yyyymmdd, by hand: this runs for every limited plan
// three times a second.
bool ParseDateKey(QStringView s, int& key)
{
    if (s.size() != 10 || s[4] != u'-' || s[7] != u'-')
        return false;
    static constexpr int pos[8] = {0, 1, 2, 3, 5, 6, 8, 9};
    int d[8];
    for (int i = 0; i < 8; ++i) {
        d[i] = Digit(s[pos[i]]);
        if (d[i] < 0)
            return false;
    }
    const int year = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
    const int month = d[4] * 10 + d[5];
    const int day = d[6] * 10 + d[7];
    if (!QDate::isValid(year, month, day))
        return false;
    key = year * 10000 + month * 100 + day;
    return true;
}

// Weekday characters from Monday (Qt's day 1) to Sunday.
constexpr char16_t WeekdayChars[] = u"一二三四五六日";

}  // namespace

void TScheduleEngine::RefreshClockTexts()
{
    const QDateTime now = FClock.Now();
    const QDate d = now.date();
    const QTime t = now.time();
    const qint64 second = d.toJulianDay() * 86400 + t.msecsSinceStartOfDay() / 1000;
    if (second == FClockSecond)
        return;
    FClockSecond = second;
    FTodayText = d.toString(TimeFormats::Date);
    FTimeText = t.toString(TimeFormats::Time);
    FDayNumText = QString::number(d.day());
    FWeekdayChar = QChar(WeekdayChars[d.dayOfWeek() - 1]);
    FTodayKey = d.year() * 10000 + d.month() * 100 + d.day();
    FNowDate = FTodayText;
    FNowTime = FTimeText;
    FNowDayNum = FDayNumText;
}

bool TScheduleEngine::DateKey(const QString& text, int& key)
{
    if (ParseDateKey(text, key))
        return true;
    // Inserted before the box is shown: a pass nested inside the box must not
    // report the same text again.
    if (!FReportedBadDates.contains(text)) {
        FReportedBadDates.insert(text);
        FBoxes.StandardError(QStringLiteral("'%1' is not a valid date").arg(text));
    }
    return false;
}

bool TScheduleEngine::WithinLimit(const TGridData& row)
{
    const QString& begin = row.value[CLimitBegin];
    if (begin == PlanWords::NoLimit)
        return true;
    int b = 0, e = 0;
    const bool beginOk = DateKey(begin, b);
    const bool endOk = DateKey(row.value[CLimitEnd], e);
    return beginOk && endOk && b <= FTodayKey && FTodayKey <= e;
}

void TScheduleEngine::LoadFields(const TGridData& row)
{
    FID = row.value[CID];
    FPlanType = row.value[CPlanType];
    FStatus = row.value[CStatus];
    FPlanName = row.value[CPlanName];
    FPlayDate = row.value[CPlayDate];
    FBeginTime = row.value[CBeginTime];
    FEndTime = row.value[CEndTime];
    FMusicUrl = row.value[CMusicUrl];
    FLimitBeginDate = row.value[CLimitBegin];
    FLimitEndDate = row.value[CLimitEnd];
}

void TScheduleEngine::LoadPlanRow(TVirtualTreeAdapter* adapter, int row)
{
    const PGridData d = adapter ? adapter->GetNodeOnRow(row) : nullptr;
    if (d) {
        LoadFields(*d);
        return;
    }
    static const TGridData empty;
    LoadFields(empty);
}

void TScheduleEngine::tmrCheckPlanTimer()
{
    CheckOncePlans();
    // One-time plans play on no-play days; the other kinds do not.
    if (IsHolidayToday())
        return;
    CheckDayPlans();
    CheckWeekPlans();
    CheckMonthPlans();
}

bool TScheduleEngine::IsHolidayToday()
{
    RefreshClockTexts();
    const int count = FVSTHoliday->RowCount();
    for (int i = 0; i < count; ++i) {
        const PGridData row = FVSTHoliday->GetNodeOnRow(i);
        if (!row || row->value[HStatus] != PlanWords::Enabled)
            continue;
        int b = 0, e = 0;
        const bool beginOk = DateKey(row->value[HBeginDate], b);
        const bool endOk = DateKey(row->value[HEndDate], e);
        if (beginOk && endOk && b <= FTodayKey && FTodayKey <= e)
            return true;
    }
    return false;
}

void TScheduleEngine::CheckOncePlans()
{
    RefreshClockTexts();
    const int count = FVSTOnce->RowCount();
    for (int i = 0; i < count; ++i) {
        const PGridData row = FVSTOnce->GetNodeOnRow(i);
        if (!row || row->value[CBeginTime] != FTimeText || row->value[CPlayDate] != FTodayText
            || row->value[CStatus] != PlanWords::Enabled)
            continue;
        LoadFields(*row);
        // The status update may show a box, inside which a nested pass reuses
        // the working fields; keep this plan's values for the append.
        const TGridData due = *row;
        SetPlanStatusByID(PlanWords::Once, FVSTOnce, FID, PlanWords::Waiting);
        LoadFields(due);
        AddToPlayingList();
        GetPlanList(FVSTOnce, PlanWords::Once);
        RefreshClockTexts();
    }
}

void TScheduleEngine::CheckDayPlans()
{
    RefreshClockTexts();
    const int count = FVSTDay->RowCount();
    for (int i = 0; i < count; ++i) {
        if (FProcessEvents) {
            FProcessEvents();
            RefreshClockTexts();
        }
        // Looked up after the events ran: a nested handler may have reloaded the list.
        const PGridData row = FVSTDay->GetNodeOnRow(i);
        if (!row || row->value[CStatus] != PlanWords::Enabled || !WithinLimit(*row))
            continue;
        if (row->value[CBeginTime] == FTimeText) {
            LoadFields(*row);
            AddToPlayingList();
        }
    }
}

void TScheduleEngine::CheckWeekPlans()
{
    RefreshClockTexts();
    const int count = FVSTWeek->RowCount();
    for (int i = 0; i < count; ++i) {
        const PGridData row = FVSTWeek->GetNodeOnRow(i);
        if (!row || row->value[CStatus] != PlanWords::Enabled || !WithinLimit(*row))
            continue;
        if (row->value[CBeginTime] == FTimeText && row->value[CPlayDate].contains(FWeekdayChar)) {
            LoadFields(*row);
            AddToPlayingList();
        }
    }
}

void TScheduleEngine::CheckMonthPlans()
{
    RefreshClockTexts();
    const int count = FVSTMonth->RowCount();
    for (int i = 0; i < count; ++i) {
        const PGridData row = FVSTMonth->GetNodeOnRow(i);
        if (!row || row->value[CStatus] != PlanWords::Enabled || !WithinLimit(*row))
            continue;
        if (row->value[CBeginTime] != FTimeText)
            continue;
        // "每月 5 号" -> "5", compared with the day number without a leading zero.
        const QStringView day = TextBetweenView(row->value[CPlayDate], u"每月", u"号").trimmed();
        if (day == FDayNumText) {
            LoadFields(*row);
            AddToPlayingList();
        }
    }
}

void TScheduleEngine::AddToPlayingList()
{
    // Matched by kind and name, not by ID.
    const int count = FVSTPlaying->RowCount();
    for (int i = 0; i < count; ++i) {
        const PGridData q = FVSTPlaying->GetNodeOnRow(i);
        FPlayingPlanType = q->value[CPlanType];
        FPlayingPlanName = q->value[CPlanName];
        if (FPlayingPlanType == FPlanType && FPlayingPlanName == FPlanName)
            return;
    }

    FVSTPlaying->BeginUpdate();
    FVSTPlaying->AddRow(1);
    const int r = FVSTPlaying->RowCount() - 1;
    FVSTPlaying->SetCell(0, r, QString::number(FVSTPlaying->RowCount()));
    FVSTPlaying->SetCell(CID, r, FID);
    FVSTPlaying->SetCell(CPlanType, r, FPlanType);
    FVSTPlaying->SetCell(CStatus, r, PlanWords::Waiting);
    FVSTPlaying->SetCell(CPlanName, r, FPlanName);
    FVSTPlaying->SetCell(CPlayDate, r, FPlayDate);
    FVSTPlaying->SetCell(CBeginTime, r, FBeginTime);
    FVSTPlaying->SetCell(CEndTime, r, FEndTime);
    FVSTPlaying->SetCell(CMusicUrl, r, FMusicUrl);
    FVSTPlaying->SetCell(CLimitBegin, r, FLimitBeginDate);
    FVSTPlaying->SetCell(CLimitEnd, r, FLimitEndDate);
    FVSTPlaying->SetCell(CLimitText, r, LimitDisplayText(FLimitBeginDate, FLimitEndDate));
    // Closing the batch puts the row in its sorted place when the queue is sorted.
    FVSTPlaying->EndUpdate();
}

void TScheduleEngine::GetOncePlayingList()
{
    const QString sql = JoinSql({QStringLiteral(" select * "), QStringLiteral(" from tb_Plan "),
                                 QStringLiteral(" where PlanType =?"),
                                 QStringLiteral(" and Status in('等待播放','正在播放')"),
                                 QStringLiteral(" order by BeginTime asc ")});
    const TQueryResultPtr r = FDb.QueryTable(sql, {PlanWords::Once}, DataDbFile);
    FillRows(FVSTPlaying, *r, PlanFields);  // the limit text cell stays empty for restored rows
}

void TScheduleEngine::SetPlanStatusByID(const QString& APlanType, TVirtualTreeAdapter* AFVST,
                                        const QString& AID, const QString& AStatus)
{
    const QString sql = JoinSql({QStringLiteral(" update tb_Plan set "), QStringLiteral(" Status =?"),
                                 QStringLiteral(" where  ID =?")});
    if (FDb.UpdateData(sql, {AStatus, IdParameter(AID)}, DataDbFile) || FDb.LastChangedRows() == 0)
        GetPlanList(AFVST, APlanType);
}

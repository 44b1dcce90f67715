// The run log: one tb_Log row per ended queue entry, and the log list with
// its today and all views.

#include "engine/Clock.h"
#include "engine/ScheduleEngine.h"
#include "helpers/DbWriter.h"
#include "helpers/SqliteHelper.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

const QString TodayLogTip = QStringLiteral("↓ 今天运行日志 (筛选: 请在列表框中点击鼠标右键)");
const QString AllLogTip = QStringLiteral("↓ 全部运行日志 (筛选: 请在列表框中点击鼠标右键)");

// Log row cells; the writer's batch number of a row not yet stored is kept
// in a cell no column shows.
constexpr size_t LogTime = 2;
constexpr int LogLimitText = 12;
constexpr int LogReason = 13;
constexpr int LogBatch = 14;

}  // namespace

void TScheduleEngine::WriteLog(const TPlanRecord& plan, const QString& AStatus, const QString& reason)
{
    const QString now = FClock.Now().toString(TimeFormats::DateTime);
    const quint64 batch = FWriter.Submit(QStringLiteral("计划“%1”的运行记录").arg(plan.PlanName),
                                         {LogStatement(plan, AStatus, now, reason)});
    ShowNewLogRow(plan, AStatus, now, batch, reason);
}

int TScheduleEngine::FailedDaysBefore(const TPlanRecord& plan, const QString& today)
{
    // Days before today do not change: read once a day for every plan, at
    // the day's first run that did not sound. Per plan, the run days of the
    // last two weeks, newest first: how many of them in a row had no run
    // that sounded.
    if (FFailedDaysOf != today) {
        FFailedDaysOf = today;
        FFailedDays.clear();
        const QString since = QDate::fromString(today, TimeFormats::Date).addDays(-14).toString(TimeFormats::Date);
        try {
            const TQueryResultPtr r = FDb.QueryTable(
                QStringLiteral("select PlanType, PlanName, substr(CreateTime, 1, 10) as Day, "
                               "sum(Status in (?, ?)) as Bad, count(*) as Runs from tb_Log "
                               "where CreateTime >= ? and CreateTime < ? and coalesce(Reason, '') not like ? "
                               "group by PlanType, PlanName, Day order by PlanType, PlanName, Day desc"),
                {PlanWords::PlayFailed, PlanWords::Missed, since, today, HandBell::Reason + u'%'}, DataDbFile);
            QString last;
            bool broken = false;
            for (int i = 0; i < r->RowCount(); ++i) {
                const QString key = r->Value(i, 0) + u'|' + r->Value(i, 1);
                if (key != last) {
                    last = key;
                    broken = false;
                    FFailedDays.insert(key, 0);
                }
                broken = broken || r->Value(i, 3) != r->Value(i, 4);
                if (!broken)
                    ++FFailedDays[key];
            }
        } catch (const EAppError&) {
            // Another program holds the file, or an older file without
            // reasons: the notices go without for today.
        }
    }
    return FFailedDays.value(plan.PlanType + u'|' + plan.PlanName, 0);
}

void TScheduleEngine::ShowNewLogRow(const TPlanRecord& plan, const QString& status, const QString& createTime,
                                    quint64 batch, const QString& reason)
{
    TGridData row;
    // The ID comes when the writer has stored the row; until then the
    // batch's number stands in a cell no column shows.
    const QString cells[] = {QString(),         createTime,    plan.PlanType, status,
                             plan.PlanName,     plan.PlayDate, plan.BeginTime, plan.EndTime,
                             plan.MusicUrl,     plan.LimitBeginDate, plan.LimitEndDate,
                             LimitDisplayText(plan.LimitBeginDate, plan.LimitEndDate),
                             reason,            QString::number(batch)};
    row.value.SetRange(1, cells);
    FUnwrittenLogRows.push_back({batch, row});
    emit RunLogged(plan, status, createTime, batch);
    if (status == PlanWords::PlayFailed || status == PlanWords::Missed) {
        // A bell by hand is the user's own: only the plan's runs count.
        const bool byHand = reason.startsWith(HandBell::Reason);
        const int before = byHand ? 0 : FailedDaysBefore(plan, createTime.left(10));
        emit RunProblem(plan, status, reason, createTime, before + 1);
    }
    const QString today = FClock.Now().date().toString(TimeFormats::Date);
    if (!FLogListDay.isEmpty() && FLogListDay == today && createTime.startsWith(today))
        InsertLogRow(row);
}

void TScheduleEngine::InsertLogRow(const TGridData& row)
{
    // Where a reload would put it: the rows are newest first, and among rows
    // of one second the newest (this one) comes first.
    const QString time = row.value[LogTime];
    int newer = 0;
    for (int i = 0; i < FVSTLog->RowCount(); ++i)
        if (FVSTLog->GetNodeOnRow(i)->value[LogTime] > time)
            ++newer;
    FVSTLog->InsertNumberedRow(row, newer + 1);
}

void TScheduleEngine::BatchWritten(quint64 batch, qint64 id)
{
    if (batch == FLogDeleteBatch)
        FLogDeleteBatch = 0;
    FUnwrittenStatuses.erase(std::remove_if(FUnwrittenStatuses.begin(), FUnwrittenStatuses.end(),
                                            [&](const TUnwrittenStatus& u) { return u.Batch == batch; }),
                             FUnwrittenStatuses.end());
    const auto it = std::find_if(FUnwrittenLogRows.begin(), FUnwrittenLogRows.end(),
                                 [&](const TUnwrittenLogRow& r) { return r.Batch == batch; });
    if (it == FUnwrittenLogRows.end())
        return;
    FUnwrittenLogRows.erase(it);
    const int row = FVSTLog->FindRow(LogBatch, QString::number(batch));
    if (row < 0)
        return;
    if (PGridData d = FVSTLog->GetNodeOnRow(row)) {
        d->value.Set(LogBatch, QString());
        d->value.Set(1, id > 0 ? QString::number(id) : QString());
        FVSTLog->CellsChanged(1);
    }
}

void TScheduleEngine::BatchDropped(quint64 batch)
{
    // What the database refused for good is not shown as if it would come.
    BatchWritten(batch, 0);
}

void TScheduleEngine::NoteStatus(quint64 batch, const QString& id, const QString& status)
{
    FUnwrittenStatuses.push_back({batch, id, status});
}

void TScheduleEngine::GetLogList(bool AToday)
{
    const QString& tip = AToday ? TodayLogTip : AllLogTip;
    if (FDisplay.lblLogTip != tip) {
        FDisplay.lblLogTip = tip;
        emit LogTipChanged(FDisplay.lblLogTip);
    }

    const QString today = FClock.Now().date().toString(TimeFormats::Date);
    // Today's list is kept up to date in place as rows are written.
    if (AToday && !FLogListDay.isEmpty() && FLogListDay == today)
        return;

    FLogListDay.clear();
    QStringList lines{QStringLiteral(" select * "), QStringLiteral(" from tb_Log ")};
    TSqlParams params;
    if (AToday) {
        // The texts that begin with today's date, as a range the index serves:
        // from the date up to the date with its last character one higher.
        QString after = today;
        after.back() = QChar(after.back().unicode() + 1);
        lines << QStringLiteral(" where CreateTime >= ? and CreateTime < ?");
        params << today << after;
    }
    lines << QStringLiteral(" order by CreateTime desc, ID desc ");
    // The limit's text goes between; a file of an older version without
    // reasons (one that could not be upgraded) shows none.
    static constexpr const char* fields[] = {"ID", "CreateTime", "PlanType", "Status", "PlanName",
                                             "PlayDate", "BeginTime", "EndTime", "MusicUrl",
                                             "LimitBeginDate", "LimitEndDate", nullptr, "?Reason"};
    // While the whole log's deletion waits for the writer, what the table
    // still holds is gone all the same.
    if (FLogDeleteBatch)
        FVSTLog->Clear();
    else
        FillRows(FVSTLog, *FDb.QueryTable(JoinSql(lines), params, DataDbFile), fields, LogLimitText);
    // Rows the writer has not stored yet (the file locked, or just now) are
    // shown all the same, unless the read found them already.
    for (const TUnwrittenLogRow& u : FUnwrittenLogRows) {
        const QString time = u.Row.value[LogTime];
        if (AToday && !time.startsWith(today))
            continue;
        bool found = false;
        for (int i = 0; i < FVSTLog->RowCount() && !found; ++i) {
            const TGridData& d = *FVSTLog->GetNodeOnRow(i);
            found = d.value[LogTime] == time && d.value[3] == u.Row.value[3] && d.value[4] == u.Row.value[4] &&
                    d.value[5] == u.Row.value[5] && d.value[7] == u.Row.value[7];
        }
        if (!found)
            InsertLogRow(u.Row);
    }
    if (AToday)
        FLogListDay = today;
}

void TScheduleEngine::DeleteAllLog()
{
    // In order behind the rows still to be written, so none comes back.
    FLogDeleteBatch =
        FWriter.Submit(QStringLiteral("删除全部运行日志"), {{JoinSql({QStringLiteral(" delete from tb_Log ")}), {}}});
    // Emptied whatever the statement's outcome; a reload brings back what is left.
    FVSTLog->Clear();
    FUnwrittenLogRows.clear();
    FLogListDay.clear();
}

void TScheduleEngine::mniLogClick(const QString& caption)
{
    if (caption == QStringLiteral("显示今天运行日志"))
        GetLogList(true);
    if (caption == QStringLiteral("显示全部运行日志"))
        GetLogList(false);
    if (caption == QStringLiteral("删除全部运行日志"))
        DeleteAllLog();
}

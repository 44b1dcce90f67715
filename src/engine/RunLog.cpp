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
constexpr int LogBatch = 13;

}  // namespace

void TScheduleEngine::WriteLog(const TPlanRecord& plan, const QString& AStatus)
{
    const QString now = FClock.Now().toString(TimeFormats::DateTime);
    const quint64 batch = FWriter.Submit(QStringLiteral("计划“%1”的运行记录").arg(plan.PlanName),
                                         {LogStatement(plan, AStatus, now)});
    ShowNewLogRow(plan, AStatus, now, batch);
}

void TScheduleEngine::ShowNewLogRow(const TPlanRecord& plan, const QString& status, const QString& createTime,
                                    quint64 batch)
{
    TGridData row;
    // The ID comes when the writer has stored the row; until then the
    // batch's number stands in a cell no column shows.
    const QString cells[] = {QString(),         createTime,    plan.PlanType, status,
                             plan.PlanName,     plan.PlayDate, plan.BeginTime, plan.EndTime,
                             plan.MusicUrl,     plan.LimitBeginDate, plan.LimitEndDate,
                             LimitDisplayText(plan.LimitBeginDate, plan.LimitEndDate),
                             QString::number(batch)};
    row.value.SetRange(1, cells);
    FUnwrittenLogRows.push_back({batch, row});
    emit RunLogged(plan, status, createTime, batch);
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
    if (FLogTip != tip) {
        FLogTip = tip;
        emit LogTipChanged(FLogTip);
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
    static constexpr const char* fields[] = {"ID", "CreateTime", "PlanType", "Status", "PlanName",
                                             "PlayDate", "BeginTime", "EndTime", "MusicUrl",
                                             "LimitBeginDate", "LimitEndDate"};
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

// The run log: one tb_Log row per ended queue entry, and the log list with
// its today and all views.

#include "engine/Clock.h"
#include "engine/ScheduleEngine.h"
#include "helpers/SqliteHelper.h"

#include <iterator>
#include <utility>

namespace {

const QString TodayLogTip = QStringLiteral("↓ 今天运行日志 (筛选: 请在列表框中点击鼠标右键)");
const QString AllLogTip = QStringLiteral("↓ 全部运行日志 (筛选: 请在列表框中点击鼠标右键)");

// Log row cells.
constexpr size_t LogTime = 2;
constexpr int LogLimitText = 12;

}  // namespace

void TScheduleEngine::WriteLog(const QString& AStatus)
{
    const QString now = FClock.Now().toString(TimeFormats::DateTime);
    const QString sql = JoinSql({
        QStringLiteral(" insert into tb_Log (CreateTime, "),
        QStringLiteral(" PlanType, Status,"),
        QStringLiteral(" PlanName, PlayDate, "),
        QStringLiteral(" BeginTime, EndTime, "),
        QStringLiteral(" MusicUrl, "),
        QStringLiteral(" LimitBeginDate, LimitEndDate ) "),
        QStringLiteral(" values(?,"),
        QStringLiteral("?,?,"),
        QStringLiteral("?,?,"),
        QStringLiteral("?,?,"),
        QStringLiteral("?,"),
        QStringLiteral("?,?)"),
    });
    // A failing statement is reported by the helper; the caller goes on either way.
    if (!FDb.InsertData(sql,
                        {now, FPlanType, AStatus, FPlanName, FPlayDate, FBeginTime, FEndTime, FMusicUrl,
                         FLimitBeginDate, FLimitEndDate},
                        DataDbFile))
        return;
    // The row as the list would read it, for the list to take in place.
    if (FNewLogRow) {
        // A second row the list lacks: the next list is read whole.
        FNewLogRow.reset();
        FLogListDay.clear();
        return;
    }
    TGridData row;
    const QString cells[] = {QString::number(FDb.LastInsertId()), now, FPlanType, AStatus, FPlanName, FPlayDate,
                             FBeginTime, FEndTime, FMusicUrl, FLimitBeginDate, FLimitEndDate};
    row.value.SetRange(1, cells);
    row.value.Set(LogLimitText, LimitDisplayText(FLimitBeginDate, FLimitEndDate));
    FNewLogRow = std::move(row);
}

void TScheduleEngine::GetLogList(bool AToday)
{
    const QString& tip = AToday ? TodayLogTip : AllLogTip;
    if (lblLogTip != tip) {
        lblLogTip = tip;
        emit LogTipChanged(lblLogTip);
    }

    const QString today = FClock.Now().date().toString(TimeFormats::Date);
    // The entry that has just ended joins today's list where a reload would
    // put it: the rows are newest first, and among rows of one second the
    // newest ID (this row's) comes first.
    const std::optional<TGridData> added = std::exchange(FNewLogRow, std::nullopt);
    if (AToday && added && !FLogListDay.isEmpty() && FLogListDay == today &&
        added->value[LogTime].startsWith(today)) {
        const QString& time = added->value[LogTime];
        int newer = 0;
        for (int i = 0; i < FVSTLog->RowCount(); ++i)
            if (FVSTLog->GetNodeOnRow(i)->value[LogTime] > time)
                ++newer;
        FVSTLog->InsertNumberedRow(*added, newer + 1);
        return;
    }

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
    const TQueryResultPtr r = FDb.QueryTable(JoinSql(lines), params, DataDbFile);

    static constexpr const char* fields[] = {"ID", "CreateTime", "PlanType", "Status", "PlanName",
                                             "PlayDate", "BeginTime", "EndTime", "MusicUrl",
                                             "LimitBeginDate", "LimitEndDate"};
    FillRows(FVSTLog, *r, fields, LogLimitText);
    if (AToday)
        FLogListDay = today;
}

void TScheduleEngine::DeleteAllLog()
{
    FDb.DeleteData(JoinSql({QStringLiteral(" delete from tb_Log ")}), {}, DataDbFile);
    // Emptied whatever the statement's outcome; a reload brings back what is left.
    FVSTLog->Clear();
    FNewLogRow.reset();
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

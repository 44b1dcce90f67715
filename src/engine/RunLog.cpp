// The run log: one tb_Log row per ended queue entry, and the log list with
// its today and all views.

#include "engine/Clock.h"
#include "engine/ScheduleEngine.h"
#include "helpers/SqliteHelper.h"

namespace {

const QString TodayLogTip = QStringLiteral("↓ 今天运行日志 (筛选: 请在列表框中点击鼠标右键)");
const QString AllLogTip = QStringLiteral("↓ 全部运行日志 (筛选: 请在列表框中点击鼠标右键)");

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
    FDb.InsertData(sql,
                   {now, FPlanType, AStatus, FPlanName, FPlayDate, FBeginTime, FEndTime, FMusicUrl,
                    FLimitBeginDate, FLimitEndDate},
                   DataDbFile);
}

void TScheduleEngine::GetLogList(bool AToday)
{
    const QString& tip = AToday ? TodayLogTip : AllLogTip;
    if (lblLogTip != tip) {
        lblLogTip = tip;
        emit LogTipChanged(lblLogTip);
    }

    QStringList lines{QStringLiteral(" select * "), QStringLiteral(" from tb_Log ")};
    TSqlParams params;
    if (AToday) {
        lines << QStringLiteral(" where CreateTime like ?");
        params << FClock.Now().date().toString(TimeFormats::Date) + u'%';
    }
    lines << QStringLiteral(" order by CreateTime desc ");
    const TQueryResultPtr r = FDb.QueryTable(JoinSql(lines), params, DataDbFile);

    static constexpr const char* fields[] = {"ID", "CreateTime", "PlanType", "Status", "PlanName",
                                             "PlayDate", "BeginTime", "EndTime", "MusicUrl",
                                             "LimitBeginDate", "LimitEndDate"};
    FillRows(FVSTLog, *r, fields, 12);
}

void TScheduleEngine::DeleteAllLog()
{
    FDb.DeleteData(JoinSql({QStringLiteral(" delete from tb_Log ")}), {}, DataDbFile);
    // Emptied whatever the statement's outcome; a reload brings back what is left.
    FVSTLog->Clear();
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

// The run log: one tb_Log row per ended queue entry, and the log list with
// its today and all views.

#include "engine/Clock.h"
#include "engine/ScheduleEngine.h"
#include "helpers/SqliteHelper.h"

namespace {

const QString TodayLogTip = QStringLiteral("↓ 今天运行日志 (筛选: 请在列表框中点击鼠标右键)");
const QString AllLogTip = QStringLiteral("↓ 全部运行日志 (筛选: 请在列表框中点击鼠标右键)");

struct TLogColumnDef {
    const char16_t* caption;
    int width;
    bool visible;
};

// The log time is column 2, so the plan columns sit one place to the right.
constexpr TLogColumnDef LogColumns[] = {
    {u"序号", 70, true},
    {u"ID", 80, false},
    {u"消息生成时间", 150, true},
    {u"计划类型", 120, false},
    {u"计划状态", 120, true},
    {u"计划名称", 150, true},
    {u"播放日期", 100, true},
    {u"开始时间", 100, true},
    {u"结束时间", 100, true},
    {u"播放内容", 100, true},
    {u"限制播放日期开始", 150, false},
    {u"限制播放日期结束 ", 150, false},
    {u"限制播放日期", 200, true},
};

}  // namespace

void TScheduleEngine::InitLogColumns(TVirtualTreeAdapter* adapter)
{
    adapter->BeginUpdate();
    adapter->ClearColumns();
    for (const TLogColumnDef& d : LogColumns)
        adapter->AddColumn(QString::fromUtf16(d.caption), d.width, d.visible);
    adapter->EndUpdate();
}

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

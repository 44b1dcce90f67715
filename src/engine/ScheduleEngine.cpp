#include "engine/ScheduleEngine.h"

#include <algorithm>

#include "engine/NextPlay.h"
#include "helpers/DbWriter.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"

namespace {
struct TColumnDef {
    const char16_t* caption;
    int width;
    bool visible;
};

// Plan lists and the playing queue share this layout; other code reads
// cells by these indexes.
constexpr TColumnDef PlanColumns[] = {
    {u"序号", 70, true},
    {u"ID", 80, false},
    {u"计划类型", 120, false},
    {u"计划状态", 120, true},
    {u"计划名称", 150, true},
    {u"播放日期", 100, true},
    {u"开始时间", 100, true},
    {u"结束时间", 100, true},
    {u"播放内容", 270, true},
    {u"限制播放日期开始", 150, false},
    {u"限制播放日期结束 ", 150, false},
    {u"限制播放日期", 200, true},
};

constexpr TColumnDef HolidayColumns[] = {
    {u"序号", 70, true},      {u"ID", 70, false},         {u"状态", 70, true},
    {u"节假日名称", 150, true}, {u"开始日期", 160, true}, {u"结束日期", 160, true},
};

// The log time is column 2, so the plan columns sit one place to the right.
constexpr TColumnDef LogColumns[] = {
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
    {u"原因", 300, true},
};

template <size_t N>
void SetColumns(TVirtualTreeAdapter* adapter, const TColumnDef (&defs)[N])
{
    adapter->BeginUpdate();
    adapter->ClearColumns();
    for (const TColumnDef& d : defs)
        adapter->AddColumn(QString::fromUtf16(d.caption), d.width, d.visible);
    adapter->EndUpdate();
}
}  // namespace

TScheduleEngine::TScheduleEngine(TSqliteHelper& db, TDbWriter& writer, TClock& clock, TMediaPlayer& player,
                                 TVolume& volume, TMessageBoxes& boxes, QObject* parent)
    : QObject(parent), FDb(db), FWriter(writer), FClock(clock), FPlayer(player), FVolume(volume), FBoxes(boxes)
{
    FPlayer.SetListener(this);
    FVSTOnce = new TVirtualTreeAdapter(true, this);
    FVSTDay = new TVirtualTreeAdapter(true, this);
    FVSTWeek = new TVirtualTreeAdapter(true, this);
    FVSTMonth = new TVirtualTreeAdapter(true, this);
    FVSTHoliday = new TVirtualTreeAdapter(true, this);
    FVSTPlaying = new TVirtualTreeAdapter(true, this);
    FVSTLog = new TVirtualTreeAdapter(true, this);
    for (auto* a : {FVSTOnce, FVSTDay, FVSTWeek, FVSTMonth})
        WatchPlanList(a);
    WatchHolidayList();

    // A run that did not sound stands out as a disabled plan does.
    const QHash<QString, QColor> planColors{{PlanWords::Enabled, QColor(0, 128, 0)},
                                            {PlanWords::Disabled, QColor(255, 0, 0)},
                                            {PlanWords::PlayFailed, QColor(255, 0, 0)},
                                            {PlanWords::Missed, QColor(255, 0, 0)}};
    for (auto* a : {FVSTOnce, FVSTDay, FVSTWeek, FVSTMonth, FVSTHoliday})
        a->SetTextColors(planColors);
    const QHash<QString, QColor> runColors{{PlanWords::Playing, QColor(0, 128, 0)},
                                           {PlanWords::Waiting, QColor(0, 0, 255)},
                                           {PlanWords::PlayFailed, QColor(255, 0, 0)},
                                           {PlanWords::Missed, QColor(255, 0, 0)}};
    FVSTPlaying->SetTextColors(runColors);
    FVSTLog->SetTextColors(runColors);

    connect(&FWriter, &TDbWriter::Written, this, &TScheduleEngine::BatchWritten);
    connect(&FWriter, &TDbWriter::Held, this, [this](const QString& what, const QString& reason) {
        FBoxes.Warning(QStringLiteral("%1暂时无法写入数据库，已保留下来，稍后会自动写入，不会丢失。\r\r原因：%2")
                           .arg(what, reason));
    });
    connect(&FWriter, &TDbWriter::Dropped, this, [this](quint64 batch, const QString& what, const QString& reason) {
        BatchDropped(batch);
        FBoxes.Error(QStringLiteral("%1无法写入数据库。\r\r原因：%2").arg(what, reason));
    });
}

TScheduleEngine::~TScheduleEngine() { FPlayer.SetListener(nullptr); }

void TScheduleEngine::InitPlanColumns(TVirtualTreeAdapter* adapter) { SetColumns(adapter, PlanColumns); }

void TScheduleEngine::InitHolidayColumns() { SetColumns(FVSTHoliday, HolidayColumns); }

void TScheduleEngine::InitLogColumns(TVirtualTreeAdapter* adapter) { SetColumns(adapter, LogColumns); }

TVirtualTreeAdapter* TScheduleEngine::PlanAdapter(const QString& planType) const
{
    if (planType == PlanWords::Once)
        return FVSTOnce;
    if (planType == PlanWords::Day)
        return FVSTDay;
    if (planType == PlanWords::Week)
        return FVSTWeek;
    if (planType == PlanWords::Month)
        return FVSTMonth;
    return nullptr;
}

void TScheduleEngine::FillRows(TVirtualTreeAdapter* adapter, const TQueryResult& r,
                               std::span<const char* const> fields, int limitTextCell, size_t spareBytes)
{
    // Column positions by name, looked up once for the whole result; a
    // null name leaves its cell to the limit text, a name with "?" in front
    // may be missing (its cells stay empty).
    std::vector<int> cols;
    cols.reserve(fields.size());
    for (const char* f : fields) {
        if (!f) {
            cols.push_back(-2);
        } else if (f[0] == '?') {
            int at = -1;
            for (int i = 0; i < r.ColumnCount(); ++i)
                if (r.Columns()[i].compare(QLatin1String(f + 1), Qt::CaseInsensitive) == 0)
                    at = i;
            cols.push_back(at);
        } else {
            cols.push_back(r.FieldIndex(QLatin1String(f)));
        }
    }

    adapter->BeginUpdate();
    adapter->Clear();
    adapter->AddRow(r.RowCount());
    // Limits repeat: one text for a run of equal ones.
    QByteArrayView lastBegin, lastEnd;
    QString lastLimit;
    // A row's cells are gathered first and written in one go, as the row
    // keeps them in one block; the values go in as the UTF-8 they are.
    using TSource = TGridCells::TSource;
    std::vector<TSource> cells(std::max(cols.size() + 1, size_t(limitTextCell + 1)));
    for (int c = 0; c < r.RowCount(); ++c) {
        const QString number = QString::number(c + 1);
        cells[0] = number;
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i] >= 0)
                cells[i + 1] = TSource::FromUtf8(r.Utf8(c, cols[i]));
            else if (cols[i] == -1)
                cells[i + 1] = TSource();
        if (limitTextCell > 0) {
            const QByteArrayView begin = cells[size_t(limitTextCell - 2)].Bytes;
            const QByteArrayView end = cells[size_t(limitTextCell - 1)].Bytes;
            if (c == 0 || begin != lastBegin || end != lastEnd) {
                lastBegin = begin;
                lastEnd = end;
                lastLimit = LimitDisplayText(QString::fromUtf8(begin), QString::fromUtf8(end));
            }
            cells[size_t(limitTextCell)] = lastLimit;
        }
        adapter->GetNodeOnRow(c)->value.SetRange(0, cells, spareBytes);
    }
    adapter->EndUpdate();
}

void TScheduleEngine::GetPlanList(TVirtualTreeAdapter* AFVST, const QString& APlanType)
{
    const QString sql = JoinSql({QStringLiteral(" select * "), QStringLiteral(" from tb_Plan "),
                                 QStringLiteral(" where PlanType =?"),
                                 QStringLiteral(" order by BeginTime, PlanName ")});
    const TQueryResultPtr r = FDb.QueryTable(sql, {APlanType}, DataDbFile);
    // The next-play tracker writes its text into every row right after.
    FillRows(AFVST, *r, PlanFields, 11, TNextPlayTracker::TextBytes);
    // Statuses the writer has not stored yet (read before them) are shown as they will be.
    if (AFVST == FVSTOnce)
        for (const TUnwrittenStatus& u : FUnwrittenStatuses)
            if (const int row = AFVST->FindRow(1, u.Id); row >= 0)
                AFVST->UpdateCell(row, 3, u.Status);
}

void TScheduleEngine::GetHolidayList()
{
    const QString sql = JoinSql({QStringLiteral(" select * "), QStringLiteral(" from tb_Holiday "),
                                 QStringLiteral(" order by BeginDate asc ")});
    const TQueryResultPtr r = FDb.QueryTable(sql, {}, DataDbFile);
    static constexpr const char* fields[] = {"ID", "Status", "HolidayName", "BeginDate", "EndDate"};
    FillRows(FVSTHoliday, *r, fields);
}

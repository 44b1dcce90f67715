/*
 * Builds the engine around the list models it takes from FLists and reloads those models from
 * database results. The constructor registers the engine as the player's listener, watches the
 * plan and holiday lists, and sets the status colours. It also routes the writer's outcomes:
 * Written and Dropped settle pending log rows and statuses, while Held and Dropped also raise a
 * box. FillRows is the shared loader behind GetPlanList, GetHolidayList and the log list.
 * TimerFired hands each window timer to its step.
 */
#include "engine/ScheduleEngine.h"

#include <algorithm>

#include "engine/NextPlay.h"
#include "helpers/DbWriter.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"


// FLists is declared before the seven adapter pointers, so it is already built when they are taken
// from it; declaring a pointer above it would read an unbuilt member.
TScheduleEngine::TScheduleEngine(TSqliteHelper& db, TDbWriter& writer, TClock& clock, TMediaPlayer& player,
                                 TVolume& volume, TMessageBoxes& boxes, QObject* parent)
    : QObject(parent),
      FLists(this),
      FVSTOnce(FLists.Once()),
      FVSTDay(FLists.Day()),
      FVSTWeek(FLists.Week()),
      FVSTMonth(FLists.Month()),
      FVSTHoliday(FLists.Holiday()),
      FVSTPlaying(FLists.Playing()),
      FVSTLog(FLists.Log()),
      FDb(db),
      FWriter(writer),
      FClock(clock),
      FPlayer(player),
      FVolume(volume),
      FBoxes(boxes)
{
    FPlayer.SetListener(this);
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
    // The log shares the queue's colours because its Status cells hold the same run words.
    FVSTLog->SetTextColors(runColors);

    connect(&FWriter, &TDbWriter::Written, this, &TScheduleEngine::BatchWritten);
    connect(&FWriter, &TDbWriter::Held, this, [this](const QString& what, const QString& reason) {
        FBoxes.Warning(QStringLiteral("%1暂时无法写入数据库，已保留下来，稍后会自动写入，不会丢失。\r\r原因：%2")
                           .arg(what, reason));
    });
    // BatchDropped runs before the box so the row's batch cell is already cleared; a box lets
    // timers run, and they could reload the log in between.
    connect(&FWriter, &TDbWriter::Dropped, this, [this](quint64 batch, const QString& what, const QString& reason) {
        BatchDropped(batch);
        FBoxes.Error(QStringLiteral("%1无法写入数据库。\r\r原因：%2").arg(what, reason));
    });
}

// Leaves the player with no listener, so no player event reaches a destroyed engine.
TScheduleEngine::~TScheduleEngine() { FPlayer.SetListener(nullptr); }

void TScheduleEngine::FillRows(TVirtualTreeAdapter* adapter, const TQueryResult& r,
                               std::span<const char* const> fields, int limitTextCell, size_t spareBytes)
{
    // Column positions by name, looked up once for the whole result; a
    // null name leaves its cell to the limit text, a name with "?" in front
    // may be missing (its cells stay empty).
    std::vector<int> cols;
    // Each field maps to a code: -2 for a null name (the limit-text slot, left to the limit step),
    // -1 for a "?" column the result lacks (cell emptied), or a column index. Example: in the
    // log's fields, nullptr becomes -2 for cell 12, and "?Reason" becomes -1 for cell 13 on a file
    // without Reason.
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
    // Rows are created up front, so GetNodeOnRow(c) below addresses an existing row for every c.
    adapter->AddRow(r.RowCount());
    // Limits repeat: one text for a run of equal ones.
    QByteArrayView lastBegin, lastEnd;
    QString lastLimit;
    // A row's cells are gathered first and written in one go, as the row
    // keeps them in one block; the values go in as the UTF-8 they are.
    using TSource = TGridCells::TSource;
    // Cell 0 holds the row number, hence cols.size()+1; the limit cell must also fit. Example: 13
    // log fields with limitTextCell 12 give max(14, 13) = 14 cells.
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
            // The limit dates are the two cells just before the limit cell; for the plan list
            // (11), cells 9 and 10 take LimitBeginDate and LimitEndDate.
            const QByteArrayView begin = cells[size_t(limitTextCell - 2)].Bytes;
            const QByteArrayView end = cells[size_t(limitTextCell - 1)].Bytes;
            // The text is recomputed only on the first row or when either date's bytes differ from
            // the previous row's.
            if (c == 0 || begin != lastBegin || end != lastEnd) {
                lastBegin = begin;
                lastEnd = end;
                lastLimit = LimitDisplayText(QString::fromUtf8(begin), QString::fromUtf8(end));
            }
            cells[size_t(limitTextCell)] = lastLimit;
        }
        // The whole row, number included, is written in one call; spareBytes leaves room for text
        // added after the load.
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
    // No limit text here: limitTextCell stays -1, so the vector has exactly six cells.
    static constexpr const char* fields[] = {"ID", "Status", "HolidayName", "BeginDate", "EndDate"};
    FillRows(FVSTHoliday, *r, fields);
}

void TScheduleEngine::TimerFired(TEngineTimer timer)
{
    switch (timer) {
    case TEngineTimer::CheckPlan: tmrCheckPlanTimer(); break;
    case TEngineTimer::CheckPlaying: tmrCheckPlayingTimer(); break;
    case TEngineTimer::MusicPlayTime: tmrMusicPlayTimeTimer(); break;
    }
}

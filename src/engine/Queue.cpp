// The playing queue as the engine keeps it: its entries in play order, the
// list that shows them, and what is stored so that a restart or a crash
// loses no entry and logs none twice.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "engine/Clock.h"
#include "engine/ScheduleEngine.h"
#include "helpers/DbWriter.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"

namespace {

// Queue row cells; the entry's serial is kept in a cell no column shows.
constexpr int CID = 1, CPlanType = 2, CStatus = 3, CPlanName = 4, CLimitText = 11, CSerial = 12;

const QString QueueState = QStringLiteral("Queue");
const QString LastSecondState = QStringLiteral("LastSecond");
const QString ClockState = QStringLiteral("Clock");
const QString DeferredState = QStringLiteral("Deferred");
const QString BeforeSetBackState = QStringLiteral("LastBeforeSetBack");

QString SecondText(qint64 key)
{
    const QDate d = QDate::fromJulianDay(key / 86400);
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(key % 86400) * 1000)).toString(TimeFormats::DateTime);
}

qint64 SecondEpochMs(qint64 key)
{
    const QDate d = QDate::fromJulianDay(key / 86400);
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(key % 86400) * 1000)).toMSecsSinceEpoch();
}

qint64 SecondFromText(const QString& text)
{
    const QDateTime t = QDateTime::fromString(text, TimeFormats::DateTime);
    return t.isValid() ? LocalSecondKey(t) : -1;
}

QJsonObject EntryJson(const TQueueEntry& e)
{
    const TPlanRecord& p = e.Plan;
    return {{QStringLiteral("ID"), p.ID},
            {QStringLiteral("PlanType"), p.PlanType},
            {QStringLiteral("PlanName"), p.PlanName},
            {QStringLiteral("PlayDate"), p.PlayDate},
            {QStringLiteral("BeginTime"), p.BeginTime},
            {QStringLiteral("EndTime"), p.EndTime},
            {QStringLiteral("MusicUrl"), p.MusicUrl},
            {QStringLiteral("LimitBeginDate"), p.LimitBeginDate},
            {QStringLiteral("LimitEndDate"), p.LimitEndDate},
            {QStringLiteral("Date"), e.Date.toString(TimeFormats::Date)},
            {QStringLiteral("Status"), e.Status},
            {QStringLiteral("ByHand"), e.ByHand},
            {QStringLiteral("Until"), e.Until.isValid() ? e.Until.toString(TimeFormats::DateTime) : QString()}};
}

std::optional<TQueueEntry> EntryFromJson(const QJsonObject& o)
{
    TQueueEntry e;
    TPlanRecord& p = e.Plan;
    p.ID = o[QStringLiteral("ID")].toString();
    p.PlanType = o[QStringLiteral("PlanType")].toString();
    p.Status = PlanWords::Enabled;
    p.PlanName = o[QStringLiteral("PlanName")].toString();
    p.PlayDate = o[QStringLiteral("PlayDate")].toString();
    p.BeginTime = o[QStringLiteral("BeginTime")].toString();
    p.EndTime = o[QStringLiteral("EndTime")].toString();
    p.MusicUrl = o[QStringLiteral("MusicUrl")].toString();
    p.LimitBeginDate = o[QStringLiteral("LimitBeginDate")].toString();
    p.LimitEndDate = o[QStringLiteral("LimitEndDate")].toString();
    e.Date = QDate::fromString(o[QStringLiteral("Date")].toString(), TimeFormats::Date);
    e.Status = o[QStringLiteral("Status")].toString();
    e.ByHand = o[QStringLiteral("ByHand")].toBool();
    e.Until = QDateTime::fromString(o[QStringLiteral("Until")].toString(), TimeFormats::DateTime);
    if (!e.Date.isValid() || p.PlanType.isEmpty())
        return std::nullopt;
    return e;
}

// "计划“早操”的…": every message about a plan names it.
QString AboutPlan(const TPlanRecord& p, const QString& what)
{
    return QStringLiteral("计划“%1”的%2").arg(p.PlanName, what);
}

}  // namespace

QDateTime TQueueEntry::Begin() const
{
    return QDateTime(Date, QTime::fromString(Plan.BeginTime, TimeFormats::Time));
}

QDateTime TQueueEntry::End() const
{
    return Until.isValid() ? Until : PlanWindowEnd(Date, Plan.BeginTime, Plan.EndTime);
}

QDateTime PlanWindowEnd(const QDate& date, const QString& beginTime, const QString& endTime)
{
    const QTime begin = QTime::fromString(beginTime, TimeFormats::Time);
    const QTime end = QTime::fromString(endTime, TimeFormats::Time);
    // An end that cannot be read ends the run at its start: it never plays
    // past a time nobody can see. An end before the begin is the next day's.
    if (!end.isValid() || !begin.isValid())
        return QDateTime(date, begin.isValid() ? begin : QTime(0, 0));
    return QDateTime(end > begin ? date : date.addDays(1), end);
}

TQueueEntry* TScheduleEngine::FindEntry(quint64 serial)
{
    for (TQueueEntry& e : FQueue)
        if (e.Serial == serial)
            return &e;
    return nullptr;
}

bool TScheduleEngine::Append(const TPlanRecord& plan, const QDate& date, bool byHand, const QDateTime& until)
{
    // Matched by kind and name, not by ID. A bell by hand (no ID) keeps
    // no plan from its own second.
    for (const TQueueEntry& e : FQueue)
        if (!e.Plan.ID.isEmpty() && e.Plan.PlanType == plan.PlanType && e.Plan.PlanName == plan.PlanName)
            return false;
    TQueueEntry entry;
    entry.Serial = FNextSerial++;
    entry.Plan = plan;
    entry.Status = PlanWords::Waiting;
    entry.Date = date;
    entry.ByHand = byHand;
    entry.Until = until;
    FQueue.push_back(entry);

    FVSTPlaying->BeginUpdate();
    FVSTPlaying->AddRow(1);
    const int r = FVSTPlaying->RowCount() - 1;
    const QString cells[] = {QString::number(FVSTPlaying->RowCount()), plan.ID, plan.PlanType, entry.Status,
                             plan.PlanName, plan.PlayDate, plan.BeginTime, plan.EndTime, plan.MusicUrl,
                             plan.LimitBeginDate, plan.LimitEndDate,
                             LimitDisplayText(plan.LimitBeginDate, plan.LimitEndDate),
                             QString::number(entry.Serial)};
    FVSTPlaying->GetNodeOnRow(r)->value.SetRange(0, cells);
    // Closing the batch puts the row in its sorted place when the list is sorted.
    FVSTPlaying->EndUpdate();
    return true;
}

void TScheduleEngine::RemoveEntry(quint64 serial)
{
    FQueue.erase(std::remove_if(FQueue.begin(), FQueue.end(), [&](const TQueueEntry& e) { return e.Serial == serial; }),
                 FQueue.end());
    const int row = FVSTPlaying->FindRow(CSerial, QString::number(serial));
    if (row >= 0)
        FVSTPlaying->DeleteRow(row);
}

void TScheduleEngine::ShowEntryStatus(const TQueueEntry& entry)
{
    const int row = FVSTPlaying->FindRow(CSerial, QString::number(entry.Serial));
    if (row >= 0)
        FVSTPlaying->UpdateCell(row, CStatus, entry.Status);
}

std::vector<TSqlStatement> TScheduleEngine::StateStatements() const
{
    QJsonArray queue;
    for (const TQueueEntry& e : FQueue)
        queue.append(EntryJson(e));
    const QString upsert = QStringLiteral("insert or replace into tb_State (Name, Value) values (?, ?)");
    std::vector<TSqlStatement> out{
        {upsert, {QueueState, QString::fromUtf8(QJsonDocument(queue).toJson(QJsonDocument::Compact))}}};
    if (FLastSecond >= 0)
        out.push_back({upsert, {LastSecondState, SecondText(FLastSecond)}});
    out.push_back({upsert, {ClockState, FClock.Saved()}});
    out.push_back(
        {upsert, {BeforeSetBackState, FLastBeforeSetBack >= 0 ? SecondText(FLastBeforeSetBack) : QString()}});
    out.push_back({upsert,
                   {DeferredState, FDeferred ? QStringLiteral("%1|%2|%3|%4")
                                                   .arg(SecondText(FDeferred->From), SecondText(FDeferred->To))
                                                   .arg(FDeferred->SinceBoot)
                                                   .arg(FDeferred->LateTo >= 0 ? SecondText(FDeferred->LateTo) : QString())
                                             : QString()}});
    return out;
}

quint64 TScheduleEngine::Persist(const QString& what, std::vector<TSqlStatement> statements)
{
    if (FWaitingForState)
        return statements.empty() ? 0 : FWriter.Submit(what, std::move(statements));
    std::vector<TSqlStatement> state = StateStatements();
    statements.insert(statements.end(), std::make_move_iterator(state.begin()), std::make_move_iterator(state.end()));
    FSavedSecond = FLastSecond;
    return FWriter.Submit(what, std::move(statements));
}

void TScheduleEngine::SaveState(bool always)
{
    if (always || FLastSecond != FSavedSecond)
        Persist(QStringLiteral("播放队列与检查进度"), {});
}

TSqlStatement TScheduleEngine::StatusStatement(const QString& id, const QString& status) const
{
    return {JoinSql({QStringLiteral(" update tb_Plan set "), QStringLiteral(" Status =?"),
                     QStringLiteral(" where  ID =?")}),
            {status, IdParameter(id)}};
}

TSqlStatement TScheduleEngine::LogStatement(const TPlanRecord& p, const QString& status,
                                            const QString& createTime, const QString& reason) const
{
    return {JoinSql({
                QStringLiteral(" insert into tb_Log (CreateTime, "),
                QStringLiteral(" PlanType, Status,"),
                QStringLiteral(" PlanName, PlayDate, "),
                QStringLiteral(" BeginTime, EndTime, "),
                QStringLiteral(" MusicUrl, "),
                QStringLiteral(" LimitBeginDate, LimitEndDate, Reason ) "),
                QStringLiteral(" values(?,"),
                QStringLiteral("?,?,"),
                QStringLiteral("?,?,"),
                QStringLiteral("?,?,"),
                QStringLiteral("?,"),
                QStringLiteral("?,?,?)"),
            }),
            {createTime, p.PlanType, status, p.PlanName, p.PlayDate, p.BeginTime, p.EndTime, p.MusicUrl,
             p.LimitBeginDate, p.LimitEndDate, reason.isEmpty() ? QVariant() : QVariant(reason)}};
}

void TScheduleEngine::LogMissed(const TPlanRecord& plan, const QString& reason, std::vector<TSqlStatement> extra)
{
    const QString createTime = FClock.Now().toString(TimeFormats::DateTime);
    const bool setsStatus = plan.PlanType == PlanWords::Once && !plan.ID.isEmpty();
    std::vector<TSqlStatement> statements = std::move(extra);
    statements.push_back(LogStatement(plan, PlanWords::Missed, createTime, reason));
    if (setsStatus)
        statements.push_back(StatusStatement(plan.ID, PlanWords::Missed));
    const quint64 batch = Persist(AboutPlan(plan, QStringLiteral("运行记录")), std::move(statements));
    ShowNewLogRow(plan, PlanWords::Missed, createTime, batch, reason);
    if (setsStatus) {
        NoteStatus(batch, plan.ID, PlanWords::Missed);
        ShowPlanStatus(FVSTOnce, PlanWords::Once, plan.ID, PlanWords::Missed);
    }
    ShowTodayLogAfterRun();
}

void TScheduleEngine::EndEntry(quint64 serial, const QString& outcome, bool stopMusic, const QString& why)
{
    const TQueueEntry* entry = FindEntry(serial);
    if (!entry)
        return;
    TPlanRecord plan = entry->Plan;
    QString reason = why;
    if (entry->ByHand) {
        // Logged with the times it really began and ended.
        reason = why.isEmpty() ? HandBell::Reason : HandBell::Reason + QStringLiteral("；") + why;
        if (entry->StartedAt.isValid())
            plan.BeginTime = entry->StartedAt.time().toString(TimeFormats::Time);
        plan.EndTime = FClock.Now().time().toString(TimeFormats::Time);
    }
    if (serial == FHeld.Serial) {
        FHeld = {};
        FPlayer.DropHeld();
    }
    // The entry ends exactly once even when a list cannot be read: each
    // step's error is held until the entry is gone and its music closed, and
    // only the first is raised.
    const bool wasEnding = std::exchange(FEndingEntry, true);
    std::exception_ptr failure;
    auto step = [&failure](auto&& fn) {
        try {
            fn();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    const QString createTime = FClock.Now().toString(TimeFormats::DateTime);
    // An entry played by hand has no ID: its plan keeps its own status.
    const bool setsStatus = plan.PlanType == PlanWords::Once && !plan.ID.isEmpty();
    std::vector<TSqlStatement> statements{LogStatement(plan, outcome, createTime, reason)};
    if (setsStatus)
        statements.push_back(StatusStatement(plan.ID, outcome));
    RemoveEntry(serial);
    // The log row, the status and the queue without the entry are stored as one.
    const quint64 batch = Persist(AboutPlan(plan, QStringLiteral("运行记录")), std::move(statements));
    if (setsStatus)
        NoteStatus(batch, plan.ID, outcome);
    if (serial == FPlayingSerial) {
        FPlayingSerial = 0;
        FPlayingEnd = {};
        FPlayingName.clear();
        if (stopMusic)
            step([&] { StopMusic(); });
        emit HandBellChanged(QString());
    }
    // After every end the list shows today's log.
    step([&] { ShowNewLogRow(plan, outcome, createTime, batch, reason); });
    step([&] { ShowTodayLogAfterRun(); });
    if (setsStatus)
        step([&] { ShowPlanStatus(FVSTOnce, PlanWords::Once, plan.ID, outcome); });
    FEndingEntry = wasEnding;
    if (failure)
        std::rethrow_exception(failure);
}

void TScheduleEngine::ShowTodayLogAfterRun()
{
    try {
        GetLogList(true);
    } catch (const EDatabaseError& e) {
        // Another program holds the file: the list keeps its rows and the
        // new one; it is read again at the next end or from its menu.
        if (!IsPassingDatabaseFailure(e.Code))
            throw;
    }
}

void TScheduleEngine::DropExpiredWaiting(const QDateTime& now)
{
    std::vector<quint64> expired;
    for (const TQueueEntry& e : FQueue)
        if (e.Status == PlanWords::Waiting && now >= e.End())
            expired.push_back(e.Serial);
    const QString reason = FPlayingName.isEmpty()
                               ? QStringLiteral("排队等待时，结束时间已过")
                               : QStringLiteral("排队等“%1”播完时，结束时间已过").arg(FPlayingName);
    for (quint64 serial : expired)
        EndEntry(serial, PlanWords::Missed, false, reason);
}

void TScheduleEngine::AddToPlayingList(TVirtualTreeAdapter* list, int row)
{
    const PGridData d = list ? list->GetNodeOnRow(row) : nullptr;
    if (!d)
        return;
    TPlanRecord plan{d->value[1], d->value[2], d->value[3], d->value[4], d->value[5],
                     d->value[6], d->value[7], d->value[8], d->value[9], d->value[10]};
    if (Append(plan, FClock.Now().date()))
        Persist(AboutPlan(plan, QStringLiteral("排队")), {});
}

void TScheduleEngine::GetOncePlayingList()
{
    ReadState();
    Resume();
}

namespace {
// A file without the table (read-only, older) is read as holding nothing;
// a file another program holds is waited for by the caller.
template <typename F>
void ReadIfThere(F&& read)
{
    try {
        read();
    } catch (const EDatabaseError& e) {
        if (IsPassingDatabaseFailure(e.Code))
            throw;
    } catch (const EAppError&) {
    }
}
}  // namespace

void TScheduleEngine::LoadMarks(qint64 sinceDay)
{
    // A file held by another program now: the marks in memory are all there is.
    try {
        ReadIfThere([&] {
        const TQueryResultPtr r = FDb.QueryTable(QStringLiteral("select Occurrence, Day from tb_Mark where Day >= ?"),
                                                 {QDate::fromJulianDay(sinceDay).toString(TimeFormats::Date)});
        for (int i = 0; i < r->RowCount(); ++i) {
            const QDate day = QDate::fromString(r->Value(i, 1), TimeFormats::Date);
            if (day.isValid() && !FJoined.contains(r->Value(i, 0)))
                FJoined.insert(r->Value(i, 0), day.toJulianDay());
        }
        });
    } catch (const EDatabaseError&) {
    }
}

void TScheduleEngine::ReadState()
{
    TStoredState stored;
    ReadIfThere([&] {
        const TQueryResultPtr r = FDb.QueryTable(QStringLiteral("select Name, Value from tb_State"), {});
        for (int i = 0; i < r->RowCount(); ++i) {
            const QString name = r->Value(i, 0);
            const QString value = r->Value(i, 1);
            if (name == LastSecondState)
                stored.LastSecond = SecondFromText(value);
            else if (name == ClockState)
                stored.Clock = value;
            else if (name == BeforeSetBackState)
                stored.LastBeforeSetBack = value.isEmpty() ? -1 : SecondFromText(value);
            else if (name == DeferredState && !value.isEmpty()) {
                const QStringList parts = value.split(u'|');
                if (parts.size() == 3 || parts.size() == 4) {
                    TDeferredMiss d{SecondFromText(parts[0]), SecondFromText(parts[1]), parts[2].toLongLong(),
                                    parts.size() == 4 ? SecondFromText(parts[3]) : -1};
                    if (d.From >= 0 && d.To > d.From)
                        stored.Deferred = d;
                }
            } else if (name == QueueState) {
                for (const QJsonValue& v : QJsonDocument::fromJson(value.toUtf8()).array())
                    if (std::optional<TQueueEntry> e = EntryFromJson(v.toObject()))
                        stored.Queue.push_back(*e);
            }
        }
    });
    QHash<QString, qint64> marks;
    ReadIfThere([&] {
        // A few days back is all a check looks at.
        const QString since = FClock.Now().date().addDays(-3).toString(TimeFormats::Date);
        const TQueryResultPtr r =
            FDb.QueryTable(QStringLiteral("select Occurrence, Day from tb_Mark where Day >= ?"), {since});
        for (int i = 0; i < r->RowCount(); ++i) {
            const QDate day = QDate::fromString(r->Value(i, 1), TimeFormats::Date);
            if (day.isValid())
                marks.insert(r->Value(i, 0), day.toJulianDay());
        }
    });

    // One-time plans marked as queued that the stored queue lacks (a file of
    // an older version): their play date is their day.
    const QString sql = JoinSql({QStringLiteral(" select * "), QStringLiteral(" from tb_Plan "),
                                 QStringLiteral(" where PlanType =?"),
                                 QStringLiteral(" and Status in('等待播放','正在播放')"),
                                 QStringLiteral(" order by BeginTime asc ")});
    const TQueryResultPtr r = FDb.QueryTable(sql, {PlanWords::Once}, DataDbFile);
    for (int i = 0; i < r->RowCount(); ++i) {
        auto v = [&](const char* f) { return r->Value(i, r->FieldIndex(QLatin1String(f))); };
        const QString id = v("ID");
        if (std::any_of(stored.Queue.begin(), stored.Queue.end(), [&](const TQueueEntry& e) {
                return e.Plan.PlanType == PlanWords::Once && e.Plan.ID == id;
            }))
            continue;
        TQueueEntry e;
        e.Plan = {id, v("PlanType"), PlanWords::Enabled, v("PlanName"), v("PlayDate"), v("BeginTime"),
                  v("EndTime"), v("MusicUrl"), v("LimitBeginDate"), v("LimitEndDate")};
        e.Date = QDate::fromString(e.Plan.PlayDate, TimeFormats::Date);
        if (!e.Date.isValid())
            e.Date = FClock.Now().date();
        stored.Queue.push_back(e);
    }
    // Read in full: only now does anything change.
    FStored = std::move(stored);
    for (auto it = marks.cbegin(); it != marks.cend(); ++it)
        FJoined.insert(it.key(), it.value());
}

void TScheduleEngine::Resume()
{
    FWaitingForState = false;
    const TStoredState stored = std::exchange(FStored, {});
    const bool sameBoot = FClock.Restore(stored.Clock);
    // Only the process's first start: a later one (a restored copy) comes
    // after the clock may have moved for good.
    if (!sameBoot && FStartMoment.isValid() && !std::exchange(FStartAnchored, true))
        FClock.Anchor(FStartMoment.toMSecsSinceEpoch(), FStartBootMs);
    const TScheduleTime::TStep step = FClock.Update(qint64(FCatchUpSeconds) * 1000);
    // A clock set back before the end of the last run and put right while
    // the program was down: back onto the timeline it stood on.
    FLastBeforeSetBack = sameBoot ? stored.LastBeforeSetBack : -1;
    const QDateTime now = FClock.Now();
    const qint64 nowKey = LocalSecondKey(now);
    const qint64 startKey =
        FStartMoment.isValid() ? qMin(LocalSecondKey(FStartMoment), nowKey) : nowKey;
    qint64 mark = stored.LastSecond;
    if (step == TScheduleTime::TStep::Returned && FLastBeforeSetBack >= 0 && FLastBeforeSetBack <= nowKey)
        mark = FLastBeforeSetBack;
    if (step == TScheduleTime::TStep::Returned || step == TScheduleTime::TStep::Believed)
        FLastBeforeSetBack = -1;
    FDeferred = stored.Deferred;
    if (FDeferred && !sameBoot)
        FDeferred->SinceBoot = FClock.BootMs();  // kept pace in another boot: it counts anew
    if (mark < 0 || nowKey <= mark) {
        // The first start, or a clock behind the last second examined: the
        // check goes on from the second the process started.
        FLastSecond = startKey - 1;
    } else if (sameBoot || nowKey - mark <= FCatchUpSeconds) {
        // The boot clock vouches for the time the program was down (a clock
        // set ahead meanwhile is doubted by the schedule's time).
        FLastSecond = mark;
    } else {
        // A new boot: downtime and a clock read wrong at boot look alike. The
        // last CatchUpSeconds are examined now; what lies before them is
        // logged once the clock has kept pace (a clock that comes back
        // leaves what lies after it untouched).
        FLastSecond = qMin(startKey - 1, nowKey - FCatchUpSeconds);
        const qint64 from = qMax(mark, nowKey - 86400);
        if (FLastSecond > from) {
            if (FDeferred)
                FDeferred->To = FLastSecond;
            else
                FDeferred = TDeferredMiss{from, FLastSecond, FClock.BootMs()};
            FDeferred->SinceBoot = FClock.BootMs();
            FDeferred->LateTo = nowKey;
        }
        FLastSecond = qMax(FLastSecond, mark);
    }
    // The furthest second examined before has passed for sure (also when the
    // last run had followed a clock set back). A clock far behind it is
    // wrong (a machine whose clock lost its battery, a mistake): once it is
    // put right, the check goes on from that second.
    const qint64 passed = qMax(mark, stored.LastBeforeSetBack);
    // What surely passed: the clock's now, or that second when it lies behind.
    QDateTime surely = now;
    if (passed >= 0 && nowKey < passed - FCatchUpSeconds) {
        FClock.SetFloor(SecondEpochMs(passed));
        FLastBeforeSetBack = passed;
        FDeferOnReturn = !sameBoot;
        surely = QDateTime::fromMSecsSinceEpoch(SecondEpochMs(passed));
    }
    FSavedSecond = mark;

    FQueue.clear();
    FVSTPlaying->Clear();
    // What was waiting or playing plays again from the start of its music
    // while its window is open; otherwise it is logged once as missed. One
    // whose second has not come yet (joined on a clock that was ahead) is
    // not queued: it runs at its second, a one-time plan enabled again. One
    // joined before a second that surely passed did come, whatever a clock
    // behind it says.
    std::vector<TSqlStatement> early;
    for (const TQueueEntry& e : stored.Queue) {
        if (e.Begin() > surely) {
            const QString key = e.Plan.PlanType + u'|' + e.Plan.ID + u'|' + e.Date.toString(TimeFormats::Date) +
                                u'|' + e.Plan.BeginTime;
            if (FJoined.remove(key))
                early.push_back({QStringLiteral("delete from tb_Mark where Occurrence = ?"), {key}});
            if (e.Plan.PlanType == PlanWords::Once && !e.Plan.ID.isEmpty()) {
                early.push_back(StatusStatement(e.Plan.ID, PlanWords::Enabled));
                ShowPlanStatus(FVSTOnce, PlanWords::Once, e.Plan.ID, PlanWords::Enabled);
            }
            continue;
        }
        if (surely < e.End()) {
            if (!Append(e.Plan, e.Date, e.ByHand, e.Until))
                LogMissed(e.Plan, RunReasons::SameNameQueued);
        } else {
            LogMissed(e.Plan, QStringLiteral("程序没有运行时，结束时间已过"));
        }
    }
    // Stored with the queue as it is now.
    const quint64 batch = Persist(QStringLiteral("播放队列与检查进度"), std::move(early));
    for (const TQueueEntry& e : stored.Queue)
        if (e.Begin() > surely && e.Plan.PlanType == PlanWords::Once && !e.Plan.ID.isEmpty())
            NoteStatus(batch, e.Plan.ID, PlanWords::Enabled);
}

// Due-plan detection: which plans start this second, and the restore of
// one-time plans that were queued when the program last ended.

#include <QDate>

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/Clock.h"
#include "audio/MediaPlayer.h"
#include "engine/PlanRows.h"
#include "engine/ScheduleEngine.h"
#include "helpers/DbWriter.h"
#include "helpers/SqliteHelper.h"

namespace {

// Plan row cells.
constexpr size_t CID = 1, CPlanType = 2, CStatus = 3, CPlanName = 4, CPlayDate = 5, CBeginTime = 6,
                 CEndTime = 7, CMusicUrl = 8, CLimitBegin = 9, CLimitEnd = 10, CLimitText = 11;

constexpr unsigned AllKinds = 0xF;

TPlanRecord PlanOfRow(const TGridData& row)
{
    return {row.value[CID],       row.value[CPlanType], row.value[CStatus],     row.value[CPlanName],
            row.value[CPlayDate], row.value[CBeginTime], row.value[CEndTime], row.value[CMusicUrl],
            row.value[CLimitBegin], row.value[CLimitEnd]};
}

}  // namespace

void TScheduleEngine::ReportBadDate(QStringView text)
{
    const QString t = text.toString();
    if (!FReportedBadDates.contains(t)) {
        FReportedBadDates.insert(t);
        FBadDatesToShow << t;
    }
}

void TScheduleEngine::ShowBadDates()
{
    for (const QString& t : std::exchange(FBadDatesToShow, {}))
        FBoxes.StandardError(QStringLiteral("“%1”不是有效的日期").arg(t));
}

const TNoPlayDays& TScheduleEngine::NoPlayDays()
{
    if (!FNoPlay)
        FNoPlay = NoPlayDaysOf(*FVSTHoliday, [this](QStringView t) { ReportBadDate(t); });
    return *FNoPlay;
}

TDayStart TScheduleEngine::StartOn(const TGridData& row, qint64 julianDay)
{
    // The periods are read before the plan's own dates, so a date of theirs
    // that does not read is reported first.
    const TNoPlayDays& noPlay = NoPlayDays();
    const std::optional<TPlanRule> rule = PlanRuleOf(row, [this](QStringView t) { ReportBadDate(t); });
    return rule ? PlanOnDay(*rule, noPlay, julianDay) : TDayStart::None;
}

void TScheduleEngine::WatchPlanList(TVirtualTreeAdapter* adapter)
{
    const auto dirty = [this] { FIndexDirty = FListsChanged = true; };
    connect(adapter, &QAbstractItemModel::modelReset, this, dirty);
    connect(adapter, &QAbstractItemModel::rowsInserted, this, dirty);
    connect(adapter, &QAbstractItemModel::rowsRemoved, this, dirty);
    connect(adapter, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& topLeft) {
        FIndexDirty = true;
        // The next-play text is no change of a plan.
        if (topLeft.column() <= int(CLimitText))
            FListsChanged = true;
    });
    connect(adapter, &QAbstractItemModel::layoutChanged, this, [this] { FIndexDirty = true; });
}

void TScheduleEngine::WatchHolidayList()
{
    const auto changed = [this] { FListsChanged = true; };
    connect(FVSTHoliday, &QAbstractItemModel::modelReset, this, changed);
    connect(FVSTHoliday, &QAbstractItemModel::rowsInserted, this, changed);
    connect(FVSTHoliday, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(FVSTHoliday, &QAbstractItemModel::dataChanged, this, changed);
}

void TScheduleEngine::RebuildIndex()
{
    FIndexDirty = false;
    FIndex.clear();
    TVirtualTreeAdapter* const lists[4] = {FVSTOnce, FVSTDay, FVSTWeek, FVSTMonth};
    size_t total = 0;
    for (auto* l : lists)
        total += size_t(l->RowCount());
    FIndex.reserve(total);
    for (int kind = 0; kind < 4; ++kind) {
        TVirtualTreeAdapter* l = lists[kind];
        const int count = l->RowCount();
        for (int r = 0; r < count; ++r) {
            const PGridData row = l->GetNodeOnRow(r);
            if (!row || !row->value.Equals(CStatus, PlanWords::Enabled))
                continue;
            // By the second the rule reads: a begin that does not read never starts.
            int second = 0;
            if (ParseTimeText(TCellText(row->value, CBeginTime), second))
                FIndex.push_back({second, unsigned(kind), unsigned(FIndex.size()), row});
        }
    }
    // The order the rows were pushed in breaks ties, as a stable sort would,
    // without a stable sort's buffer of the whole index.
    std::sort(FIndex.begin(), FIndex.end(), [](const TIndexEntry& a, const TIndexEntry& b) {
        return a.second != b.second ? a.second < b.second : a.order < b.order;
    });
}

bool TScheduleEngine::IsHolidayToday()
{
    FNoPlay.reset();
    const bool holiday = NoPlayDays().Contains(FClock.Now().date().toJulianDay());
    ShowBadDates();
    return holiday;
}

void TScheduleEngine::JoinPlan(const TPlanRecord& plan, const QDate& date, const QString& missedReason,
                               const QString& mark)
{
    std::vector<TSqlStatement> statements;
    if (!mark.isEmpty())
        statements.push_back(MarkStatement(mark, date.toJulianDay()));
    if (missedReason.isEmpty() && Append(plan, date)) {
        const bool once = plan.PlanType == PlanWords::Once;
        // Marked so it does not start again; the writer stores it after the
        // bell, off the window's thread.
        if (once)
            statements.push_back(StatusStatement(plan.ID, PlanWords::Waiting));
        const quint64 batch = Persist(QStringLiteral("计划“%1”的排队").arg(plan.PlanName), std::move(statements));
        if (once) {
            NoteStatus(batch, plan.ID, PlanWords::Waiting);
            ShowPlanStatus(FVSTOnce, PlanWords::Once, plan.ID, PlanWords::Waiting);
        }
        return;
    }
    // Too late, or a plan of the same kind and name still queued: it does
    // not play this time, and the log says so.
    LogMissed(plan, missedReason.isEmpty() ? RunReasons::SameNameQueued : missedReason, std::move(statements));
}

TSqlStatement TScheduleEngine::MarkStatement(const QString& mark, qint64 julianDay) const
{
    return {QStringLiteral("insert or replace into tb_Mark (Occurrence, Day) values (?, ?)"),
            {mark, QDate::fromJulianDay(julianDay).toString(TimeFormats::Date)}};
}

void TScheduleEngine::FinishPass()
{
    // Rebuilt now, after the bell, rather than in the next pass, which may be
    // the next bell's.
    if (FIndexDirty)
        RebuildIndex();
}

int TScheduleEngine::ExamineSecond(qint64 second, const QDateTime& now, unsigned kindMask, TCheckAction action)
{
    if (FIndexDirty)
        RebuildIndex();
    const int sod = int(second % 86400);
    auto it = std::lower_bound(FIndex.begin(), FIndex.end(), sod,
                               [](const TIndexEntry& e, int s) { return e.second < s; });
    if (it == FIndex.end() || it->second != sod)
        return 0;
    // Copies: joining a plan may reload a list, which frees its rows.
    std::vector<TPlanRecord> due;
    const qint64 julianDay = second / 86400;
    for (; it != FIndex.end() && it->second == sod; ++it) {
        if (!(kindMask & (1u << it->kind)) || StartOn(*it->data, julianDay) != TDayStart::Starts)
            continue;
        if (action == TCheckAction::Prepare) {
            // Each bell's music is opened ahead for its own second, the same
            // file as an earlier bell's included.
            const QString key = QString::number(second) + u'|' + it->data->value[CMusicUrl];
            if (!FPreparedUrls.contains(key)) {
                FPreparedUrls << key;
                FPlayer.Prepare(it->data->value[CMusicUrl]);
            }
            continue;
        }
        due.push_back(PlanOfRow(*it->data));
    }
    ShowBadDates();
    if (action == TCheckAction::Prepare || due.empty())
        return 0;
    const QDate date = QDate::fromJulianDay(julianDay);
    const QString dateText = date.toString(TimeFormats::Date);
    const qint64 nowKey = LocalSecondKey(now);
    int joined = 0;
    for (const TPlanRecord& plan : due) {
        const QString key = plan.PlanType + u'|' + plan.ID + u'|' + dateText + u'|' + plan.BeginTime;
        if (FJoined.contains(key) || julianDay > FLastDayToLog)
            continue;
        // Found too long after its second, or after its window closed (the
        // program was frozen across it, or the clock skipped it).
        const bool closed = now >= PlanWindowEnd(date, plan.BeginTime, plan.EndTime);
        const qint64 late = nowKey - second;
        QString why;
        if (closed)
            why = QStringLiteral("检查到它时，结束时间已过（程序没有运行、电脑休眠或时钟被调整）");
        else if (late > FCatchUpSeconds)
            why = QStringLiteral("检查到它时已晚 %1，超过补播时限 %2 秒（程序没有运行、电脑休眠或时钟被调整）")
                      .arg(LateText(late))
                      .arg(FCatchUpSeconds);
        // A clock not yet vouched for: a miss in its late seconds may be one
        // that never was (a clock read ahead at boot); it is logged with the
        // rest once the clock has kept pace.
        if (!why.isEmpty() && FDeferred && second > FDeferred->To && second <= FDeferred->LateTo)
            continue;
        FJoined.insert(key, julianDay);
        if (FDeferred)
            FProvisionalMarks.insert(key, second);
        try {
            JoinPlan(plan, date, why, key);
        } catch (...) {
            // Each plan's own failure is held, so the others of the pass
            // still join; the first is raised when the pass ends.
            if (!FPassFailure)
                FPassFailure = std::current_exception();
        }
        ++joined;
    }
    return joined;
}

QString LateText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 秒").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    if (seconds < 86400)
        return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("%1 天").arg(seconds / 86400);
}

QDateTime TScheduleEngine::BellNow() const
{
    const int lead = qMax(0, FPlayer.LeadMs());
    return lead ? FClock.Now().addMSecs((lead + 999) / 1000 * 1000) : FClock.Now();
}

void TScheduleEngine::tmrCheckPlanTimer()
{
    const qint64 trustedDay = FClock.FollowedNow().date().toJulianDay();
    const TScheduleTime::TStep step = FClock.Update(qint64(FCatchUpSeconds) * 1000);
    const bool believed = step == TScheduleTime::TStep::Believed;
    const bool doubting = step == TScheduleTime::TStep::Doubted;
    if (doubting != FDoubting) {
        FDoubting = doubting;
        emit ClockDoubted(doubting, FClock.DoubtedLeadMs());
    }
    const QDateTime clock = BellNow();
    const qint64 now = LocalSecondKey(clock);
    // No-play periods are few; read afresh each pass, so a change applies at once.
    FNoPlay.reset();

    // Every second is examined as it comes: after the last one examined, up
    // to now. A clock set back (or an hour that daylight saving brings twice)
    // examines the seconds again as they come: an occurrence that already
    // joined or was logged is marked and does not join again. The first pass
    // without a stored second examines its own. The look back is bounded:
    // after a day away nothing older matters.
    // Back onto the timeline followed before a set back: the check goes on
    // from where it stood on it, so that only the time the clock was wrong
    // is late (not the days a clock set back by days skipped over).
    if (step == TScheduleTime::TStep::SetBack)
        FLastBeforeSetBack = FLastSecond;
    else if (step == TScheduleTime::TStep::Returned && FLastBeforeSetBack >= 0 && FLastBeforeSetBack <= now) {
        FLastSecond = FLastBeforeSetBack;
        // Put right after a new boot: what lies before the last CatchUpSeconds
        // was downtime, logged once the clock has kept pace, as at a start.
        if (std::exchange(FDeferOnReturn, false) && now - FCatchUpSeconds > FLastSecond) {
            FDeferred = TDeferredMiss{qMax(FLastSecond, now - 86400), now - FCatchUpSeconds, FClock.BootMs(), now};
            FLastSecond = now - FCatchUpSeconds;
        }
    }
    if (step == TScheduleTime::TStep::Returned || step == TScheduleTime::TStep::Believed)
        FLastBeforeSetBack = -1;
    qint64 from = now, to = now;
    if (FLastSecond >= 0 && now > FLastSecond)
        from = qMax(FLastSecond + 1, now - 86400);
    else if (FLastSecond == now)
        to = from - 1;  // this second has been examined
    if (to >= from)
        FLastSecond = now;

    const qint64 today = now / 86400;
    if (FJoinedPrunedDay != today) {
        const bool first = FJoinedPrunedDay < 0;
        const bool back = !first && today < FJoinedPrunedDay;
        FJoinedPrunedDay = today;
        // A clock set back across days (after a jump ahead that was
        // believed): what ran on the days it lands on is in the file.
        if (back)
            LoadMarks(today - 3);
        for (auto it = FJoined.begin(); it != FJoined.end();)
            it = it.value() < today - 2 ? FJoined.erase(it) : std::next(it);
        // The file keeps a year of them, so a clock believed a year ahead
        // and put right finds them still.
        if (!first && !back)
            FWriter.Submit(QStringLiteral("过期的运行标记"),
                           {{QStringLiteral("delete from tb_Mark where Day < ?"),
                             {QDate::fromJulianDay(today - MarkKeepDays).toString(TimeFormats::Date)}}});
    }

    FPassFailure = nullptr;
    // The clock moved in this pass (not merely still doubted as before).
    const QString passClock = FClock.Saved();
    const bool clockChanged = passClock != FLastPassClock;
    FLastPassClock = passClock;
    DeferredMisses(step, clockChanged, now, clock);
    for (qint64 s = from; s <= to; ++s) {
        // A jump ahead believed now: the seconds it skipped are late. Those
        // of days after the one the schedule stood on get no row and no
        // mark: if the clock comes back, they run at their second.
        FLastDayToLog = believed && s < now ? trustedDay : std::numeric_limits<qint64>::max();
        ExamineSecond(s, clock, AllKinds, TCheckAction::Join);
    }
    FLastDayToLog = std::numeric_limits<qint64>::max();

    // Open the music of the next plans ahead, so each starts at its second.
    FPreparedUrls.erase(std::remove_if(FPreparedUrls.begin(), FPreparedUrls.end(),
                                       [&](const QString& k) { return k.section(u'|', 0, 0).toLongLong() <= now; }),
                        FPreparedUrls.end());
    for (qint64 s = now + 1; s <= now + PrepareAheadSeconds; ++s)
        ExamineSecond(s, clock, AllKinds, TCheckAction::Prepare);

    // How far the check has come is stored with every join, miss and end.
    // Between those it need only be stored when the plans or the clock
    // change: after a crash the seconds since the stored one are examined
    // again, and what ran in them is marked.
    // A doubted jump reads the same each second: stored once, not each pass.
    const bool clockMoved = step != TScheduleTime::TStep::InStep && passClock != FSavedClock;
    if (std::exchange(FListsChanged, false) || clockMoved)
        SaveState(clockMoved);
    if (clockMoved)
        FSavedClock = passClock;

    if (FPassFailure)
        std::rethrow_exception(std::exchange(FPassFailure, nullptr));
}

void TScheduleEngine::ExamineRange(qint64 from, qint64 to, const QDateTime& now)
{
    for (qint64 s = from + 1; s <= to; ++s)
        ExamineSecond(s, now, AllKinds, TCheckAction::Join);
}

void TScheduleEngine::DeferredMisses(TScheduleTime::TStep step, bool clockChanged, qint64 now, const QDateTime& clock)
{
    if (!FDeferred)
        return;
    using TStep = TScheduleTime::TStep;
    TDeferredMiss& d = *FDeferred;
    const qint64 boot = FClock.BootMs();
    if (step == TStep::SetBack && now > d.From && now < d.To + FCatchUpSeconds) {
        // The clock was ahead at boot and has come back: to before the time
        // it read at boot, not as far as the last second examined before
        // the boot, which truly passed. What lies after it has not happened
        // yet, and runs at its second; occurrences marked on the wrong clock
        // after it are no longer marked.
        std::vector<TSqlStatement> unmark;
        for (auto it = FProvisionalMarks.begin(); it != FProvisionalMarks.end();) {
            if (it.value() > now) {
                FJoined.remove(it.key());
                unmark.push_back({QStringLiteral("delete from tb_Mark where Occurrence = ?"), {it.key()}});
                it = FProvisionalMarks.erase(it);
            } else {
                ++it;
            }
        }
        if (!unmark.empty())
            FWriter.Submit(QStringLiteral("运行标记"), std::move(unmark));
        // Its last CatchUpSeconds are late, as at a start.
        d.To = qMin(d.To, now);
        const qint64 late = qMax(d.From, now - FCatchUpSeconds);
        if (d.To > late)
            ExamineRange(late, d.To, clock);
        d.To = qMin(d.To, late);
        d.LateTo = qMin(d.LateTo, d.To);  // its late seconds were just examined
        d.SinceBoot = boot;
    } else if (step != TStep::InStep && step != TStep::Believed && clockChanged) {
        // The clock moved: it must keep pace afresh. Each pass of one doubt
        // is no new move, and a jump believed has kept pace all that time.
        d.SinceBoot = boot;
    } else if (boot - d.SinceBoot >= TScheduleTime::TrustAfterMs) {
        // Believed: the rest was downtime, long past.
        const TDeferredMiss past = d;
        FDeferred.reset();
        FProvisionalMarks.clear();
        ExamineRange(past.From, qMax(past.To, past.LateTo), clock);
        SaveState(true);
        return;
    }
    if (d.To <= d.From && d.LateTo <= d.From) {
        FDeferred.reset();
        FProvisionalMarks.clear();
    }
}

void TScheduleEngine::CheckKindNow(int kind)
{
    const QDateTime clock = BellNow();
    FNoPlay.reset();
    FPassFailure = nullptr;
    ExamineSecond(LocalSecondKey(clock), clock, 1u << kind, TCheckAction::Join);
    if (FPassFailure)
        std::rethrow_exception(std::exchange(FPassFailure, nullptr));
}

void TScheduleEngine::CheckOncePlans() { CheckKindNow(0); }
void TScheduleEngine::CheckDayPlans() { CheckKindNow(1); }
void TScheduleEngine::CheckWeekPlans() { CheckKindNow(2); }
void TScheduleEngine::CheckMonthPlans() { CheckKindNow(3); }


// Due-plan detection: which plans start this second, and the restore of
// one-time plans that were queued when the program last ended.

#include <QDate>

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/Clock.h"
#include "audio/MediaPlayer.h"
#include "engine/ScheduleEngine.h"
#include "helpers/DbWriter.h"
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

// "HH:mm:ss" exactly, as the second of the day; -1 for any other text (which
// never equals a clock text, so such a plan never starts).
int BeginSecond(QStringView s)
{
    if (s.size() != 8 || s[2] != u':' || s[5] != u':')
        return -1;
    int d[6];
    static constexpr int pos[6] = {0, 1, 3, 4, 6, 7};
    for (int i = 0; i < 6; ++i) {
        d[i] = Digit(s[pos[i]]);
        if (d[i] < 0)
            return -1;
    }
    const int h = d[0] * 10 + d[1], m = d[2] * 10 + d[3], sec = d[4] * 10 + d[5];
    if (h > 23 || m > 59 || sec > 59)
        return -1;
    return h * 3600 + m * 60 + sec;
}

constexpr unsigned AllKinds = 0xF;

}  // namespace

TScheduleEngine::TDayInfo& TScheduleEngine::DayInfo(qint64 julianDay)
{
    if (FDay.julianDay == julianDay)
        return FDay;
    const QDate d = QDate::fromJulianDay(julianDay);
    FDay.julianDay = julianDay;
    FDay.key = d.year() * 10000 + d.month() * 100 + d.day();
    FDay.text = d.toString(TimeFormats::Date);
    FDay.dayNum = QString::number(d.day());
    FDay.weekday = QChar(WeekdayChars[d.dayOfWeek() - 1]);
    FDay.holiday = -1;
    return FDay;
}

bool TScheduleEngine::DateKey(const QString& text, int& key)
{
    if (ParseDateKey(text, key))
        return true;
    if (!FReportedBadDates.contains(text)) {
        FReportedBadDates.insert(text);
        FBoxes.StandardError(QStringLiteral("“%1”不是有效的日期").arg(text));
    }
    return false;
}

bool TScheduleEngine::WithinLimit(const TGridData& row, int dayKey)
{
    const QString& begin = row.value[CLimitBegin];
    if (begin == PlanWords::NoLimit)
        return true;
    int b = 0, e = 0;
    const bool beginOk = DateKey(begin, b);
    const bool endOk = DateKey(row.value[CLimitEnd], e);
    return beginOk && endOk && b <= dayKey && dayKey <= e;
}

namespace {
TPlanRecord PlanOfRow(const TGridData& row)
{
    return {row.value[CID],       row.value[CPlanType], row.value[CStatus],     row.value[CPlanName],
            row.value[CPlayDate], row.value[CBeginTime], row.value[CEndTime], row.value[CMusicUrl],
            row.value[CLimitBegin], row.value[CLimitEnd]};
}
}  // namespace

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
            const int second = BeginSecond(TCellText(row->value, CBeginTime));
            if (second >= 0)
                FIndex.push_back({second, unsigned(kind), unsigned(FIndex.size()), row});
        }
    }
    // The order the rows were pushed in breaks ties, as a stable sort would,
    // without a stable sort's buffer of the whole index.
    std::sort(FIndex.begin(), FIndex.end(), [](const TIndexEntry& a, const TIndexEntry& b) {
        return a.second != b.second ? a.second < b.second : a.order < b.order;
    });
}

bool TScheduleEngine::IsHoliday(TDayInfo& day)
{
    if (day.holiday >= 0)
        return day.holiday != 0;
    day.holiday = 0;
    const int count = FVSTHoliday->RowCount();
    for (int i = 0; i < count; ++i) {
        const PGridData row = FVSTHoliday->GetNodeOnRow(i);
        if (!row || row->value[HStatus] != PlanWords::Enabled)
            continue;
        int b = 0, e = 0;
        const bool beginOk = DateKey(row->value[HBeginDate], b);
        const bool endOk = DateKey(row->value[HEndDate], e);
        if (beginOk && endOk && b <= day.key && day.key <= e) {
            day.holiday = 1;
            break;
        }
    }
    return day.holiday != 0;
}

bool TScheduleEngine::IsHolidayToday()
{
    FDay.holiday = -1;
    return IsHoliday(DayInfo(FClock.Now().date().toJulianDay()));
}

bool TScheduleEngine::IsDue(const TGridData& row, int kind, TDayInfo& day)
{
    if (row.value[CStatus] != PlanWords::Enabled)
        return false;
    if (kind == 0)
        return row.value[CPlayDate] == day.text;
    // One-time plans play on no-play days; the other kinds do not.
    if (IsHoliday(day) || !WithinLimit(row, day.key))
        return false;
    if (kind == 2)
        return row.value[CPlayDate].contains(day.weekday);
    if (kind == 3)  // "每月 5 号" -> "5", compared with the day number without a leading zero.
        return TextBetweenView(row.value[CPlayDate], u"每月", u"号").trimmed() == day.dayNum;
    return true;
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
    TDayInfo& day = DayInfo(second / 86400);
    for (; it != FIndex.end() && it->second == sod; ++it) {
        if (!(kindMask & (1u << it->kind)) || !IsDue(*it->data, int(it->kind), day))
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
    if (action == TCheckAction::Prepare)
        return 0;
    const QDate date = QDate::fromJulianDay(day.julianDay);
    const qint64 nowKey = LocalSecondKey(now);
    int joined = 0;
    for (const TPlanRecord& plan : due) {
        const QString key = plan.PlanType + u'|' + plan.ID + u'|' + day.text + u'|' + plan.BeginTime;
        if (FJoined.contains(key) || day.julianDay > FLastDayToLog)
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
        FJoined.insert(key, day.julianDay);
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
    FDay.holiday = -1;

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
    FDay.holiday = -1;
    FPassFailure = nullptr;
    ExamineSecond(LocalSecondKey(clock), clock, 1u << kind, TCheckAction::Join);
    if (FPassFailure)
        std::rethrow_exception(std::exchange(FPassFailure, nullptr));
}

void TScheduleEngine::CheckOncePlans() { CheckKindNow(0); }
void TScheduleEngine::CheckDayPlans() { CheckKindNow(1); }
void TScheduleEngine::CheckWeekPlans() { CheckKindNow(2); }
void TScheduleEngine::CheckMonthPlans() { CheckKindNow(3); }


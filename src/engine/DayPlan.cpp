#include "engine/DayPlan.h"

#include <algorithm>

#include "helpers/uVirtualTreeHelper.h"
#include "model/PlanTypes.h"

namespace {
// Plan row cells (the plan list layout).
enum : size_t { CellID = 1, CellStatus = 3, CellName = 4, CellBegin = 6, CellEnd = 7, CellMusic = 8 };

// Marks the plan being saved among the others of a day.
const QString MineID = QStringLiteral("\x01");

// Plans of one second join the queue kind by kind, each in its list's order.
bool JoinsBefore(const TDayEntry& a, const TDayEntry& b)
{
    if (a.Begin != b.Begin)
        return a.Begin < b.Begin;
    if (a.Kind != b.Kind)
        return a.Kind < b.Kind;
    return a.ListRow < b.ListRow;
}

void SortEntries(std::vector<TDayEntry>& entries) { std::stable_sort(entries.begin(), entries.end(), JoinsBefore); }
}  // namespace

int TDayPlan::StartCount() const
{
    return int(std::count_if(Entries.begin(), Entries.end(),
                             [](const TDayEntry& e) { return e.State == TDayStart::Starts; }));
}

int TDayPlan::CollisionCount() const
{
    return int(std::count_if(Entries.begin(), Entries.end(), [](const TDayEntry& e) { return e.Collides(); }));
}

std::optional<TDayEntry> DayEntryOf(const TGridData& row, int kind, int listRow, const TNoPlayDays& noPlay,
                                    qint64 day, const TMusicLengthOf& lengthOf)
{
    const std::optional<TPlanRule> rule = PlanRuleOf(row);
    if (!rule)
        return std::nullopt;
    return DayEntryOf(row, *rule, kind, listRow, noPlay, day, lengthOf);
}

std::optional<TDayEntry> DayEntryOf(const TGridData& row, const TPlanRule& rule, int kind, int listRow,
                                    const TNoPlayDays& noPlay, qint64 day, const TMusicLengthOf& lengthOf)
{
    const TDayStart state = PlanOnDay(rule, noPlay, day);
    if (state == TDayStart::None)
        return std::nullopt;
    TDayEntry e;
    e.Kind = kind;
    e.ListRow = listRow;
    e.ID = row.value[CellID];
    e.Name = row.value[CellName];
    e.Music = row.value[CellMusic];
    e.Status = row.value[CellStatus];
    e.State = state;
    if (state == TDayStart::NoPlay)
        e.NoPlayName = noPlay.NameOn(day);
    e.Begin = rule.Begin;
    // An end that does not read ends the run at once, as the countdown does.
    if (!ParseTimeText(TCellText(row.value, CellEnd), e.End))
        e.End = e.Begin;
    if (lengthOf) {
        if (const std::optional<qint64> ms = lengthOf(e.Music); ms && *ms >= 0) {
            // The countdown runs whole seconds.
            const int musicEnd = e.Begin + int((*ms + 999) / 1000);
            if (musicEnd < e.End)
                e.MusicEnd = musicEnd;
        }
    }
    return e;
}

void SimulateQueue(std::vector<TDayEntry>& entries)
{
    int freeAt = -1;   // when the queue is free again
    int holder = -1;   // the last entry that plays
    for (int i = 0; i < int(entries.size()); ++i) {
        TDayEntry& e = entries[size_t(i)];
        if (e.State != TDayStart::Starts)
            continue;
        e.Start = std::max(e.Begin, freeAt);
        e.Delay = e.Start - e.Begin;
        e.WaitsBehind = e.Delay > 0 ? holder : -1;
        if (e.Start >= e.End) {
            // Its end time came while it waited: the queue drops it at that
            // moment, and it takes none of the queue's time.
            e.Finish = e.Start;
            e.EndPassed = e.Delay > 0;
            continue;
        }
        e.Finish = e.MusicEnd >= 0 ? std::min(e.End, e.Start + (e.MusicEnd - e.Begin)) : e.End;
        freeAt = e.Finish;
        holder = i;
    }
}

void PlayThrough(std::vector<TDayEntry>& entries)
{
    SortEntries(entries);
    SimulateQueue(entries);
}

QString ShortDuration(int s)
{
    if (s < 60)
        return QStringLiteral("%1 秒").arg(s);
    const int h = s / 3600, m = s / 60 % 60, sec = s % 60;
    QString t;
    if (h)
        t += QStringLiteral("%1 小时").arg(h);
    if (m)
        t += (t.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("%1 分").arg(m);
    if (sec && !h)
        t += (t.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("%1 秒").arg(sec);
    return t;
}

QString WaitVerdict(int delay, bool endPassed, const QString& holder)
{
    if (endPassed)
        return QStringLiteral("不会播放（等“%1”）").arg(holder);
    if (delay <= 0)
        return {};
    return QStringLiteral("晚 %1（等“%2”）").arg(ShortDuration(delay), holder);
}

QString TDayPlan::Verdict(int entry) const
{
    const TDayEntry& e = Entries[size_t(entry)];
    if (!e.Collides())
        return {};
    const QString holder = e.WaitsBehind >= 0 ? Entries[size_t(e.WaitsBehind)].Name : QString();
    return WaitVerdict(e.Delay, e.EndPassed, holder);
}

TDayPlan BuildDayPlan(const TPlanLists& lists, const TNoPlayDays& noPlay, qint64 day, const TMusicLengthOf& lengthOf)
{
    TDayPlan plan;
    plan.Day = day;
    for (int k = 0; k < 4; ++k) {
        const TVirtualTreeAdapter* list = lists[size_t(k)];
        if (!list)
            continue;
        for (int r = 0; r < list->RowCount(); ++r)
            if (auto e = DayEntryOf(*list->GetNodeOnRow(r), k, r, noPlay, day, lengthOf))
                plan.Entries.push_back(std::move(*e));
    }
    SortEntries(plan.Entries);
    SimulateQueue(plan.Entries);
    return plan;
}

std::vector<TPlanRef> PlanRefs(const TPlanLists& lists)
{
    std::vector<TPlanRef> refs;
    for (int k = 0; k < 4; ++k)
        if (const TVirtualTreeAdapter* list = lists[size_t(k)])
            for (int r = 0; r < list->RowCount(); ++r)
                refs.push_back({list->GetNodeOnRow(r), k, r});
    return refs;
}

namespace {
// A plan's window as a time of day: from its begin to its end, at least a
// second; none for a plan that is not enabled or whose begin does not read.
std::optional<std::pair<int, int>> TimeWindow(const TGridData& r)
{
    if (!r.value.Equals(CellStatus, PlanWords::Enabled))
        return std::nullopt;
    int b, e;
    if (!ParseTimeText(TCellText(r.value, CellBegin), b))
        return std::nullopt;
    if (!ParseTimeText(TCellText(r.value, CellEnd), e))
        e = b;
    return std::pair{b, std::max(e, b + 1)};
}
}  // namespace

std::vector<std::vector<size_t>> QueueRuns(const std::vector<TPlanRef>& plans)
{
    // A plan plays no later than its end time, and one whose end passes
    // while it waits takes no time: a plan never holds up one that begins
    // at or after the latest end among the plans before it. So the plans
    // fall into runs of windows that meet, and only plans of a run interact.
    struct TWin {
        int Begin, End;
        size_t Index;
    };
    std::vector<TWin> wins;
    wins.reserve(plans.size());
    for (size_t i = 0; i < plans.size(); ++i)
        if (const auto w = TimeWindow(*plans[i].Row))
            wins.push_back({w->first, w->second, i});
    std::sort(wins.begin(), wins.end(), [](const TWin& a, const TWin& b) { return a.Begin < b.Begin; });
    std::vector<std::vector<size_t>> runs;
    size_t from = 0;
    int reach = -1;
    for (size_t i = 0; i <= wins.size(); ++i) {
        if (i == wins.size() || wins[i].Begin >= reach) {
            if (i - from > 1) {
                std::vector<size_t> run;
                for (size_t k = from; k < i; ++k)
                    run.push_back(wins[k].Index);
                runs.push_back(std::move(run));
            }
            if (i == wins.size())
                break;
            from = i;
        }
        reach = std::max(reach, wins[i].End);
    }
    return runs;
}

std::optional<TCollision> FirstCollision(const TGridData& row, int kind, int ownRow,
                                         const std::vector<TPlanRef>& others, const TNoPlayDays& noPlay,
                                         qint64 fromDay, int days, const TMusicLengthOf& lengthOf)
{
    const std::optional<TPlanRule> rule = PlanRuleOf(row);
    if (!rule || !rule->Enabled)
        return std::nullopt;
    std::vector<TPlanRef> all = others;
    all.push_back({&row, kind, ownRow});
    std::vector<size_t> run;
    for (std::vector<size_t>& r : QueueRuns(all))
        if (std::find(r.begin(), r.end(), all.size() - 1) != r.end())
            run = std::move(r);
    if (run.empty())
        return std::nullopt;

    std::optional<TCollision> first;
    const qint64 lastDay = fromDay + days - 1;
    for (std::optional<qint64> d = NextStartDay(*rule, noPlay, fromDay); d && *d <= lastDay;
         d = NextStartDay(*rule, noPlay, *d + 1)) {
        std::vector<TDayEntry> entries;
        for (size_t i : run) {
            const TPlanRef& p = all[i];
            auto e = DayEntryOf(*p.Row, p.Kind, p.ListRow, noPlay, *d, lengthOf);
            if (!e || e->State != TDayStart::Starts)
                continue;
            if (i == all.size() - 1)
                e->ID = MineID;
            entries.push_back(std::move(*e));
        }
        if (entries.size() < 2)
            continue;
        SortEntries(entries);
        SimulateQueue(entries);
        for (const TDayEntry& e : entries) {
            if (!e.Collides() || e.WaitsBehind < 0)
                continue;
            const TDayEntry& ahead = entries[size_t(e.WaitsBehind)];
            const bool iWait = e.ID == MineID;
            if (!iWait && ahead.ID != MineID)
                continue;
            const TCollision c{*d, iWait ? ahead.Name : e.Name, iWait, e.Delay, e.EndPassed, e.Name, ahead.Name};
            if (!first)
                first = c;
            // A bell that would not sound at all is what the user must hear of.
            if (c.EndPassed)
                return c;
        }
    }
    return first;
}

std::optional<TCollision> FirstCollision(const TGridData& row, int kind, const TPlanLists& lists,
                                         const TNoPlayDays& noPlay, qint64 fromDay, int days,
                                         const TMusicLengthOf& lengthOf)
{
    const QString id = row.value[CellID];
    const TVirtualTreeAdapter* own = lists[size_t(kind)];
    // Its place among the plans of its kind that start in the same second:
    // its own row when it is in the list, else after them all.
    int ownRow = own ? own->RowCount() : 0;
    std::vector<TPlanRef> others;
    for (const TPlanRef& p : PlanRefs(lists)) {
        if (p.Kind == kind && !id.isEmpty() && p.Row->value.Equals(CellID, id)) {
            ownRow = p.ListRow;
            continue;
        }
        others.push_back(p);
    }
    return FirstCollision(row, kind, ownRow, others, noPlay, fromDay, days, lengthOf);
}

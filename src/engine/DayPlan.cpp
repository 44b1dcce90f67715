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
    const std::optional<TPlanRule> rule = TPlanRule::FromRow(row);
    if (!rule)
        return std::nullopt;
    const TDayStart state = PlanOnDay(*rule, noPlay, day);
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
    e.Begin = rule->Begin;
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
    int holder = -1;   // the last entry that started
    for (int i = 0; i < int(entries.size()); ++i) {
        TDayEntry& e = entries[size_t(i)];
        if (e.State != TDayStart::Starts)
            continue;
        e.Start = std::max(e.Begin, freeAt);
        e.Delay = e.Start - e.Begin;
        e.WaitsBehind = e.Delay > 0 ? holder : -1;
        if (e.Start >= e.End) {
            // Its end time has come: the first countdown tick ends it.
            e.Finish = e.Start + 1;
            e.EndPassed = e.Delay > 0;
        } else {
            e.Finish = e.MusicEnd >= 0 ? std::min(e.End, e.Start + (e.MusicEnd - e.Begin)) : e.End;
        }
        freeAt = e.Finish;
        holder = i;
    }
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

std::optional<TCollision> FirstCollision(const TGridData& row, int kind, const TPlanLists& lists,
                                         const TNoPlayDays& noPlay, qint64 fromDay, int days,
                                         const TMusicLengthOf& lengthOf)
{
    const std::optional<TPlanRule> rule = TPlanRule::FromRow(row);
    if (!rule || !rule->Enabled)
        return std::nullopt;
    const QString id = row.value[CellID];
    const TVirtualTreeAdapter* own = lists[size_t(kind)];
    // Its place among the plans of its kind that start in the same second:
    // its own row when it is in the list, else after them all.
    int ownRow = own ? own->RowCount() : 0;
    if (own && !id.isEmpty())
        if (const int r = own->FindRow(int(CellID), id); r >= 0)
            ownRow = r;

    // Only plans whose windows meet its window in the time of day can wait
    // behind it or hold it up; the rest need no look on any day. Music
    // lengths only shorten windows: a waiting plan starts all the same.
    auto window = [](const TGridData& r, int begin) {
        int end;
        if (!ParseTimeText(TCellText(r.value, CellEnd), end))
            end = begin;
        return std::max(end, begin + 1);
    };
    const int myBegin = rule->Begin, myEnd = window(row, myBegin);
    struct TOther {
        const TGridData* row;
        int kind, listRow;
    };
    std::vector<TOther> others;
    for (int k = 0; k < 4; ++k) {
        const TVirtualTreeAdapter* list = lists[size_t(k)];
        if (!list)
            continue;
        for (int r = 0; r < list->RowCount(); ++r) {
            const TGridData& other = *list->GetNodeOnRow(r);
            if (k == kind && !id.isEmpty() && other.value.Equals(CellID, id))
                continue;
            if (!other.value.Equals(CellStatus, PlanWords::Enabled))
                continue;
            int b;
            if (!ParseTimeText(TCellText(other.value, CellBegin), b))
                continue;
            if (b < myEnd && myBegin < window(other, b))
                others.push_back({&other, k, r});
        }
    }
    if (others.empty())
        return std::nullopt;

    const qint64 lastDay = fromDay + days - 1;
    for (std::optional<qint64> d = rule->NextAllowedDay(fromDay); d && *d <= lastDay;
         d = rule->NextAllowedDay(*d + 1)) {
        if (PlanOnDay(*rule, noPlay, *d) != TDayStart::Starts)
            continue;
        std::vector<TDayEntry> entries;
        for (const TOther& o : others)
            if (auto e = DayEntryOf(*o.row, o.kind, o.listRow, noPlay, *d, lengthOf);
                e && e->State == TDayStart::Starts)
                entries.push_back(std::move(*e));
        if (entries.empty())
            continue;
        auto mine = DayEntryOf(row, kind, ownRow, noPlay, *d, lengthOf);
        if (!mine)
            continue;
        mine->ID = MineID;
        entries.push_back(std::move(*mine));
        SortEntries(entries);
        SimulateQueue(entries);
        for (const TDayEntry& e : entries) {
            if (!e.Collides() || e.WaitsBehind < 0)
                continue;
            const TDayEntry& ahead = entries[size_t(e.WaitsBehind)];
            const bool iWait = e.ID == MineID;
            const bool theyWaitForMe = ahead.ID == MineID;
            if (iWait || theyWaitForMe)
                return TCollision{*d, iWait ? ahead.Name : e.Name, iWait, e.Delay};
        }
    }
    return std::nullopt;
}

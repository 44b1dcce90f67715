#include "engine/NextPlay.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

#include "engine/Clock.h"
#include "engine/DayPlan.h"
#include "model/PlanTypes.h"

namespace {
// Plan row cells (the plan list layout).
enum : size_t { CellStatus = 3, CellName = 4 };
}  // namespace

TPlayMoment TPlayMoment::FromDateTime(const QDateTime& t)
{
    const QTime tm = t.time();
    return {t.date().toJulianDay(), tm.hour() * 3600 + tm.minute() * 60 + tm.second()};
}

QString TPlayMoment::Text() const
{
    // Written in place: a recompute formats one text per plan.
    int y, m, d;
    QDate::fromJulianDay(Day).getDate(&y, &m, &d);
    char16_t buf[19];
    auto put = [&buf](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            buf[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, y, 4);
    buf[4] = u'-';
    put(5, m, 2);
    buf[7] = u'-';
    put(8, d, 2);
    buf[10] = u' ';
    put(11, Second / 3600, 2);
    buf[13] = u':';
    put(14, Second / 60 % 60, 2);
    buf[16] = u':';
    put(17, Second % 60, 2);
    return QString(reinterpret_cast<const QChar*>(buf), 19);
}

std::optional<TPlayMoment> NextPlay(const TGridData& row, const TNoPlayDays& noPlay, TPlayMoment now)
{
    // Looked at first: a disabled plan needs no more reading.
    if (!row.value.Equals(CellStatus, PlanWords::Enabled))
        return std::nullopt;
    const std::optional<TPlanRule> rule = PlanRuleOf(row);
    if (!rule)
        return std::nullopt;
    return NextPlay(*rule, noPlay, now);
}

std::optional<TPlayMoment> NextPlay(const TPlanRule& rule, const TNoPlayDays& noPlay, TPlayMoment now)
{
    if (!rule.Enabled)
        return std::nullopt;
    // Its second today has gone: from tomorrow.
    const std::optional<qint64> day = NextStartDay(rule, noPlay, now.Day + (rule.Begin >= now.Second ? 0 : 1));
    return day ? std::optional(TPlayMoment{*day, rule.Begin}) : std::nullopt;
}

// ---- tracker ----

TNextPlayTracker::TNextPlayTracker(std::array<TVirtualTreeAdapter*, 4> planLists, TVirtualTreeAdapter* holidays,
                                   const TClock& clock, QObject* parent)
    : QObject(parent), FLists(planLists), FHolidays(holidays), FClock(clock)
{
    for (TVirtualTreeAdapter* list : FLists) {
        connect(list, &QAbstractItemModel::modelReset, this, [this, list] { Recompute(list); });
        // A cell of a plan changed in place (its status): the list shows what a
        // reload would. The tracker's own column is left out, or it would feed itself.
        connect(list, &QAbstractItemModel::dataChanged, this,
                [this, list](const QModelIndex& topLeft, const QModelIndex&) {
                    if (topLeft.column() < NextPlayCell)
                        Recompute(list);
                });
    }
    connect(FHolidays, &QAbstractItemModel::modelReset, this, &TNextPlayTracker::RecomputeAll);
}

// Wide enough for the words of a wait after the time.
void TNextPlayTracker::AddColumn(TVirtualTreeAdapter* planList) { planList->AddColumn(Caption, 320, true); }

void TNextPlayTracker::RecomputeAll()
{
    const TPlayMoment now = TPlayMoment::FromDateTime(FClock.Now());
    FNoPlay = NoPlayDaysOf(*FHolidays);
    FComputedDay = now.Day;
    for (int i = 0; i < 4; ++i)
        ComputeList(i, now);
    ApplyWaits(now, -1);
    UpdateBest();
}

void TNextPlayTracker::Recompute(TVirtualTreeAdapter* planList)
{
    const auto it = std::find(FLists.begin(), FLists.end(), planList);
    if (it == FLists.end())
        return;
    const TPlayMoment now = TPlayMoment::FromDateTime(FClock.Now());
    if (now.Day != FComputedDay) {
        RecomputeAll();
        return;
    }
    ComputeList(int(it - FLists.begin()), now);
    ApplyWaits(now, int(it - FLists.begin()));
    UpdateBest();
}

void TNextPlayTracker::MusicLengthsChanged()
{
    if (FComputedDay < 0)
        return;
    ApplyWaits(TPlayMoment::FromDateTime(FClock.Now()), -2);
}

void TNextPlayTracker::Tick()
{
    const TPlayMoment now = TPlayMoment::FromDateTime(FClock.Now());
    if (now.Day != FComputedDay || (FBest && *FBest < now))
        RecomputeAll();
}

void TNextPlayTracker::ComputeList(int index, TPlayMoment now)
{
    TVirtualTreeAdapter* list = FLists[size_t(index)];
    TListBest best;
    for (int r = 0; r < list->RowCount(); ++r) {
        TGridData& row = *list->GetNodeOnRow(r);
        const std::optional<TPlayMoment> at = NextPlay(row, FNoPlay, now);
        row.value[NextPlayCell] = at ? at->Text() : Never;
        if (at && (!best.When || *at < *best.When)) {
            best.When = at;
            best.Name = row.value[CellName];
        }
    }
    FListBest[size_t(index)] = std::move(best);
    list->CellsChanged(NextPlayCell);
}

void TNextPlayTracker::ApplyWaits(TPlayMoment now, int computedList)
{
    // computedList: the list whose cells were just written afresh (-1 all
    // of them, -2 none).
    const TPlanLists lists{FLists[0], FLists[1], FLists[2], FLists[3]};
    const std::vector<TPlanRef> refs = PlanRefs(lists);
    auto key = [](int kind, const QString& id) { return QString::number(kind) + u':' + id; };
    QSet<QString> waiting;
    std::array<bool, 4> touched{};
    for (const std::vector<size_t>& run : QueueRuns(refs)) {
        // The run's plans (each rule read once) by the day they start next,
        // within the days weighed; each such day is played through once for
        // the plans that start next on it.
        std::vector<std::optional<TPlanRule>> rules;
        rules.reserve(run.size());
        QHash<qint64, QList<size_t>> byDay;
        // A plan's next day by its kind and row, as the entries know them.
        QHash<qint64, qint64> nextDay;
        auto planKey = [](int kind, int listRow) { return qint64(kind) << 32 | quint32(listRow); };
        for (size_t k = 0; k < run.size(); ++k) {
            rules.push_back(PlanRuleOf(*refs[run[k]].Row));
            if (rules.back())
                if (const auto at = NextPlay(*rules.back(), FNoPlay, now); at && at->Day <= now.Day + WaitDays) {
                    byDay[at->Day] << run[k];
                    nextDay.insert(planKey(refs[run[k]].Kind, refs[run[k]].ListRow), at->Day);
                }
        }
        // A plan's entry is the same on every day it starts: read once.
        std::vector<std::optional<TDayEntry>> entryOf(run.size());
        for (auto d = byDay.cbegin(); d != byDay.cend(); ++d) {
            std::vector<TDayEntry> entries;
            for (size_t k = 0; k < run.size(); ++k) {
                if (!rules[k] || PlanOnDay(*rules[k], FNoPlay, d.key()) != TDayStart::Starts)
                    continue;
                if (!entryOf[k]) {
                    const TPlanRef& p = refs[run[k]];
                    entryOf[k] = DayEntryOf(*p.Row, *rules[k], p.Kind, p.ListRow, FNoPlay, d.key(), FLengthOf);
                }
                if (entryOf[k])
                    entries.push_back(*entryOf[k]);
            }
            TDayPlan day;
            day.Day = d.key();
            day.Entries = std::move(entries);
            PlayThrough(day.Entries);
            for (int e = 0; e < int(day.Entries.size()); ++e) {
                const TDayEntry& entry = day.Entries[size_t(e)];
                if (!entry.Collides())
                    continue;
                if (nextDay.value(planKey(entry.Kind, entry.ListRow), -1) != d.key())
                    continue;  // this day is not its next start
                TGridData& row = *FLists[size_t(entry.Kind)]->GetNodeOnRow(entry.ListRow);
                row.value[NextPlayCell] = TPlayMoment{d.key(), entry.Begin}.Text() + u' ' + day.Verdict(e);
                waiting.insert(key(entry.Kind, entry.ID));
                touched[size_t(entry.Kind)] = true;
            }
        }
    }
    // Rows that told a wait and no longer do, in lists not written afresh.
    for (const QString& k : std::as_const(FWaitRows)) {
        if (waiting.contains(k))
            continue;
        const int kind = k.section(u':', 0, 0).toInt();
        if (computedList == -1 || kind == computedList)
            continue;
        TVirtualTreeAdapter* list = FLists[size_t(kind)];
        const int r = list->FindRow(1, k.section(u':', 1));
        if (r < 0)
            continue;
        TGridData& row = *list->GetNodeOnRow(r);
        const auto at = NextPlay(row, FNoPlay, now);
        row.value[NextPlayCell] = at ? at->Text() : Never;
        touched[size_t(kind)] = true;
    }
    FWaitRows = std::move(waiting);
    for (int k = 0; k < 4; ++k)
        if (touched[size_t(k)])
            FLists[size_t(k)]->CellsChanged(NextPlayCell);
}

void TNextPlayTracker::UpdateBest()
{
    std::optional<TPlayMoment> best;
    QString name;
    // Ties go to the kind checked first (Once, Day, Week, Month).
    for (const TListBest& b : FListBest) {
        if (b.When && (!best || *b.When < *best)) {
            best = b.When;
            name = b.Name;
        }
    }
    const bool changed = best != FBest || name != FBestName;
    FBest = best;
    FBestName = name;
    if (changed)
        emit NextBellChanged();
}

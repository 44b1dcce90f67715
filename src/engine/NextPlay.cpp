#include "engine/NextPlay.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <limits>

#include "engine/Clock.h"
#include "engine/DayPlan.h"
#include "helpers/TextHelper.h"
#include "model/PlanTypes.h"

namespace {
// Plan row cells (the plan list layout).
enum : size_t {
    CellStatus = 3,
    CellName = 4,
    CellPlayDate = 5,
    CellBegin = 6,
    CellLimitBegin = 9,
    CellLimitEnd = 10
};

bool Digits(QStringView t, qsizetype from, qsizetype count, int& out)
{
    int v = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
    }
    out = v;
    return true;
}

// Weekday characters Monday to Sunday; a Julian day modulo 7 is 0 on a Monday.
constexpr char16_t WeekChars[] = u"一二三四五六日";

// Each step passes at least one no-play period, so this bounds the walk even
// for a plan whose every remaining day lies in one (it then never plays).
constexpr int MaxSteps = 4000;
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

bool ParseDayText(QStringView t, qint64& julianDay)
{
    int y, m, d;
    if (t.size() != 10 || t[4] != u'-' || t[7] != u'-' || !Digits(t, 0, 4, y) || !Digits(t, 5, 2, m) ||
        !Digits(t, 8, 2, d))
        return false;
    const QDate date(y, m, d);
    if (!date.isValid())
        return false;
    julianDay = date.toJulianDay();
    return true;
}

bool ParseTimeText(QStringView t, int& secondOfDay)
{
    int h, m, s;
    if (t.size() != 8 || t[2] != u':' || t[5] != u':' || !Digits(t, 0, 2, h) || !Digits(t, 3, 2, m) ||
        !Digits(t, 6, 2, s) || h > 23 || m > 59 || s > 59)
        return false;
    secondOfDay = h * 3600 + m * 60 + s;
    return true;
}

void TNoPlayDays::Add(qint64 firstDay, qint64 lastDay, const QString& name)
{
    if (lastDay < firstDay)
        return;
    FRanges.emplace_back(firstDay, lastDay);
    FNamed.push_back({firstDay, lastDay, name});
    FMerged = false;
}

QString TNoPlayDays::NameOn(qint64 day) const
{
    for (const TNamed& n : FNamed)
        if (n.First <= day && day <= n.Last)
            return n.Name;
    return {};
}

void TNoPlayDays::Merge() const
{
    std::sort(FRanges.begin(), FRanges.end());
    std::vector<std::pair<qint64, qint64>> merged;
    for (const auto& r : FRanges) {
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    FRanges = std::move(merged);
    FMerged = true;
}

TNoPlayDays TNoPlayDays::FromRows(const TVirtualTreeAdapter& holidays)
{
    TNoPlayDays days;
    for (int i = 0; i < holidays.RowCount(); ++i) {
        const TGridData& r = *holidays.GetNodeOnRow(i);
        qint64 b, e;
        if (r.value[2] == PlanWords::Enabled && ParseDayText(r.value[4], b) && ParseDayText(r.value[5], e))
            days.Add(b, e, r.value[3]);
    }
    days.Merge();
    return days;
}

qint64 TNoPlayDays::FirstFreeDay(qint64 day) const
{
    if (!FMerged)
        Merge();
    // The last range starting on or before day; merged ranges never touch.
    auto it = std::upper_bound(FRanges.begin(), FRanges.end(), day,
                               [](qint64 d, const std::pair<qint64, qint64>& r) { return d < r.first; });
    if (it == FRanges.begin())
        return day;
    --it;
    return day <= it->second ? it->second + 1 : day;
}

std::optional<TPlanRule> TPlanRule::FromRow(const TGridData& row)
{
    const auto& v = row.value;
    TPlanRule rule;
    rule.Enabled = v.Equals(CellStatus, PlanWords::Enabled);
    if (!ParseTimeText(TCellText(v, CellBegin), rule.Begin))
        return std::nullopt;
    // Decoded on the stack: this runs for every plan of a list.
    const TCellText kindText(v, 2), playDateText(v, CellPlayDate);
    const QStringView kind = kindText, playDate = playDateText;

    if (kind == PlanWords::Once) {
        rule.Kind = Once;
        // Limits do not apply: the due check ignores them for one-time plans.
        return ParseDayText(playDate, rule.OnceDay) ? std::optional(rule) : std::nullopt;
    }
    if (kind == PlanWords::Day) {
        rule.Kind = Day;
    } else if (kind == PlanWords::Week) {
        rule.Kind = Week;
        for (QChar c : playDate)
            for (int i = 0; i < 7; ++i)
                if (c.unicode() == WeekChars[i])
                    rule.WeekMask |= 1 << i;
        if (!rule.WeekMask)
            return std::nullopt;
    } else if (kind == PlanWords::Month) {
        rule.Kind = Month;
        // Matched as the check does: the day text without a leading zero.
        const QStringView text = TextBetweenView(playDate, u"每月", u"号").trimmed();
        if (text.isEmpty() || text.size() > 2 || text[0] == u'0' || !Digits(text, 0, text.size(), rule.MonthDay) ||
            rule.MonthDay > 31)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!v.Equals(CellLimitBegin, PlanWords::NoLimit)) {
        if (!ParseDayText(TCellText(v, CellLimitBegin), rule.First) ||
            !ParseDayText(TCellText(v, CellLimitEnd), rule.Last))
            return std::nullopt;
    }
    return rule;
}

bool TPlanRule::Allows(qint64 day) const
{
    if (Kind == Once)
        return day == OnceDay;
    if (day < First || day > Last)
        return false;
    switch (Kind) {
    case Day:
        return true;
    case Week:
        return WeekMask & (1 << int(day % 7));
    default:
        return QDate::fromJulianDay(day).day() == MonthDay;
    }
}

std::optional<qint64> TPlanRule::NextAllowedDay(qint64 day) const
{
    if (Kind == Once)
        return OnceDay >= day ? std::optional(OnceDay) : std::nullopt;
    day = std::max(day, First);
    if (day > Last)
        return std::nullopt;
    std::optional<qint64> found;
    if (Kind == Day) {
        found = day;
    } else if (Kind == Week) {
        for (int i = 0; i < 7 && !found; ++i)
            if (WeekMask & (1 << int((day + i) % 7)))
                found = day + i;
    } else {
        // This month's day if still ahead, else the next month that has it.
        const QDate d = QDate::fromJulianDay(day);
        int y = d.year(), m = d.month();
        if (d.day() > MonthDay && ++m > 12) {
            m = 1;
            ++y;
        }
        for (int i = 0; i < 24 && !found; ++i) {
            if (MonthDay <= QDate(y, m, 1).daysInMonth())
                found = QDate(y, m, MonthDay).toJulianDay();
            else if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    if (!found || *found > Last)
        return std::nullopt;
    return found;
}

TDayStart PlanOnDay(const TPlanRule& rule, const TNoPlayDays& noPlay, qint64 day)
{
    if (!rule.Allows(day))
        return TDayStart::None;
    if (rule.Kind != TPlanRule::Once && noPlay.Contains(day))
        return TDayStart::NoPlay;
    return rule.Enabled ? TDayStart::Starts : TDayStart::Disabled;
}

std::optional<TPlayMoment> NextPlay(const TGridData& row, const TNoPlayDays& noPlay, TPlayMoment now)
{
    // Looked at first: a disabled plan needs no more reading.
    if (!row.value.Equals(CellStatus, PlanWords::Enabled))
        return std::nullopt;
    const std::optional<TPlanRule> rule = TPlanRule::FromRow(row);
    if (!rule)
        return std::nullopt;
    return NextPlay(*rule, noPlay, now);
}

std::optional<TPlayMoment> NextPlay(const TPlanRule& rule, const TNoPlayDays& noPlay, TPlayMoment now)
{
    if (!rule.Enabled)
        return std::nullopt;
    qint64 day = now.Day + (rule.Begin >= now.Second ? 0 : 1);
    for (int step = 0; step < MaxSteps; ++step) {
        const std::optional<qint64> d = rule.NextAllowedDay(day);
        if (!d)
            return std::nullopt;
        switch (PlanOnDay(rule, noPlay, *d)) {
        case TDayStart::Starts:
            return TPlayMoment{*d, rule.Begin};
        case TDayStart::NoPlay:
            day = noPlay.FirstFreeDay(*d);
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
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
    FNoPlay = TNoPlayDays::FromRows(*FHolidays);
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
            rules.push_back(TPlanRule::FromRow(*refs[run[k]].Row));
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

#pragma once
// Whether a plan starts on a given day, and when it starts next: pure
// computations over one plan row's cells, and a tracker that keeps the plan
// lists' "下次播放" column and the next bell of all plans up to date. The day
// view and the "下次播放" column both decide by PlanOnDay. They read the same
// cells as the due-plan check but share no code with it, so a change there
// cannot hide a fault here.

#include <QObject>
#include <QString>

#include <QSet>

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "helpers/uVirtualTreeHelper.h"

class QDateTime;
class TClock;

// Music lengths in milliseconds by file path, where known.
using TMusicLengthOf = std::function<std::optional<qint64>(const QString& path)>;

// A wall-clock moment as the checks see it: a day and a second of that day.
struct TPlayMoment {
    qint64 Day = 0;  // Julian day number
    int Second = 0;  // 0 .. 86399

    static TPlayMoment FromDateTime(const QDateTime& t);
    // "yyyy-MM-dd HH:mm:ss"
    QString Text() const;
    auto operator<=>(const TPlayMoment&) const = default;
};

// The enabled no-play periods as sorted, merged day ranges, and their names.
class TNoPlayDays {
public:
    void Add(qint64 firstDay, qint64 lastDay, const QString& name = QString());
    // Rows of the holiday list (cell 2 status, 3 name, 4 begin date, 5 end
    // date); disabled periods and rows whose dates do not read are left out.
    static TNoPlayDays FromRows(const TVirtualTreeAdapter& holidays);
    // The first day on or after day that lies in no period.
    qint64 FirstFreeDay(qint64 day) const;
    bool Contains(qint64 day) const { return FirstFreeDay(day) != day; }
    // The name of the first period (in the list's order) that holds day.
    QString NameOn(qint64 day) const;

private:
    struct TNamed {
        qint64 First, Last;
        QString Name;
    };
    void Merge() const;
    mutable std::vector<std::pair<qint64, qint64>> FRanges;
    mutable bool FMerged = true;
    std::vector<TNamed> FNamed;  // in the order added
};

// Cells of a "yyyy-MM-dd" date and an "HH:mm:ss" time; false for any other text.
bool ParseDayText(QStringView text, qint64& julianDay);
bool ParseTimeText(QStringView text, int& secondOfDay);

// A plan row's day rule, read once from its cells: on which days its kind
// and date limit let it start, and at which second of the day.
struct TPlanRule {
    enum TKind : quint8 { Once, Day, Week, Month };
    TKind Kind = Day;
    bool Enabled = false;  // "已启用"
    int Begin = 0;         // second of the day
    qint64 OnceDay = 0;    // one-time: its date
    int WeekMask = 0;      // weekly: bit i for Monday + i
    int MonthDay = 0;      // monthly: the day of the month
    // The date limit, both ends included (one-time plans have none).
    qint64 First = std::numeric_limits<qint64>::min();
    qint64 Last = std::numeric_limits<qint64>::max();

    // None when the kind, begin time, play date or limit do not read.
    static std::optional<TPlanRule> FromRow(const TGridData& row);
    // The kind's play date and the date limit allow the day.
    bool Allows(qint64 day) const;
    // The first day on or after day that Allows; none when none comes.
    std::optional<qint64> NextAllowedDay(qint64 day) const;
};

// How a plan stands on one day.
enum class TDayStart : quint8 {
    None,      // its days and limit leave this day out
    Starts,    // it starts at its begin second
    Disabled,  // it would start, but is not "已启用"
    NoPlay,    // it would start, but an enabled no-play period holds the day
};

// The one rule of whether a plan starts on a day: its kind and limit allow
// the day, no enabled no-play period holds it (one-time plans ignore them),
// and it is "已启用". The day view and NextPlay both decide by it.
TDayStart PlanOnDay(const TPlanRule& rule, const TNoPlayDays& noPlay, qint64 day);

// The next start of the plan in row (cells 1..10 as in the plan lists) at or
// after now; none when it will not start again: not "已启用", a one-time plan
// whose moment has gone, past its limit, or cells that do not read.
// A plan whose begin second is the current second counts as starting now: the
// check queues it during that whole second, so it has not missed this start.
// One-time plans ignore no-play periods and limits, as the due check does.
std::optional<TPlayMoment> NextPlay(const TGridData& row, const TNoPlayDays& noPlay, TPlayMoment now);
// The same with the row's rule read already.
std::optional<TPlayMoment> NextPlay(const TPlanRule& rule, const TNoPlayDays& noPlay, TPlayMoment now);

// Keeps cell NextPlayCell of the four plan lists and the next bell of all of
// them current: a reloaded plan list is recomputed, a reloaded holiday list
// recomputes all four, and Tick (once a second) recomputes all when the day
// has changed or the earliest next start has gone by. A plan that will wait
// behind another at its next start (within WaitDays) has the time table's
// words after its time: "2019-04-05 08:05:00 晚 5 分（等“早读”）" or "… 不会播放（等“早读”）".
class TNextPlayTracker : public QObject {
    Q_OBJECT
public:
    static constexpr int NextPlayCell = 12;
    static inline const QString Caption = QStringLiteral("下次播放");
    // Shown for a plan that will not start again.
    static inline const QString Never = QStringLiteral("—");
    // UTF-8 bytes of the longest text of the column, a TPlayMoment's.
    static constexpr size_t TextBytes = 19;
    // How many days ahead a next start's wait is weighed: the queue is
    // played through once for each such day, over the plans that meet.
    static constexpr int WaitDays = 7;

    TNextPlayTracker(std::array<TVirtualTreeAdapter*, 4> planLists, TVirtualTreeAdapter* holidays,
                     const TClock& clock, QObject* parent = nullptr);

    // Adds the "下次播放" column after the shared plan columns.
    static void AddColumn(TVirtualTreeAdapter* planList);

    void RecomputeAll();
    void Recompute(TVirtualTreeAdapter* planList);
    void Tick();
    // The music lengths the time table knows (they shorten windows); the
    // waits are weighed again when more become known (MusicLengthsChanged).
    void SetMusicLengths(TMusicLengthOf lengthOf) { FLengthOf = std::move(lengthOf); }
    void MusicLengthsChanged();

    // The earliest next start of all plans, if any.
    bool HasNextBell() const { return FBest.has_value(); }
    const std::optional<TPlayMoment>& NextBell() const { return FBest; }
    const QString& NextBellName() const { return FBestName; }
    QString NextBellTime() const { return FBest ? FBest->Text() : Never; }

signals:
    void NextBellChanged();

private:
    struct TListBest {
        std::optional<TPlayMoment> When;
        QString Name;
    };
    void ComputeList(int index, TPlayMoment now);
    // The waits at each plan's next start, after the times of the lists.
    void ApplyWaits(TPlayMoment now, int computedList);
    void UpdateBest();

    std::array<TVirtualTreeAdapter*, 4> FLists;
    TVirtualTreeAdapter* FHolidays;
    const TClock& FClock;
    TNoPlayDays FNoPlay;
    std::array<TListBest, 4> FListBest;
    std::optional<TPlayMoment> FBest;
    QString FBestName;
    qint64 FComputedDay = -1;
    TMusicLengthOf FLengthOf;
    // Rows whose cell tells a wait, by list and ID: set back when it is gone.
    QSet<QString> FWaitRows;
};

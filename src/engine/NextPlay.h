#pragma once
// When a plan starts next, by the rule of when a plan plays (model/PlanDays.h),
// and a tracker that keeps the plan lists' "下次播放" column and the next bell
// of all plans up to date.

#include <QObject>
#include <QString>

#include <QSet>

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/PlanRows.h"
#include "helpers/uVirtualTreeHelper.h"
#include "model/PlanDays.h"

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

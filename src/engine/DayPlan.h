#pragma once
// One day's timetable: every plan that starts on a date, or would but is
// disabled or kept off by a no-play period, with the window it plays in, and
// for the plans that start, when they really play: a plan whose begin falls
// while another still plays waits in the queue and starts late. The day view
// draws it; the editors and the "下次播放" column ask it whether a plan
// collides, and all of them say what comes of it in the same words.

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "engine/NextPlay.h"

class TVirtualTreeAdapter;
struct TGridData;

struct TDayEntry {
    int Kind = 0;     // 0 one-time, 1 daily, 2 weekly, 3 monthly (TPlanRule::TKind)
    int ListRow = 0;  // row in its list, in the list's order
    QString ID, Name, Music, Status;
    TDayStart State = TDayStart::Starts;  // Starts, Disabled or NoPlay
    QString NoPlayName;                   // the period that keeps it off
    int Begin = 0;                        // second of the day
    int End = 0;                          // end of its window (second of the day)
    // Begin + the music's length, when that is known and ends the run before End.
    int MusicEnd = -1;

    // Of the plans that start: when each plays, the queue taken into account.
    int Start = -1;
    int Finish = -1;
    int Delay = 0;         // Start - Begin
    int WaitsBehind = -1;  // the entry it waits for: the last one before it that plays
    bool EndPassed = false;  // its end time comes while it waits: it never plays

    // Where its window ends as far as sound goes: the music's end or End.
    int WindowEnd() const { return MusicEnd >= 0 ? MusicEnd : End; }
    bool Collides() const { return State == TDayStart::Starts && Delay > 0; }
};

struct TDayPlan {
    qint64 Day = 0;  // Julian day
    // By begin second; plans of one second in the order they join the queue
    // (one-time, daily, weekly, monthly; each in its list's order).
    std::vector<TDayEntry> Entries;
    int StartCount() const;
    int CollisionCount() const;
    // What comes of the entry's start (WaitVerdict), empty when it plays on time.
    QString Verdict(int entry) const;
};

// "5 分", "1 小时 5 分", "40 秒".
QString ShortDuration(int seconds);
// What comes of a plan that begins while another still plays, as the
// editors, the time table and "下次播放" all say it: "晚 5 分（等“早读”）",
// or "不会播放（等“早读”）" when its end time comes while it waits.
QString WaitVerdict(int delay, bool endPassed, const QString& holder);

// The plan lists in the order the due check walks them: once, day, week, month.
using TPlanLists = std::array<const TVirtualTreeAdapter*, 4>;

// A plan row with its place: its kind (0 one-time .. 3 monthly) and its row
// in its list, which orders plans of one kind that begin in one second.
struct TPlanRef {
    const TGridData* Row = nullptr;
    int Kind = 0;
    int ListRow = 0;
};
// Every row of the lists.
std::vector<TPlanRef> PlanRefs(const TPlanLists& lists);

// The enabled plans in runs whose windows (begin to end, as times of day)
// meet, directly or through others; runs of one plan are left out. Only
// plans of one run can wait behind each other on any day, since a plan that
// waits until its end time passes takes none of the queue's time.
std::vector<std::vector<size_t>> QueueRuns(const std::vector<TPlanRef>& plans);

// The entry of one plan row on day, or none when its days leave the day out
// (or its cells do not read). Its run fields are not filled.
std::optional<TDayEntry> DayEntryOf(const TGridData& row, int kind, int listRow, const TNoPlayDays& noPlay,
                                    qint64 day, const TMusicLengthOf& lengthOf);
// The same with the row's rule read already.
std::optional<TDayEntry> DayEntryOf(const TGridData& row, const TPlanRule& rule, int kind, int listRow,
                                    const TNoPlayDays& noPlay, qint64 day, const TMusicLengthOf& lengthOf);

// Fills the run fields of the entries that start, in the order given.
void SimulateQueue(std::vector<TDayEntry>& entries);
// Puts the entries in the order they join the queue, then SimulateQueue.
void PlayThrough(std::vector<TDayEntry>& entries);

TDayPlan BuildDayPlan(const TPlanLists& lists, const TNoPlayDays& noPlay, qint64 day, const TMusicLengthOf& lengthOf);

// A plan being saved whose window meets another enabled plan's on a day.
struct TCollision {
    qint64 Day = 0;
    QString Other;          // the other plan's name
    bool PlanWaits = true;  // the plan being saved waits (else the other does)
    int Delay = 0;          // seconds the waiting one starts late
    bool EndPassed = false; // the waiting one's end time passes: it does not play
    QString Waiting;        // the name of the plan that waits
    QString Holder;         // the name of the plan it waits for
    QString Verdict() const { return WaitVerdict(Delay, EndPassed, Holder); }
};

// The first day within `days` days from `fromDay` on which the plan in row
// makes a plan wait or waits itself; a day on which one of them would not
// play at all comes first. `others` are the other plans (not this one);
// `ownRow` orders it among the plans of its kind that begin in its second.
std::optional<TCollision> FirstCollision(const TGridData& row, int kind, int ownRow,
                                         const std::vector<TPlanRef>& others, const TNoPlayDays& noPlay,
                                         qint64 fromDay, int days, const TMusicLengthOf& lengthOf);
// The same among the plans of the lists, replacing the plan with row's ID
// in its kind's list when it has one.
std::optional<TCollision> FirstCollision(const TGridData& row, int kind, const TPlanLists& lists,
                                         const TNoPlayDays& noPlay, qint64 fromDay, int days,
                                         const TMusicLengthOf& lengthOf);

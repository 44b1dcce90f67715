#pragma once
// One day's timetable: every plan that starts on a date, or would but is
// disabled or kept off by a no-play period, with the window it plays in, and
// for the plans that start, when they really play: a plan whose begin falls
// while another still plays waits in the queue and starts late. The day view
// draws it; the editors ask it whether a plan being saved collides.

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "engine/NextPlay.h"

class TVirtualTreeAdapter;
struct TGridData;

// Music lengths in milliseconds by file path, where known.
using TMusicLengthOf = std::function<std::optional<qint64>(const QString& path)>;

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
    int WaitsBehind = -1;  // the entry that holds the queue at its begin
    bool EndPassed = false;  // its end time comes while it waits: it ends as it starts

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
};

// The plan lists in the order the due check walks them: once, day, week, month.
using TPlanLists = std::array<const TVirtualTreeAdapter*, 4>;

// The entry of one plan row on day, or none when its days leave the day out
// (or its cells do not read). Its run fields are not filled.
std::optional<TDayEntry> DayEntryOf(const TGridData& row, int kind, int listRow, const TNoPlayDays& noPlay,
                                    qint64 day, const TMusicLengthOf& lengthOf);

// Fills the run fields of the entries that start, in the order given.
void SimulateQueue(std::vector<TDayEntry>& entries);

TDayPlan BuildDayPlan(const TPlanLists& lists, const TNoPlayDays& noPlay, qint64 day, const TMusicLengthOf& lengthOf);

// A plan being saved whose window meets another enabled plan's on a day.
struct TCollision {
    qint64 Day = 0;
    QString Other;        // the other plan's name
    bool PlanWaits = true;  // the plan being saved waits (else the other does)
    int Delay = 0;        // seconds the waiting one starts late
};

// The first day within `days` days from `fromDay` on which the plan in row
// (of the given kind; replacing the plan with its ID in that list when it
// has one) makes a plan wait or waits itself.
std::optional<TCollision> FirstCollision(const TGridData& row, int kind, const TPlanLists& lists,
                                         const TNoPlayDays& noPlay, qint64 fromDay, int days,
                                         const TMusicLengthOf& lengthOf);

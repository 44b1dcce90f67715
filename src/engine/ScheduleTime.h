#pragma once
// The time the schedule runs on. The wall clock is followed while it keeps
// pace with time as it passes (the boot clock), when it moves ahead by no more
// than the catch-up limit (the seconds in between are late, not lost), and
// when it is set back (the seconds come again; what already ran does not run
// twice). A jump further ahead is not believed at once: it may be a mistake,
// or a clock read wrong at boot that the network corrects a minute later.
// Until the new reading has kept pace for TrustAfterMs the schedule goes on
// from where it was, as the boot clock counts, so a clock that comes back in
// that time has cost nothing. A jump back onto the timeline that was followed
// before a set back is believed at once.

#include <QDateTime>
#include <QString>

#include <optional>

#include "engine/Clock.h"

class TScheduleTime final : public TClock {
public:
    explicit TScheduleTime(const TClock& wall) : FWall(wall) {}

    // How long a jump ahead must keep pace before it is believed.
    static constexpr qint64 TrustAfterMs = 10 * 60 * 1000;
    // A reading this close to the expected one is in step (timers, slewing).
    static constexpr qint64 InStepMs = 500;

    // The schedule's now: the wall clock, or while a jump ahead is doubted,
    // the time the boot clock has counted since the last reading believed.
    QDateTime Now() const override;
    qint64 BootMs() const override { return FWall.BootMs(); }
    QString BootId() const override { return FWall.BootId(); }
    const TClock& Wall() const { return FWall; }

    enum class TStep {
        InStep,    // keeps pace with the boot clock
        Ahead,     // moved ahead within the catch-up limit: the seconds in between are late
        SetBack,   // moved back: followed
        Returned,  // back onto the timeline followed before a set back: followed
        Doubted,   // ahead beyond the limit and not believed yet
        Believed,  // a jump ahead that kept pace long enough: followed from now on
    };
    // Reads both clocks and follows or doubts the wall clock; once per pass
    // of the plan check. catchUpMs: how far ahead a reading is followed at once.
    TStep Update(qint64 catchUpMs);
    // The timeline followed up to the last Update, read now: Now() before a
    // doubted reading is believed.
    QDateTime FollowedNow() const;
    // A jump ahead is doubted now (by Now(), not only at the last Update).
    bool Doubting() const;
    // How far the wall clock is ahead of the schedule's time (0 unless doubted).
    qint64 DoubtedLeadMs() const;

    // What a restart needs, as text.
    QString Saved() const;
    // At a start, before the first Update: what an earlier run saved. True
    // when it was saved in this boot, so the boot clock tells how long the
    // program was down and a clock changed meanwhile is seen as a change.
    // False after a new boot (or with nothing saved): then the wall clock is
    // all there is, and it is followed.
    bool Restore(const QString& saved);
    // Where the process started, on both clocks. Without a timeline restored,
    // the first Update judges the wall clock against it: a clock moved while
    // the start was still reading is doubted (or followed) as any move.
    void Anchor(qint64 wallMs, qint64 bootMs)
    {
        if (FInit)
            return;
        FOffset = wallMs - bootMs;
        FInit = true;
    }
    // Starts afresh on the wall clock (a test's new clock, a start without a saved state).
    void Reset();
    // A moment the true time has surely passed (the last second an earlier
    // run examined). While the followed time is behind it, that time is
    // known to be wrong: a jump ahead to it or past it is believed at once.
    void SetFloor(qint64 epochMs) { FFloor = epochMs; }

private:
    struct TSuspect {
        qint64 Offset;     // wall minus boot of the doubted reading
        qint64 SinceBoot;  // when it was first seen, on the boot clock
    };
    struct TDecision {
        TStep Step;
        qint64 Offset;  // the timeline followed afterwards
    };
    TDecision Decide(qint64 offset, qint64 boot, qint64 catchUpMs) const;

    const TClock& FWall;
    bool FInit = false;
    qint64 FOffset = 0;              // wall minus boot ms of the timeline followed
    std::optional<qint64> FBefore;   // the timeline followed before the last set back
    std::optional<TSuspect> FSuspect;
    std::optional<qint64> FFloor;
    qint64 FCatchUpMs = 60000;
};

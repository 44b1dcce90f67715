/*
 * Keeps the schedule's time as an offset, wall clock minus boot clock, so each new reading is
 * judged by how far its offset moved from the one followed. Update reads both clocks and has
 * Decide sort the move. It then updates the remembered earlier timeline, the doubted reading and
 * the floor before storing the offset to follow. Now, Doubting and DoubtedLeadMs rerun Decide
 * without changing state, using the catch-up limit of the last Update. Saved and Restore carry
 * this state across a restart within the same boot.
 */
#include "engine/ScheduleTime.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace {
qint64 WallMs(const TClock& c) { return c.Now().toMSecsSinceEpoch(); }
}  // namespace

TScheduleTime::TDecision TScheduleTime::Decide(qint64 offset, qint64 boot, qint64 catchUpMs) const
{
    if (!FInit)
        return {TStep::InStep, offset};
    // How far the wall clock moved against the boot clock since the followed reading: followed
    // 1000, new 1400 gives 400, within InStepMs, so in step.
    const qint64 d = offset - FOffset;
    if (std::llabs(d) <= InStepMs)
        return {TStep::InStep, offset};
    if (d < 0)
        return {TStep::SetBack, offset};
    // With a 60000 limit, a move of 30000 is Ahead, while 90000 falls through to the checks below.
    if (d <= catchUpMs)
        return {TStep::Ahead, offset};
    // Back onto the timeline followed before a set back, give or take what
    // a person setting it by hand gets wrong.
    if (FBefore && offset - *FBefore >= -InStepMs && offset - *FBefore <= catchUpMs)
        return {TStep::Returned, offset};
    // A clock behind a moment known to have passed is put right.
    if (FFloor && boot + FOffset < *FFloor - InStepMs && boot + offset >= *FFloor - InStepMs)
        return {TStep::Returned, offset};
    // Believed only when the same doubted reading, within InStepMs, was first seen at least
    // TrustAfterMs ago on the boot clock.
    if (FSuspect && std::llabs(offset - FSuspect->Offset) <= InStepMs && boot - FSuspect->SinceBoot >= TrustAfterMs)
        return {TStep::Believed, offset};
    // The followed offset is kept, so the schedule goes on as the boot clock counts.
    return {TStep::Doubted, FOffset};
}

QDateTime TScheduleTime::Now() const
{
    const QDateTime wall = FWall.Now();
    if (!FInit)
        return wall;
    const qint64 boot = FWall.BootMs();
    const TDecision d = Decide(wall.toMSecsSinceEpoch() - boot, boot, FCatchUpMs);
    // Every step but Doubted follows the wall reading, so only Doubted builds its time from boot
    // plus the kept offset.
    return d.Step == TStep::Doubted ? QDateTime::fromMSecsSinceEpoch(boot + d.Offset) : wall;
}

QDateTime TScheduleTime::FollowedNow() const
{
    return FInit ? QDateTime::fromMSecsSinceEpoch(FWall.BootMs() + FOffset) : FWall.Now();
}

TScheduleTime::TStep TScheduleTime::Update(qint64 catchUpMs)
{
    // A negative limit is clamped to zero, so any move ahead beyond InStepMs is then treated as a
    // jump.
    FCatchUpMs = qMax<qint64>(0, catchUpMs);
    const qint64 boot = FWall.BootMs();
    const qint64 offset = WallMs(FWall) - boot;
    const TDecision d = Decide(offset, boot, FCatchUpMs);
    switch (d.Step) {
    // While the reading stays put, the first-seen boot time is kept so the trust wait adds up
    // across passes.
    case TStep::Doubted:
        // A reading that moves again starts its wait afresh.
        if (!FSuspect || std::llabs(offset - FSuspect->Offset) > InStepMs)
            FSuspect = TSuspect{offset, boot};
        break;
    case TStep::SetBack:
        // The old timeline is remembered so that a jump back onto it is Returned at once.
        FBefore = FOffset;
        FSuspect.reset();
        break;
    case TStep::Returned:
        FBefore.reset();
        FSuspect.reset();
        FFloor.reset();
        break;
    case TStep::Believed:
        FBefore = FOffset;
        FSuspect.reset();
        break;
    case TStep::InStep:
    case TStep::Ahead:
        FSuspect.reset();
        break;
    }
    // From here on every reading is judged against the stored offset instead of being followed
    // outright.
    FInit = true;
    FOffset = d.Offset;
    return d.Step;
}

bool TScheduleTime::Doubting() const
{
    if (!FInit)
        return false;
    const qint64 boot = FWall.BootMs();
    return Decide(WallMs(FWall) - boot, boot, FCatchUpMs).Step == TStep::Doubted;
}

qint64 TScheduleTime::DoubtedLeadMs() const
{
    // Lead is wall time minus boot plus the followed offset, e.g. wall 5000, boot 1000, offset
    // 2000 gives 2000.
    return Doubting() ? WallMs(FWall) - (FWall.BootMs() + FOffset) : 0;
}

QString TScheduleTime::Saved() const
{
    QJsonObject o{{QStringLiteral("Boot"), FWall.BootId()},
                  {QStringLiteral("Offset"), QString::number(FOffset)}};
    if (FBefore)
        o.insert(QStringLiteral("Before"), QString::number(*FBefore));
    if (FFloor)
        o.insert(QStringLiteral("Floor"), QString::number(*FFloor));
    if (FSuspect) {
        o.insert(QStringLiteral("Doubted"), QString::number(FSuspect->Offset));
        o.insert(QStringLiteral("DoubtedSince"), QString::number(FSuspect->SinceBoot));
    }
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool TScheduleTime::Restore(const QString& saved)
{
    // Cleared first, so any failed restore leaves the first Update to follow the wall clock.
    Reset();
    const QJsonObject o = QJsonDocument::fromJson(saved.toUtf8()).object();
    const QString boot = o.value(QStringLiteral("Boot")).toString();
    // Offsets from another boot do not match this boot clock.
    if (boot.isEmpty() || boot != FWall.BootId())
        return false;
    bool ok = false;
    const qint64 offset = o.value(QStringLiteral("Offset")).toString().toLongLong(&ok);
    if (!ok)
        return false;
    FOffset = offset;
    FInit = true;
    bool b = false;
    const qint64 before = o.value(QStringLiteral("Before")).toString().toLongLong(&b);
    if (b)
        FBefore = before;
    bool s1 = false, s2 = false;
    const qint64 doubted = o.value(QStringLiteral("Doubted")).toString().toLongLong(&s1);
    const qint64 since = o.value(QStringLiteral("DoubtedSince")).toString().toLongLong(&s2);
    // The doubted reading is restored only when both of its parts parse.
    if (s1 && s2)
        FSuspect = TSuspect{doubted, since};
    bool f = false;
    const qint64 floor = o.value(QStringLiteral("Floor")).toString().toLongLong(&f);
    if (f)
        FFloor = floor;
    return true;
}

void TScheduleTime::Reset()
{
    FFloor.reset();
    FInit = false;
    FOffset = 0;
    FBefore.reset();
    FSuspect.reset();
}

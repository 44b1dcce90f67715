// The playing queue turned into sound: starting the head, the once-a-second
// countdown that ends it, the play buttons, stopping a chosen entry, the
// preview of a plan's music and the channel volume sliders.

#include <exception>
#include <utility>

#include "engine/Clock.h"
#include "engine/MediaPlayer.h"
#include "engine/ScheduleEngine.h"
#include "engine/Volume.h"
#include "helpers/MessageHelper.h"

namespace {

const QString ZeroTime = QStringLiteral("00:00:00");

}  // namespace

QString MillisecondToHHMMSS(qint64 m)
{
    if (m < 0)
        m = 0;
    const qint64 hours = m / 3600000;
    const qint64 minutes = (m / 60000) % 60;
    const qint64 seconds = (m / 1000) % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

void TScheduleEngine::SetMusicTimer(bool on)
{
    if (FDisplay.MusicTimerOn == on)
        return;
    FDisplay.MusicTimerOn = on;
    emit MusicTimerChanged(on);
}

void TScheduleEngine::SetButtons(bool play, bool pause, bool stop)
{
    if (FDisplay.btnPlayEnabled == play && FDisplay.btnPauseEnabled == pause && FDisplay.btnStopEnabled == stop)
        return;
    FDisplay.btnPlayEnabled = play;
    FDisplay.btnPauseEnabled = pause;
    FDisplay.btnStopEnabled = stop;
    emit ButtonsChanged();
}

void TScheduleEngine::SetDisplays(const QString& plan, const QString& all, const QString& remaining)
{
    if (FDisplay.lblRemainingPlan == plan && FDisplay.lblAllTime == all && FDisplay.lblRemainingTime == remaining)
        return;
    FDisplay.lblRemainingPlan = plan;
    FDisplay.lblAllTime = all;
    FDisplay.lblRemainingTime = remaining;
    emit DisplaysChanged();
}

void TScheduleEngine::tmrCheckPlayingTimer()
{
    const QDateTime now = BellNow();
    // The entry that plays ends at its end time in this same step, so that a
    // plan that begins in that second starts at it, not a countdown tick later.
    // Paused music waits for the countdown, which is off.
    if (FPlayingSerial && FDisplay.MusicTimerOn && !FEndingEntry && now >= CutMoment())
        EndEntry(FPlayingSerial, FHeadOpenFailed ? PlanWords::PlayFailed : PlanWords::Completed, true,
                 FHeadOpenFailed ? FFailReason : QString());
    FadeBeforeTheEnd(now);
    TendHeld(now);
    // An entry whose window closed while it waited behind another never plays.
    DropExpiredWaiting(now);
    if (FQueue.empty() || FQueue.front().Status != PlanWords::Waiting)
        return;  // a playing head is never started twice

    TQueueEntry& head = FQueue.front();
    head.Status = PlanWords::Playing;
    head.StartedAt = FClock.Now();
    ShowEntryStatus(head);
    FPlayingSerial = head.Serial;
    FPlayingEnd = head.End();
    FPlayingName = head.Plan.PlanName;
    const TPlanRecord plan = head.Plan;
    const bool byHand = head.ByHand;
    SetDisplays(plan.EndTime.isEmpty() ? ZeroTime : plan.EndTime, FDisplay.lblAllTime, FDisplay.lblRemainingTime);
    FPlayer.Close();
    FHeadOpenFailed = false;
    FFailReason.clear();
    FMusicUrl = plan.MusicUrl;
    FEntryMusic = true;
    // Music that cannot be played is told later (MusicFailed).
    PlayMusic();
    if (byHand)
        emit HandBellChanged(FHeld.Serial ? QStringLiteral("立即播放“%1”：“%2”已暂停，播完后继续。").arg(plan.PlanName, FHeld.Name)
                                          : QStringLiteral("立即播放“%1”。").arg(plan.PlanName));
}

void TScheduleEngine::HoldPlaying()
{
    if (FQueue.empty() || !FPlayingSerial || FQueue.front().Serial != FPlayingSerial)
        return;
    TQueueEntry& e = FQueue.front();
    if (e.ByHand || FHeadOpenFailed) {
        // A bell by hand gives way to the next one; music that failed ends as it would.
        EndEntry(e.Serial, FHeadOpenFailed ? PlanWords::PlayFailed : PlanWords::StoppedByUser, true,
                 FHeadOpenFailed ? FFailReason : QStringLiteral("又一次立即播放"));
        return;
    }
    qint64 left = FMusicLeftMs;
    if (FMusicEndAt.isValid())
        left = qMax<qint64>(0, BellNow().msecsTo(FMusicEndAt));
    FHeld = {e.Serial, left, FLengthPending, !FDisplay.MusicTimerOn, FRemainingSeconds,
             FDisplay.lblRemainingPlan, FDisplay.lblAllTime, FDisplay.lblRemainingTime, e.Plan.PlanName};
    FPlayer.Hold();
    e.Status = HandBell::Held;
    ShowEntryStatus(e);
    FPlayingSerial = 0;
    FPlayingEnd = {};
    FPlayingName.clear();
    FMusicEndAt = {};
    FMusicLeftMs = -1;
    FLengthPending = false;
    FFading = false;
    FEntryMusic = false;
    FRemainingSeconds = 0;
    SetMusicTimer(false);
}

void TScheduleEngine::TendHeld(const QDateTime& now)
{
    if (!FHeld.Serial || FEndingEntry)
        return;
    const TQueueEntry* e = FindEntry(FHeld.Serial);
    if (!e) {
        FHeld = {};
        FPlayer.DropHeld();
        return;
    }
    // Its window closed while the bell by hand played: it ends as at its end time.
    if (now >= e->End()) {
        EndEntry(e->Serial, PlanWords::Completed, false, QStringLiteral("立即播放期间到了结束时间"));
        return;
    }
    if (!FPlayingSerial && FQueue.front().Serial == FHeld.Serial)
        ResumeHeld();
}

void TScheduleEngine::ResumeHeld()
{
    const THeld held = std::exchange(FHeld, {});
    TQueueEntry& e = FQueue.front();
    e.Status = PlanWords::Playing;
    ShowEntryStatus(e);
    FPlayingSerial = e.Serial;
    FPlayingEnd = e.End();
    FPlayingName = e.Plan.PlanName;
    FMusicUrl = e.Plan.MusicUrl;
    FEntryMusic = true;
    FHeadOpenFailed = false;
    FFailReason.clear();
    FFading = false;
    FBeforePreview.Active = false;
    FLengthPending = held.LengthPending;
    FRemainingSeconds = held.RemainingSeconds;
    FPlayer.Unhold();
    SetDisplays(held.Plan, held.All, held.Remaining);
    if (held.UserPaused) {
        // Paused with 暂停 before the bell: it waits for 播放 as it did.
        FMusicLeftMs = held.MusicLeftMs;
        FMusicEndAt = {};
        SetButtons(true, false, false);
    } else {
        FPlayer.Resume();
        FMusicLeftMs = -1;
        if (held.MusicLeftMs >= 0)
            NoteMusicLength(held.MusicLeftMs);
        SetMusicTimer(true);
        SetButtons(false, true, true);
    }
    emit HandBellChanged(QStringLiteral("立即播放已结束，“%1”继续播放。").arg(e.Plan.PlanName));
}

void TScheduleEngine::FadeBeforeTheEnd(const QDateTime& now)
{
    // Music that would go on past its plan's end time fades out over the
    // last seconds and is silent at the end time itself; music that runs out
    // by itself (also right at the end time) plays to its last sample. Music
    // whose length is not known yet is taken to go on.
    if (!FPlayingSerial || !FDisplay.MusicTimerOn || FFading || FFadeOutMs <= 0 || FHeadOpenFailed || EndsByItself())
        return;
    const qint64 left = now.msecsTo(FPlayingEnd);
    if (left <= 0 || left > FFadeOutMs)
        return;
    FFading = true;
    FPlayer.FadeOut(int(left));
}

void TScheduleEngine::NoteMusicLength(qint64 lengthMs)
{
    FMusicLeftMs = -1;
    FMusicEndAt = BellNow().addMSecs(qMax<qint64>(0, lengthMs));
}

bool TScheduleEngine::EndsByItself() const
{
    return FMusicEndAt.isValid() && FPlayingEnd.isValid() && FMusicEndAt <= FPlayingEnd.addMSecs(EndToleranceMs);
}

QDateTime TScheduleEngine::CutMoment() const
{
    if (EndsByItself() && FMusicEndAt > FPlayingEnd)
        return FMusicEndAt.addMSecs(EndToleranceMs);
    return FPlayingEnd;
}

void TScheduleEngine::PlayMusic()
{
    SetMusicTimer(true);
    FPlayer.SetFileName(FMusicUrl);
    if (FPlayer.Mode() == TPlayerMode::Paused) {
        FPlayer.Resume();
        FPlayer.Play();
        if (FMusicLeftMs >= 0)
            NoteMusicLength(FMusicLeftMs);
    } else {
        FBeforePreview.Active = false;
        FFading = false;
        FMusicEndAt = {};
        FMusicLeftMs = -1;
        FPlayer.Open();
        FPlayer.Play();
        // Music not prepared ahead tells its length once it starts.
        const qint64 length = FPlayer.Length();
        FLengthPending = length < 0;
        if (!FLengthPending) {
            NoteMusicLength(length);
            FRemainingSeconds = length / 1000;
            const QString all = MillisecondToHHMMSS(length);
            SetDisplays(FDisplay.lblRemainingPlan, all, all);
        }
    }
    SetButtons(false, true, true);
}

void TScheduleEngine::PauseMusic()
{
    // The music runs out that much later once it plays on.
    if (FMusicEndAt.isValid())
        FMusicLeftMs = qMax<qint64>(0, BellNow().msecsTo(FMusicEndAt));
    FMusicEndAt = {};
    SetMusicTimer(false);
    FPlayer.Pause();
    SetButtons(true, false, false);
}

void TScheduleEngine::StopMusic()
{
    SetMusicTimer(false);
    FPlayer.Close();
    FBeforePreview.Active = false;
    FHeadOpenFailed = false;
    FFailReason.clear();
    FLengthPending = false;
    FFading = false;
    FEntryMusic = false;
    FMusicEndAt = {};
    FMusicLeftMs = -1;
    FRemainingSeconds = 0;
    FPlayingSerial = 0;
    FPlayingEnd = {};
    SetDisplays(ZeroTime, ZeroTime, ZeroTime);
    SetButtons(false, false, false);
}

void TScheduleEngine::btnPlayClick(int tag)
{
    switch (tag) {
    case 1:
        PlayMusic();
        break;
    case 2:
        PauseMusic();
        break;
    case 3:
        // Stopping the playing entry ends it as "停止所选计划" would, so the
        // queue moves on; without one (a preview) only the music stops.
        if (FPlayingSerial)
            EndEntry(FPlayingSerial, PlanWords::StoppedByUser, true);
        else
            StopMusic();
        break;
    default:
        break;
    }
}

void TScheduleEngine::tmrMusicPlayTimeTimer()
{
    // With no entry playing (a preview alone) there is nothing to end; while
    // the music's length is not known its end time alone decides. The
    // countdown's whole seconds reach zero up to a second before the music's
    // last sample is heard: the player tells the end of the entry's own
    // music, and zero ends the entry only once that music has surely run out.
    const QDateTime now = BellNow();
    const bool ranOut = !FLengthPending && FRemainingSeconds == 0
                        && (!FEntryMusic || !FMusicEndAt.isValid() || now >= FMusicEndAt.addMSecs(EndToleranceMs));
    bool due = !FPlayingSerial || FHeadOpenFailed || ranOut;
    if (!due)
        due = now >= CutMoment();
    if (!due) {
        if (FLengthPending || FRemainingSeconds == 0)
            return;
        --FRemainingSeconds;
        SetDisplays(FDisplay.lblRemainingPlan, FDisplay.lblAllTime, MillisecondToHHMMSS(FRemainingSeconds * 1000));
        return;
    }
    if (!FPlayingSerial)
        return;  // nothing to end; the countdown stays on
    // An entry is ending or being stopped, and a box of that step lets this
    // tick run: ending another entry now would pull the queue from under it.
    if (FEndingEntry)
        return;
    EndEntry(FPlayingSerial, FHeadOpenFailed ? PlanWords::PlayFailed : PlanWords::Completed, true,
             FHeadOpenFailed ? FFailReason : QString());
}

void TScheduleEngine::StopQueueRow(int row)
{
    const PGridData d = FVSTPlaying->GetNodeOnRow(row);
    if (!d)
        return;
    const quint64 serial = d->value[12].toString().toULongLong();
    // A waiting entry leaves the music that plays alone.
    EndEntry(serial, PlanWords::StoppedByUser, serial == FPlayingSerial);
}

void TScheduleEngine::mniStopThisPlanClick() { StopQueueRow(FVSTPlaying->FocusedRow()); }

void TScheduleEngine::PreviewPlan(TVirtualTreeAdapter* list)
{
    if (!list)
        return;
    const PGridData row = list->FocusedData();
    if (!row)
        return;
    FMusicUrl = row->value[8];
    // With an entry counting down the countdown decides what follows; paused
    // music is resumed rather than previewed.
    const bool standalone = !FDisplay.MusicTimerOn && FPlayer.Mode() != TPlayerMode::Paused;
    const TBeforePreview before{true,          FDisplay.lblRemainingPlan, FDisplay.lblAllTime,  FDisplay.lblRemainingTime, FRemainingSeconds,
                                FDisplay.btnPlayEnabled, FDisplay.btnPauseEnabled, FDisplay.btnStopEnabled};
    // Unless it resumes paused music, the preview's music replaces what played.
    if (FPlayer.Mode() != TPlayerMode::Paused)
        FEntryMusic = false;
    PlayMusic();
    if (standalone)
        FBeforePreview = before;
}

void TScheduleEngine::MusicStarted(qint64 lengthMs)
{
    // The countdown runs from the music's exact length, from when it started.
    if (!FLengthPending)
        return;
    FLengthPending = false;
    NoteMusicLength(lengthMs);
    FRemainingSeconds = qMax<qint64>(0, lengthMs / 1000);
    const QString all = MillisecondToHHMMSS(lengthMs);
    QString planEnd = FDisplay.lblRemainingPlan;
    // A file played by hand until its end: the end shows once it is known.
    TQueueEntry* e = FPlayingSerial && FEntryMusic ? FindEntry(FPlayingSerial) : nullptr;
    if (e && e->ByHand && e->Plan.EndTime.isEmpty() && e->StartedAt.isValid()) {
        e->Plan.EndTime = e->StartedAt.addMSecs((lengthMs + 999) / 1000 * 1000).time().toString(TimeFormats::Time);
        planEnd = e->Plan.EndTime;
        const int row = FVSTPlaying->FindRow(12, QString::number(e->Serial));
        if (row >= 0)
            FVSTPlaying->UpdateCell(row, 7, e->Plan.EndTime);
    }
    SetDisplays(planEnd, all, all);
}

void TScheduleEngine::MusicFailed(const QString& reason)
{
    FLengthPending = false;
    // A playing entry ends at the next countdown tick as 播放失败, with the
    // reason in its log row (and the notices); a preview hands back what the
    // displays showed, and the box says why.
    const bool entry = FPlayingSerial && FindEntry(FPlayingSerial);
    if (entry) {
        FHeadOpenFailed = true;
        FFailReason = reason;
    }
    MusicFinished();
    if (!entry)
        FBoxes.StandardError(reason);
}

void TScheduleEngine::MusicFinished()
{
    if (FBeforePreview.Active) {
        const TBeforePreview before = std::exchange(FBeforePreview, {});
        SetMusicTimer(false);
        FRemainingSeconds = before.RemainingSeconds;
        SetDisplays(before.Plan, before.All, before.Remaining);
        SetButtons(before.Play, before.Pause, before.Stop);
        return;
    }
    // The music has run out (or faded out at the end time): the entry ends
    // now, not at the next countdown tick, so its row is written while the
    // bell is still the last thing heard; the next entry starts at once.
    if (!FPlayingSerial || !FEntryMusic || FHeadOpenFailed || FEndingEntry)
        return;
    EndEntry(FPlayingSerial, PlanWords::Completed, true);
    tmrCheckPlayingTimer();
}

void TScheduleEngine::InitVolume()
{
    const quint32 v = FVolume.GetVolume();
    // Set the way a slider is set: a moved slider writes its channel back.
    trckbrLeftChange(int((v & 0xFFFFu) / 256));
    trckbrRightChange(int((v >> 16) / 256));
    emit SliderPositionsChanged(FDisplay.trckbrLeftPosition, FDisplay.trckbrRightPosition);
}

void TScheduleEngine::trckbrLeftChange(int position)
{
    position = qBound(0, position, 255);
    if (position == FDisplay.trckbrLeftPosition)
        return;
    FDisplay.trckbrLeftPosition = position;
    const quint32 v = FVolume.GetVolume();
    FVolume.SetVolume((v & 0xFFFF0000u) | quint32(position * 256));
}

void TScheduleEngine::trckbrRightChange(int position)
{
    position = qBound(0, position, 255);
    if (position == FDisplay.trckbrRightPosition)
        return;
    FDisplay.trckbrRightPosition = position;
    const quint32 v = FVolume.GetVolume();
    FVolume.SetVolume((v & 0x0000FFFFu) | (quint32(position * 256) << 16));
}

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

// "H:mm:ss" (hours may exceed 23) as whole seconds; -1 when it is no such text.
qint64 DurationSeconds(const QString& text)
{
    const QStringList parts = text.split(u':');
    if (parts.size() != 3)
        return -1;
    bool okH = false, okM = false, okS = false;
    const qint64 h = parts[0].toLongLong(&okH);
    const int m = parts[1].toInt(&okM);
    const int s = parts[2].toInt(&okS);
    if (!okH || !okM || !okS || h < 0 || m < 0 || m > 59 || s < 0 || s > 59)
        return -1;
    return h * 3600 + m * 60 + s;
}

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
    if (MusicTimerOn == on)
        return;
    MusicTimerOn = on;
    emit MusicTimerChanged(on);
}

void TScheduleEngine::SetButtons(bool play, bool pause, bool stop)
{
    if (btnPlayEnabled == play && btnPauseEnabled == pause && btnStopEnabled == stop)
        return;
    btnPlayEnabled = play;
    btnPauseEnabled = pause;
    btnStopEnabled = stop;
    emit ButtonsChanged();
}

void TScheduleEngine::SetDisplays(const QString& plan, const QString& all, const QString& remaining)
{
    if (lblRemainingPlan == plan && lblAllTime == all && lblRemainingTime == remaining)
        return;
    lblRemainingPlan = plan;
    lblAllTime = all;
    lblRemainingTime = remaining;
    emit DisplaysChanged();
}

void TScheduleEngine::tmrCheckPlayingTimer()
{
    const PGridData head = FVSTPlaying->GetNodeOnRow(0);
    if (!head) {
        FID.clear();
        FStatus.clear();
        FBeginTime.clear();
        FEndTime.clear();
        FMusicUrl.clear();
        return;
    }
    FID = head->value[1];
    FStatus = head->value[3];
    FBeginTime = head->value[6];
    FEndTime = head->value[7];
    FMusicUrl = head->value[8];
    if (FStatus != PlanWords::Waiting)
        return;  // a playing head is never started twice

    FVSTPlaying->SetCell(3, 0, PlanWords::Playing);
    SetDisplays(FEndTime, lblAllTime, lblRemainingTime);
    FPlayer.Close();
    FHeadOpenFailed = false;
    PlayMusic();
}

void TScheduleEngine::PlayMusic()
{
    SetMusicTimer(true);
    FPlayer.SetFileName(FMusicUrl);
    if (FPlayer.Mode() == TPlayerMode::Paused) {
        FPlayer.Resume();
        FPlayer.Play();
    } else {
        FBeforePreview.Active = false;
        FPlayer.Open();
        FPlayer.Play();
        // Music not prepared ahead tells its length once it starts.
        FLengthPending = FPlayer.Length() < 0;
        if (!FLengthPending) {
            const QString all = MillisecondToHHMMSS(FPlayer.Length());
            SetDisplays(lblRemainingPlan, all, all);
        }
    }
    SetButtons(false, true, true);
}

void TScheduleEngine::PauseMusic()
{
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
    FLengthPending = false;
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
        if (const PGridData head = FVSTPlaying->GetNodeOnRow(0); head && head->value[3] == PlanWords::Playing)
            EndEntry(head, PlanWords::StoppedByUser, true);
        else
            StopMusic();
        break;
    default:
        break;
    }
}

void TScheduleEngine::tmrMusicPlayTimeTimer()
{
    // While the length is not known the end time alone decides.
    bool due = !FLengthPending && lblRemainingTime == ZeroTime;
    if (!due) {
        const QTime end = QTime::fromString(lblRemainingPlan, TimeFormats::Time);
        due = end.isValid() && FClock.Now().time() >= end;
    }
    const PGridData head = FVSTPlaying->GetNodeOnRow(0);
    if (!due && FHeadOpenFailed && head)
        due = true;

    if (!due) {
        if (FLengthPending)
            return;
        const qint64 left = DurationSeconds(lblRemainingTime);
        const QString next = left > 0 ? MillisecondToHHMMSS((left - 1) * 1000) : ZeroTime;
        SetDisplays(lblRemainingPlan, lblAllTime, next);
        return;
    }
    if (!head)
        return;  // nothing to end; the countdown stays on
    // An entry is ending or being stopped, and a box of that step lets this
    // tick run: ending another entry now would pull the queue from under it.
    if (FEndingEntry)
        return;

    EndEntry(head, FHeadOpenFailed ? PlanWords::PlayFailed : PlanWords::Completed, true);
}

void TScheduleEngine::EndEntry(PGridData row, const QString& outcome, bool stopMusic)
{
    LoadFields(*row);
    const QString id = FID, planType = FPlanType;
    // The entry ends exactly once even when the database fails: each step's
    // error is held until the entry is gone and its music closed, and only the
    // first is raised, so the queue moves on and nothing is logged twice.
    const bool wasEnding = std::exchange(FEndingEntry, true);
    std::exception_ptr failure;
    auto step = [&failure](auto&& fn) {
        try {
            fn();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    step([&] { WriteLog(outcome); });
    step([&] { GetLogList(true); });
    // An entry played by hand has no ID: its plan keeps its own status.
    if (planType == PlanWords::Once && !id.isEmpty())
        step([&] { SetPlanStatusByID(PlanWords::Once, FVSTOnce, id, outcome); });
    // Found again by identity: the steps above may have let the queue change.
    for (int i = 0; i < FVSTPlaying->RowCount(); ++i) {
        if (FVSTPlaying->GetNodeOnRow(i) == row) {
            FVSTPlaying->DeleteRow(i);
            break;
        }
    }
    if (stopMusic)
        step([&] { StopMusic(); });
    FEndingEntry = wasEnding;
    if (failure)
        std::rethrow_exception(failure);
}

void TScheduleEngine::mniStopThisPlanClick()
{
    const PGridData row = FVSTPlaying->FocusedData();
    if (!row)
        return;
    // A waiting entry leaves the music that plays alone.
    EndEntry(row, PlanWords::StoppedByUser, row->value[3] == PlanWords::Playing);
}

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
    const bool standalone = !MusicTimerOn && FPlayer.Mode() != TPlayerMode::Paused;
    const TBeforePreview before{true, lblRemainingPlan, lblAllTime, lblRemainingTime,
                                btnPlayEnabled, btnPauseEnabled, btnStopEnabled};
    PlayMusic();
    if (standalone)
        FBeforePreview = before;
}

void TScheduleEngine::MusicStarted(qint64 lengthMs)
{
    // The countdown runs from the music's exact length, from when it started.
    FLengthPending = false;
    const QString all = MillisecondToHHMMSS(lengthMs);
    SetDisplays(lblRemainingPlan, all, all);
}

void TScheduleEngine::MusicFailed(const QString& reason)
{
    FLengthPending = false;
    // A playing entry ends at the next countdown tick as 播放失败; a preview
    // hands back what the displays showed.
    if (const PGridData head = FVSTPlaying->GetNodeOnRow(0); head && head->value[3] == PlanWords::Playing)
        FHeadOpenFailed = true;
    MusicFinished();
    FBoxes.StandardError(reason);
}

void TScheduleEngine::MusicFinished()
{
    if (!FBeforePreview.Active)
        return;
    const TBeforePreview before = std::exchange(FBeforePreview, {});
    SetMusicTimer(false);
    SetDisplays(before.Plan, before.All, before.Remaining);
    SetButtons(before.Play, before.Pause, before.Stop);
}

void TScheduleEngine::InitVolume()
{
    const quint32 v = FVolume.GetVolume();
    // Set the way a slider is set: a moved slider writes its channel back.
    trckbrLeftChange(int((v & 0xFFFFu) / 256));
    trckbrRightChange(int((v >> 16) / 256));
    emit SliderPositionsChanged(trckbrLeftPosition, trckbrRightPosition);
}

void TScheduleEngine::trckbrLeftChange(int position)
{
    position = qBound(0, position, 255);
    if (position == trckbrLeftPosition)
        return;
    trckbrLeftPosition = position;
    const quint32 v = FVolume.GetVolume();
    FVolume.SetVolume((v & 0xFFFF0000u) | quint32(position * 256));
}

void TScheduleEngine::trckbrRightChange(int position)
{
    position = qBound(0, position, 255);
    if (position == trckbrRightPosition)
        return;
    trckbrRightPosition = position;
    const quint32 v = FVolume.GetVolume();
    FVolume.SetVolume((v & 0x0000FFFFu) | (quint32(position * 256) << 16));
}

/*
 * Keeps the player's state (mode, length, held music, prepared decoders) on the thread that made
 * the player, and sends each command to TSoundThread tagged with the id of the music it concerns.
 * Every Open, Close, Hold and failure takes a fresh id from FLastId, so events the sound thread
 * sends for earlier music no longer match FOpenId and are dropped in Handle. Prepare asks the
 * thread to open a file ahead of time; Open takes over one of those decoders when the file name
 * matches, and Prepared events mark them ready. Hold sets the open music aside under its id, and
 * Unhold brings it back with the mode it had.
 */
#include "audio/AudioPlayer.h"

#include <QMetaObject>

#include "audio/SoundThread.h"

TAudioPlayer::TAudioPlayer(QObject* parent) : QObject(parent)
{
    // The callback runs on the sound thread; the queued invokeMethod moves each event onto this
    // object's thread, so Handle and the signals it emits run on the same thread as the player's
    // commands.
    FThread = std::make_unique<TSoundThread>([this](TSoundEvent event) {
        QMetaObject::invokeMethod(this, [this, event = std::move(event)] { Handle(event); }, Qt::QueuedConnection);
    });
}

// The sound thread ends first: no event can arrive for a player that is gone.
TAudioPlayer::~TAudioPlayer() { FThread.reset(); }

void TAudioPlayer::Open()
{
    Close();
    FOpenId = ++FLastId;
    quint64 preparedId = 0;
    // -1 means the length is not known yet: an Opened or Started event fills it in, unless a ready
    // prepared decoder gives it below.
    FLength = -1;
    // Of the file's prepared decoders, one that is ready, whose length is
    // known at once; else the oldest, which has been opening longest.
    size_t taken = FPrepared.size();
    // With FPrepared holding A (opening, id 1), B, A (ready, id 3) and FFileName A, taken becomes
    // 0 at the first A and then 2 at the ready one, where the loop stops. With no A at all, taken
    // stays at size and preparedId stays 0.
    for (size_t i = 0; i < FPrepared.size(); ++i) {
        if (FPrepared[i].FileName != FFileName)
            continue;
        if (taken == FPrepared.size() || FPrepared[i].Ready)
            taken = i;
        if (FPrepared[i].Ready)
            break;
    }
    if (taken < FPrepared.size()) {
        preparedId = FPrepared[taken].Id;
        if (FPrepared[taken].Ready)
            FLength = FPrepared[taken].LengthMs;
        FPrepared.erase(FPrepared.begin() + qsizetype(taken));
    }
    FThread->Open(FOpenId, FFileName, preparedId);
    FMode = TPlayerMode::Stopped;
    FRanOut = false;
}

void TAudioPlayer::Play()
{
    switch (FMode) {
    case TPlayerMode::Closed:
    case TPlayerMode::Playing:
        return;
    case TPlayerMode::Paused:
        Resume();
        return;
    case TPlayerMode::Stopped:
        break;
    }
    // Music that ran out stays at its end: nothing is left to play.
    if (FRanOut)
        return;
    FMode = TPlayerMode::Playing;
    // The lead the engine started this music with; the thread tells the
    // lead of another choice at the next Prepare.
    const TOutputChoice choice = Choice();
    FThread->Play(FOpenId, choice, choice.IsSnapcast() ? FLeadMs : 0);
}

void TAudioPlayer::Pause()
{
    if (FMode != TPlayerMode::Playing)
        return;
    FMode = TPlayerMode::Paused;
    FThread->Pause(FOpenId);
}

void TAudioPlayer::Resume()
{
    if (FMode != TPlayerMode::Paused)
        return;
    FMode = TPlayerMode::Playing;
    FThread->Resume(FOpenId);
}

void TAudioPlayer::Close()
{
    if (FMode == TPlayerMode::Closed)
        return;
    FMode = TPlayerMode::Closed;
    FLength = 0;
    FOpenId = ++FLastId;  // what the closed music still has to tell is dropped
    FThread->Close();
}

void TAudioPlayer::Hold()
{
    if (FMode == TPlayerMode::Closed)
        return;
    // Only one music is held at a time: any music held before is dropped on the thread first.
    if (FHeld.Id)
        FThread->DropHeld();
    FThread->Hold(FOpenId);
    // Playing music is remembered as Paused, so after Unhold a Play resumes it. The fresh FOpenId
    // makes the held music's events stale until Unhold restores its id.
    FHeld = {FOpenId, FMode == TPlayerMode::Playing ? TPlayerMode::Paused : FMode, FLength, FRanOut};
    FMode = TPlayerMode::Closed;
    FLength = 0;
    FOpenId = ++FLastId;
}

void TAudioPlayer::Unhold()
{
    // Whatever is open now is closed first; if nothing is held, the player is simply left closed.
    Close();
    if (!FHeld.Id)
        return;
    FThread->Unhold(FHeld.Id);
    // The held id becomes current again, so Handle accepts the sound thread's events for that
    // music once more.
    FOpenId = FHeld.Id;
    FMode = FHeld.Mode;
    FLength = FHeld.Length;
    FRanOut = FHeld.RanOut;
    FHeld = {};
}

void TAudioPlayer::DropHeld()
{
    if (!FHeld.Id)
        return;
    FThread->DropHeld();
    FHeld = {};
}

void TAudioPlayer::FadeOut(int ms)
{
    if (FMode != TPlayerMode::Playing && FMode != TPlayerMode::Paused)
        return;
    // Negative durations are clamped to 0, and the start time is read here, on the player's
    // thread, and passed along.
    FThread->FadeOut(FOpenId, qMax(0, ms), TSoundThread::MonotonicMs());
}

void TAudioPlayer::Prepare(const QString& fileName)
{
    const qint64 now = TSoundThread::MonotonicMs();
    // Expired entries are dropped from the back so that the indexes not yet visited stay valid.
    // Then the oldest entries go until a slot is free: with 6 kept, one is dropped and the new
    // entry makes 6 again.
    for (size_t i = FPrepared.size(); i-- > 0;)
        if (now - FPrepared[i].Since > PreparedLifetimeMs)
            DropPrepared(i);
    while (FPrepared.size() >= size_t(MaxPrepared))
        DropPrepared(0);
    FPrepared.push_back({++FNextPreparedId, fileName, -1, false, now});
    FThread->Prepare(FNextPreparedId, fileName, Choice());
}

void TAudioPlayer::SetOutputChoice(std::function<TOutputChoice()> choice)
{
    FOutputChoice = std::move(choice);
    // The probe goes out at once with the new choice rather than waiting for the next Play.
    FThread->Probe(Choice());
}

void TAudioPlayer::DropPrepared(size_t index)
{
    FThread->Drop(FPrepared[index].Id);
    FPrepared.erase(FPrepared.begin() + qsizetype(index));
}

bool TAudioPlayer::IsPrepared(const QString& fileName) const
{
    for (const TPrepared& p : FPrepared)
        if (p.Ready && p.FileName == fileName)
            return true;
    return false;
}

void TAudioPlayer::SetChannelGains(quint16 left, quint16 right)
{
    FLeftGain = left;
    FRightGain = right;
    FThread->SetGains(left, right);
}

void TAudioPlayer::Handle(const TSoundEvent& e)
{
    using K = TSoundEvent::TKind;
    switch (e.Kind) {
    case K::Prepared:
    case K::PrepareFailed:
        // An id that is not found belongs to an entry already dropped or taken over by Open, and
        // its event is ignored.
        for (size_t i = 0; i < FPrepared.size(); ++i) {
            if (FPrepared[i].Id != e.Id)
                continue;
            if (e.Kind == K::Prepared) {
                FPrepared[i].Ready = true;
                FPrepared[i].LengthMs = e.LengthMs;
            } else {
                DropPrepared(i);  // Open tries the file afresh and reports it
            }
            break;
        }
        return;
    case K::OutputMissing:
        emit OutputDeviceMissing(e.Text);
        return;
    case K::OutputLost:
        emit SoundOutputLost();
        return;
    case K::Lead:
        // A Lead event carries the lead in LengthMs, and LeadChanged is emitted only when the
        // value differs.
        if (FLeadMs != int(e.LengthMs)) {
            FLeadMs = int(e.LengthMs);
            emit LeadChanged(FLeadMs);
        }
        return;
    case K::Unreachable:
        emit SnapcastUnreachable(e.Text);
        return;
    default:
        break;
    }
    // The events below each concern one music, so they count only for the current id; Close, Hold
    // and Failed each take a new id, so anything still queued for the old music ends here.
    if (e.Id != FOpenId || FMode == TPlayerMode::Closed)
        return;  // an earlier music's
    switch (e.Kind) {
    case K::Opened:
        FLength = e.LengthMs;
        return;
    case K::Started:
        FLength = e.LengthMs;
        if (FListener)
            FListener->MusicStarted(e.LengthMs);
        emit Started(e.LengthMs);
        return;
    case K::NotInRooms:
        if (FListener)
            FListener->MusicNotice(e.Text);
        emit NotInRooms(e.Text);
        return;
    case K::Finished:
        // Stopped with FRanOut set, so Play does nothing until the next Open.
        FMode = TPlayerMode::Stopped;
        FRanOut = true;
        if (FListener)
            FListener->MusicFinished();
        emit Finished();
        return;
    case K::Failed:
        // A failure closes the player as Close does, but sends nothing to the thread; it takes a
        // fresh id so the failed music's later events are dropped.
        FMode = TPlayerMode::Closed;
        FLength = 0;
        FOpenId = ++FLastId;
        if (FListener)
            FListener->MusicFailed(e.Text);
        emit Failed(e.Text);
        return;
    default:
        return;
    }
}

/*
 * Runs the sound thread. Other threads queue closures under a mutex and write to an eventfd; the
 * thread's loop runs those commands, services the tracks, the voices, the sound server context and
 * the Snapcast link, then waits in the PulseAudio main loop for the shortest time any of them
 * asked for. The eventfd is watched by that main loop, so a queued command ends the wait at once.
 * On Quit the loop tears everything down before freeing the main loop: voices, held music, the
 * link, prepared tracks and then the context.
 */
#include "audio/SoundThread.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include "audio/SoundThreadImpl.h"

qint64 TSoundThread::MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

using TImpl = TSoundThread::TImpl;

// The mutex is released before the wake, so the woken sound thread finds the lock free.
void TImpl::Queue(std::function<void()> command)
{
    {
        std::lock_guard lock(CommandMutex);
        Commands.push_back(std::move(command));
    }
    Waker->Wake();
}

// The queue is swapped out under the lock and run without it, so a command that queues another
// cannot deadlock. Commands queued meanwhile run on the next pass.
void TImpl::RunCommands()
{
    std::vector<std::function<void()>> commands;
    {
        std::lock_guard lock(CommandMutex);
        commands.swap(Commands);
    }
    for (auto& c : commands)
        c();
}

// The closure captures the shared waker, not this, so a track's thread that returns late can still
// call it after TImpl is gone; Close has made Wake a no-op by then.
std::function<void()> TImpl::WakeFn() const
{
    return [waker = Waker] { waker->Wake(); };
}

void TImpl::Service()
{
    const qint64 now = MonotonicMs();
    // A file that stopped answering.
    const auto watch = [&](TAudioTrack& t) {
        if (t.BusyMs(now) > FileLimitSeconds * 1000)
            t.GiveUp(FileLimitSeconds);
    };
    for (auto& [id, p] : Prepared)
        watch(*p.Track);
    if (Current)
        watch(*Current->Track);
    for (auto& v : Fading)
        watch(*v->Track);

    if (Context) {
        // A failed or terminated context is kept so every voice can see the failure. It is dropped
        // at the end of Service once no voice is silent.
        const pa_context_state_t s = pa_context_get_state(Context);
        if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) {
            // Gone: streams fail with it. Kept until the voices have seen it.
        } else if (s != PA_CONTEXT_READY && now > ContextDeadline) {
            DropContext();  // a server that never answers
        }
    }
    // Silent music reaches for a server once a second.
    bool silent = false;
    for (TVoice* v : Voices())
        silent = silent || v->Phase == TVoice::TPhase::Silent;
    // NextReconnect limits reconnection to once a second, and Connect runs only when the context
    // is dead.
    if (silent && now >= NextReconnect) {
        NextReconnect = now + 1000;
        if (ContextDead())
            Connect();
    }

    CollectProbe();

    // Told makes each prepared track report Ready or Failed exactly once.
    for (auto& [id, p] : Prepared) {
        if (p.Told)
            continue;
        const TAudioTrack::TState s = p.Track->State();
        if (s == TAudioTrack::TState::Ready) {
            p.Told = true;
            Post({TSoundEvent::TKind::Prepared, id, p.Track->LengthMs(), {}});
        } else if (s == TAudioTrack::TState::Failed) {
            p.Told = true;
            Post({TSoundEvent::TKind::PrepareFailed, id, 0, {}});
        }
    }
    if (Current) {
        Step(*Current);
        if (Current->Phase == TVoice::TPhase::Done)
            Current.reset();
    }
    for (auto& v : Fading)
        Step(*v);
    std::erase_if(Fading, [](const auto& v) { return v->Phase == TVoice::TPhase::Done; });
    // A link still connecting is polled for POLLOUT with a zero timeout. While any Snapcast voice
    // is still Connecting the link is left alone here; otherwise SO_ERROR or the passed deadline
    // drops it.
    if (Link && !Link->Open) {
        // A connection made again for silent music: a failure waits a second.
        pollfd p{Link->Fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) == 1 || MonotonicMs() > Link->Deadline) {
            bool waiting = false;
            for (TVoice* v : Voices())
                waiting = waiting || (v->Snap && v->Phase == TVoice::TPhase::Connecting);
            if (!waiting) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(Link->Fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0 || MonotonicMs() > Link->Deadline)
                    DropLink();
            }
        }
    }
    StepLink();
    // StepLink can end voices, so Current and Fading are cleaned up a second time.
    if (Current && Current->Phase == TVoice::TPhase::Done)
        Current.reset();
    std::erase_if(Fading, [](const auto& v) { return v->Phase == TVoice::TPhase::Done; });
    // The dead context is dropped only when no voice is silent, so the next music connects afresh.
    if (Context && ContextDead() && !silent)
        DropContext();  // every voice has seen it; the next music connects afresh
}

// Current comes first, then the fading voices. Held is not included, so it is neither stepped nor
// retired through this list.
std::vector<TImpl::TVoice*> TImpl::Voices()
{
    std::vector<TVoice*> all;
    if (Current)
        all.push_back(Current.get());
    for (auto& v : Fading)
        all.push_back(v.get());
    return all;
}

// Microseconds to wait for the next look, -1 for none.
int TImpl::Timeout() const
{
    // Takes the smallest interval any part wants. For example, an opening track (250) and an open
    // link (10) give 10 ms, returned as 10000 µs for pa_mainloop_prepare. The value -1 blocks
    // until the eventfd wakes the loop.
    int ms = -1;
    const auto at_most = [&ms](int m) { ms = ms < 0 ? m : std::min(ms, m); };
    const auto busy = [&](const TAudioTrack& t) {
        if (t.State() == TAudioTrack::TState::Opening || t.BusyMs(MonotonicMs()) > 0)
            at_most(250);
    };
    for (const auto& [id, p] : Prepared)
        busy(*p.Track);
    std::vector<const TVoice*> voices;
    if (Current)
        voices.push_back(Current.get());
    for (const auto& v : Fading)
        voices.push_back(v.get());
    for (const TVoice* v : voices) {
        busy(*v->Track);
        if (v->Phase == TVoice::TPhase::Silent)
            at_most(20);
        else if (v->Phase == TVoice::TPhase::Connecting)
            at_most(50);
        else if (v->Phase == TVoice::TPhase::Streaming || v->Phase == TVoice::TPhase::Draining)
            at_most(1000);  // the watchdog, while a file is read during play
    }
    if (Context && !ContextReady() && !ContextDead())
        at_most(100);
    if (Link)
        at_most(Link->Open ? 10 : 5);  // the source is fed at the clock's pace
    // A voice held back until StartAtUs wakes the loop when it is due. At least 1 ms is used, so
    // 400 µs left gives 1 rather than a zero busy spin.
    for (const TVoice* v : voices)
        if (v->Phase == TVoice::TPhase::Connecting && !v->Snap && v->StartAtUs > MonotonicUs())
            at_most(int(std::max<qint64>(1, (v->StartAtUs - MonotonicUs()) / 1000)));
    return ms < 0 ? -1 : ms * 1000;
}

// Reading the eventfd resets its counter so the fd stops being readable. The queued commands run
// on the loop's next pass.
void TImpl::WakeReadable(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self)
{
    static_cast<TImpl*>(self)->Waker->Clear();
}

// Sound servers run their threads in real time; this one asks for the
// lowest real-time priority (below the server's) where the system allows
// it. On a computer whose cores are all busy an ordinary thread can wait
// a tenth of a second for its turn, longer than the server holds ahead:
// the bell would break up. Refused, it runs as an ordinary thread.
void TImpl::AskForRealTime()
{
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &p);
}

void TImpl::Run()
{
    AskForRealTime();
    Loop = pa_mainloop_new();
    Api = pa_mainloop_get_api(Loop);
    WakeEvent = Api->io_new(Api, Waker->Fd(), PA_IO_EVENT_INPUT, &TImpl::WakeReadable, this);
    // Commands run before Service so a Play is acted on in the same pass. A failure of prepare,
    // poll or dispatch ends the loop just as Quit does.
    while (!Quit) {
        RunCommands();
        Service();
        // Quit is checked again after Service so the loop does not wait once more before tearing
        // down.
        if (Quit)
            break;
        if (pa_mainloop_prepare(Loop, Timeout()) < 0 || pa_mainloop_poll(Loop) < 0
            || pa_mainloop_dispatch(Loop) < 0)
            break;
    }
    // The program ends: every music stops at once.
    for (TVoice* v : Voices())
        Retire(*v);
    DoDropHeld();
    Current.reset();
    Fading.clear();
    DropLink();
    for (auto& [id, p] : Prepared)
        p.Track->Stop();
    Prepared.clear();
    DropContext();
    // The io event is freed before the eventfd is closed, so the main loop never watches a closed
    // descriptor.
    Api->io_free(WakeEvent);
    Waker->Close();
    pa_mainloop_free(Loop);
}

TSoundThread::TSoundThread(TPost post) : d(std::make_unique<TImpl>())
{
    // Post is set before the thread starts, so Run never sees it empty.
    d->Post = std::move(post);
    d->Thread = std::thread([impl = d.get()] { impl->Run(); });
}

TSoundThread::~TSoundThread()
{
    // Quitting through the queue lets commands queued earlier run first. The join waits for Run's
    // teardown before d is destroyed, which keeps the raw impl pointers in every closure valid.
    d->Queue([impl = d.get()] { impl->Quit = true; });
    d->Thread.join();
}

void TSoundThread::Prepare(quint64 id, const QString& fileName, const TOutputChoice& choice)
{
    // Each command copies its arguments into the closure, so the caller's objects may change or go
    // away after it returns.
    d->Queue([impl = d.get(), id, fileName, choice] { impl->DoPrepare(id, fileName, choice); });
}

void TSoundThread::Probe(const TOutputChoice& choice)
{
    d->Queue([impl = d.get(), choice] { impl->DoProbe(choice); });
}

void TSoundThread::Drop(quint64 id)
{
    d->Queue([impl = d.get(), id] { impl->DoDrop(id); });
}

void TSoundThread::Open(quint64 id, const QString& fileName, quint64 preparedId)
{
    d->Queue([impl = d.get(), id, fileName, preparedId] { impl->DoOpen(id, fileName, preparedId); });
}

void TSoundThread::Play(quint64 id, const TOutputChoice& choice, int leadMs)
{
    d->Queue([impl = d.get(), id, choice, leadMs] { impl->DoPlay(id, choice, leadMs); });
}

void TSoundThread::Pause(quint64 id)
{
    d->Queue([impl = d.get(), id] { impl->DoPause(id); });
}

void TSoundThread::Resume(quint64 id)
{
    d->Queue([impl = d.get(), id] { impl->DoResume(id); });
}

void TSoundThread::Hold(quint64 id)
{
    d->Queue([impl = d.get(), id] { impl->DoHold(id); });
}

void TSoundThread::Unhold(quint64 id)
{
    d->Queue([impl = d.get(), id] { impl->DoUnhold(id); });
}

void TSoundThread::DropHeld()
{
    d->Queue([impl = d.get()] { impl->DoDropHeld(); });
}

void TSoundThread::Close()
{
    d->Queue([impl = d.get()] { impl->DoClose(); });
}

void TSoundThread::FadeOut(quint64 id, int ms, qint64 requestedAtMs)
{
    d->Queue([impl = d.get(), id, ms, requestedAtMs] { impl->DoFadeOut(id, ms, requestedAtMs); });
}

void TSoundThread::SetGains(quint16 left, quint16 right)
{
    d->Queue([impl = d.get(), left, right] { impl->DoSetGains(left, right); });
}

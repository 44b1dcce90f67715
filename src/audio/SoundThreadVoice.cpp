// One music on its way out: the commands that open, play, pause and close
// it, and its steps from the file to its end.

#include "audio/SoundThreadImpl.h"

using TImpl = TSoundThread::TImpl;

void TImpl::DoPrepare(quint64 id, const QString& fileName, const TOutputChoice& choice)
{
    auto track = std::make_shared<TAudioTrack>(fileName, WakeFn());
    track->Start();
    Prepared[id] = TPrepared{track, false};
    // The server's first connection is made now, not at the bell.
    if (!Context)
        Connect();
    DoProbe(choice);
}

void TImpl::DoDrop(quint64 id)
{
    const auto it = Prepared.find(id);
    if (it == Prepared.end())
        return;
    it->second.Track->Stop();
    Prepared.erase(it);
}

void TImpl::DoOpen(quint64 id, const QString& fileName, quint64 preparedId)
{
    DoClose();
    std::shared_ptr<TAudioTrack> track;
    if (const auto it = Prepared.find(preparedId); preparedId != 0 && it != Prepared.end()) {
        track = it->second.Track;
        Prepared.erase(it);
        if (track->FileName() != fileName || track->State() == TAudioTrack::TState::Failed) {
            track->Stop();
            track.reset();
        } else {
            track->Revalidate();
        }
    }
    if (!track) {
        track = std::make_shared<TAudioTrack>(fileName, WakeFn());
        track->Start();
    }
    track->SetPlaying();
    Current = std::make_unique<TVoice>();
    Current->Owner = this;
    Current->Id = id;
    Current->Track = std::move(track);
}

void TImpl::DoPlay(quint64 id, const TOutputChoice& choice, int leadMs)
{
    TVoice* v = Voice(id);
    if (!v)
        return;
    if (v->Paused) {
        DoResume(id);
        return;
    }
    if (v->WantPlay)
        return;
    v->WantPlay = true;
    v->Choice = choice;
    v->PlayUs = MonotonicUs();
    v->LeadMs = leadMs;
    // Without the lead the bell started at its second: heard at once.
    v->StartAtUs = v->PlayUs;
}

void TImpl::DoPause(quint64 id)
{
    TVoice* v = Voice(id);
    if (!v || v->Paused)
        return;
    v->Paused = true;
    if (v->Stream && v->StreamReady)
        Unref(pa_stream_cork(v->Stream, 1, nullptr, nullptr));
}

void TImpl::DoResume(quint64 id)
{
    TVoice* v = Voice(id);
    if (!v || !v->Paused)
        return;
    v->Paused = false;
    if (v->Phase == TVoice::TPhase::Silent) {
        v->SilentSince = MonotonicMs();
        v->SilentBase = v->Written;
    }
    if (v->Stream && v->StreamReady)
        Unref(pa_stream_cork(v->Stream, 0, nullptr, nullptr));
}

void TImpl::DoClose()
{
    if (!Current)
        return;
    std::unique_ptr<TVoice> v = std::move(Current);
    v->Closing = true;
    if (v->Phase == TVoice::TPhase::Streaming && !v->Paused) {
        // A short fade instead of a click; the next music does not wait for it.
        SetFade(*v, v->Written, v->Written + int64_t(v->Rate()) * CloseFadeMs / 1000);
        Pump(*v);
        Fading.push_back(std::move(v));
        return;
    }
    Retire(*v);
}

void TImpl::DoHold(quint64 id)
{
    TVoice* v = Voice(id);
    if (!v)
        return;
    DoPause(id);
    DoDropHeld();
    Held = std::move(Current);
}

void TImpl::DoUnhold(quint64 id)
{
    DoClose();
    if (Held && Held->Id == id)
        Current = std::move(Held);
}

void TImpl::DoDropHeld()
{
    if (!Held)
        return;
    Held->Closing = true;
    Retire(*Held);
    Held.reset();
}

void TImpl::DoFadeOut(quint64 id, int ms, qint64 requestedAt)
{
    TVoice* v = Voice(id);
    if (!v || v->Phase == TVoice::TPhase::Done || v->Track->State() != TAudioTrack::TState::Ready)
        return;
    const int rate = v->Rate();
    const qint64 left = qMax<qint64>(0, ms - (MonotonicMs() - requestedAt));
    // The frame heard now: what was handed out less what the server still holds.
    int64_t heard = v->Written;
    if (v->Snap && Link && Link->Open && v->Phase == TVoice::TPhase::Streaming) {
        // The frame the rooms hear the lead from now: the engine acts
        // the lead ahead of its seconds.
        const int64_t at = Link->OutAt(MonotonicUs() + int64_t(v->LeadMs) * 1000);
        heard -= std::max<int64_t>(0, v->NextOut - std::max(at, v->StartOut));
    } else if (!v->Snap && (v->Phase == TVoice::TPhase::Streaming || v->Phase == TVoice::TPhase::Draining)) {
        heard -= Latency(*v);
    }
    SetFade(*v, v->Written, qMax(v->Written, heard + left * rate / 1000));
    if (v->Stream)
        Pump(*v);
}

void TImpl::Tell(TSoundEvent::TKind kind, const TVoice& v, qint64 length, const QString& text)
{
    if (!v.Closing)
        Post({kind, v.Id, length, text});
}

void TImpl::Retire(TVoice& v)
{
    DropStream(v);
    v.Track->Stop();
    v.Phase = TVoice::TPhase::Done;
}

void TImpl::Fail(TVoice& v, const QString& reason)
{
    Tell(TSoundEvent::TKind::Failed, v, 0, reason);
    Retire(v);
}

void TImpl::Finish(TVoice& v)
{
    // Music that ran its course without a sample going anywhere was
    // heard by nobody: it failed, whatever its clock says.
    if (!v.Reached && v.Track->LengthFrames() > 0) {
        Fail(v, NoOutput(QStringLiteral("音乐没有送到 Snapcast 服务器，也没有送到本机的输出设备")));
        return;
    }
    Tell(TSoundEvent::TKind::Finished, v);
    Retire(v);
}

void TImpl::BeginOutput(TVoice& v, bool resuming)
{
    DropStream(v);
    v.Phase = TVoice::TPhase::Connecting;
    v.Resuming = resuming;
    v.LookupDone = v.DeviceChosen = false;
    v.Sinks.clear();
    v.Deadline = MonotonicMs() + ServerLimitMs + std::max<qint64>(0, (v.StartAtUs - MonotonicUs()) / 1000);
    if (v.Choice.IsSnapcast()) {
        v.Snap = true;
        return;
    }
    // The server is looked for afresh: a dead connection is made again.
    if (ContextDead())
        Connect();
}

void TImpl::GoSilent(TVoice& v)
{
    DropStream(v);
    if (v.Closing) {
        Retire(v);
        return;
    }
    v.Phase = TVoice::TPhase::Silent;
    v.SilentSince = MonotonicMs();
    v.SilentBase = v.Written;
    if (v.Resampler)
        soxr_clear(v.Resampler);
    v.Fifo.clear();
    v.Flushed = false;
    NextReconnect = v.SilentSince + 1000;
    if (!LostTold) {
        LostTold = true;
        Post({TSoundEvent::TKind::OutputLost, 0, 0, {}});
    }
}

void TImpl::ConnectFailed(TVoice& v, const QString& why)
{
    if (v.Resuming) {
        GoSilent(v);  // tried again in a second
        return;
    }
    Fail(v, NoOutput(why));
}

void TImpl::Step(TVoice& v)
{
    using P = TVoice::TPhase;
    TAudioTrack& t = *v.Track;
    if (v.Phase == P::Done)
        return;
    if (t.State() == TAudioTrack::TState::Failed) {
        Fail(v, t.Failure());
        return;
    }
    switch (v.Phase) {
    case P::Waiting:
        if (t.State() != TAudioTrack::TState::Ready)
            return;
        if (!v.OpenedSent) {
            v.OpenedSent = true;
            Tell(TSoundEvent::TKind::Opened, v, t.LengthMs());
        }
        if (v.WantPlay && t.Validated())
            BeginOutput(v, false);
        if (v.Phase != P::Connecting)
            return;
        [[fallthrough]];
    case P::Connecting:
        if (t.State() != TAudioTrack::TState::Ready || !t.Validated())
            return;  // reopened: a prepared file that changed since
        if (v.Snap) {
            StepSnapConnecting(v);
            return;
        }
        if (MonotonicUs() < v.StartAtUs)
            return;  // held back to the moment the rooms would have heard it
        if (v.StreamFailed) {
            const int error = pa_context_errno(Context);
            DropStream(v);
            if (!v.Device.isEmpty() && ContextReady()) {
                v.Device.clear();  // the chosen sink went away meanwhile
                if (!MakeStream(v))
                    ConnectFailed(v, StreamRefused);
                return;
            }
            ConnectFailed(v, error == PA_ERR_CONNECTIONTERMINATED || !ContextReady() ? NoServer : StreamRefused);
            return;
        }
        if (v.StreamReady) {
            v.Phase = P::Streaming;
            v.Resuming = false;
            LostTold = false;
            if (!v.StartedSent) {
                v.StartedSent = true;
                Tell(TSoundEvent::TKind::Started, v, t.LengthMs());
            }
            Pump(v);
            return;
        }
        if (MonotonicMs() > v.Deadline) {
            ConnectFailed(v, ServerSilent);  // a server that accepts but never answers
            return;
        }
        if (v.Stream)
            return;
        if (ContextDead()) {
            ConnectFailed(v, NoServer);
            return;
        }
        if (!ContextReady())
            return;
        if (!v.Choice.IsDefault() && !v.LookupDone) {
            if (!v.Lookup)
                v.Lookup = pa_context_get_sink_info_list(Context, &TImpl::SinkListed, &v);
            if (v.Lookup)
                return;
            v.LookupDone = true;
        }
        if (v.Lookup) {
            pa_operation_unref(v.Lookup);
            v.Lookup = nullptr;
        }
        ChooseDevice(v);
        if (!MakeStream(v))
            ConnectFailed(v, StreamRefused);
        return;
    case P::Streaming:
        if (v.Snap)
            return;  // mixed into the connection
        if (v.StreamFailed) {
            GoSilent(v);
            return;
        }
        Pump(v);
        return;
    case P::Draining:
        if (v.Snap) {
            // Closed music ends once out; music that ran out once the
            // rooms are the lead from hearing its end.
            if (v.Closing || !Link || MonotonicUs() >= Link->HeardUs(v.EndOut) - int64_t(v.LeadMs) * 1000)
                Finish(v);
            return;
        }
        if (v.Drained) {
            Finish(v);
            return;
        }
        if (v.StreamFailed)
            GoSilent(v);
        return;
    case P::Silent: {
        // The music goes on at its own pace without a server.
        if (!v.Paused) {
            const int64_t due = v.SilentBase + (MonotonicMs() - v.SilentSince) * v.Rate() / 1000;
            while (v.Written < due) {
                int64_t n = std::min<int64_t>(due - v.Written, int64_t(Scratch.size() / 2));
                if (v.FadeEnd >= 0)
                    n = std::min(n, v.FadeEnd - v.Written);
                // At the stream's rate while silent from a Snapcast server.
                const int64_t source = v.OutRate ? std::max<int64_t>(1, n * t.Rate() / v.OutRate) : n;
                const int64_t got = n > 0 ? t.Take(Scratch.data(), source) : 0;
                if (got <= 0)
                    break;
                v.Written += v.OutRate ? std::max<int64_t>(1, got * v.OutRate / t.Rate()) : got;
            }
            if (t.Drained() || (v.FadeEnd >= 0 && v.Written >= v.FadeEnd)) {
                Finish(v);
                return;
            }
        }
        if (v.Snap) {
            // The server is tried again once a second.
            if (Link && Link->Open && Link->Server == v.Choice.Snapcast) {
                v.Resuming = true;
                Attach(v);
            } else if (!Link && MonotonicMs() >= NextLinkTry && ProbeValid && ProbeLast.Stream.SourcePort) {
                NextLinkTry = MonotonicMs() + 1000;
                QString why;
                OpenLink(v.Choice.Snapcast, ProbeLast, &why);
            }
            return;
        }
        if (ContextReady())
            BeginOutput(v, true);
        return;
    }
    case P::Done:
        return;
    }
}

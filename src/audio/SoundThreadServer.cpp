// The sound server: the connection, each music's stream on it, and the waits
// for the server's answers.

#include "audio/SoundThreadImpl.h"

using TImpl = TSoundThread::TImpl;

bool TImpl::ContextDead() const
{
    // A missing context counts as dead. Only the failed and terminated states are dead, so a
    // context that is still connecting is left to finish.
    if (!Context)
        return true;
    const pa_context_state_t s = pa_context_get_state(Context);
    return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
}

void TImpl::Connect()
{
    // Any old context goes first, so at most one is held. The outcome of the connect shows up
    // later through ContextChanged, and ContextDeadline bounds the wait.
    DropContext();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, StreamName);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "TimingPlayMusic");
    Context = pa_context_new_with_proplist(Api, StreamName, props);
    pa_proplist_free(props);
    if (!Context)
        return;
    pa_context_set_state_callback(Context, &TImpl::ContextChanged, this);
    ContextDeadline = MonotonicMs() + ServerLimitMs;
    // A desktop starts its own server: none is started from here.
    pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
}

void TImpl::DropContext()
{
    if (!Context)
        return;
    // The callback is cleared before the disconnect, so the state change the disconnect causes
    // does not call back into this object.
    pa_context_set_state_callback(Context, nullptr, nullptr);
    pa_context_disconnect(Context);
    pa_context_unref(Context);
    Context = nullptr;
}

void TImpl::ContextChanged(pa_context*, void* self)
{
    static_cast<TImpl*>(self)->Waker->Wake();  // looked at after this dispatch
}

void TImpl::CancelDrain(TVoice& v)
{
    if (!v.Drain)
        return;
    pa_operation_cancel(v.Drain);
    pa_operation_unref(v.Drain);
    v.Drain = nullptr;
}

void TImpl::DropStream(TVoice& v)
{
    CancelDrain(v);
    if (v.Lookup) {
        pa_operation_cancel(v.Lookup);
        pa_operation_unref(v.Lookup);
        v.Lookup = nullptr;
    }
    if (v.Stream) {
        // Callbacks are detached before the disconnect, so no late state or write call reaches the
        // voice.
        pa_stream_set_state_callback(v.Stream, nullptr, nullptr);
        pa_stream_set_write_callback(v.Stream, nullptr, nullptr);
        pa_stream_disconnect(v.Stream);
        pa_stream_unref(v.Stream);
        v.Stream = nullptr;
    }
    v.StreamReady = v.StreamFailed = v.Drained = false;
}

void TImpl::StreamChanged(pa_stream* s, void* voice)
{
    auto* v = static_cast<TVoice*>(voice);
    // Only flags are set here, and Step reacts to them on the thread's next pass. A terminated
    // stream counts as failed.
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        v->StreamReady = true;
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        v->StreamFailed = true;
        break;
    default:
        break;
    }
    v->Owner->Waker->Wake();
}

void TImpl::StreamWritable(pa_stream*, size_t, void* voice)
{
    auto* v = static_cast<TVoice*>(voice);
    v->Owner->Pump(*v);
}

void TImpl::StreamDrained(pa_stream*, int success, void* voice)
{
    auto* v = static_cast<TVoice*>(voice);
    // The finished operation is released here, so a later CancelDrain finds nothing to cancel.
    // Drained is set only on success; otherwise Step keeps waiting in Draining until StreamFailed
    // is set.
    if (v->Drain) {
        pa_operation_unref(v->Drain);
        v->Drain = nullptr;
    }
    if (success)
        v->Drained = true;
    v->Owner->Waker->Wake();
}

void TImpl::SinkListed(pa_context*, const pa_sink_info* info, int eol, void* voice)
{
    auto* v = static_cast<TVoice*>(voice);
    // This is called once per sink and then once with eol set. The sinks gather in v.Sinks, and
    // LookupDone lets Step move on to ChooseDevice.
    if (eol) {
        v->LookupDone = true;
        v->Owner->Waker->Wake();
        return;
    }
    if (info)
        if (const auto o = OutputFromSink(info->name, info->description))
            v->Sinks.push_back(*o);
}

// Where the music goes: the chosen output when the server has it, else
// the server's default (told once per choice).
void TImpl::ChooseDevice(TVoice& v)
{
    v.DeviceChosen = true;
    v.Device.clear();
    if (v.Choice.IsDefault())
        return;
    // The list is built from Sinks in the same order, so the index found also points into Sinks.
    const int i = FindOutputDevice(QList<TOutputInfo>(v.Sinks.begin(), v.Sinks.end()), v.Choice);
    if (i >= 0) {
        v.Device = v.Sinks[size_t(i)].Id;
        MissingTold = {};  // found again: a later loss is told again
        return;
    }
    if (!(MissingTold == v.Choice) && !v.Closing) {
        MissingTold = v.Choice;
        Post({TSoundEvent::TKind::OutputMissing, 0, 0,
              v.Choice.Description.isEmpty() ? QString::fromUtf8(v.Choice.Id) : v.Choice.Description});
    }
}

bool TImpl::MakeStream(TVoice& v)
{
    // The format is signed 16-bit little-endian stereo, four bytes per frame, which Pump's room /
    // 4 relies on.
    pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(v.Rate()), 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    v.Stream = pa_stream_new(Context, StreamName, &spec, &map);
    if (!v.Stream)
        return false;
    pa_stream_set_state_callback(v.Stream, &TImpl::StreamChanged, &v);
    pa_stream_set_write_callback(v.Stream, &TImpl::StreamWritable, &v);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // Only the target length is set, from BufferMs; the -1 fields leave the rest to the server.
    attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(BufferMs) * 1000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING;
    // A paused voice starts corked, so nothing plays until DoResume uncorks it.
    if (v.Paused)
        flags |= PA_STREAM_START_CORKED;
    return pa_stream_connect_playback(v.Stream, v.Device.isEmpty() ? nullptr : v.Device.constData(), &attr,
                                      pa_stream_flags_t(flags), nullptr, nullptr)
           == 0;
}

int64_t TImpl::Latency(const TVoice& v) const
{
    pa_usec_t usec = 0;
    int negative = 0;
    if (v.Stream && pa_stream_get_latency(v.Stream, &usec, &negative) == 0)
        return negative ? 0 : int64_t(usec * uint64_t(v.Rate()) / 1000000);
    return int64_t(v.Rate()) * BufferMs / 1000;
}

// Hands the server as much as it has room for.
void TImpl::Pump(TVoice& v)
{
    if (!v.Stream || !v.StreamReady || v.Phase != TVoice::TPhase::Streaming)
        return;
    size_t room = pa_stream_writable_size(v.Stream);
    if (room == size_t(-1))
        return;
    int64_t frames = int64_t(room / 4);
    while (frames > 0) {
        int64_t n = std::min<int64_t>(frames, 4096);
        if (v.FadeEnd >= 0)
            n = std::min(n, v.FadeEnd - v.Written);
        if (n <= 0)
            break;
        void* data = nullptr;
        size_t bytes = size_t(n) * 4;
        if (pa_stream_begin_write(v.Stream, &data, &bytes) < 0 || !data)
            break;
        // begin_write may offer fewer bytes than were asked for, so n shrinks to fit.
        n = std::min<int64_t>(n, int64_t(bytes / 4));
        auto* samples = static_cast<int16_t*>(data);
        // Decoded frames go straight into the server's buffer. When none are ready, the write is
        // cancelled and the rest waits for the next call.
        const int64_t got = v.Track->Take(samples, n);
        if (got <= 0) {
            pa_stream_cancel_write(v.Stream);
            break;
        }
        // The block is shaped before Written grows, so the envelope sees the frames' own
        // positions.
        Shape(v, samples, got);
        if (pa_stream_write(v.Stream, data, size_t(got) * 4, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            break;
        // Reached records that some music went out; Finish fails a voice that never got this far.
        v.Reached = true;
        v.Written += got;
        frames -= got;
    }
    if ((v.FadeEnd >= 0 && v.Written >= v.FadeEnd) || v.Track->Drained()) {
        // All handed out: the end comes when the server has played it.
        v.Phase = TVoice::TPhase::Draining;
        // Pump returns early once the voice is Draining, so the drain is requested once per
        // streaming run, and CancelDrain keeps at most one drain outstanding.
        CancelDrain(v);
        v.Drain = pa_stream_drain(v.Stream, &TImpl::StreamDrained, &v);
    }
}

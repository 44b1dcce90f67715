// The envelope and the gains of each music, and the mix of every music into
// the Snapcast connection.

#include <cmath>

#include "audio/SoundThreadImpl.h"

using TImpl = TSoundThread::TImpl;

// 65535 becomes 65536 so that full volume is exact unity in Shape's 16.16 multiply: 1000 * 65536
// >> 16 is 1000, while 65535 would give 999.
void TImpl::DoSetGains(quint16 left, quint16 right)
{
    GainLeft = left == 65535 ? 65536 : left;
    GainRight = right == 65535 ? 65536 : right;
}

// A straight ramp from FadeGain at FadeFrom down to silence at FadeEnd, and a negative FadeEnd
// means no fade. With FadeGain 0.8, FadeFrom 100 and FadeEnd 300, frame 200 gives 0.8 * 100 / 200
// = 0.4.
double TImpl::Envelope(const TVoice& v, int64_t frame)
{
    if (v.FadeEnd < 0 || frame < v.FadeFrom)
        return 1.0;
    if (frame >= v.FadeEnd || v.FadeEnd <= v.FadeFrom)
        return 0.0;
    return v.FadeGain * double(v.FadeEnd - frame) / double(v.FadeEnd - v.FadeFrom);
}

// A fade from frame `from` to silence at `end`, never louder than one under way.
void TImpl::SetFade(TVoice& v, int64_t from, int64_t end)
{
    // The level is read before the fields change, so the new ramp starts where the sound already
    // is. A fade under way that ends no later than the new one is kept as it is.
    const double gain = Envelope(v, from);
    if (v.FadeEnd >= 0 && end >= v.FadeEnd)
        return;
    v.FadeGain = gain;
    v.FadeFrom = from;
    v.FadeEnd = end;
}

void TImpl::Shape(const TVoice& v, int16_t* data, int64_t frames) const
{
    if (v.FadeEnd < 0) {
        if (GainLeft == 65536 && GainRight == 65536)
            return;
        for (int64_t i = 0; i < frames; ++i) {
            // With GainLeft 32768, a sample of 1000 becomes 1000 * 32768 >> 16 = 500.
            data[2 * i] = int16_t((int(data[2 * i]) * GainLeft) >> 16);
            data[2 * i + 1] = int16_t((int(data[2 * i + 1]) * GainRight) >> 16);
        }
        return;
    }
    for (int64_t i = 0; i < frames; ++i) {
        // The envelope frame is Written + i, so callers must shape a block before adding it to
        // Written.
        const double e = Envelope(v, v.Written + i);
        data[2 * i] = int16_t(std::lrint(data[2 * i] * (GainLeft / 65536.0) * e));
        data[2 * i + 1] = int16_t(std::lrint(data[2 * i + 1] * (GainRight / 65536.0) * e));
    }
}

// Resampled frames of a voice, up to n, without waiting.
int64_t TImpl::Produce(TVoice& v, int16_t* out, int64_t n)
{
    TAudioTrack& t = *v.Track;
    if (!v.Resampler)
        return t.Take(out, n);
    while (int64_t(v.Fifo.size() / 2) < n && !v.Flushed) {
        const int64_t want = std::min<int64_t>(int64_t(Scratch.size() / 2), 2048);
        const int64_t got = t.Take(Scratch.data(), want);
        // A drained track goes on with no input, which makes the resampler flush the tail its
        // filter still holds.
        if (got <= 0 && !t.Drained())
            break;  // the decoder is behind: silence meanwhile
        // The room comes from the rate ratio plus a margin: 2048 frames from 44100 to 48000 Hz
        // give 2229 + 4096 = 6325. The Fifo is then cut back to what was made.
        const size_t cap = size_t(got) * size_t(v.OutRate) / size_t(t.Rate()) + 4096;
        const size_t at = v.Fifo.size();
        v.Fifo.resize(at + cap * 2);
        size_t used = 0, made = 0;
        soxr_process(v.Resampler, got > 0 ? Scratch.data() : nullptr, got > 0 ? size_t(got) : 0, &used,
                     v.Fifo.data() + at, cap, &made);
        v.Fifo.resize(at + made * 2);
        if (got <= 0 && made == 0)
            v.Flushed = true;  // the filter's tail is out too
    }
    const int64_t give = std::min<int64_t>(n, int64_t(v.Fifo.size() / 2));
    std::copy_n(v.Fifo.begin(), give * 2, out);
    v.Fifo.erase(v.Fifo.begin(), v.Fifo.begin() + give * 2);
    return give;
}

bool TImpl::AllOut(const TVoice& v) const
{
    return v.Track->Drained() && (!v.Resampler || v.Flushed) && v.Fifo.empty();
}

// Mixes the next n frames of the connection from every voice in it.
void TImpl::MixBlock(int64_t n)
{
    Mix.assign(size_t(n) * 2, 0);
    if (Block.size() < size_t(n) * 2)
        Block.resize(size_t(n) * 2);
    const int64_t out = Link->Out;
    for (TVoice* v : Voices()) {
        if (!v->Snap || v->Phase != TVoice::TPhase::Streaming || v->Paused)
            continue;
        // With Out 1000, StartOut 1300 and n 1024, off is 300 and the voice fills the last 724
        // frames. If Produce returns fewer, the rest of that slot stays silent.
        const int64_t off = std::max<int64_t>(0, v->StartOut - out);
        if (off >= n)
            continue;
        int64_t m = n - off;
        if (v->FadeEnd >= 0)
            m = std::min(m, v->FadeEnd - v->Written);
        const int64_t got = m > 0 ? Produce(*v, Block.data(), m) : 0;
        Shape(*v, Block.data(), got);
        for (int64_t i = 0; i < got * 2; ++i)
            Mix[size_t(off * 2 + i)] += Block[size_t(i)];
        v->Written += got;
        v->NextOut = out + off + got;
        if ((v->FadeEnd >= 0 && v->Written >= v->FadeEnd) || AllOut(*v)) {
            v->EndOut = v->NextOut;
            v->Phase = TVoice::TPhase::Draining;
        }
    }
    // Voices are summed in the wider Mix and clamped once, so only the final sum clips.
    for (int64_t i = 0; i < n * 2; ++i)
        Block[size_t(i)] = int16_t(std::clamp(Mix[size_t(i)], -32768, 32767));
}

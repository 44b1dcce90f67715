/*
 * Decodes one music file on a detached thread into a stereo ring buffer that other threads drain
 * through Take. Run first calls OpenFile, which decodes a quarter second before setting Ready. It
 * then waits on FChanged until the ring runs low, playing asks for a bigger ring, a revalidation
 * is asked, or Stop sets FQuit, and it calls Fill for one chunk at a time. FMutex guards the state
 * shared with callers, while the decoder, input, identity and produced count are touched only by
 * the track's thread. FBusySince marks each blocking file operation, so a watchdog can read BusyMs
 * and call GiveUp.
 */
#include "audio/AudioTrack.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "audio/AudioDecoder.h"

namespace {

// Uses the monotonic clock, so a change of the wall clock never lengthens or shortens a busy time.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Frames decoded per Fill call, which also sizes Fill's stack buffer: 2048 stereo frames of two
// int16 samples is 8192 bytes.
constexpr int64_t ChunkFrames = 2048;

}  // namespace

TAudioTrack::TAudioTrack(QString fileName, std::function<void()> wake)
    : FFileName(std::move(fileName)), FWake(std::move(wake))
{
}

TAudioTrack::~TAudioTrack() = default;

void TAudioTrack::Start()
{
    // The thread owns a reference: a track given up while its thread hangs
    // stays valid for that thread.
    std::thread([self = shared_from_this()] { self->Run(); }).detach();
}

void TAudioTrack::Stop()
{
    // FQuit is atomic and read by Quitting inside Run's wait predicate; the notify wakes that wait
    // so the loop sees the flag.
    FQuit = true;
    FChanged.notify_all();
}

TAudioTrack::TState TAudioTrack::State() const
{
    std::lock_guard lock(FMutex);
    return FState;
}

QString TAudioTrack::Failure() const
{
    std::lock_guard lock(FMutex);
    return FFailure;
}

int TAudioTrack::Rate() const
{
    std::lock_guard lock(FMutex);
    return FRate;
}

int64_t TAudioTrack::LengthFrames() const
{
    std::lock_guard lock(FMutex);
    return FLength;
}

int64_t TAudioTrack::LengthMs() const
{
    std::lock_guard lock(FMutex);
    // Integer division rounds down: 100000 frames at 44100 Hz gives 2267 ms; before a rate is
    // known the answer is 0.
    return FRate > 0 ? FLength * 1000 / FRate : 0;
}

void TAudioTrack::SetPlaying()
{
    {
        std::lock_guard lock(FMutex);
        // Only the first call notifies, which lets Run grow the ring to a second ahead.
        if (FPlaying)
            return;
        FPlaying = true;
    }
    FChanged.notify_all();
}

void TAudioTrack::Revalidate()
{
    {
        std::lock_guard lock(FMutex);
        if (FState != TState::Ready)
            return;  // still opening (a fresh look) or failed
        // Validated reads false until Run has compared the file's identity and either confirmed it
        // or reopened the file.
        FRevalidate = true;
        FValidated = false;
    }
    FChanged.notify_all();
}

bool TAudioTrack::Validated() const
{
    std::lock_guard lock(FMutex);
    return FValidated;
}

// Copies from the head in two pieces when the frames wrap past the ring's end. Each frame is 4
// bytes. Example: capacity 11025, head 11000, count 100, maxFrames 64 gives 25 frames from the
// end, 39 from the start, and a new head of 39.
int64_t TAudioTrack::Take(int16_t* frames, int64_t maxFrames)
{
    int64_t n = 0;
    bool wantMore = false;
    {
        std::lock_guard lock(FMutex);
        if (FState != TState::Ready)
            return 0;
        n = std::min(maxFrames, FCount);
        const int64_t first = std::min(n, FRingFrames - FHead);
        std::memcpy(frames, FRing.data() + FHead * 2, size_t(first) * 4);
        if (n > first)
            std::memcpy(frames + first * 2, FRing.data(), size_t(n - first) * 4);
        // The modulus is held to at least 1, so it can never divide by zero.
        FHead = (FHead + n) % qMax<int64_t>(1, FRingFrames);
        FCount -= n;
        // The decoder thread is woken only once the ring is under half full, so it refills in
        // batches rather than after every take.
        wantMore = !FDecodedAll && FCount < FRingFrames / 2;
    }
    if (wantMore)
        FChanged.notify_all();
    return n;
}

int64_t TAudioTrack::Buffered() const
{
    std::lock_guard lock(FMutex);
    return FCount;
}

// Requires Ready, so a track that is opening or has failed never counts as drained.
bool TAudioTrack::Drained() const
{
    std::lock_guard lock(FMutex);
    return FState == TState::Ready && FDecodedAll && FCount == 0;
}

int64_t TAudioTrack::BusyMs(int64_t nowMs) const
{
    const int64_t since = FBusySince.load();
    // FBusySince is 0 when idle, and every setter stores at least 1. A clock reading older than
    // the start gives 0 rather than a negative time.
    return since == 0 ? 0 : qMax<int64_t>(0, nowMs - since);
}

// Runs on the watchdog's thread. The message depends on whether the track was still opening. Stop
// lets the track's thread end whenever its hung operation returns, and only the first failure
// reason is kept.
void TAudioTrack::GiveUp(int limitSeconds)
{
    {
        std::lock_guard lock(FMutex);
        if (FState == TState::Failed)
            return;
        const QString why = QStringLiteral("%1 秒内没有回应（文件所在的磁盘或网络位置可能无法访问）").arg(limitSeconds);
        FFailure = FState == TState::Opening
                       ? MusicOpenError(FFileName, why)
                       : QStringLiteral("读取音乐文件“%1”时%2").arg(FFileName, why);
        FState = TState::Failed;
    }
    Stop();
    FWake();
}

// FWake runs outside the lock, so the callback can call State or Failure without blocking on
// FMutex.
void TAudioTrack::Fail(const QString& reason)
{
    {
        std::lock_guard lock(FMutex);
        if (FState == TState::Failed)
            return;
        FState = TState::Failed;
        FFailure = reason;
    }
    FWake();
}

void TAudioTrack::Run()
{
    if (OpenFile()) {
        for (;;) {
            bool revalidate = false;
            {
                std::unique_lock lock(FMutex);
                FChanged.wait(lock, [&] {
                    // A prepared track decodes only a quarter second, while a playing one fills
                    // its whole ring. At 48000 Hz that is 12000 frames, and after SetPlaying the
                    // ring grows to 48000.
                    const int64_t target = FPlaying ? FRingFrames : qMin(FRingFrames, FRate * FirstBlockMs / 1000);
                    return Quitting() || FRevalidate || (!FDecodedAll && FCount < target)
                           || (FPlaying && FRingFrames < int64_t(FRate) * AheadMs / 1000);
                });
                // A failure from GiveUp also sets FQuit through Stop, so the wait ends for it.
                if (Quitting() || FState == TState::Failed)
                    break;
                revalidate = FRevalidate;
                // A track taken up for playing keeps a second ahead.
                if (FPlaying && FRingFrames < int64_t(FRate) * AheadMs / 1000) {
                    // The buffered frames are copied in order to the start of the new ring, so the
                    // head resets to 0 and the count is kept. The continue returns to the wait,
                    // whose predicate now sees room to fill.
                    std::vector<int16_t> bigger(size_t(FRate) * AheadMs / 1000 * 2);
                    for (int64_t i = 0; i < FCount; ++i) {
                        const int64_t at = (FHead + i) % FRingFrames;
                        bigger[size_t(i) * 2] = FRing[size_t(at) * 2];
                        bigger[size_t(i) * 2 + 1] = FRing[size_t(at) * 2 + 1];
                    }
                    FRing.swap(bigger);
                    FRingFrames = int64_t(FRing.size() / 2);
                    FHead = 0;
                    continue;
                }
            }
            // The identity is read outside the lock with FBusySince set, because it may block; the
            // watchdog can give the track up meanwhile.
            if (revalidate) {
                QByteArray now;
                {
                    FBusySince = qMax<int64_t>(1, NowMs());
                    now = MusicFileIdentity(FFileName);
                    FBusySince = 0;
                }
                if (Quitting())
                    break;
                if (now == FIdentity) {
                    {
                        std::lock_guard lock(FMutex);
                        FRevalidate = false;
                        FValidated = true;
                    }
                    // Tells the owner that Validated now reads true, with no frames decoded again.
                    FWake();
                    continue;
                }
                // Replaced since it was prepared: the new file is opened.
                {
                    // The ring is emptied and the state is set back to Opening under the lock, so
                    // Take returns nothing from the old file while the new one opens.
                    std::lock_guard lock(FMutex);
                    FState = TState::Opening;
                    FCount = FHead = 0;
                }
                FDecoder.reset();
                FInput.reset();
                if (!OpenFile())
                    break;
                continue;
            }
            Fill();
        }
    }
    // The file is closed on this thread: closing may wait on a network folder too.
    FDecoder.reset();
    FInput.reset();
}

bool TAudioTrack::OpenFile()
{
    QString reason;
    TOpenedMusic music = OpenMusicFile(FFileName, &FBusySince, &reason);
    // A track stopped while the file was opening returns without calling Fail.
    if (Quitting())
        return false;
    if (!music.Decoder) {
        Fail(reason);
        return false;
    }
    FBusySince = qMax<int64_t>(1, NowMs());
    const QByteArray identity = MusicFileIdentity(FFileName);
    FBusySince = 0;
    const int rate = music.Decoder->SampleRate();
    const int64_t length = music.Decoder->LengthFrames();
    // A zero rate would size an empty ring and divide by zero in LengthMs, so this counts as a
    // file without sound.
    if (rate <= 0 || length <= 0) {
        Fail(MusicOpenError(FFileName, QStringLiteral("文件中没有声音")));
        return false;
    }
    FInput = std::move(music.Input);
    FDecoder = std::move(music.Decoder);
    FIdentity = identity;
    FProduced = 0;
    {
        std::lock_guard lock(FMutex);
        FRate = rate;
        FLength = length;
        // A quarter second for a prepared track, or a full second if SetPlaying came first: at
        // 44100 Hz that is 11025 or 44100 frames.
        const int64_t frames = int64_t(rate) * (FPlaying ? AheadMs : FirstBlockMs) / 1000;
        FRing.assign(size_t(frames) * 2, 0);
        FRingFrames = frames;
        FHead = FCount = 0;
        FDecodedAll = false;
    }
    // Positioned: the first block is decoded before the track counts as ready.
    const int64_t first = std::min<int64_t>(length, int64_t(rate) * FirstBlockMs / 1000);
    while (FProduced < first && !Quitting()) {
        Fill();
        // Fill reports read errors through Fail, so the state is checked after each chunk.
        if (State() == TState::Failed)
            return false;
    }
    if (Quitting())
        return false;
    {
        std::lock_guard lock(FMutex);
        FState = TState::Ready;
        // This is also reached when a changed file is reopened, which ends the revalidation.
        FValidated = true;
        FRevalidate = false;
    }
    FWake();
    return true;
}

// Decodes one chunk into the ring. The length is held to exactly: a decoder
// that ends early is made up with silence, one that runs on is cut.
void TAudioTrack::Fill()
{
    int64_t room = 0;
    int64_t length = 0;
    {
        std::lock_guard lock(FMutex);
        room = FRingFrames - FCount;
        length = FLength;
    }
    // Example: with length 100000, 98000 produced and room 5000, want is 2000.
    const int64_t want = std::min({ChunkFrames, room, length - FProduced});
    // The count is 0 either when the ring is full or when the length has been reached; only the
    // latter marks decoding as finished.
    if (want <= 0) {
        if (FProduced >= length) {
            {
                std::lock_guard lock(FMutex);
                FDecodedAll = true;
            }
            FWake();
        }
        return;
    }
    int16_t chunk[ChunkFrames * 2];
    int64_t got = FDecoder->Read(chunk, want);
    if (Quitting())
        return;
    if (got < 0) {
        Fail(QStringLiteral("读取音乐文件“%1”时出错").arg(FFileName));
        return;
    }
    if (got == 0) {
        // A decoder that has ended before the length is reached returns 0; each later call pads
        // one chunk with silence until FProduced reaches the length.
        got = want;
        std::memset(chunk, 0, size_t(got) * 4);
    }
    FProduced += got;
    bool wake = false;
    {
        std::lock_guard lock(FMutex);
        // The sound thread is woken only when it may be waiting for these
        // frames; otherwise the sound server's requests drive it.
        wake = FCount < int64_t(FRate) * FirstBlockMs / 1000 || FProduced >= length;
        // The write position is head plus count, wrapped, and the copy splits at the ring's end as
        // in Take.
        int64_t tail = (FHead + FCount) % FRingFrames;
        const int64_t first = std::min(got, FRingFrames - tail);
        std::memcpy(FRing.data() + tail * 2, chunk, size_t(first) * 4);
        if (got > first)
            std::memcpy(FRing.data(), chunk + first * 2, size_t(got - first) * 4);
        FCount += got;
        if (FProduced >= length)
            FDecodedAll = true;
    }
    if (wake)
        FWake();
}

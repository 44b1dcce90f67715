#pragma once
// One music file on its way to the sound output. A thread of its own opens
// the file, scans it for its exact length and decodes ahead into a buffer
// that the player's sound thread takes from: neither the window nor the
// sound output ever waits on the file. A file operation that hangs (a FIFO,
// a network folder that stopped answering) holds only this track's thread;
// the sound thread's watchdog then gives the track up and leaves the thread
// to end whenever the operation returns.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TAudioDecoder;
class TDecoderInput;

class TAudioTrack : public std::enable_shared_from_this<TAudioTrack> {
public:
    enum class TState { Opening, Ready, Failed };

    // wake is called (from the track's thread) whenever the state changes or
    // decoded frames arrive; it must be safe from any thread.
    TAudioTrack(QString fileName, std::function<void()> wake);
    ~TAudioTrack();
    TAudioTrack(const TAudioTrack&) = delete;
    TAudioTrack& operator=(const TAudioTrack&) = delete;

    // Starts the thread: open, scan, decode the first quarter second.
    void Start();
    // Asks the thread to end; a thread stuck in a file operation ends when
    // the operation returns. The track's memory goes with the last owner.
    void Stop();

    const QString& FileName() const { return FFileName; }
    TState State() const;
    // The full Chinese message naming the file, once Failed.
    QString Failure() const;
    int Rate() const;
    int64_t LengthFrames() const;
    int64_t LengthMs() const;

    // From now on decodes up to a second ahead (a prepared track holds only
    // its first quarter second).
    void SetPlaying();
    // A prepared track taken over for playing: its thread looks whether the
    // file is still the one it opened and opens it afresh when it is not.
    // Validated() tells when that is done (at once for a track opened now).
    void Revalidate();
    bool Validated() const;

    // Up to maxFrames decoded frames, without waiting.
    int64_t Take(int16_t* frames, int64_t maxFrames);
    int64_t Buffered() const;
    // Every frame of the music has been taken.
    bool Drained() const;

    // The watchdog: how long the file operation under way has lasted (0
    // when none is), and giving the track up when it lasts too long.
    int64_t BusyMs(int64_t nowMs) const;
    void GiveUp(int limitSeconds);

    static constexpr int FirstBlockMs = 250;
    static constexpr int AheadMs = 1000;

private:
    void Run();
    bool OpenFile();
    void Fill();
    void Fail(const QString& reason);
    bool Quitting() const { return FQuit.load(); }

    const QString FFileName;
    const std::function<void()> FWake;
    std::atomic<int64_t> FBusySince{0};
    std::atomic<bool> FQuit{false};

    // Touched by the track's thread only.
    std::unique_ptr<TDecoderInput> FInput;
    std::unique_ptr<TAudioDecoder> FDecoder;
    QByteArray FIdentity;
    int64_t FProduced = 0;

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    TState FState = TState::Opening;
    QString FFailure;
    int FRate = 0;
    int64_t FLength = 0;
    bool FPlaying = false;
    bool FRevalidate = false;
    bool FValidated = true;
    bool FDecodedAll = false;
    std::vector<int16_t> FRing;  // interleaved stereo
    int64_t FRingFrames = 0;     // capacity
    int64_t FHead = 0;           // next frame to take
    int64_t FCount = 0;          // frames in the ring
};

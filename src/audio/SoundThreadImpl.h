#pragma once
// The sound thread's own state (SoundThread.h), shared by the files that
// each do one of its jobs; included by those files only. Everything here
// runs on the sound thread but the waker, the command queue and a probe's
// slot.

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <pulse/pulseaudio.h>
#include <soxr.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "audio/AudioTrack.h"
#include "audio/Snapcast.h"
#include "audio/SoundThread.h"

struct TSoundThread::TImpl {
    static constexpr const char* StreamName = "青禾定时播放音乐软件";

    // A wake-up that any thread may send, also after the sound thread has gone
    // (a track's thread that hung in a file operation may return much later).
    class TWaker {
    public:
        TWaker() : FFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
        ~TWaker() { Close(); }
        int Fd() const { return FFd; }
        void Wake()
        {
            std::lock_guard lock(FMutex);
            if (FFd >= 0) {
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(FFd, &one, sizeof one);
            }
        }
        void Clear()
        {
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t n = ::read(FFd, &value, sizeof value);
        }
        void Close()
        {
            std::lock_guard lock(FMutex);
            if (FFd >= 0)
                ::close(FFd);
            FFd = -1;
        }

    private:
        std::mutex FMutex;
        int FFd;
    };

    static QString NoOutput(const QString& why)
    {
        return QStringLiteral("没有可用的声音输出：%1").arg(why);
    }

    // The reasons a user reads, in the program's language: the sound server's
    // own error texts are English.
    static inline const QString NoServer = QStringLiteral("找不到正在运行的声音服务器（PulseAudio 或 PipeWire）");
    static inline const QString ServerSilent = QStringLiteral("声音服务器没有回应");
    static inline const QString StreamRefused = QStringLiteral("声音服务器不接受播放（没有可用的输出设备）");

    static qint64 MonotonicUs()
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }

    // A probe of a Snapcast server runs on a thread of its own: a server that
    // does not answer holds that thread only.
    struct TProbeSlot {
        std::mutex Mutex;
        bool Done = false;
        TSnapcastInfo Info;
    };

    // A Snapcast server's answers count as fresh for this long.
    static constexpr qint64 ProbeFreshMs = 10000;

    // One music on its way out: the current one, or one closed and fading.
    struct TVoice {
        enum class TPhase { Waiting, Connecting, Streaming, Draining, Silent, Done };
        TImpl* Owner = nullptr;
        quint64 Id = 0;
        std::shared_ptr<TAudioTrack> Track;
        TOutputChoice Choice;
        TPhase Phase = TPhase::Waiting;
        bool WantPlay = false;
        bool Paused = false;
        bool Closing = false;   // closed: fades out, tells nothing
        bool Resuming = false;  // silent after a lost server, a stream is being made again
        bool OpenedSent = false;
        bool StartedSent = false;
        // Some of it went out: to the sound server, or into the Snapcast
        // connection. Music that ends without is no bell that played.
        bool Reached = false;
        // The stream and what the server told about it.
        pa_stream* Stream = nullptr;
        bool StreamReady = false;
        bool StreamFailed = false;
        bool Drained = false;
        pa_operation* Lookup = nullptr;
        bool LookupDone = false;
        // The drain under way: cancelled with the stream, so its answer
        // never reaches a voice that is gone.
        pa_operation* Drain = nullptr;
        std::vector<TOutputInfo> Sinks;
        QByteArray Device;  // the sink asked for; empty: the server's default
        bool DeviceChosen = false;
        qint64 Deadline = 0;
        // Frames handed out (to the server, or dropped at real-time pace while silent).
        int64_t Written = 0;
        // The envelope: from FadeFrom (at gain FadeGain) down to 0 at FadeEnd.
        int64_t FadeFrom = -1;
        int64_t FadeEnd = -1;
        double FadeGain = 1.0;
        qint64 SilentSince = 0;
        int64_t SilentBase = 0;
        // Into the Snapcast connection: Written then counts frames at the
        // stream's rate, mixed in from StartOut on.
        bool Snap = false;
        int OutRate = 0;
        qint64 PlayUs = 0;   // when Play came
        int LeadMs = 0;      // how far ahead of its second it came
        qint64 StartAtUs = 0;  // the default output instead: not before this
        int64_t StartOut = -1;
        int64_t NextOut = 0;   // where the frame Written goes in the connection
        int64_t EndOut = -1;   // after its last frame
        soxr_t Resampler = nullptr;
        bool Flushed = false;
        std::vector<int16_t> Fifo;  // resampled, not yet mixed
        ~TVoice()
        {
            if (Resampler)
                soxr_delete(Resampler);
        }
        int Rate() const { return OutRate ? OutRate : Track->Rate(); }
    };

    // The connection into a Snapcast source. Frame o of it is heard at
    // Anchor + the path + (o - AnchorOut) / rate, as long as the server
    // always finds the next chunk there when it reads.
    struct TLink {
        int Fd = -1;
        bool Open = false;
        TSnapcastServer Server;
        TSnapcastInfo Info;
        qint64 Deadline = 0;
        qint64 AnchorUs = 0;
        int64_t AnchorOut = 0;
        int64_t Out = 0;
        std::vector<char> Pending;  // bytes the socket did not take yet
        qint64 PendingSinceUs = 0;  // the socket has taken nothing since; 0 while it takes all
        qint64 IdleSinceUs = 0;     // no music in it since; 0 while there is
        bool Closing = false;       // rounding its end to a block
        int Rate() const { return Info.Stream.Rate; }
        int64_t OutAt(qint64 us) const
        {
            return AnchorOut + (us - AnchorUs - int64_t(Info.PathMs()) * 1000) * Rate() / 1000000;
        }
        qint64 HeardUs(int64_t out) const
        {
            return AnchorUs + int64_t(Info.PathMs()) * 1000 + (out - AnchorOut) * 1000000 / Rate();
        }
    };

    struct TPrepared {
        std::shared_ptr<TAudioTrack> Track;
        bool Told = false;
    };

    TPost Post;
    std::shared_ptr<TWaker> Waker = std::make_shared<TWaker>();
    std::thread Thread;
    std::mutex CommandMutex;
    std::vector<std::function<void()>> Commands;
    bool Quit = false;

    pa_mainloop* Loop = nullptr;
    pa_mainloop_api* Api = nullptr;
    pa_io_event* WakeEvent = nullptr;
    pa_context* Context = nullptr;
    qint64 ContextDeadline = 0;
    qint64 NextReconnect = 0;

    std::map<quint64, TPrepared> Prepared;
    std::unique_ptr<TVoice> Current;
    std::vector<std::unique_ptr<TVoice>> Fading;
    // Music set aside, paused, while other music plays; stepped only once
    // it is current again.
    std::unique_ptr<TVoice> Held;
    int GainLeft = 65536;
    int GainRight = 65536;
    TOutputChoice MissingTold;
    bool LostTold = false;
    // Snapcast: the last answer of the server asked, one probe under way.
    TSnapcastServer ProbeServer;
    QString ProbeStream;
    std::shared_ptr<TProbeSlot> ProbePending;
    qint64 ProbeStartedAt = 0;
    TSnapcastInfo ProbeLast;
    bool ProbeValid = false;
    qint64 ProbeAt = 0;
    int LeadTold = -1;
    bool UnreachableTold = false;
    std::unique_ptr<TLink> Link;
    qint64 NextLinkTry = 0;
    std::vector<int32_t> Mix;
    std::vector<int16_t> Block;
    std::vector<int16_t> Scratch = std::vector<int16_t>(8192);

    // ---- the thread, its commands and its loop: SoundThread.cpp
    void Queue(std::function<void()> command);
    void RunCommands();
    std::function<void()> WakeFn() const;
    void Service();
    std::vector<TVoice*> Voices();
    int Timeout() const;
    static void WakeReadable(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self);
    static void AskForRealTime();
    void Run();

    // ---- the sound server, each music's stream on it and the waits for its
    // answers: SoundThreadServer.cpp
    static void Unref(pa_operation* op)
    {
        if (op)
            pa_operation_unref(op);
    }
    bool ContextReady() const { return Context && pa_context_get_state(Context) == PA_CONTEXT_READY; }
    bool ContextDead() const;
    void Connect();
    void DropContext();
    static void ContextChanged(pa_context*, void* self);
    static void CancelDrain(TVoice& v);
    void DropStream(TVoice& v);
    static void StreamChanged(pa_stream* s, void* voice);
    static void StreamWritable(pa_stream*, size_t, void* voice);
    static void StreamDrained(pa_stream*, int success, void* voice);
    static void SinkListed(pa_context*, const pa_sink_info* info, int eol, void* voice);
    void ChooseDevice(TVoice& v);
    bool MakeStream(TVoice& v);
    int64_t Latency(const TVoice& v) const;
    void Pump(TVoice& v);

    // ---- one music, from its commands to its end: SoundThreadVoice.cpp
    void DoPrepare(quint64 id, const QString& fileName, const TOutputChoice& choice);
    void DoDrop(quint64 id);
    void DoOpen(quint64 id, const QString& fileName, quint64 preparedId);
    TVoice* Voice(quint64 id) { return Current && Current->Id == id ? Current.get() : nullptr; }
    void DoPlay(quint64 id, const TOutputChoice& choice, int leadMs);
    void DoPause(quint64 id);
    void DoResume(quint64 id);
    void DoClose();
    void DoHold(quint64 id);
    void DoUnhold(quint64 id);
    void DoDropHeld();
    void DoFadeOut(quint64 id, int ms, qint64 requestedAt);
    void Tell(TSoundEvent::TKind kind, const TVoice& v, qint64 length = 0, const QString& text = {});
    void Retire(TVoice& v);
    void Fail(TVoice& v, const QString& reason);
    void Finish(TVoice& v);
    void BeginOutput(TVoice& v, bool resuming);
    void GoSilent(TVoice& v);
    void ConnectFailed(TVoice& v, const QString& why);
    void Step(TVoice& v);

    // ---- the envelope, the gains and the mix: SoundThreadMixer.cpp
    void DoSetGains(quint16 left, quint16 right);
    static double Envelope(const TVoice& v, int64_t frame);
    static void SetFade(TVoice& v, int64_t from, int64_t end);
    void Shape(const TVoice& v, int16_t* data, int64_t frames) const;
    int64_t Produce(TVoice& v, int16_t* out, int64_t n);
    bool AllOut(const TVoice& v) const;
    void MixBlock(int64_t n);

    // ---- the Snapcast sender: SoundThreadSnapcast.cpp
    void DoProbe(const TOutputChoice& choice);
    void TellLead(int ms);
    bool ProbeTarget(const TSnapcastServer& server, const QString& stream) const;
    void StartProbe(const TSnapcastServer& server, const QString& stream);
    void CollectProbe();
    bool ProbeFresh(const TSnapcastServer& server, const QString& stream) const;
    void TellUnreachable(const QString& why);
    void TellNotReached(const QString& why);
    QString NoRoomText(const TOutputChoice& choice) const;
    bool NoRoomListens(const TVoice& v) const;
    bool OpenLink(const TSnapcastServer& server, const TSnapcastInfo& info, QString* why);
    void DropLink();
    void LinkOpened();
    void LinkLost(const QString& why = QStringLiteral("服务器断开了连接"));
    void StepLink();
    void FailLink(const QString& why);
    void FallBack(TVoice& v, const QString& why, bool noRoom = false);
    bool SendPending();
    void FeedLink();
    void Attach(TVoice& v);
    bool LinkServes(const TVoice& v) const;
    void StepSnapConnecting(TVoice& v);
};

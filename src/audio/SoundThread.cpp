#include "audio/SoundThread.h"

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <pulse/pulseaudio.h>
#include <soxr.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "audio/AudioTrack.h"
#include "audio/Snapcast.h"

namespace {

const char* const StreamName = "青禾定时播放音乐软件";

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

QString NoOutput(const QString& why)
{
    return QStringLiteral("没有可用的声音输出：%1").arg(why);
}

// The reasons a user reads, in the program's language: the sound server's
// own error texts are English.
const QString NoServer = QStringLiteral("找不到正在运行的声音服务器（PulseAudio 或 PipeWire）");
const QString ServerSilent = QStringLiteral("声音服务器没有回应");
const QString StreamRefused = QStringLiteral("声音服务器不接受播放（没有可用的输出设备）");

qint64 MonotonicUs()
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
constexpr qint64 ProbeFreshMs = 10000;

}  // namespace

qint64 TSoundThread::MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct TSoundThread::TImpl {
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

    // ---- commands

    void Queue(std::function<void()> command)
    {
        {
            std::lock_guard lock(CommandMutex);
            Commands.push_back(std::move(command));
        }
        Waker->Wake();
    }

    void RunCommands()
    {
        std::vector<std::function<void()>> commands;
        {
            std::lock_guard lock(CommandMutex);
            commands.swap(Commands);
        }
        for (auto& c : commands)
            c();
    }

    std::function<void()> WakeFn() const
    {
        return [waker = Waker] { waker->Wake(); };
    }

    void DoPrepare(quint64 id, const QString& fileName, const TOutputChoice& choice)
    {
        auto track = std::make_shared<TAudioTrack>(fileName, WakeFn());
        track->Start();
        Prepared[id] = TPrepared{track, false};
        // The server's first connection is made now, not at the bell.
        if (!Context)
            Connect();
        DoProbe(choice);
    }

    // ---- Snapcast

    void DoProbe(const TOutputChoice& choice)
    {
        if (!choice.IsSnapcast()) {
            TellLead(0);
            return;
        }
        StartProbe(choice.Snapcast, choice.SnapcastStream());
    }

    void TellLead(int ms)
    {
        if (ms == LeadTold)
            return;
        LeadTold = ms;
        Post({TSoundEvent::TKind::Lead, 0, ms, {}});
    }

    bool ProbeTarget(const TSnapcastServer& server, const QString& stream) const
    {
        return ProbeServer == server && ProbeStream == stream;
    }

    void StartProbe(const TSnapcastServer& server, const QString& stream)
    {
        if (ProbePending && ProbeTarget(server, stream))
            return;
        if (!ProbeTarget(server, stream))
            ProbeValid = false;
        ProbeServer = server;
        ProbeStream = stream;
        auto slot = std::make_shared<TProbeSlot>();
        ProbePending = slot;
        ProbeStartedAt = MonotonicMs();
        // The thread owns what it uses: one left behind (a name lookup that
        // hangs) is simply never heard from again.
        std::thread([slot, server, stream, waker = Waker] {
            TSnapcastInfo info = ProbeSnapcast(server, stream, ServerLimitMs);
            {
                std::lock_guard lock(slot->Mutex);
                slot->Info = std::move(info);
                slot->Done = true;
            }
            waker->Wake();
        }).detach();
    }

    void CollectProbe()
    {
        if (!ProbePending)
            return;
        std::unique_lock lock(ProbePending->Mutex);
        if (!ProbePending->Done) {
            if (MonotonicMs() - ProbeStartedAt <= ProbeAbandonMs)
                return;
            // Its exchange has a deadline; only a lookup of the server's
            // name can hold a probe this long. It is left to end by itself.
            lock.unlock();
            ProbePending.reset();
            ProbeLast = {};
            ProbeLast.Error = QStringLiteral("无法连接 Snapcast 服务器 %1：服务器没有回应").arg(ProbeServer.Text());
            ProbeValid = true;
            ProbeAt = MonotonicMs();
            TellLead(0);
            return;
        }
        ProbeLast = ProbePending->Info;
        ProbeValid = true;
        ProbeAt = MonotonicMs();
        lock.unlock();
        ProbePending.reset();
        TellLead(SnapcastLeadMs(ProbeLast));
    }

    bool ProbeFresh(const TSnapcastServer& server, const QString& stream) const
    {
        return ProbeValid && ProbeTarget(server, stream) && MonotonicMs() - ProbeAt < ProbeFreshMs;
    }

    void TellUnreachable(const QString& why)
    {
        ProbeLast.Ok = false;
        ProbeLast.Error = why;
        TellLead(0);
        TellNotReached(why);
    }

    // Once until a bell reaches the rooms again.
    void TellNotReached(const QString& why)
    {
        if (UnreachableTold)
            return;
        UnreachableTold = true;
        Post({TSoundEvent::TKind::Unreachable, 0, 0, why});
    }

    // The server answers, but none of the stream's rooms is connected.
    QString NoRoomText(const TOutputChoice& choice) const
    {
        return QStringLiteral("Snapcast 服务器 %1 上没有已连接的房间在收听“%2”")
            .arg(choice.Snapcast.Text(), choice.SnapcastStream());
    }
    bool NoRoomListens(const TVoice& v) const
    {
        return ProbeValid && ProbeLast.Ok && ProbeTarget(v.Choice.Snapcast, v.Choice.SnapcastStream())
               && !ProbeLast.Stream.AnyRoomConnected();
    }

    // Starts a connection to the source; false when it cannot even start.
    bool OpenLink(const TSnapcastServer& server, const TSnapcastInfo& info, QString* why)
    {
        DropLink();
        const int fd = StartTcpConnect(info.Stream.SourceHost, info.Stream.SourcePort, why);
        if (fd < 0)
            return false;
        Link = std::make_unique<TLink>();
        Link->Fd = fd;
        Link->Server = server;
        Link->Info = info;
        Link->Deadline = MonotonicMs() + ServerLimitMs;
        return true;
    }

    void DropLink()
    {
        if (!Link)
            return;
        if (Link->Fd >= 0)
            ::close(Link->Fd);
        Link.reset();
    }

    // The connection is open: the source is fed from now on.
    void LinkOpened()
    {
        Link->Open = true;
        Link->AnchorUs = MonotonicUs();
        Link->AnchorOut = Link->Out;
    }

    // The server went away under the music: it goes on silently. Music of
    // which nothing was handed out yet plays on the machine's own output
    // instead, at the moment the rooms would have heard it.
    void LinkLost(const QString& why = QStringLiteral("服务器断开了连接"))
    {
        const QString text = QStringLiteral("无法连接 Snapcast 服务器 %1：%2").arg(Link->Server.Text(), why);
        DropLink();
        for (TVoice* v : Voices()) {
            if (!v->Snap || (v->Phase != TVoice::TPhase::Streaming && v->Phase != TVoice::TPhase::Draining))
                continue;
            if (v->Written == 0 && v->Phase == TVoice::TPhase::Streaming && !v->Closing) {
                v->Phase = TVoice::TPhase::Connecting;
                FallBack(*v, text);
            } else {
                GoSilent(*v);
            }
        }
        NextLinkTry = MonotonicMs() + 1000;
    }

    void StepLink()
    {
        if (!Link)
            return;
        if (!Link->Open) {
            pollfd p{Link->Fd, POLLOUT, 0};
            if (::poll(&p, 1, 0) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(Link->Fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0) {
                    FailLink(err == ECONNREFUSED ? QStringLiteral("音源没有在监听（连接被拒绝）")
                                                 : QStringLiteral("无法连接音源"));
                    return;
                }
                LinkOpened();
                // Whoever waited for it joins before the first write, so
                // that each is held back exactly as long as it should be.
                for (TVoice* v : Voices())
                    if (v->Snap && v->Phase == TVoice::TPhase::Connecting && LinkServes(*v))
                        Attach(*v);
            } else if (MonotonicMs() > Link->Deadline) {
                FailLink(QStringLiteral("音源没有回应"));
                return;
            } else {
                return;
            }
        }
        FeedLink();
    }

    // The connection could not be made: whoever waited for it plays on the
    // default output (or stays silent, when it lost the server meanwhile).
    void FailLink(const QString& why)
    {
        const QString text = QStringLiteral("无法连接 Snapcast 服务器 %1：%2").arg(Link->Server.Text(), why);
        DropLink();
        NextLinkTry = MonotonicMs() + 1000;
        for (TVoice* v : Voices())
            if (v->Snap && v->Phase == TVoice::TPhase::Connecting)
                FallBack(*v, text);
    }

    // Plays on the default output, heard at the moment the rooms would have
    // heard it. noRoom: the server is there, but no room listens.
    void FallBack(TVoice& v, const QString& why, bool noRoom = false)
    {
        v.Snap = false;
        v.OutRate = 0;
        v.Choice = {};
        v.StartAtUs = v.PlayUs + int64_t(v.LeadMs) * 1000;
        if (!v.Closing) {
            if (noRoom)
                TellNotReached(why);
            else
                TellUnreachable(why);
            // This music's own word: where it plays instead, and why.
            Tell(TSoundEvent::TKind::NotInRooms, v, 0, why);
        }
        BeginOutput(v, false);
    }

    // Resampled frames of a voice, up to n, without waiting.
    int64_t Produce(TVoice& v, int16_t* out, int64_t n)
    {
        TAudioTrack& t = *v.Track;
        if (!v.Resampler)
            return t.Take(out, n);
        while (int64_t(v.Fifo.size() / 2) < n && !v.Flushed) {
            const int64_t want = std::min<int64_t>(int64_t(Scratch.size() / 2), 2048);
            const int64_t got = t.Take(Scratch.data(), want);
            if (got <= 0 && !t.Drained())
                break;  // the decoder is behind: silence meanwhile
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

    bool AllOut(const TVoice& v) const
    {
        return v.Track->Drained() && (!v.Resampler || v.Flushed) && v.Fifo.empty();
    }

    // Mixes the next n frames of the connection from every voice in it.
    void MixBlock(int64_t n)
    {
        Mix.assign(size_t(n) * 2, 0);
        if (Block.size() < size_t(n) * 2)
            Block.resize(size_t(n) * 2);
        const int64_t out = Link->Out;
        for (TVoice* v : Voices()) {
            if (!v->Snap || v->Phase != TVoice::TPhase::Streaming || v->Paused)
                continue;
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
        for (int64_t i = 0; i < n * 2; ++i)
            Block[size_t(i)] = int16_t(std::clamp(Mix[size_t(i)], -32768, 32767));
    }

    bool SendPending()
    {
        while (!Link->Pending.empty()) {
            const ssize_t sent = ::send(Link->Fd, Link->Pending.data(), Link->Pending.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                Link->Pending.erase(Link->Pending.begin(), Link->Pending.begin() + sent);
                continue;
            }
            if (sent < 0 && (errno == EAGAIN || errno == EINTR))
                return true;  // the server reads slower: what is due waits
            return false;
        }
        return true;
    }

    // Writes what is due: the clock's frame plus the lead ahead.
    void FeedLink()
    {
        TLink& l = *Link;
        const qint64 now = MonotonicUs();
        const int rate = l.Rate();
        // Fallen behind the server's reads (the machine stalled): it starts
        // its clock again at the next chunk, and so does the connection.
        const int64_t clockOut = l.AnchorOut + (now - l.AnchorUs) * rate / 1000000;
        if (l.Pending.empty() && l.Out + int64_t(rate) * l.Info.Stream.ChunkMs / 1000 < clockOut) {
            l.AnchorUs = now;
            l.AnchorOut = l.Out;
        }
        if (!SendPending()) {
            LinkLost();
            return;
        }
        if (!l.Pending.empty() && l.PendingSinceUs == 0)
            l.PendingSinceUs = now;
        else if (l.Pending.empty())
            l.PendingSinceUs = 0;
        if (l.PendingSinceUs != 0 && now - l.PendingSinceUs > int64_t(StalledLinkMs) * 1000) {
            LinkLost(QStringLiteral("服务器不再读取"));
            return;
        }
        int64_t due = l.AnchorOut + (now - l.AnchorUs) * rate / 1000000 + int64_t(rate) * SnapcastAheadMs / 1000;
        bool busy = false;
        for (TVoice* v : Voices())
            busy = busy || (v->Snap && (v->Phase == TVoice::TPhase::Streaming
                                        || (v->Phase == TVoice::TPhase::Draining && l.HeardUs(v->EndOut) > now)));
        if (busy) {
            l.IdleSinceUs = 0;
        } else if (l.IdleSinceUs == 0) {
            l.IdleSinceUs = now;
        } else if (now - l.IdleSinceUs > int64_t(SnapcastLingerMs) * 1000) {
            // Ends on a whole block, so the server keeps nothing of it back.
            const int64_t block = l.Info.Stream.BlockFrames();
            due = std::max(due, (l.Out + block - 1) / block * block);
            l.Closing = true;
        }
        while (l.Out < due && l.Pending.empty()) {
            const int64_t n = std::min<int64_t>(due - l.Out, 1024);
            MixBlock(n);
            const char* bytes = reinterpret_cast<const char*>(Block.data());
            l.Pending.assign(bytes, bytes + n * 4);
            l.Out += n;
            if (!SendPending()) {
                LinkLost();
                return;
            }
        }
        // What the socket has taken: music from StartOut on has gone out.
        const int64_t sent = l.Out - int64_t(l.Pending.size() / 4);
        for (TVoice* v : Voices())
            if (v->Snap && !v->Reached && v->Written > 0 && v->StartOut < sent
                && (v->Phase == TVoice::TPhase::Streaming || v->Phase == TVoice::TPhase::Draining))
                v->Reached = true;
        if (l.Closing && l.Pending.empty() && l.Out >= due)
            DropLink();
    }

    // A voice joins the open connection, heard its lead after its Play.
    void Attach(TVoice& v)
    {
        TLink& l = *Link;
        v.Snap = true;
        if (v.OutRate != l.Rate() || (!v.Resampler && v.Track->Rate() != l.Rate())) {
            if (v.Resampler)
                soxr_delete(v.Resampler);
            v.Resampler = nullptr;
            v.OutRate = l.Rate();
            if (v.Track->Rate() != l.Rate()) {
                const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
                const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
                v.Resampler = soxr_create(double(v.Track->Rate()), double(l.Rate()), 2, nullptr, &io, &q, nullptr);
            }
        }
        const int64_t wanted = l.OutAt(v.PlayUs + int64_t(v.LeadMs) * 1000);
        v.StartOut = std::max(l.Out, v.Resuming ? l.Out : wanted);
        v.NextOut = v.StartOut;
        v.Phase = TVoice::TPhase::Streaming;
        v.Resuming = false;
        LostTold = false;
        UnreachableTold = false;
        if (!v.StartedSent) {
            v.StartedSent = true;
            Tell(TSoundEvent::TKind::Started, v, v.Track->LengthMs());
        }
        l.IdleSinceUs = 0;
        l.Closing = false;
        // The lead of the next bells follows the server's settings.
        if (!ProbeFresh(v.Choice.Snapcast, v.Choice.SnapcastStream()))
            StartProbe(v.Choice.Snapcast, v.Choice.SnapcastStream());
    }

    bool LinkServes(const TVoice& v) const
    {
        return Link && Link->Server == v.Choice.Snapcast && Link->Info.Stream.Id == v.Choice.SnapcastStream();
    }

    // A Snapcast voice on its way to the connection.
    void StepSnapConnecting(TVoice& v)
    {
        if (Link && Link->Open && LinkServes(v)) {
            if (NoRoomListens(v))
                FallBack(v, NoRoomText(v.Choice), true);
            else
                Attach(v);
            return;
        }
        if (Link && !Link->Open)
            return;  // under way
        if (!ProbeFresh(v.Choice.Snapcast, v.Choice.SnapcastStream())) {
            StartProbe(v.Choice.Snapcast, v.Choice.SnapcastStream());
            return;
        }
        if (!ProbeLast.Ok) {
            FallBack(v, ProbeLast.Error);
            return;
        }
        if (NoRoomListens(v)) {
            FallBack(v, NoRoomText(v.Choice), true);
            return;
        }
        QString why;
        if (!OpenLink(v.Choice.Snapcast, ProbeLast, &why)) {
            FallBack(v, QStringLiteral("无法连接 Snapcast 服务器 %1：%2").arg(v.Choice.Snapcast.Text(), why));
            return;
        }
        StepLink();
    }

    void DoDrop(quint64 id)
    {
        const auto it = Prepared.find(id);
        if (it == Prepared.end())
            return;
        it->second.Track->Stop();
        Prepared.erase(it);
    }

    void DoOpen(quint64 id, const QString& fileName, quint64 preparedId)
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

    TVoice* Voice(quint64 id) { return Current && Current->Id == id ? Current.get() : nullptr; }

    void DoPlay(quint64 id, const TOutputChoice& choice, int leadMs)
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

    void DoPause(quint64 id)
    {
        TVoice* v = Voice(id);
        if (!v || v->Paused)
            return;
        v->Paused = true;
        if (v->Stream && v->StreamReady)
            Unref(pa_stream_cork(v->Stream, 1, nullptr, nullptr));
    }

    void DoResume(quint64 id)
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

    void DoClose()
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

    void DoHold(quint64 id)
    {
        TVoice* v = Voice(id);
        if (!v)
            return;
        DoPause(id);
        DoDropHeld();
        Held = std::move(Current);
    }

    void DoUnhold(quint64 id)
    {
        DoClose();
        if (Held && Held->Id == id)
            Current = std::move(Held);
    }

    void DoDropHeld()
    {
        if (!Held)
            return;
        Held->Closing = true;
        Retire(*Held);
        Held.reset();
    }

    void DoFadeOut(quint64 id, int ms, qint64 requestedAt)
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

    void DoSetGains(quint16 left, quint16 right)
    {
        GainLeft = left == 65535 ? 65536 : left;
        GainRight = right == 65535 ? 65536 : right;
    }

    // ---- the envelope and the samples

    static double Envelope(const TVoice& v, int64_t frame)
    {
        if (v.FadeEnd < 0 || frame < v.FadeFrom)
            return 1.0;
        if (frame >= v.FadeEnd || v.FadeEnd <= v.FadeFrom)
            return 0.0;
        return v.FadeGain * double(v.FadeEnd - frame) / double(v.FadeEnd - v.FadeFrom);
    }

    // A fade from frame `from` to silence at `end`, never louder than one under way.
    static void SetFade(TVoice& v, int64_t from, int64_t end)
    {
        const double gain = Envelope(v, from);
        if (v.FadeEnd >= 0 && end >= v.FadeEnd)
            return;
        v.FadeGain = gain;
        v.FadeFrom = from;
        v.FadeEnd = end;
    }

    void Shape(const TVoice& v, int16_t* data, int64_t frames) const
    {
        if (v.FadeEnd < 0) {
            if (GainLeft == 65536 && GainRight == 65536)
                return;
            for (int64_t i = 0; i < frames; ++i) {
                data[2 * i] = int16_t((int(data[2 * i]) * GainLeft) >> 16);
                data[2 * i + 1] = int16_t((int(data[2 * i + 1]) * GainRight) >> 16);
            }
            return;
        }
        for (int64_t i = 0; i < frames; ++i) {
            const double e = Envelope(v, v.Written + i);
            data[2 * i] = int16_t(std::lrint(data[2 * i] * (GainLeft / 65536.0) * e));
            data[2 * i + 1] = int16_t(std::lrint(data[2 * i + 1] * (GainRight / 65536.0) * e));
        }
    }

    int64_t Latency(const TVoice& v) const
    {
        pa_usec_t usec = 0;
        int negative = 0;
        if (v.Stream && pa_stream_get_latency(v.Stream, &usec, &negative) == 0)
            return negative ? 0 : int64_t(usec * uint64_t(v.Rate()) / 1000000);
        return int64_t(v.Rate()) * BufferMs / 1000;
    }

    // Hands the server as much as it has room for.
    void Pump(TVoice& v)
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
            n = std::min<int64_t>(n, int64_t(bytes / 4));
            auto* samples = static_cast<int16_t*>(data);
            const int64_t got = v.Track->Take(samples, n);
            if (got <= 0) {
                pa_stream_cancel_write(v.Stream);
                break;
            }
            Shape(v, samples, got);
            if (pa_stream_write(v.Stream, data, size_t(got) * 4, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                break;
            v.Reached = true;
            v.Written += got;
            frames -= got;
        }
        if ((v.FadeEnd >= 0 && v.Written >= v.FadeEnd) || v.Track->Drained()) {
            // All handed out: the end comes when the server has played it.
            v.Phase = TVoice::TPhase::Draining;
            CancelDrain(v);
            v.Drain = pa_stream_drain(v.Stream, &TImpl::StreamDrained, &v);
        }
    }

    // ---- the server

    static void Unref(pa_operation* op)
    {
        if (op)
            pa_operation_unref(op);
    }

    bool ContextReady() const { return Context && pa_context_get_state(Context) == PA_CONTEXT_READY; }
    bool ContextDead() const
    {
        if (!Context)
            return true;
        const pa_context_state_t s = pa_context_get_state(Context);
        return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
    }

    void Connect()
    {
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

    void DropContext()
    {
        if (!Context)
            return;
        pa_context_set_state_callback(Context, nullptr, nullptr);
        pa_context_disconnect(Context);
        pa_context_unref(Context);
        Context = nullptr;
    }

    static void ContextChanged(pa_context*, void* self)
    {
        static_cast<TImpl*>(self)->Waker->Wake();  // looked at after this dispatch
    }

    static void CancelDrain(TVoice& v)
    {
        if (!v.Drain)
            return;
        pa_operation_cancel(v.Drain);
        pa_operation_unref(v.Drain);
        v.Drain = nullptr;
    }

    void DropStream(TVoice& v)
    {
        CancelDrain(v);
        if (v.Lookup) {
            pa_operation_cancel(v.Lookup);
            pa_operation_unref(v.Lookup);
            v.Lookup = nullptr;
        }
        if (v.Stream) {
            pa_stream_set_state_callback(v.Stream, nullptr, nullptr);
            pa_stream_set_write_callback(v.Stream, nullptr, nullptr);
            pa_stream_disconnect(v.Stream);
            pa_stream_unref(v.Stream);
            v.Stream = nullptr;
        }
        v.StreamReady = v.StreamFailed = v.Drained = false;
    }

    static void StreamChanged(pa_stream* s, void* voice)
    {
        auto* v = static_cast<TVoice*>(voice);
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

    static void StreamWritable(pa_stream*, size_t, void* voice)
    {
        auto* v = static_cast<TVoice*>(voice);
        v->Owner->Pump(*v);
    }

    static void StreamDrained(pa_stream*, int success, void* voice)
    {
        auto* v = static_cast<TVoice*>(voice);
        if (v->Drain) {
            pa_operation_unref(v->Drain);
            v->Drain = nullptr;
        }
        if (success)
            v->Drained = true;
        v->Owner->Waker->Wake();
    }

    static void SinkListed(pa_context*, const pa_sink_info* info, int eol, void* voice)
    {
        auto* v = static_cast<TVoice*>(voice);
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
    void ChooseDevice(TVoice& v)
    {
        v.DeviceChosen = true;
        v.Device.clear();
        if (v.Choice.IsDefault())
            return;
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

    bool MakeStream(TVoice& v)
    {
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
        attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(BufferMs) * 1000, &spec));
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING;
        if (v.Paused)
            flags |= PA_STREAM_START_CORKED;
        return pa_stream_connect_playback(v.Stream, v.Device.isEmpty() ? nullptr : v.Device.constData(), &attr,
                                          pa_stream_flags_t(flags), nullptr, nullptr)
               == 0;
    }

    // ---- the voices' steps

    void Tell(TSoundEvent::TKind kind, const TVoice& v, qint64 length = 0, const QString& text = {})
    {
        if (!v.Closing)
            Post({kind, v.Id, length, text});
    }

    void Retire(TVoice& v)
    {
        DropStream(v);
        v.Track->Stop();
        v.Phase = TVoice::TPhase::Done;
    }

    void Fail(TVoice& v, const QString& reason)
    {
        Tell(TSoundEvent::TKind::Failed, v, 0, reason);
        Retire(v);
    }

    void Finish(TVoice& v)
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

    void BeginOutput(TVoice& v, bool resuming)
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

    void GoSilent(TVoice& v)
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

    void ConnectFailed(TVoice& v, const QString& why)
    {
        if (v.Resuming) {
            GoSilent(v);  // tried again in a second
            return;
        }
        Fail(v, NoOutput(why));
    }

    void Step(TVoice& v)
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

    void Service()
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
        if (silent && now >= NextReconnect) {
            NextReconnect = now + 1000;
            if (ContextDead())
                Connect();
        }

        CollectProbe();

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
        if (Current && Current->Phase == TVoice::TPhase::Done)
            Current.reset();
        std::erase_if(Fading, [](const auto& v) { return v->Phase == TVoice::TPhase::Done; });
        if (Context && ContextDead() && !silent)
            DropContext();  // every voice has seen it; the next music connects afresh
    }

    std::vector<TVoice*> Voices()
    {
        std::vector<TVoice*> all;
        if (Current)
            all.push_back(Current.get());
        for (auto& v : Fading)
            all.push_back(v.get());
        return all;
    }

    // Microseconds to wait for the next look, -1 for none.
    int Timeout() const
    {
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
        for (const TVoice* v : voices)
            if (v->Phase == TVoice::TPhase::Connecting && !v->Snap && v->StartAtUs > MonotonicUs())
                at_most(int(std::max<qint64>(1, (v->StartAtUs - MonotonicUs()) / 1000)));
        return ms < 0 ? -1 : ms * 1000;
    }

    static void WakeReadable(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self)
    {
        static_cast<TImpl*>(self)->Waker->Clear();
    }

    // Sound servers run their threads in real time; this one asks for the
    // lowest real-time priority (below the server's) where the system allows
    // it. On a computer whose cores are all busy an ordinary thread can wait
    // a tenth of a second for its turn, longer than the server holds ahead:
    // the bell would break up. Refused, it runs as an ordinary thread.
    static void AskForRealTime()
    {
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(pthread_self(), SCHED_RR, &p);
    }

    void Run()
    {
        AskForRealTime();
        Loop = pa_mainloop_new();
        Api = pa_mainloop_get_api(Loop);
        WakeEvent = Api->io_new(Api, Waker->Fd(), PA_IO_EVENT_INPUT, &TImpl::WakeReadable, this);
        while (!Quit) {
            RunCommands();
            Service();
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
        Api->io_free(WakeEvent);
        Waker->Close();
        pa_mainloop_free(Loop);
    }
};

TSoundThread::TSoundThread(TPost post) : d(std::make_unique<TImpl>())
{
    d->Post = std::move(post);
    d->Thread = std::thread([impl = d.get()] { impl->Run(); });
}

TSoundThread::~TSoundThread()
{
    d->Queue([impl = d.get()] { impl->Quit = true; });
    d->Thread.join();
}

void TSoundThread::Prepare(quint64 id, const QString& fileName, const TOutputChoice& choice)
{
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

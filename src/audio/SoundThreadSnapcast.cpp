// The Snapcast sender: the probe of the server, the connection into its
// source, and each music joining it.

#include <poll.h>
#include <sys/socket.h>

#include "audio/SoundThreadImpl.h"

using TImpl = TSoundThread::TImpl;

void TImpl::DoProbe(const TOutputChoice& choice)
{
    if (!choice.IsSnapcast()) {
        TellLead(0);
        return;
    }
    StartProbe(choice.Snapcast, choice.SnapcastStream());
}

void TImpl::TellLead(int ms)
{
    if (ms == LeadTold)
        return;
    LeadTold = ms;
    Post({TSoundEvent::TKind::Lead, 0, ms, {}});
}

bool TImpl::ProbeTarget(const TSnapcastServer& server, const QString& stream) const
{
    return ProbeServer == server && ProbeStream == stream;
}

void TImpl::StartProbe(const TSnapcastServer& server, const QString& stream)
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

void TImpl::CollectProbe()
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

bool TImpl::ProbeFresh(const TSnapcastServer& server, const QString& stream) const
{
    return ProbeValid && ProbeTarget(server, stream) && MonotonicMs() - ProbeAt < ProbeFreshMs;
}

void TImpl::TellUnreachable(const QString& why)
{
    ProbeLast.Ok = false;
    ProbeLast.Error = why;
    TellLead(0);
    TellNotReached(why);
}

// Once until a bell reaches the rooms again.
void TImpl::TellNotReached(const QString& why)
{
    if (UnreachableTold)
        return;
    UnreachableTold = true;
    Post({TSoundEvent::TKind::Unreachable, 0, 0, why});
}

// The server answers, but none of the stream's rooms is connected.
QString TImpl::NoRoomText(const TOutputChoice& choice) const
{
    return QStringLiteral("Snapcast 服务器 %1 上没有已连接的房间在收听“%2”")
        .arg(choice.Snapcast.Text(), choice.SnapcastStream());
}

bool TImpl::NoRoomListens(const TVoice& v) const
{
    return ProbeValid && ProbeLast.Ok && ProbeTarget(v.Choice.Snapcast, v.Choice.SnapcastStream())
           && !ProbeLast.Stream.AnyRoomConnected();
}

// Starts a connection to the source; false when it cannot even start.
bool TImpl::OpenLink(const TSnapcastServer& server, const TSnapcastInfo& info, QString* why)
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

void TImpl::DropLink()
{
    if (!Link)
        return;
    if (Link->Fd >= 0)
        ::close(Link->Fd);
    Link.reset();
}

// The connection is open: the source is fed from now on.
void TImpl::LinkOpened()
{
    Link->Open = true;
    Link->AnchorUs = MonotonicUs();
    Link->AnchorOut = Link->Out;
}

// The server went away under the music: it goes on silently. Music of
// which nothing was handed out yet plays on the machine's own output
// instead, at the moment the rooms would have heard it.
void TImpl::LinkLost(const QString& why)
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

void TImpl::StepLink()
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
void TImpl::FailLink(const QString& why)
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
void TImpl::FallBack(TVoice& v, const QString& why, bool noRoom)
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

bool TImpl::SendPending()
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
void TImpl::FeedLink()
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
void TImpl::Attach(TVoice& v)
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

bool TImpl::LinkServes(const TVoice& v) const
{
    return Link && Link->Server == v.Choice.Snapcast && Link->Info.Stream.Id == v.Choice.SnapcastStream();
}

// A Snapcast voice on its way to the connection.
void TImpl::StepSnapConnecting(TVoice& v)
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

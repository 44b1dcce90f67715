/*
 * Talks to a Snapcast server over plain sockets under a deadline. TSocket connects, sends and
 * receives through non-blocking calls and poll, and it never waits past the caller's clock and
 * limit. SnapcastStreams sends Server.GetStatus to the control port through Rpc and parses the
 * answer into usable streams with their rooms. ProbeSnapcast goes further for one stream: it
 * resolves the stream's source address, joins the stream port as a short-lived client to learn the
 * buffer length, removes that client again, and checks the buffer and the lead against their
 * limits. One QElapsedTimer, started by each entry point, bounds the whole exchange rather than
 * each call. StartTcpConnect begins the non-blocking connection to a stream's source.
 */
#include "audio/Snapcast.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <numeric>

#include "helpers/TextHelper.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The name the short-lived client that asks for the buffer goes by.
const QString& ProbeClientId = SnapcastProbeClientId;

// Used when the server cannot be reached or talked to at all. The server is shown through Text,
// which leaves out a default control port.
QString Unreachable(const TSnapcastServer& s, const QString& why)
{
    return QStringLiteral("无法连接 Snapcast 服务器 %1：%2").arg(s.Text(), why);
}

// A server that answered, but with what cannot be right.
QString Unusable(const TSnapcastServer& s, const QString& why)
{
    return QStringLiteral("不能使用 Snapcast 服务器 %1：%2").arg(s.Text(), why);
}

// A blocking-with-deadline TCP connection for the short exchanges.
class TSocket {
public:
    // Closing on destruction means every early return in the callers releases the descriptor.
    ~TSocket() { Close(); }
    void Close()
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }
    int Fd() const { return FFd; }

    // Tries each address that getaddrinfo returns, for example an IPv6 one and then an IPv4 one,
    // until one connects. All attempts share clock, so a slow first address uses up time the next
    // one would have had.
    bool Connect(const QString& host, quint16 port, const QElapsedTimer& clock, int limitMs, QString* error)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const QByteArray name = host.toUtf8();
        const QByteArray service = QByteArray::number(port);
        if (getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0 || !found) {
            *error = QStringLiteral("找不到主机 %1").arg(host);
            return false;
        }
        bool ok = false;
        for (addrinfo* a = found; a && !ok; a = a->ai_next) {
            Close();
            // The socket is non-blocking so that a connect in progress can be waited on with poll
            // under the deadline. CLOEXEC keeps the descriptor out of child processes.
            FFd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (FFd < 0)
                continue;
            if (::connect(FFd, a->ai_addr, a->ai_addrlen) == 0) {
                ok = true;
                break;
            }
            if (errno != EINPROGRESS)
                continue;
            // Running out of time ends the whole search, not just this address.
            if (!Wait(POLLOUT, clock, limitMs))
                break;
            int err = 0;
            socklen_t len = sizeof err;
            // After POLLOUT, SO_ERROR tells whether the connect really succeeded. It is copied
            // into errno so the message below can tell a refusal from silence; that errno comes
            // from the last address tried.
            getsockopt(FFd, SOL_SOCKET, SO_ERROR, &err, &len);
            ok = err == 0;
            errno = err;
        }
        freeaddrinfo(found);
        if (!ok) {
            *error = errno == ECONNREFUSED ? QStringLiteral("服务器没有运行（连接被拒绝）")
                                           : QStringLiteral("服务器没有回应");
            Close();
        }
        return ok;
    }

    bool Wait(short events, const QElapsedTimer& clock, int limitMs)
    {
        // The time left is measured on the shared clock. When none is left, Wait fails without
        // polling.
        const int left = int(limitMs - clock.elapsed());
        if (left <= 0)
            return false;
        pollfd p{FFd, events, 0};
        // POLLHUP and POLLERR also count as ready, so the next send or recv sees the error itself
        // instead of waiting out the deadline.
        return ::poll(&p, 1, left) == 1 && (p.revents & (events | POLLHUP | POLLERR));
    }

    // Why the last exchange failed, for the user.
    QString Why() const { return FWhy; }

    bool Send(const QByteArray& data, const QElapsedTimer& clock, int limitMs)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. Partial
            // sends loop until every byte is out.
            const ssize_t n = ::send(FFd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (n > 0) {
                done += n;
                continue;
            }
            // A full send buffer or an interrupt waits for room. Any other error, or a return of
            // 0, gives false.
            if (n < 0 && (errno == EAGAIN || errno == EINTR) && Wait(POLLOUT, clock, limitMs))
                continue;
            return false;
        }
        return true;
    }

    // Appends what arrives to buffer until done(buffer), the deadline, or
    // more than limitBytes waiting in buffer. A server that keeps sending
    // meets the deadline all the same: it is looked at after every read.
    template <typename TDone>
    bool ReceiveUntil(QByteArray& buffer, TDone done, const QElapsedTimer& clock, int limitMs, qsizetype limitBytes)
    {
        char chunk[16384];
        while (!done(buffer)) {
            // The size is checked before each read, so buffer can exceed limitBytes by up to one
            // chunk before this fails.
            if (buffer.size() > limitBytes) {
                FWhy = QStringLiteral("服务器的回答过长");
                return false;
            }
            // FReceived counts every byte over the socket's whole life, across calls. A connection
            // that keeps sending short notification lines is therefore still cut off.
            if (FReceived > MaxSnapcastExchangeBytes) {
                FWhy = QStringLiteral("服务器发来的数据过多");
                return false;
            }
            if (clock.elapsed() >= limitMs) {
                FWhy = QStringLiteral("服务器没有及时回答");
                return false;
            }
            const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer.append(chunk, n);
                FReceived += n;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR) && Wait(POLLIN, clock, limitMs))
                continue;
            // recv returns 0 when the peer has closed the connection.
            FWhy = n == 0 ? QStringLiteral("服务器断开了连接") : QStringLiteral("服务器没有及时回答");
            return false;
        }
        return true;
    }

    // The peer's numeric address.
    QString PeerAddress() const
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (getpeername(FFd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
            return {};
        char text[INET6_ADDRSTRLEN] = {};
        // IPv4 and IPv6 keep the address at different places in their sockaddr, so the family
        // decides which one is formatted.
        const void* addr = ss.ss_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr)
                                                     : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&ss)->sin_addr);
        return inet_ntop(ss.ss_family, addr, text, sizeof text) ? QString::fromLatin1(text) : QString();
    }

private:
    int FFd = -1;
    qsizetype FReceived = 0;
    QString FWhy;
};

// One JSON-RPC request on the control port; the answer's object.
QJsonObject Rpc(TSocket& s, int id, const QString& method, const QJsonObject& params, const QElapsedTimer& clock,
                int limitMs, bool* ok, QString* why)
{
    // The request goes out as one compact JSON line ended by CRLF. params is left out entirely
    // when it is empty.
    QJsonObject request{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}};
    if (!params.isEmpty())
        request.insert("params", params);
    QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + "\r\n";
    *ok = false;
    if (!s.Send(line, clock, limitMs)) {
        *why = QStringLiteral("服务器没有回应");
        return {};
    }
    // The server also sends notifications on this connection: the answer is
    // the line that carries our id. Every line must be a JSON object.
    QByteArray buffer;
    // Lets the done check search only bytes it has not looked at yet, because an earlier line end
    // would already have been found. It is reset whenever a line is taken off.
    qsizetype looked = 0;  // bytes of buffer known to hold no line end
    for (;;) {
        const bool line = s.ReceiveUntil(
            buffer,
            [&looked](const QByteArray& b) {
                if (b.indexOf('\n', looked) >= 0)
                    return true;
                looked = b.size();
                return false;
            },
            clock, limitMs, MaxSnapcastLineBytes);
        if (!line) {
            *why = s.Why();
            return {};
        }
        // ReceiveUntil returned true, so a newline is present. Any bytes after it stay in buffer
        // for the next line.
        const qsizetype end = buffer.indexOf('\n');
        const QByteArray one = buffer.left(end).trimmed();
        buffer.remove(0, end + 1);
        looked = 0;
        // Blank lines, such as a bare CRLF, are skipped.
        if (one.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(one);
        if (!doc.isObject()) {
            *why = QStringLiteral("服务器的回答无法识别");
            return {};
        }
        const QJsonObject answer = doc.object();
        // A line with another id, or with no id (toInt then gives -1, which the ids 1 and 2 used
        // here never equal), is a notification and is dropped.
        if (answer.value("id").toInt(-1) == id) {
            *ok = answer.value("result").isObject();
            if (!*ok)
                *why = QStringLiteral("服务器的回答无法识别");
            return answer;
        }
    }
}

// The binary protocol's header: type, id, refersTo, sent, received, size.
QByteArray Message(quint16 type, const QByteArray& json)
{
    // The body is a 4-byte length followed by the JSON. The header's size field counts the whole
    // body, so 100 bytes of JSON give a body and a size of 104.
    QByteArray body;
    const quint32 size = quint32(json.size());
    body.append(reinterpret_cast<const char*>(&size), 4);  // little-endian machines only (x86, ARM)
    body.append(json);
    // The fields that are not set here stay zero: id at offset 2, refersTo at 4 and the received
    // time at 14.
    QByteArray m(26, '\0');
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The send time is split into seconds and microseconds. For example, now = 5250 gives sec 5
    // and usec 250000.
    const qint32 sec = qint32(now / 1000), usec = qint32((now % 1000) * 1000);
    const quint32 total = quint32(body.size());
    std::memcpy(m.data(), &type, 2);
    std::memcpy(m.data() + 6, &sec, 4);
    std::memcpy(m.data() + 10, &usec, 4);
    std::memcpy(m.data() + 22, &total, 4);
    return m + body;
}

// bufferMs as the server tells it to a client; -1 when it does not.
int AskBuffer(const TSnapcastServer& server, const QElapsedTimer& clock, int limitMs, QString* error)
{
    TSocket s;
    // Connects to the stream port, not the control port, and introduces itself as a client so that
    // the server sends it its settings.
    if (!s.Connect(server.Host, server.StreamPort, clock, limitMs, error))
        return -1;
    const QJsonObject hello{{"Arch", "x86_64"},
                            {"ClientName", ProbeClientId},
                            {"HostName", ProbeClientId},
                            {"ID", ProbeClientId},
                            {"Instance", 1},
                            {"MAC", "00:00:00:00:00:00"},
                            {"OS", "Linux"},
                            {"SnapStreamProtocolVersion", 2},
                            {"Version", "0.26.0"}};
    if (!s.Send(Message(5, QJsonDocument(hello).toJson(QJsonDocument::Compact)), clock, limitMs)) {
        *error = QStringLiteral("服务器没有回应");
        return -1;
    }
    // Messages until the settings: a header of 26 bytes, then its body.
    QByteArray buffer;
    for (;;) {
        bool tooLarge = false;
        const bool whole = s.ReceiveUntil(
            buffer,
            [&tooLarge](const QByteArray& b) {
                // A message is whole once the 26-byte header and as many body bytes as its size
                // field states have arrived. A size above MaxSnapcastMessageBytes returns true at
                // once, so an oversized body is never waited for.
                if (b.size() < 26)
                    return false;
                quint32 size = 0;
                std::memcpy(&size, b.constData() + 22, 4);
                if (size > quint32(MaxSnapcastMessageBytes)) {
                    tooLarge = true;
                    return true;
                }
                return b.size() >= 26 + qsizetype(size);
            },
            clock, limitMs, 26 + MaxSnapcastMessageBytes);
        if (tooLarge) {
            *error = QStringLiteral("服务器的回答过长");
            return -1;
        }
        if (!whole) {
            *error = s.Why();
            return -1;
        }
        quint16 type = 0;
        quint32 size = 0;
        std::memcpy(&type, buffer.constData(), 2);
        std::memcpy(&size, buffer.constData() + 22, 4);
        if (type == 3) {  // server settings: a length, then JSON
            quint32 length = 0;
            if (size >= 4)
                std::memcpy(&length, buffer.constData() + 26, 4);
            // The JSON is read only when its stated length fits inside the body. Otherwise doc
            // stays empty, and the missing bufferMs reports the error.
            const QJsonDocument doc = size >= 4 && length <= size - 4
                                          ? QJsonDocument::fromJson(buffer.mid(30, qsizetype(length)))
                                          : QJsonDocument();
            const QJsonValue ms = doc.object().value("bufferMs");
            if (!ms.isDouble()) {
                *error = QStringLiteral("服务器没有告知缓冲时长");
                return -1;
            }
            // Told as it is: the range is the caller's to judge.
            const double value = ms.toDouble();
            // Clamped into int range. For example, -5 becomes 0, 2.5e9 becomes 1000000000, and
            // 1000.7 becomes 1000.
            return value < 0 ? 0 : value > 1e9 ? 1000000000 : int(value);
        }
        // Any other message is dropped whole, and the loop then parses the next one, which may
        // already be in buffer.
        buffer.remove(0, 26 + qsizetype(size));
    }
}

// These hosts mean every local interface. A stream bound to one of them is reached at the server's
// own address instead.
bool IsAnyAddress(const QString& host)
{
    return host.isEmpty() || host == u"0.0.0.0" || host == u"::" || host == u"[::]";
}

// Only the first address that getaddrinfo gives is used. The result is empty when the name does
// not resolve.
QString NumericAddress(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = found->ai_family == AF_INET6
                           ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                           : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    const QString result = inet_ntop(found->ai_family, addr, text, sizeof text) ? QString::fromLatin1(text) : QString();
    freeaddrinfo(found);
    return result;
}

}  // namespace

// Returns a default TSnapcastServer for an unclosed bracket or a bad port. For example,
// "[::1]:2000" gives host ::1 and control port 2000. Text with two or more colons and no brackets,
// such as "::1", is taken whole as the host and keeps the default control port.
TSnapcastServer TSnapcastServer::Parse(const QString& text, quint16 streamPort)
{
    TSnapcastServer s;
    s.StreamPort = streamPort;
    QString t = text.trimmed();
    // [v6]:port, host:port, host, a bare v6 address.
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        if (close < 0)
            return {};
        s.Host = t.mid(1, close - 1);
        t = t.mid(close + 1);
        if (t.startsWith(u':')) {
            bool ok = false;
            const uint port = t.mid(1).toUInt(&ok);
            if (!ok || port == 0 || port > 65535)
                return {};
            s.ControlPort = quint16(port);
        } else if (!t.isEmpty()) {
            return {};
        }
        return s;
    }
    // Exactly one colon means host:port. For example, "pi:2000" gives host "pi" and control port
    // 2000.
    if (t.count(u':') == 1) {
        bool ok = false;
        const uint port = t.section(u':', 1).toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return {};
        s.ControlPort = quint16(port);
        t = t.section(u':', 0, 0);
    }
    s.Host = t;
    return s;
}

QString TSnapcastServer::Text() const
{
    // Puts brackets back around an IPv6 host so that Parse reads the text the same way. The
    // control port is shown only when it differs from the default.
    const QString host = Host.contains(u':') ? u'[' + Host + u']' : Host;
    return ControlPort == DefaultSnapcastControlPort ? host : host + u':' + QString::number(ControlPort);
}

int64_t TSnapcastStream::BlockFrames() const
{
    // The number of frames in one chunk, at least 1. For example, 48000 Hz at 20 ms gives 960.
    const int64_t chunk = std::max<int64_t>(1, int64_t(Rate) * ChunkMs / 1000);
    if (!Codec.startsWith(u"flac"))
        return chunk;
    // FLAC encodes in blocks of 1152 frames up to compression level 2 (the
    // server's default), of 4096 above.
    bool ok = false;
    const int level = Codec.section(u':', 1).toInt(&ok);
    // The least common multiple is a length that holds a whole number of both chunks and FLAC
    // blocks. For example, 960 and 1152 give 5760, and "flac:8" gives lcm(960, 4096) = 61440. A
    // codec with no level number counts as 1152.
    return std::lcm(chunk, int64_t(ok && level > 2 ? 4096 : 1152));
}

int SnapcastLeadMs(const TSnapcastInfo& info)
{
    if (!info.Ok)
        return 0;
    // Music joining a connection already open starts after what was written
    // ahead; 10 ms more for the connection and the first write.
    const int needed = std::max(0, info.PathMs()) + SnapcastAheadMs + 10;
    // Rounded up to whole seconds. For example, needed 1510 gives 2000, while exactly 1000 stays
    // 1000.
    return (needed + 999) / 1000 * 1000;
}

QList<TSnapcastStream> ParseSnapcastStreams(const QByteArray& json, const QString& serverHost)
{
    QList<TSnapcastStream> streams;
    // A missing key at any level gives an empty array, so malformed JSON yields no streams.
    const QJsonArray list =
        QJsonDocument::fromJson(json).object().value("result").toObject().value("server").toObject().value("streams").toArray();
    for (const QJsonValue& value : list) {
        const QJsonObject stream = value.toObject();
        const QJsonObject uri = stream.value("uri").toObject();
        const QJsonObject query = uri.value("query").toObject();
        // Only tcp streams in server mode are kept; a missing mode counts as server mode.
        if (uri.value("scheme").toString() != u"tcp" || query.value("mode").toString(QStringLiteral("server")) != u"server")
            continue;
        TSnapcastStream s;
        s.Id = stream.value("id").toString();
        // host:port; the port may also come as a parameter of its own.
        const QString host = uri.value("host").toString();
        QString address = host;
        // 4953 is used when neither the host nor the query names a port. It is kept for a
        // bracketed host without a port and for an unbracketed host with several colons.
        quint16 port = 4953;
        if (host.startsWith(u'[')) {
            address = host.section(u']', 0, 0).mid(1);
            if (host.contains(u"]:"))
                port = quint16(host.mid(host.indexOf(u"]:") + 2).toUInt());
        } else if (host.count(u':') == 1) {
            address = host.section(u':', 0, 0);
            port = quint16(host.section(u':', 1).toUInt());
        }
        // A port in the query overrides one in the host. A non-number there gives 0, which the
        // check below rejects.
        if (query.contains("port"))
            port = quint16(query.value("port").toString().toUInt());
        s.SourceHost = IsAnyAddress(address) ? serverHost : address;
        s.SourcePort = port;
        // The format is rate:bits:channels, with 48000:16:2 as the default. The check below passes
        // only 16-bit stereo at 8000..192000 Hz with a chunk of 1..1000 ms.
        const QStringList format = query.value("sampleformat").toString(QStringLiteral("48000:16:2")).split(u':');
        if (format.size() != 3)
            continue;
        s.Rate = format[0].toInt();
        s.Bits = format[1].toInt();
        s.Channels = format[2].toInt();
        s.ChunkMs = query.value("chunk_ms").toString(QStringLiteral("20")).toInt();
        s.Codec = query.value("codec").toString(QStringLiteral("flac"));
        // The name is kept in the settings file and shown: one that could
        // break a line there is no stream of ours.
        if (s.Id.isEmpty() || s.Id.size() > 100 || HasControlCharacter(s.Id) || s.SourcePort == 0 || s.Rate < 8000
            || s.Rate > 192000 || s.Bits != 16 || s.Channels != 2 || s.ChunkMs <= 0 || s.ChunkMs > 1000)
            continue;
        streams.append(s);
    }
    // The rooms: the clients of every group that plays a stream.
    const QJsonArray groups =
        QJsonDocument::fromJson(json).object().value("result").toObject().value("server").toObject().value("groups").toArray();
    for (const QJsonValue& g : groups) {
        const QString streamId = g.toObject().value("stream_id").toString();
        // Groups that play a stream filtered out above are ignored.
        const auto stream = std::find_if(streams.begin(), streams.end(), [&](const TSnapcastStream& s) { return s.Id == streamId; });
        if (stream == streams.end())
            continue;
        for (const QJsonValue& c : g.toObject().value("clients").toArray()) {
            const QJsonObject client = c.toObject();
            const QString id = client.value("id").toString();
            // The probe client is left out, and rooms stop at 1000 per stream.
            if (id == SnapcastProbeClientId || stream->Rooms.size() >= 1000)
                continue;
            // Its own name where it was given one, else its host's.
            QString name = client.value("config").toObject().value("name").toString();
            if (name.trimmed().isEmpty())
                name = client.value("host").toObject().value("name").toString();
            if (name.trimmed().isEmpty())
                name = id;
            stream->Rooms.append({CleanOutsideName(name.trimmed(), 100), client.value("connected").toBool()});
        }
    }
    return streams;
}

bool TSnapcastStream::AnyRoomConnected() const
{
    return std::any_of(Rooms.begin(), Rooms.end(), [](const TSnapcastRoom& r) { return r.Connected; });
}

namespace {
QList<TSnapcastStream> ReadStreams(TSocket& s, const TSnapcastServer& server, const QElapsedTimer& clock, int limitMs,
                                   QString* error)
{
    bool ok = false;
    const QJsonObject answer = Rpc(s, 1, QStringLiteral("Server.GetStatus"), {}, clock, limitMs, &ok, error);
    if (!ok)
        return {};
    const QString peer = s.PeerAddress();
    // The peer's address is preferred over the configured host, so an any-address source resolves
    // to the address actually reached, which is numeric even when Host was a name.
    return ParseSnapcastStreams(QJsonDocument(answer).toJson(QJsonDocument::Compact),
                                peer.isEmpty() ? server.Host : peer);
}
}  // namespace

QList<TSnapcastStream> SnapcastStreams(const TSnapcastServer& server, int limitMs, QString* error)
{
    QString why;
    QElapsedTimer clock;
    clock.start();
    TSocket s;
    QList<TSnapcastStream> streams;
    // Connect sets why when it cannot reach the server. An invalid server is never connected to.
    if (server.IsValid() && s.Connect(server.Host, server.ControlPort, clock, limitMs, &why))
        streams = ReadStreams(s, server, clock, limitMs, &why);
    else if (!server.IsValid())
        why = QStringLiteral("服务器地址无效");
    if (error)
        *error = why.isEmpty() ? QString() : Unreachable(server, why);
    return streams;
}

TSnapcastInfo ProbeSnapcast(const TSnapcastServer& server, const QString& streamId, int limitMs)
{
    TSnapcastInfo info;
    QString why;
    QElapsedTimer clock;
    clock.start();
    if (!server.IsValid()) {
        info.Error = Unreachable(server, QStringLiteral("服务器地址无效"));
        return info;
    }
    TSocket control;
    if (!control.Connect(server.Host, server.ControlPort, clock, limitMs, &why)) {
        info.Error = Unreachable(server, why);
        return info;
    }
    const QList<TSnapcastStream> streams = ReadStreams(control, server, clock, limitMs, &why);
    // Rpc sets why only when it fails, so a non-empty why means the status query failed.
    if (!why.isEmpty()) {
        info.Error = Unreachable(server, why);
        return info;
    }
    const auto it = std::find_if(streams.begin(), streams.end(), [&](const TSnapcastStream& s) { return s.Id == streamId; });
    if (it == streams.end()) {
        info.Error = QStringLiteral("Snapcast 服务器 %1 没有可用的流“%2”（需要 tcp:// 服务器模式、16 位立体声的音源）")
                         .arg(server.Text(), streamId);
        return info;
    }
    info.Stream = *it;
    // Resolved to a numeric address here because StartTcpConnect accepts only numeric hosts.
    info.Stream.SourceHost = NumericAddress(info.Stream.SourceHost);
    if (info.Stream.SourceHost.isEmpty()) {
        info.Error = Unreachable(server, QStringLiteral("找不到音源的地址"));
        return info;
    }
    // Shares the clock with the control connection, so this second connection gets only the time
    // that remains.
    info.BufferMs = AskBuffer(server, clock, limitMs, &why);
    // The asking client leaves no trace in the server's list of rooms.
    bool removed = false;
    QString ignored;
    // Sent whatever AskBuffer returned, since the probe client may have registered before failing.
    // The result of the deletion is ignored.
    Rpc(control, 2, QStringLiteral("Server.DeleteClient"), QJsonObject{{"id", ProbeClientId}}, clock, limitMs, &removed,
        &ignored);
    if (info.BufferMs < 0) {
        info.BufferMs = 0;
        info.Error = Unreachable(server, why);
        return info;
    }
    // A buffer length is accepted only between MinSnapcastBufferMs and MaxSnapcastBufferMs.
    if (info.BufferMs < MinSnapcastBufferMs || info.BufferMs > MaxSnapcastBufferMs) {
        info.Error = Unusable(server, QStringLiteral("它告知的缓冲时长 %1 毫秒不在 %2 毫秒到 %3 秒之间")
                                             .arg(info.BufferMs)
                                             .arg(MinSnapcastBufferMs)
                                             .arg(MaxSnapcastBufferMs / 1000));
        return info;
    }
    info.Ok = true;
    // Ok must be set first, because SnapcastLeadMs returns 0 for an info that is not Ok.
    if (const int lead = SnapcastLeadMs(info); lead > MaxSnapcastLeadMs) {
        info.Ok = false;
        info.Error = Unusable(server, QStringLiteral("铃声须提前 %1 秒播放，超过了 %2 秒")
                                             .arg(lead / 1000)
                                             .arg(MaxSnapcastLeadMs / 1000));
    }
    return info;
}

int StartTcpConnect(const QString& host, quint16 port, QString* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST means no name lookup, so the host must already be numeric, as ProbeSnapcast
    // leaves it.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0 || !found) {
        *error = QStringLiteral("音源地址无效");
        return -1;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int result = -1;
    if (fd >= 0) {
        const int one = 1;
        // TCP_NODELAY sends small writes at once instead of holding them back to be combined.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        result = ::connect(fd, found->ai_addr, found->ai_addrlen);
    }
    freeaddrinfo(found);
    // EINPROGRESS counts as success here. The caller gets a descriptor whose connect is still
    // running and must wait for it to finish.
    if (fd < 0 || (result < 0 && errno != EINPROGRESS)) {
        *error = errno == ECONNREFUSED ? QStringLiteral("音源没有在监听（连接被拒绝）") : QStringLiteral("无法连接音源");
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Ownership of fd passes to the caller, who must close it.
    return fd;
}

/*
 * Drives real snapserver and snapclient processes and a fake Snapcast server over loopback TCP.
 * TSnapServer writes a configuration into its temporary folder, starts snapserver and polls the
 * JSON-RPC control port until it answers. TSnapClient starts a snapclient on the server's stream
 * port and polls Server.GetStatus until the server lists it as connected. TFakeSnapServer listens
 * on two ports itself: one thread per listener accepts, and one thread per connection answers in
 * the mode read when that connection arrived. Every blocking wait of the fake checks the shared
 * FStop at least every 50 ms, so the destructor can end them all.
 */
#include "support/SnapcastSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <netinet/in.h>
#include <poll.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "support/PlayerSupport.h"

bool HaveSnapcast()
{
    return !QStandardPaths::findExecutable(QStringLiteral("snapserver")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("snapclient")).isEmpty();
}

quint16 FreeLoopbackPort()
{
    // Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back; on
    // any failure the result stays 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    // The socket is closed before returning, so the port is free for the caller's process to bind,
    // but nothing holds it meanwhile.
    if (fd >= 0)
        ::close(fd);
    return port;
}

namespace {
// One JSON-RPC request, the answer's text; empty on failure.
QByteArray Rpc(quint16 port, const QByteArray& request, int timeoutMs = 1000)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(timeoutMs))
        return {};
    // Requests are line-terminated. The loop below stops at the first newline or once a timeoutMs
    // wait brings no data, so a slow or cut answer comes back partial.
    s.write(request + "\r\n");
    QByteArray answer;
    while (!answer.contains('\n') && s.waitForReadyRead(timeoutMs))
        answer += s.readAll();
    return answer;
}

// Asks first, so the server or room can say goodbye; kills what does not go.
void StopProcess(std::unique_ptr<QProcess>& process)
{
    // A null pointer means nothing is running, so Stop may be called repeatedly, as both
    // destructors and Start do.
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(2000);
    }
    process.reset();
}

}  // namespace

TSnapServer::TSnapServer()
    : FControlPort(FreeLoopbackPort()), FStreamPort(FreeLoopbackPort()), FSourcePort(FreeLoopbackPort())
{
}

TSnapServer::~TSnapServer() { Stop(); }

bool TSnapServer::Start(int bufferMs, const QString& codec, int chunkMs)
{
    // A running server is replaced. The ports chosen in the constructor are reused, so the
    // addresses Server() returns stay valid across restarts.
    Stop();
    const QString data = FDir.path() + QStringLiteral("/data");
    QDir().mkpath(data);
    QFile conf(FDir.path() + QStringLiteral("/snapserver.conf"));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    conf.write(QStringLiteral("[server]\ndatadir = %1\n"
                              "[http]\nenabled = false\n"
                              "[tcp]\nbind_to_address = 127.0.0.1\nport = %2\n"
                              "[stream]\nbind_to_address = 127.0.0.1\nport = %3\n"
                              "source = tcp://127.0.0.1:%4?name=Bells&mode=server\n"
                              "codec = %5\nchunk_ms = %6\nbuffer = %7\n"
                              "[logging]\nfilter = *:info\n")
                   .arg(data)
                   .arg(FControlPort)
                   .arg(FStreamPort)
                   .arg(FSourcePort)
                   .arg(codec)
                   .arg(chunkMs)
                   .arg(bufferMs)
                   .toUtf8());
    conf.close();
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    // The log is appended to, so output from earlier runs survives a restart and Log() shows every
    // run.
    FProcess->setStandardOutputFile(FDir.path() + QStringLiteral("/server.log"), QIODevice::Append);
    FProcess->start(QStringLiteral("snapserver"), {QStringLiteral("-c"), conf.fileName()});
    if (!FProcess->waitForStarted(5000))
        return false;
    // Started is not enough: the call only succeeds once the control port gives a JSON-RPC result,
    // polled for up to ten seconds.
    return WaitFor([&] { return Rpc(FControlPort, R"({"id":1,"jsonrpc":"2.0","method":"Server.GetRPCVersion"})").contains("result"); },
                   10000);
}

void TSnapServer::Stop()
{
    StopProcess(FProcess);
}

bool TSnapServer::Running() const { return FProcess && FProcess->state() == QProcess::Running; }

TSnapcastServer TSnapServer::Server() const
{
    TSnapcastServer s;
    s.Host = QStringLiteral("127.0.0.1");
    s.ControlPort = FControlPort;
    s.StreamPort = FStreamPort;
    return s;
}

QString TSnapServer::Log() const
{
    QFile f(FDir.path() + QStringLiteral("/server.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TSnapClient::TSnapClient(const TSnapServer& server, const QString& sink, const QString& name) : FName(name)
{
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    FProcess->setStandardOutputFile(QProcess::nullDevice());
    FProcess->start(QStringLiteral("snapclient"),
                    {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                     QString::number(server.Server().StreamPort), QStringLiteral("--player"), QStringLiteral("pulse"),
                     QStringLiteral("-s"), sink, QStringLiteral("--hostID"), name});
    // The outcome of starting is not checked here; Started() reports whether the process is
    // running.
    FProcess->waitForStarted(5000);
}

TSnapClient::~TSnapClient() { Stop(); }

bool TSnapClient::Started() const { return FProcess && FProcess->state() == QProcess::Running; }

bool TSnapClient::WaitConnected(const TSnapServer& server, int timeoutMs) const
{
    return WaitFor(
        [&] {
            const QByteArray answer =
                Rpc(server.Server().ControlPort, R"({"id":1,"jsonrpc":"2.0","method":"Server.GetStatus"})");
            // A failed or partial Rpc yields invalid JSON, hence an empty groups array and false,
            // so WaitFor simply tries again. A match needs the client id equal to the name passed
            // as hostID and connected set to true.
            const QJsonArray groups = QJsonDocument::fromJson(answer)
                                          .object()
                                          .value("result")
                                          .toObject()
                                          .value("server")
                                          .toObject()
                                          .value("groups")
                                          .toArray();
            for (const QJsonValue& g : groups)
                for (const QJsonValue& c : g.toObject().value("clients").toArray())
                    if (c.toObject().value("id").toString() == FName && c.toObject().value("connected").toBool())
                        return true;
            return false;
        },
        timeoutMs);
}

void TSnapClient::Stop()
{
    StopProcess(FProcess);
}

// ---------------------------------------------------------------------------
// The lying server

namespace {
int ListenLoopback(quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address is zero-initialised, so the port is 0 and the kernel chooses one. *port is
    // written only on success; on failure -1 is returned.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Waits up to 50 ms for fd; false when stop was asked meanwhile.
bool Ready(int fd, short events, const std::atomic<bool>& stop)
{
    // Waiting in 50 ms slices is what lets FStop end every blocked thread. A hung-up peer also
    // counts as ready, and the send or recv that follows then fails.
    while (!stop) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, 50);
        if (n > 0)
            return true;
    }
    return false;
}

// Sends all of data unless the peer goes or stop is asked.
bool SendAll(int fd, const QByteArray& data, const std::atomic<bool>& stop)
{
    qsizetype done = 0;
    while (done < data.size()) {
        if (!Ready(fd, POLLOUT, stop))
            return false;
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE ending the
        // test process. Partial sends just advance done.
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Whatever arrives, appended; false once the peer has gone.
bool Receive(int fd, QByteArray* into, const std::atomic<bool>& stop)
{
    if (!Ready(fd, POLLIN, stop))
        return false;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A return of 0 means the peer closed its end.
    if (n <= 0)
        return false;
    into->append(buf, n);
    return true;
}

QByteArray BinaryMessage(quint16 type, const QByteArray& body, quint32 claimedSize)
{
    // The header is 26 bytes: the type in the first two and the claimed body size at offset 22,
    // both in host byte order, with the rest zero. The claimed size need not match the body, which
    // HugeLine relies on.
    QByteArray m(26, '\0');
    std::memcpy(m.data(), &type, 2);
    std::memcpy(m.data() + 22, &claimedSize, 4);
    return m + body;
}
}  // namespace

TFakeSnapServer::TFakeSnapServer()
{
    FControl = ListenLoopback(&FControlPort);
    FStream = ListenLoopback(&FStreamPort);
    // Only a number for the status's stream URI; nothing listens on it.
    FSourcePort = FreeLoopbackPort();
    SetStatus(QStringLiteral(
                  R"({"server":{"groups":[{"id":"g1","stream_id":"Bells","clients":[)"
                  R"({"id":"room1","connected":true,"host":{"name":"room-101"},"config":{"name":""}}]}],)"
                  R"("streams":[{"id":"Bells","status":"idle","uri":{"host":"127.0.0.1:%1","query":{"chunk_ms":"20",)"
                  R"("codec":"pcm","mode":"server","name":"Bells","sampleformat":"48000:16:2"},"scheme":"tcp"}}]}})")
                  .arg(FSourcePort)
                  .toUtf8());
    FThreads.emplace_back([this] { Serve(FControl, true); });
    FThreads.emplace_back([this] { Serve(FStream, false); });
}

TFakeSnapServer::~TFakeSnapServer()
{
    FStop = true;
    // Threads are popped under the lock but joined outside it, because a running Serve thread
    // takes the same lock to add connection threads; joining while holding it could deadlock.
    // FStop is set first so every thread leaves its poll within about 50 ms.
    for (;;) {
        std::thread t;
        {
            std::lock_guard lock(FMutex);
            if (FThreads.empty())
                break;
            t = std::move(FThreads.back());
            FThreads.pop_back();
        }
        t.join();
    }
    for (int fd : {FControl, FStream})
        if (fd >= 0)
            ::close(fd);
}

TSnapcastServer TFakeSnapServer::Server() const
{
    TSnapcastServer s;
    s.Host = QStringLiteral("127.0.0.1");
    s.ControlPort = FControlPort;
    s.StreamPort = FStreamPort;
    return s;
}

void TFakeSnapServer::SetStatus(const QByteArray& resultJson)
{
    std::lock_guard lock(FMutex);
    FStatus = resultJson;
}

void TFakeSnapServer::Serve(int listener, bool control)
{
    while (Ready(listener, POLLIN, FStop)) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted on accept, before any request is read, so a connection counts even if it never
        // sends anything.
        if (control)
            ++FControlConnections;
        std::lock_guard lock(FMutex);
        FThreads.emplace_back([this, fd, control] {
            Answer(fd, control);
            ::close(fd);
        });
    }
}

void TFakeSnapServer::Answer(int fd, bool control)
{
    // The mode is read once per connection, so changing Control or Stream affects only later
    // connections.
    const TMode mode = control ? Control.load() : Stream.load();
    QByteArray in;
    // The request first: a line, or the hello's header and body.
    const auto requestIn = [&] {
        if (control)
            return in.contains('\n');
        // The stream request is complete once the header plus the size it claims has arrived: a
        // claimed size of 100 needs 126 bytes.
        if (in.size() < 26)
            return false;
        quint32 size = 0;
        std::memcpy(&size, in.constData() + 22, 4);
        return in.size() >= 26 + qsizetype(size);
    };
    while (!requestIn())
        if (!Receive(fd, &in, FStop))
            return;
    switch (mode) {
    case TMode::Silent:
        break;
    case TMode::Garbage:
        // After the garbage, control falls through to the holding loop below, so the peer gets
        // silence rather than a closed connection.
        SendAll(fd, control ? QByteArray("\x01\x02 no json here }{\n") : QByteArray(40, '\x7f'), FStop);
        break;
    case TMode::Endless: {
        const QByteArray one = control ? QByteArray(R"({"jsonrpc":"2.0","method":"Client.OnVolumeChanged","params":{"id":"x","volume":{"muted":false,"percent":50}}})" "\n")
                                       : BinaryMessage(1, QByteArray(100, 'a'), 100);
        // Repeats until the peer goes or stop is asked, then closes without the holding loop.
        while (SendAll(fd, one, FStop)) {
        }
        return;
    }
    case TMode::HugeLine: {
        // 50 MiB in 64 KiB chunks is 800 sends of 'x' with no newline. The stream port first gets
        // a type-3 header claiming the whole size.
        const qsizetype total = 50 * 1024 * 1024;
        QByteArray chunk(64 * 1024, 'x');
        if (!control && !SendAll(fd, BinaryMessage(3, {}, quint32(total)), FStop))
            return;
        for (qsizetype sent = 0; sent < total; sent += chunk.size())
            if (!SendAll(fd, chunk, FStop))
                return;
        break;
    }
    case TMode::Normal:
        if (control) {
            // Answers line by line, each after a notification of the server's own.
            for (;;) {
                qsizetype end;
                while ((end = in.indexOf('\n')) >= 0) {
                    // Each complete line is answered in order. A missing or non-numeric id is
                    // echoed as 0, and any method other than Server.GetStatus gets an empty
                    // object.
                    const QJsonObject request = QJsonDocument::fromJson(in.left(end)).object();
                    in.remove(0, end + 1);
                    QByteArray result;
                    {
                        // FStatus is copied under the lock because SetStatus may replace it from
                        // the test's thread at any moment.
                        std::lock_guard lock(FMutex);
                        result = request.value("method").toString() == u"Server.GetStatus" ? FStatus : QByteArray("{}");
                    }
                    const QByteArray answer = R"({"jsonrpc":"2.0","method":"Stream.OnUpdate","params":{}})" "\n"
                                              R"({"id":)" + QByteArray::number(request.value("id").toInt())
                                              + R"(,"jsonrpc":"2.0","result":)" + result + "}\n";
                    if (!SendAll(fd, answer, FStop))
                        return;
                }
                if (!Receive(fd, &in, FStop))
                    return;
            }
        } else {
            const QByteArray json = R"({"bufferMs":)" + QByteArray::number(BufferMs.load())
                                    + R"(,"latency":0,"muted":false,"volume":100})";
            // The body is a 4-byte length prefix followed by the JSON, and the header claims the
            // size of both together.
            const quint32 length = quint32(json.size());
            QByteArray body(reinterpret_cast<const char*>(&length), 4);
            body += json;
            SendAll(fd, BinaryMessage(3, body, quint32(body.size())), FStop);
        }
        break;
    }
    // Holds the connection until the peer goes.
    in.clear();
    // Anything the peer sends now is discarded; the connection closes only when the peer leaves or
    // stop is asked.
    while (Receive(fd, &in, FStop))
        in.clear();
}

#include "support/SnapcastSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <netinet/in.h>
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
    s.write(request + "\r\n");
    QByteArray answer;
    while (!answer.contains('\n') && s.waitForReadyRead(timeoutMs))
        answer += s.readAll();
    return answer;
}

// Asks first, so the server or room can say goodbye; kills what does not go.
void StopProcess(std::unique_ptr<QProcess>& process)
{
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
    FProcess->setStandardOutputFile(FDir.path() + QStringLiteral("/server.log"), QIODevice::Append);
    FProcess->start(QStringLiteral("snapserver"), {QStringLiteral("-c"), conf.fileName()});
    if (!FProcess->waitForStarted(5000))
        return false;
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

#pragma once
// A Snapcast server and its rooms for the tests: snapserver with a TCP
// source in server mode and snapclients playing through PulseAudio, each
// into a null sink of its own. Everything listens on loopback, on ports the
// system hands out, with configuration and state in a private folder.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "engine/Snapcast.h"

// snapserver and snapclient are on the PATH.
bool HaveSnapcast();
// A TCP port on loopback that nothing listens on now.
quint16 FreeLoopbackPort();

class TSnapServer {
public:
    TSnapServer();
    ~TSnapServer();
    // Starts with this buffer (ms) and codec; true once it answers.
    bool Start(int bufferMs = 1000, const QString& codec = QStringLiteral("pcm"), int chunkMs = 20);
    void Stop();
    bool Running() const;
    // Where the program finds it (its ports stay across restarts).
    TSnapcastServer Server() const;
    QString Stream() const { return QStringLiteral("Bells"); }
    quint16 SourcePort() const { return FSourcePort; }
    QString Log() const;

private:
    QTemporaryDir FDir;
    quint16 FControlPort, FStreamPort, FSourcePort;
    std::unique_ptr<QProcess> FProcess;
};

// One room: a snapclient of the server playing into sink.
class TSnapClient {
public:
    TSnapClient(const TSnapServer& server, const QString& sink, const QString& name);
    ~TSnapClient();
    bool Started() const;
    // Until the server lists it as connected.
    bool WaitConnected(const TSnapServer& server, int timeoutMs) const;
    void Stop();

private:
    QString FName;
    std::unique_ptr<QProcess> FProcess;
};

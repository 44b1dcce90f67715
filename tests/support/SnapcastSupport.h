#pragma once
// A Snapcast server and its rooms for the tests: snapserver with a TCP
// source in server mode and snapclients playing through PulseAudio, each
// into a null sink of its own. Everything listens on loopback, on ports the
// system hands out, with configuration and state in a private folder.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/Snapcast.h"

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

// A Snapcast server that lies, for the limits of what the program believes:
// its control port (JSON-RPC lines) and stream port (binary messages) answer
// as told, on loopback, each connection on a thread of its own.
class TFakeSnapServer {
public:
    enum class TMode {
        Normal,   // the answer asked for
        Silent,   // takes the connection and what is sent, never answers
        Garbage,  // bytes that are no answer, then silence
        Endless,  // a stream of messages that never carries the answer
        HugeLine, // one line (or message) of 50 MB
    };
    TFakeSnapServer();
    ~TFakeSnapServer();
    TFakeSnapServer(const TFakeSnapServer&) = delete;
    TFakeSnapServer& operator=(const TFakeSnapServer&) = delete;

    TSnapcastServer Server() const;
    // Set before the program asks.
    std::atomic<TMode> Control{TMode::Normal};
    std::atomic<TMode> Stream{TMode::Normal};
    std::atomic<qint64> BufferMs{900};  // told in the settings: any number
    // Server.GetStatus's result; the default has the stream "Bells" (source
    // on SourcePort) played by one connected room.
    void SetStatus(const QByteArray& resultJson);
    quint16 SourcePort() const { return FSourcePort; }
    // Connections each port has taken.
    int ControlConnections() const { return FControlConnections; }

private:
    void Serve(int listener, bool control);
    void Answer(int fd, bool control);

    int FControl = -1, FStream = -1;
    quint16 FControlPort = 0, FStreamPort = 0, FSourcePort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FControlConnections{0};
    std::mutex FMutex;
    QByteArray FStatus;
    std::vector<std::thread> FThreads;
};

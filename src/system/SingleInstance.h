#pragma once
// One running program per Data folder. A lock file in the folder tells a
// second start that the first runs (a crashed run leaves no stale lock: the
// lock is tied to the process that holds it), and a local socket lets the
// second start ask the first to come to the front.

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>

class QSocketNotifier;

class TSingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~TSingleInstance() override;

    enum class TAcquire {
        Acquired,  // this program holds the folder
        Running,   // another running program holds it
        Failed,    // no lock can be made there: two programs could run on it
    };
    // reason, for Failed: why, in words for the user.
    TAcquire TryAcquire(QString* reason = nullptr);
    // For the first program: listen for later starts (needs the application object).
    void Listen();
    // For a second start: asks the first to show itself; true when it answered.
    bool NotifyRunning(int timeoutMs = 2000);
    // Where the first program listens.
    QString SocketPath() const { return FSocketPath; }
    // Gives the folder up at once, from any thread: a program that ends but
    // whose threads still wait (a hung mount) keeps no later start out.
    void ReleaseNow();

signals:
    // A later start on the same folder was refused.
    void AnotherStartRefused();

private:
    void Accept();
    void Read(int fd);
    void Drop(int fd);

    QLockFile FLock;
    std::atomic<bool> FReleased{false};
    QString FSocketPath;
    // A plain Unix socket: Qt's local socket would load Qt Network and what it
    // pulls in (Kerberos, proxies) into a program that stays open all day.
    int FServerFd = -1;
    QSocketNotifier* FServerNotifier = nullptr;
    struct TClient {
        QSocketNotifier* Notifier;
        QByteArray Received;
    };
    std::map<int, TClient> FClients;
};

#pragma once
// What a music file holds, found on a worker thread: whether it is there,
// whether it decodes, and its length. The day view draws a plan's bar to
// its music's end with it, and the editors warn before saving a plan whose
// music cannot play. The window's thread never opens a music file for it.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class TSerialWorker;

struct TMusicProbe {
    bool Exists = false;
    bool Decodes = false;
    qint64 LengthMs = -1;
    QString Error;  // why it cannot be played, for the user
};

// Opens and scans the file; blocks, so it runs on a worker.
TMusicProbe ProbeMusicFile(const QString& path);

class TMusicLengths : public QObject {
    Q_OBJECT
public:
    explicit TMusicLengths(QObject* parent = nullptr);
    ~TMusicLengths() override;

    // The probe of path when one has been made; asks a worker otherwise,
    // and Changed follows when it is known.
    std::optional<TMusicProbe> Known(const QString& path);
    // The length when known; asks a worker as Known does.
    std::optional<qint64> Length(const QString& path);
    // Probes path anew (the file may have changed) and calls done on this
    // object's thread.
    void Probe(const QString& path, std::function<void(const TMusicProbe&)> done);
    // Forgets every result: files are probed again when next asked.
    void Clear();
    // Waits for the worker (tests).
    void WaitForDone();

    static constexpr int TellEveryMs = 200;

    // How a file is probed; tests stand in here.
    std::function<TMusicProbe(const QString&)> FProbeFile = ProbeMusicFile;

signals:
    void Changed();

private:
    void Start(const QString& path, std::function<void(const TMusicProbe&)> done);

    // One file at a time, on a thread nobody waits for: a probe stuck on a
    // hung mount holds neither the window nor the program's end.
    std::unique_ptr<TSerialWorker> FWorker;
    QHash<QString, TMusicProbe> FKnown;
    QSet<QString> FAsked;
    // Answers are told together, at most a few times a second: each Changed
    // weighs every plan again, and a list of thousands asks as many files.
    QTimer FTell;
    quint64 FGeneration = 0;  // results of probes asked before a Clear are dropped
};

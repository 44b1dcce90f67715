#pragma once
// The start's reads, in order, without making the window wait. What an
// earlier run left in the writer's journal goes into the database first;
// then the queue, the marks of what has run and how far the check had come;
// then the plan and holiday lists; then the engine goes on from there. A
// database another program holds is waited for: each step is tried again
// until it can be read, and Waiting says why meanwhile. Nothing is examined
// before Ready, so no bell of the time spent waiting is lost: it is late (or
// logged missed) as after any time the program was down.

#include <QObject>
#include <QString>
#include <QTimer>

class TScheduleEngine;
class TDbWriter;

class TStartSequence : public QObject {
    Q_OBJECT
public:
    TStartSequence(TScheduleEngine& engine, TDbWriter& writer, QObject* parent = nullptr);

    // Starts (or starts again, after a restore) from the first step.
    void Start();
    bool Done() const { return FStage == TStage::Done; }

    // How soon a step that met a lock is tried again.
    static constexpr int RetryMs = 300;
    // How soon a step that failed for good (a damaged file) is tried again:
    // a restore may mend it.
    static constexpr int FailedRetryMs = 5000;

signals:
    // Why the start waits (empty: it no longer does).
    void Waiting(const QString& why);
    // A read failed for good (told once per kind of failure).
    void Failed(const QString& error);
    void Ready();

private:
    enum class TStage { Idle, Journal, State, Lists, Done };
    void Step();
    void Wait(const QString& why, int ms);

    TScheduleEngine& FEngine;
    TDbWriter& FWriter;
    TStage FStage = TStage::Idle;
    QTimer FRetry;
    QString FHeldReason;
    QString FWaitingText;
    QString FFailedText;
};

#pragma once
// A scheduling engine over a temporary program folder, with a fake clock,
// player and volume, and a loop that fires the window's timers in simulated
// time (no sleeping).

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "engine/ScheduleEngine.h"
#include "support/Fakes.h"

// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Records every box in a FakeBoxes and, while a box is "open", runs WhileOpen
// the way a real modal box lets timers run. A box shown inside WhileOpen does
// not run it again.
class NestingBoxes final : public TMessageBoxes {
public:
    explicit NestingBoxes(FakeBoxes& inner) : FInner(inner) {}
    void Information(const QString& t) override { FInner.Information(t); Nest(); }
    void Error(const QString& t) override { FInner.Error(t); Nest(); }
    void Warning(const QString& t) override { FInner.Warning(t); Nest(); }
    bool Question(const QString& t) override
    {
        Nest();
        return FInner.Question(t);
    }
    void Plain(const QString& t) override { FInner.Plain(t); Nest(); }
    void StandardError(const QString& t) override { FInner.StandardError(t); Nest(); }
    std::function<void()> WhileOpen;

private:
    void Nest()
    {
        if (!WhileOpen || FInside)
            return;
        FInside = true;
        WhileOpen();
        FInside = false;
    }
    FakeBoxes& FInner;
    bool FInside = false;
};

class EngineRig {
public:
    EngineRig();

    TestProgramFolder folder;
    FakeBoxes boxes;          // what was shown
    NestingBoxes nestingBoxes{boxes};  // what the engine and storage show boxes through
    std::unique_ptr<TSqliteHelper> db;
    std::unique_ptr<TDbWriter> writer;
    FakeClock clock;
    FakePlayer player;
    FakeVolume volume;
    std::unique_ptr<TScheduleEngine> engine;

    // A plan row with no date limit, enabled.
    static TPlanRecord Plan(const QString& kind, const QString& name, const QString& playDate,
                            const QString& begin, const QString& end,
                            const QString& music = QString());
    // Inserts the plan and reloads its list; returns the ID.
    qint64 Add(const TPlanRecord& p);
    qint64 AddHoliday(const QString& name, const QString& status, const QString& begin, const QString& end);
    // Reloads the four plan lists and the holiday list.
    void LoadLists();
    // The program ends and starts again on the same data: cleanly (it stores
    // how far it got), or killed (it stores nothing more; what it had handed
    // to the writer is written). The new engine loads the lists and puts back
    // the queue, as the window's start does.
    // duringStart runs after the lists are read and before the queue is put
    // back (what happens while a start is still reading).
    void Restart(bool clean, const std::function<void()>& duringStart = {});

    // The window's handlers, each wrapped as the window wraps them.
    void CheckPlan();
    void CheckPlaying();
    void MusicTick();

    // Fires tmrCheckPlan 3 ms into every second (followed at once by the
    // playing check, as the window does), tmrCheckPlaying every 333 ms and
    // tmrMusicPlayTime every 1000 ms while it is on, until the clock reaches `until`.
    void RunUntil(const QDateTime& until);
    void RunFor(qint64 ms) { RunUntil(clock.Now().addMSecs(ms)); }
    // The wall clock was set (back): the window's timers run on from the new
    // reading, as real timers measure intervals, not wall-clock moments.
    void ClockWasSet() { FTimersStarted = false; if (FNextMusic) FNextMusic = clock.Now().toMSecsSinceEpoch() + 1000; }
    // Called after every tick of RunUntil.
    std::function<void()> AfterTick;

    // Waits for the engine's writes (the reads below do so themselves).
    void Settle() { SettleWrites(*writer); }
    // tb_Log rows in insert order as "Status|PlanType|PlanName|CreateTime".
    QStringList LogRows();
    // tb_Log rows in insert order as "Status|PlanName|BeginTime-EndTime|Reason".
    QStringList LogReasons();
    // The engine's word of every run that did not sound, as
    // "status|name|reason|failed days", in order.
    QStringList Problems;
    // The status line's words on bells by hand, in order.
    QStringList HandBellTexts;
    QString PlanStatus(qint64 id);
    // Queue rows as "status name".
    QStringList Queue() const;
    // Boxes of the given kind prefix ("StandardError: " ...).
    int BoxCount(const QString& prefix) const;

private:
    void MakeEngine();
    qint64 FNextPlan = 0, FNextPlaying = 0;
    std::optional<qint64> FNextMusic;
    bool FTimersStarted = false;
};

#pragma once
// A fault simulation of the schedule: the real engine, start sequence and
// writer in a process of their own (tpm-faultsim-child) on a real keyed
// database, driven through about forty minutes of bells while faults drawn
// from a seed strike: SIGKILL at any moment, SIGTERM, restarts in the same
// boot and after a new one, another program's lock on the database (over a
// start too), the wall clock set ahead or back by a second to a year and
// corrected or not (also at boot), a sound server that goes away, a journal
// found damaged. Afterwards every occurrence the plans define is checked
// against the database and what the player heard.

#include <QString>
#include <QStringList>

struct TFaultSimOptions {
    quint32 Seed = 1;
    QString ChildProgram;  // tpm-faultsim-child
    bool Verbose = false;  // every command and event on stderr
};

struct TFaultSimResult {
    // The plans' occurrences and what became of them.
    int Occurrences = 0, Played = 0, Missed = 0, Failed = 0;
    // Faults that struck.
    int Kills = 0, Terms = 0, Reboots = 0, Locks = 0, ClockFaults = 0, SoundGaps = 0, JournalDamages = 0;
    // What must never happen.
    int Lost = 0;                  // due, yet no row and not heard
    int Doubled = 0;               // two rows, or heard in full twice
    int HeardLoggedOtherwise = 0;  // heard in full, its row says otherwise (or there is none)
    int LoggedNotHeard = 0;        // "成功完成" for a bell that never sounded
    int DatedAhead = 0;            // a row dated after the true date
    int KeptNotStored = 0;         // the writer said kept, the database lacks it
    // Told apart, not faults: a kill in the instant between a bell's end
    // and its row being kept; occurrences the wrong clock of a new boot
    // (which nothing can tell from the right one) or a wrong clock kept ten
    // minutes reached before its correction.
    int InFlight = 0, Unknowable = 0;
    // Plans whose rows were kept only in a journal found damaged later (set
    // aside, the user told).
    int SetAside = 0;
    QStringList Problems;  // one line each, naming the plan
    QString Script;        // what the simulation did, in order
    bool Ok() const
    {
        return Lost + Doubled + HeardLoggedOtherwise + LoggedNotHeard + DatedAhead + KeptNotStored == 0 &&
               Problems.isEmpty();
    }
    QString Summary() const;
};

TFaultSimResult RunFaultSimulation(const TFaultSimOptions& options);

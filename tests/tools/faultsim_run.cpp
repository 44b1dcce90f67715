// Runs the fault simulation over many seeds and prints a line per seed and
// the totals; a failing seed is printed with what happened, for a replay:
//   tpm-faultsim-run --from 1 --seeds 2000 [--verbose]
// Exits with 1 when any seed failed.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

#include "support/FaultSim.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto arg = [&](const QString& name, const QString& fallback) {
        const int i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    // Defaults to seed 1; text that is not a number gives 0.
    const quint32 from = arg(QStringLiteral("--from"), QStringLiteral("1")).toUInt();
    // With the default of 100, --from 5 runs seeds 5 to 104.
    const quint32 seeds = arg(QStringLiteral("--seeds"), QStringLiteral("100")).toUInt();
    TFaultSimOptions o;
    // The child program path defaults to TPM_FAULTSIM_CHILD, a macro set at build time.
    o.ChildProgram = arg(QStringLiteral("--child"), QStringLiteral(TPM_FAULTSIM_CHILD));
    o.Verbose = args.contains(QStringLiteral("--verbose"));
    QElapsedTimer t;
    t.start();
    TFaultSimResult total;
    int failed = 0;
    // Each run gets only a new Seed; the child path and Verbose stay the same throughout.
    for (quint32 s = from; s < from + seeds; ++s) {
        o.Seed = s;
        const TFaultSimResult r = RunFaultSimulation(o);
        // One line per seed; a failing seed is followed by its problem lines so it can be
        // replayed.
        std::printf("seed %u: %s%s\n", s, r.Ok() ? "ok" : "FAILED", qPrintable(QStringLiteral("; ") + r.Summary()));
        if (!r.Ok()) {
            ++failed;
            std::printf("%s\n", qPrintable(r.Problems.join(u'\n')));
        }
        // Flushed after each seed so progress shows during a long run.
        std::fflush(stdout);
        // The totals are summed field by field; total.Ok() is never consulted.
        total.Occurrences += r.Occurrences;
        total.Played += r.Played;
        total.Missed += r.Missed;
        total.Failed += r.Failed;
        total.Kills += r.Kills;
        total.Terms += r.Terms;
        total.Reboots += r.Reboots;
        total.Locks += r.Locks;
        total.ClockFaults += r.ClockFaults;
        total.SoundGaps += r.SoundGaps;
        total.JournalDamages += r.JournalDamages;
        total.Lost += r.Lost;
        total.Doubled += r.Doubled;
        total.HeardLoggedOtherwise += r.HeardLoggedOtherwise;
        total.LoggedNotHeard += r.LoggedNotHeard;
        total.DatedAhead += r.DatedAhead;
        total.KeptNotStored += r.KeptNotStored;
        total.InFlight += r.InFlight;
        total.Unknowable += r.Unknowable;
        total.SetAside += r.SetAside;
    }
    // The time is in milliseconds, printed as whole seconds.
    std::printf("%u seeds in %.0f s, %d failed; %s\n", seeds, t.elapsed() / 1000.0, failed, qPrintable(total.Summary()));
    // Exits with 0 only when every seed passed.
    return failed ? 1 : 0;
}

// The fault simulation over a fixed set of seeds: every occurrence played
// once or logged once with the truth, nothing doubled, no row dated ahead,
// nothing the writer called kept missing. scripts/fault-simulation runs
// thousands of seeds the same way.

#include <gtest/gtest.h>

#include "support/FaultSim.h"

class FaultSimulation : public testing::TestWithParam<quint32> {};

TEST_P(FaultSimulation, EveryOccurrenceOnceAndTruthfully)
{
    TFaultSimOptions o;
    o.Seed = GetParam();
    o.ChildProgram = QStringLiteral(TPM_FAULTSIM_CHILD);
    const TFaultSimResult r = RunFaultSimulation(o);
    EXPECT_TRUE(r.Ok()) << "seed " << o.Seed << ": " << r.Summary().toStdString() << "\n"
                        << r.Problems.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultSimulation, testing::Range(quint32(1), quint32(25)));
// Seeds that once found a fault in a long run.
INSTANTIATE_TEST_SUITE_P(Found, FaultSimulation, testing::Values(quint32(118), quint32(140), quint32(201), quint32(218), quint32(259), quint32(456), quint32(493), quint32(590), quint32(1401)));

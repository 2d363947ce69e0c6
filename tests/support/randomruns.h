#pragma once

// The rows of a data-driven test of random runs: one per seed, 1 to `runs`
// (the column "seed", a quint32).
#include <QTest>

namespace halcyra::testing {

inline void addSeedRows(quint32 runs)
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed = 1; seed <= runs; ++seed)
        QTest::addRow("seed %u", seed) << seed;
}

} // namespace halcyra::testing

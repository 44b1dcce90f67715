#pragma once
// Small pieces the benchmark programs share: a median timing and two-digit texts.

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <vector>

namespace BenchSupport {

// Median of `runs` timings of fn, in milliseconds.
template <typename F>
double MedianMs(int runs, F&& fn)
{
    std::vector<double> t;
    t.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        fn();
        t.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::nth_element(t.begin(), t.begin() + runs / 2, t.end());
    return t[size_t(runs / 2)];
}

inline QString Two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace BenchSupport

#pragma once
// Small pieces the benchmark programs share: a median timing, time texts and
// the play dates of their spread of plans.

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

#include "model/PlanTypes.h"

namespace BenchSupport {

// Median of `runs` timings of fn, in milliseconds; setup(i) runs before
// each, untimed.
template <typename S, typename F>
double MedianMs(int runs, S&& setup, F&& fn)
{
    std::vector<double> t;
    t.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        setup(i);
        QElapsedTimer timer;
        timer.start();
        fn();
        t.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::nth_element(t.begin(), t.begin() + runs / 2, t.end());
    return t[size_t(runs / 2)];
}

template <typename F>
double MedianMs(int runs, F&& fn)
{
    return MedianMs(runs, [](int) {}, std::forward<F>(fn));
}

inline QString Two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// "HH:mm:ss" of a second of the day.
inline QString TimeText(int secondOfDay)
{
    return Two(secondOfDay / 3600) + u':' + Two(secondOfDay / 60 % 60) + u':' + Two(secondOfDay % 60);
}

// The play date of the i-th plan of a kind: one-time plans take `onceDate`,
// weekly ones go through four sets of days, monthly ones through the days of
// the month.
inline QString SpreadPlayDate(const QString& kind, int i, const QString& onceDate)
{
    static const QString weekDays[] = {QStringLiteral("周一、三、五"), QStringLiteral("周二、四"),
                                       QStringLiteral("周六、日"), QStringLiteral("周一、二、三、四、五、六、日")};
    if (kind == PlanWords::Once)
        return onceDate;
    if (kind == PlanWords::Day)
        return PlanWords::EveryDay;
    if (kind == PlanWords::Week)
        return weekDays[i % 4];
    return QStringLiteral("每月 %1 号").arg(i % 31 + 1);
}

}  // namespace BenchSupport

// The next play of 10,000 plans (spread over the four lists, a tenth of them
// disabled, half with a date limit) under 100 no-play periods: one full
// recompute as after a reload of the holiday list or at midnight, writing
// every row's "下次播放" cell. Prints the median time in milliseconds.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/DayPlan.h"
#include "engine/NextPlay.h"
#include "BenchEngine.h"
#include "engine/ScheduleEngine.h"

using BenchSupport::FillRow;
using BenchSupport::SpreadPlayDate;
using BenchSupport::TimeText;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BenchSupport::TOfflineEngine rig(QDateTime(QDate(2019, 4, 2), QTime(12, 0, 0)));
    TScheduleEngine& engine = rig.engine;
    FakeClock& clock = rig.clock;
    const std::array<TVirtualTreeAdapter*, 4> lists{engine.Lists().Once(), engine.Lists().Day(), engine.Lists().Week(),
                                                    engine.Lists().Month()};
    for (TVirtualTreeAdapter* a : lists)
        TNextPlayTracker::AddColumn(a);

    const QString kinds[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
    int n = 0;
    for (int k = 0; k < 4; ++k) {
        TVirtualTreeAdapter* list = lists[size_t(k)];
        list->AddRow(2500);
        for (int i = 0; i < 2500; ++i, ++n) {
            const int secs = 5 * 3600 + (n * 7919) % (18 * 3600);
            const QString playDate =
                SpreadPlayDate(kinds[k], i, QDate(2019, 4, 1).addDays(i % 60).toString(TimeFormats::Date));
            const bool limited = k != 0 && i % 2 == 0;
            const QString lb = limited ? QStringLiteral("2019-01-01") : PlanWords::NoLimit;
            const QString le = limited ? QStringLiteral("2019-12-31") : PlanWords::NoLimit;
            const QStringList cells{QString::number(i + 1), QString::number(n + 1), kinds[k],
                                    i % 10 == 0 ? PlanWords::Disabled : PlanWords::Enabled,
                                    QStringLiteral("Plan %1").arg(n), playDate,
                                    TimeText(secs),
                                    QStringLiteral("23:59:00"), QStringLiteral("/music/plan%1.mp3").arg(n), lb, le,
                                    LimitDisplayText(lb, le)};
            FillRow(list, i, cells);
        }
    }
    // Two-day periods every three days from the start of 2019: many plans
    // must step over several of them.
    engine.Lists().Holiday()->AddRow(100);
    for (int i = 0; i < 100; ++i) {
        const QDate b = QDate(2019, 1, 1).addDays(i * 3);
        TGridData& d = *engine.Lists().Holiday()->GetNodeOnRow(i);
        d.value[2] = i % 5 ? PlanWords::Enabled : PlanWords::Disabled;
        d.value[3] = QStringLiteral("Holiday %1").arg(i);
        d.value[4] = b.toString(TimeFormats::Date);
        d.value[5] = b.addDays(1).toString(TimeFormats::Date);
    }

    TNextPlayTracker tracker(lists, engine.Lists().Holiday(), clock);
    std::vector<qint64> ns;
    const int runs = 60;
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        tracker.RecomputeAll();
        ns.push_back(timer.nsecsElapsed());
    }
    if (!tracker.HasNextBell()) {
        std::fprintf(stderr, "no next bell found\n");
        return 1;
    }
    std::nth_element(ns.begin(), ns.begin() + runs / 2, ns.end());
    std::printf("next_play_10k_ms: %.2f\n", double(ns[size_t(runs / 2)]) / 1e6);

    // The time table of one day over the same plans (what the page costs
    // each time a list changes while it is shown), and the collision check
    // an editor makes before a save: a daily plan against the year ahead.
    const TPlanLists constLists{lists[0], lists[1], lists[2], lists[3]};
    const TNoPlayDays noPlay = NoPlayDaysOf(*engine.Lists().Holiday());
    const qint64 today = QDate(2019, 4, 2).toJulianDay();
    ns.clear();
    size_t entries = 0;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        entries += BuildDayPlan(constLists, noPlay, today + i % 7, {}).Entries.size();
        ns.push_back(timer.nsecsElapsed());
    }
    std::nth_element(ns.begin(), ns.begin() + runs / 2, ns.end());
    std::printf("day_plan_10k_ms: %.2f\n", double(ns[size_t(runs / 2)]) / 1e6);
    TGridData candidate = *lists[1]->GetNodeOnRow(5);
    candidate.value[1] = QString();
    ns.clear();
    int hits = 0;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        hits += FirstCollision(candidate, 1, constLists, noPlay, today, 366, {}).has_value();
        ns.push_back(timer.nsecsElapsed());
    }
    std::nth_element(ns.begin(), ns.begin() + runs / 2, ns.end());
    std::printf("collision_check_10k_ms: %.2f\n", double(ns[size_t(runs / 2)]) / 1e6);
    if (!entries)
        std::fprintf(stderr, "no plan on the days\n");
    (void)hits;
    return 0;
}

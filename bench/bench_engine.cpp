// One full plan-check pass over 10,000 plans (spread over the four lists),
// 100 no-play periods and 50 queued entries, at moments when nothing is due.
// Prints the median time of a pass in microseconds.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchEngine.h"

using BenchSupport::FillRow;
using BenchSupport::SpreadPlayDate;
using BenchSupport::TimeText;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BenchSupport::TOfflineEngine rig(QDateTime(QDate(2019, 4, 2), QTime(12, 0, 0)));
    TScheduleEngine& engine = rig.engine;
    FakeClock& clock = rig.clock;
    FakeBoxes& boxes = rig.boxes;

    // Begin times all in the early morning; the passes run around noon.
    const QString kinds[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
    int n = 0;
    for (const QString& kind : kinds) {
        TVirtualTreeAdapter* list = engine.Lists().Plan(kind);
        list->AddRow(2500);
        for (int i = 0; i < 2500; ++i, ++n) {
            const int secs = 5 * 3600 + (n * 7) % 7200;
            const QString begin = TimeText(secs);
            const QString playDate =
                SpreadPlayDate(kind, i, i % 2 ? QStringLiteral("2019-04-02") : QStringLiteral("2019-04-03"));
            const bool limited = kind != PlanWords::Once && i % 2 == 0;
            const QString lb = limited ? QStringLiteral("2019-01-01") : PlanWords::NoLimit;
            const QString le = limited ? QStringLiteral("2019-12-31") : PlanWords::NoLimit;
            FillRow(list, i,
                    {QString::number(i + 1), QString::number(n + 1), kind,
                     i % 10 == 0 ? PlanWords::Disabled : PlanWords::Enabled, QStringLiteral("Plan %1").arg(n), playDate,
                     begin, QStringLiteral("23:00:00"), QStringLiteral("/music/plan%1.mp3").arg(n), lb, le,
                     LimitDisplayText(lb, le)});
        }
    }
    engine.Lists().Holiday()->AddRow(100);
    for (int i = 0; i < 100; ++i) {
        const QDate b = QDate(2018, 1, 1).addDays(i * 3);
        FillRow(engine.Lists().Holiday(), i,
                {QString::number(i + 1), QString::number(i + 1), i % 3 ? PlanWords::Enabled : PlanWords::Disabled,
                 QStringLiteral("Holiday %1").arg(i), b.toString(TimeFormats::Date),
                 b.addDays(1).toString(TimeFormats::Date)});
    }
    // Fifty entries wait in the queue: every due plan is compared with them.
    TVirtualTreeAdapter queued(false);
    engine.Lists().InitPlanColumns(&queued);
    queued.AddRow(50);
    for (int i = 0; i < 50; ++i) {
        FillRow(&queued, i,
                {QString::number(i + 1), QString::number(i + 1), PlanWords::Day, PlanWords::Enabled,
                 QStringLiteral("Queued %1").arg(i), PlanWords::EveryDay, QStringLiteral("06:00:00"),
                 QStringLiteral("23:00:00"), QStringLiteral("/music/q.mp3"), PlanWords::NoLimit, PlanWords::NoLimit,
                 PlanWords::NoLimit});
        engine.AddToPlayingList(&queued, i);
    }

    std::vector<qint64> ns;
    const int passes = 3000;
    ns.reserve(passes);
    QElapsedTimer timer;
    for (int i = 0; i < passes; ++i) {
        clock.AddMSecs(333);  // as the timer does: the second changes every third pass or so
        timer.start();
        engine.TimerFired(TEngineTimer::CheckPlan);
        ns.push_back(timer.nsecsElapsed());
    }
    if (engine.Queue().size() != 50 || !boxes.Shown.isEmpty()) {
        std::fprintf(stderr, "a plan fell due or a box was shown\n");
        return 1;
    }
    std::nth_element(ns.begin(), ns.begin() + passes / 2, ns.end());
    std::printf("check_pass_10k_us: %.1f\n", double(ns[size_t(passes / 2)]) / 1000.0);
    return 0;
}

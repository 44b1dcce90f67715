// Two whole simulated days over some two hundred plans of every kind: every due
// plan joins the queue once, at its second and in check order, plays when it
// reaches the head, and ends and is logged once at the moment the countdown
// rules give.

#include <QHash>

#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "support/EngineRig.h"

namespace {

struct SimPlan {
    TPlanRecord rec;
    qint64 id = 0;
    qint64 lengthMs = 0;
};

const QString WeekChars = QStringLiteral("一二三四五六日");

QString Two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }
QString TimeText(int secs) { return Two(secs / 3600) + u':' + Two(secs / 60 % 60) + u':' + Two(secs % 60); }

struct Period {
    bool enabled;
    QDate begin, end;
};

// The model the engine is checked against, written from the rules directly.
bool Due(const SimPlan& p, const QDate& day, const QList<Period>& periods)
{
    const TPlanRecord& r = p.rec;
    if (r.Status != PlanWords::Enabled)
        return false;
    if (r.PlanType == PlanWords::Once)
        return r.PlayDate == day.toString(TimeFormats::Date);
    for (const Period& h : periods)
        if (h.enabled && h.begin <= day && day <= h.end)
            return false;
    if (r.LimitBeginDate != PlanWords::NoLimit) {
        const QDate b = QDate::fromString(r.LimitBeginDate, TimeFormats::Date);
        const QDate e = QDate::fromString(r.LimitEndDate, TimeFormats::Date);
        if (day < b || day > e)
            return false;
    }
    if (r.PlanType == PlanWords::Week)
        return r.PlayDate.contains(WeekChars[day.dayOfWeek() - 1]);
    if (r.PlanType == PlanWords::Month)
        return r.PlayDate == QStringLiteral("每月 %1 号").arg(day.day());
    return true;
}

}  // namespace

TEST(EngineDay, TwoSimulatedDaysQueuePlayAndLogEveryDuePlanOnce)
{
    EngineRig rig;
    std::mt19937 rng(20190430);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    // Begin seconds from a small pool, so that several plans share a second.
    std::vector<int> pool;
    for (int i = 0; i < 90; ++i)
        pool.push_back(pick(5 * 60, 21 * 3600));
    const std::pair<const char*, const char*> limits[] = {
        {"无限制", "无限制"},          {"2019-04-01", "2019-04-30"}, {"2019-05-01", "2019-05-31"},
        {"2019-04-30", "2019-04-30"}, {"2019-03-01", "2019-03-31"},
    };
    const QString onceDates[] = {QStringLiteral("2019-04-30"), QStringLiteral("2019-05-01"), QStringLiteral("2019-04-29")};

    std::vector<SimPlan> plans;
    const std::pair<QString, int> kinds[] = {
        {PlanWords::Once, 40}, {PlanWords::Day, 60}, {PlanWords::Week, 50}, {PlanWords::Month, 50}};
    for (const auto& [kind, count] : kinds) {
        // Names in an order unlike the insert order, so the lists' own order shows.
        std::vector<int> numbers(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            numbers[size_t(i)] = i;
        std::shuffle(numbers.begin(), numbers.end(), rng);
        for (int i = 0; i < count; ++i) {
            SimPlan p;
            const int begin = pool[size_t(pick(0, int(pool.size()) - 1))];
            p.rec.PlanType = kind;
            p.rec.Status = pick(0, 9) == 0 ? PlanWords::Disabled : PlanWords::Enabled;
            p.rec.PlanName = kind.left(2) + QStringLiteral("-%1").arg(numbers[size_t(i)], 3, 10, QLatin1Char('0'));
            p.rec.BeginTime = TimeText(begin);
            p.rec.EndTime = TimeText(begin + pick(20, 600));
            p.rec.MusicUrl = QStringLiteral("/music/") + p.rec.PlanName + QStringLiteral(".mp3");
            const auto& lim = kind == PlanWords::Once ? limits[0] : limits[pick(0, 4)];
            p.rec.LimitBeginDate = QString::fromUtf8(lim.first);
            p.rec.LimitEndDate = QString::fromUtf8(lim.second);
            if (kind == PlanWords::Once) {
                p.rec.PlayDate = onceDates[pick(0, 2)];
            } else if (kind == PlanWords::Day) {
                p.rec.PlayDate = PlanWords::EveryDay;
            } else if (kind == PlanWords::Week) {
                QStringList days;
                for (int d = 0; d < 7; ++d)
                    if (pick(0, 2) == 0 || (d == 6 && days.isEmpty()))
                        days << WeekChars.mid(d, 1);
                p.rec.PlayDate = u'周' + days.join(u'、');
            } else {
                const int choices[] = {1, 29, 30, 31, pick(1, 31)};
                p.rec.PlayDate = QStringLiteral("每月 %1 号").arg(choices[pick(0, 4)]);
            }
            p.lengthMs = pick(5000, 300000);
            p.id = InsertPlan(*rig.db, p.rec);
            rig.player.Lengths.insert(p.rec.MusicUrl, p.lengthMs);
            plans.push_back(p);
        }
    }
    const QList<Period> periods{{true, QDate(2019, 5, 1), QDate(2019, 5, 3)},
                                {false, QDate(2019, 4, 28), QDate(2019, 4, 30)},
                                {true, QDate(2019, 4, 1), QDate(2019, 4, 29)},
                                {true, QDate(2019, 5, 5), QDate(2019, 5, 6)}};
    for (const Period& h : periods)
        InsertHoliday(*rig.db, QStringLiteral("H") + h.begin.toString(TimeFormats::Date),
                      h.enabled ? PlanWords::Enabled : PlanWords::Disabled, h.begin.toString(TimeFormats::Date),
                      h.end.toString(TimeFormats::Date));
    rig.LoadLists();

    // Expected appends: by second, then kind in check order, then list order (name, begin).
    const QString kindOrder[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
    std::vector<const SimPlan*> sorted;
    for (const SimPlan& p : plans)
        sorted.push_back(&p);
    std::stable_sort(sorted.begin(), sorted.end(), [&](const SimPlan* a, const SimPlan* b) {
        if (a->rec.BeginTime != b->rec.BeginTime)
            return a->rec.BeginTime < b->rec.BeginTime;
        const auto ka = std::find(std::begin(kindOrder), std::end(kindOrder), a->rec.PlanType);
        const auto kb = std::find(std::begin(kindOrder), std::end(kindOrder), b->rec.PlanType);
        if (ka != kb)
            return ka < kb;
        return a->rec.PlanName < b->rec.PlanName;
    });
    QStringList expected;
    const QDate days[] = {QDate(2019, 4, 30), QDate(2019, 5, 1)};
    for (const QDate& day : days)
        for (const SimPlan* p : sorted)
            if (Due(*p, day, periods))
                expected << day.toString(TimeFormats::Date) + u' ' + p->rec.BeginTime + u' ' + p->rec.PlanType + u' '
                                + p->rec.PlanName;
    ASSERT_GT(expected.size(), 60);

    // Watch appends (with their moment) and the player's opens.
    QStringList appended;
    std::vector<qint64> appendMoments;
    std::vector<int> pendingRows;
    QObject::connect(rig.engine->Lists().Playing(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int) { pendingRows.push_back(first); });
    struct Start {
        QString file;
        qint64 at;
    };
    std::vector<Start> starts;
    qsizetype seenCalls = 0;
    rig.AfterTick = [&] {
        const QDateTime now = rig.clock.Now();
        for (int row : pendingRows) {
            appended << now.toString(TimeFormats::DateTime) + u' ' + rig.engine->Lists().Playing()->GetCell(2, row) + u' '
                            + rig.engine->Lists().Playing()->GetCell(4, row);
            appendMoments.push_back(now.toMSecsSinceEpoch());
        }
        pendingRows.clear();
        for (; seenCalls < rig.player.Calls.size(); ++seenCalls)
            if (rig.player.Calls[seenCalls].startsWith(QStringLiteral("Open ")))
                starts.push_back({rig.player.Calls[seenCalls].mid(5), now.toMSecsSinceEpoch()});
    };

    rig.clock.Set(QStringLiteral("2019-04-30 00:00:00"));
    const qint64 runStart = rig.clock.Now().toMSecsSinceEpoch();
    rig.RunUntil(QDateTime::fromString(QStringLiteral("2019-05-01 23:59:59"), TimeFormats::DateTime));

    EXPECT_EQ(appended, expected);
    EXPECT_TRUE(rig.Queue().isEmpty());
    EXPECT_TRUE(rig.boxes.Shown.isEmpty()) << rig.boxes.Shown.join(u'\n').toStdString();

    // The queue is first in, first out: the opens follow the appends, and each
    // entry starts within one playing tick of the moment it could, unless its
    // window closed while it waited: then it never starts and is logged missed.
    QHash<QString, const SimPlan*> byName;
    for (const SimPlan& p : plans)
        byName.insert(p.rec.PlanType + u' ' + p.rec.PlanName, &p);
    QStringList expectedLog;
    QSet<QString> missedOnce;
    qint64 previousEnd = 0;
    size_t started = 0;
    for (qsizetype i = 0; i < appended.size(); ++i) {
        const SimPlan* p = byName.value(appended[i].section(u' ', 2));
        ASSERT_TRUE(p) << appended[i].toStdString();
        const QDate day = QDate::fromString(appended[i].left(10), TimeFormats::Date);
        const qint64 closes = QDateTime(day, QTime::fromString(p->rec.EndTime, TimeFormats::Time)).toMSecsSinceEpoch();
        const qint64 ready = std::max(appendMoments[size_t(i)], previousEnd);
        if (started >= starts.size() || starts[started].file != p->rec.MusicUrl || starts[started].at >= closes) {
            EXPECT_GE(ready + 333, closes) << "missed though it could start: " << appended[i].toStdString();
            expectedLog << PlanWords::Missed + u'|' + p->rec.PlanType + u'|' + p->rec.PlanName + u'|'
                               + QDateTime::fromMSecsSinceEpoch(closes).toString(TimeFormats::DateTime);
            missedOnce.insert(p->rec.PlanName);
            continue;
        }
        const Start& st = starts[started++];
        EXPECT_GE(st.at, ready) << i;
        EXPECT_LE(st.at - ready, 333) << i;

        // Ends at the countdown tick that finds the music surely run out (half
        // a second after its last sample: the player tells the end itself
        // first), or at the first check (plan check 3 ms into every second,
        // playing check every 333 ms from the start) at or after its end
        // time; music that runs out by itself within half a second after the
        // end time is not cut, and ends half a second after it.
        const qint64 musicEnd = st.at + p->lengthMs;
        qint64 endMs = st.at + (p->lengthMs + 500 + 999) / 1000 * 1000;
        const qint64 cut = musicEnd > closes && musicEnd <= closes + 500 ? musicEnd + 500 : closes;
        if (cut < endMs) {
            qint64 planTick = cut - cut % 1000 + 3;
            if (planTick < cut)
                planTick += 1000;
            const qint64 playTick = runStart + (cut - runStart + 332) / 333 * 333;
            endMs = std::min({endMs, planTick, playTick});
        }
        const QDateTime end = QDateTime::fromMSecsSinceEpoch(endMs);
        previousEnd = endMs;
        expectedLog << PlanWords::Completed + u'|' + p->rec.PlanType + u'|' + p->rec.PlanName + u'|'
                           + end.toString(TimeFormats::DateTime);
    }
    EXPECT_EQ(started, starts.size());
    // Rows in the order they were written: by their moment.
    const auto byTime = [](const QString& a, const QString& b) { return a.section(u'|', 3) < b.section(u'|', 3); };
    std::stable_sort(expectedLog.begin(), expectedLog.end(), byTime);
    QStringList logged = rig.LogRows();
    std::stable_sort(logged.begin(), logged.end(), byTime);
    for (const QString& e : expectedLog)
        EXPECT_TRUE(logged.contains(e)) << "not logged: " << e.toStdString();
    for (const QString& l : logged)
        EXPECT_TRUE(expectedLog.contains(l)) << "logged unexpectedly: " << l.toStdString();
    ASSERT_EQ(logged.size(), expectedLog.size());
    for (qsizetype i = 0; i < logged.size(); ++i)
        EXPECT_EQ(logged[i], expectedLog[i]) << i;

    // One-time plans: played ones finished, the others untouched.
    for (const SimPlan& p : plans) {
        if (p.rec.PlanType != PlanWords::Once)
            continue;
        const bool played = std::any_of(std::begin(days), std::end(days), [&](const QDate& d) { return Due(p, d, periods); });
        const QString status = !played                             ? p.rec.Status
                               : missedOnce.contains(p.rec.PlanName) ? PlanWords::Missed
                                                                     : PlanWords::Completed;
        EXPECT_EQ(rig.PlanStatus(p.id), status) << p.rec.PlanName.toStdString();
    }
}

/*
 * Runs a schedule engine over test data in simulated time. MakeEngine builds the engine and routes
 * its signals into Problems, HandBellTexts and the music timer's next tick. RunUntil moves the
 * fake clock from one timer deadline to the next and fires the matching handlers through
 * RunGuarded. Restart rebuilds the engine over the same database, and the readers settle pending
 * writes before they query.
 */
#include "support/EngineRig.h"

#include <algorithm>

// folder and nestingBoxes are declared before db and writer, so both already exist when these
// initializers run.
EngineRig::EngineRig() : db(folder.MakeDb(nestingBoxes)), writer(folder.MakeWriter()) { MakeEngine(); }

void EngineRig::Restart(bool clean, const std::function<void()>& duringStart)
{
    // A clean stop stores the engine's state first; a killed one skips this and keeps only what
    // the writer already holds.
    if (clean)
        engine->SaveState();
    engine.reset();
    // Settling after the old engine is gone lands its pending writes before the new engine reads.
    Settle();
    player.Close();
    // The timers restart from the clock at the next RunUntil; the music timer stays off until the
    // new engine signals it.
    FNextMusic.reset();
    FTimersStarted = false;
    MakeEngine();
    // Same order as the window's start: lists first, then the duringStart hook, then the queue
    // restored by GetOncePlayingList.
    LoadLists();
    if (duringStart)
        duringStart();
    engine->GetOncePlayingList();
}

void EngineRig::MakeEngine()
{
    engine = std::make_unique<TScheduleEngine>(*db, *writer, clock, player, volume, nestingBoxes);
    for (auto* a : {engine->Lists().Once(), engine->Lists().Day(), engine->Lists().Week(), engine->Lists().Month(),
                    engine->Lists().Playing()})
        engine->Lists().InitPlanColumns(a);
    engine->Lists().InitHolidayColumns();
    engine->Lists().InitLogColumns(engine->Lists().Log());
    // The fourth text argument is dropped. Status S, plan "Bell", reason R and 2 days give
    // "S|Bell|R|2".
    QObject::connect(engine.get(), &TScheduleEngine::RunProblem,
                     [this](const TPlanRecord& p, const QString& status, const QString& reason, const QString&,
                            int days) { Problems << QStringLiteral("%1|%2|%3|%4").arg(status, p.PlanName, reason).arg(days); });
    QObject::connect(engine.get(), &TScheduleEngine::HandBellChanged,
                     [this](const QString& text) { HandBellTexts << text; });
    QObject::connect(engine.get(), &TScheduleEngine::MusicTimerChanged, [this](bool on) {
        // Music ticks begin one second after the moment the timer is switched on.
        if (on)
            FNextMusic = clock.Now().toMSecsSinceEpoch() + 1000;
        else
            FNextMusic.reset();
    });
}

TPlanRecord EngineRig::Plan(const QString& kind, const QString& name, const QString& playDate,
                            const QString& begin, const QString& end, const QString& music)
{
    // The ID is left empty so the database assigns it.
    return TPlanRecord{{}, kind, PlanWords::Enabled, name, playDate, begin, end,
                       music.isEmpty() ? QStringLiteral("/music/") + name + QStringLiteral(".mp3") : music,
                       PlanWords::NoLimit, PlanWords::NoLimit};
}

qint64 EngineRig::Add(const TPlanRecord& p)
{
    const qint64 id = InsertPlan(*db, p);
    // Only the list of the plan's own kind is reloaded.
    engine->GetPlanList(engine->Lists().Plan(p.PlanType), p.PlanType);
    return id;
}

qint64 EngineRig::AddHoliday(const QString& name, const QString& status, const QString& begin,
                             const QString& end)
{
    const qint64 id = InsertHoliday(*db, name, status, begin, end);
    engine->GetHolidayList();
    return id;
}

void EngineRig::LoadLists()
{
    for (const QString& k : {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month})
        engine->GetPlanList(engine->Lists().Plan(k), k);
    engine->GetHolidayList();
}

void EngineRig::CheckPlan() { RunGuarded(nestingBoxes, [&] { engine->TimerFired(TEngineTimer::CheckPlan); }); }
void EngineRig::CheckPlaying() { RunGuarded(nestingBoxes, [&] { engine->TimerFired(TEngineTimer::CheckPlaying); }); }
void EngineRig::MusicTick() { RunGuarded(nestingBoxes, [&] { engine->TimerFired(TEngineTimer::MusicPlayTime); }); }

void EngineRig::RunUntil(const QDateTime& until)
{
    const qint64 end = until.toMSecsSinceEpoch();
    // The plan check runs 3 ms into every second, as the window arms it.
    const auto nextSecond = [](qint64 ms) { return ms - ms % 1000 + 1000 + 3; };
    if (!FTimersStarted) {
        FTimersStarted = true;
        FNextPlan = nextSecond(clock.Now().toMSecsSinceEpoch());
        FNextPlaying = clock.Now().toMSecsSinceEpoch() + 333;
    }
    for (;;) {
        // Timers due at the same moment fire in the order they were created.
        qint64 next = std::min(FNextPlan, FNextPlaying);
        if (FNextMusic)
            next = std::min(next, *FNextMusic);
        // A deadline exactly at `until` still fires.
        if (next > end)
            break;
        clock.Set(QDateTime::fromMSecsSinceEpoch(next));
        if (FNextPlan == next) {
            FNextPlan = nextSecond(next);
            CheckPlan();
            // This extra playing check does not move FNextPlaying.
            CheckPlaying();  // a plan that joined an idle queue starts at once
        } else if (FNextPlaying == next) {
            FNextPlaying += 333;
            CheckPlaying();
        } else {
            *FNextMusic += 1000;
            MusicTick();
        }
        if (AfterTick)
            AfterTick();
    }
    // The clock ends exactly at `until`, even when no timer is due then.
    clock.Set(until);
}

QStringList EngineRig::LogRows()
{
    Settle();
    QStringList out;
    auto r = db->QueryTable(QStringLiteral("select * from tb_Log order by ID"), {});
    for (int i = 0; i < r->RowCount(); ++i) {
        auto v = [&](const char* f) { return r->Value(i, r->FieldIndex(QLatin1String(f))); };
        // Rows in ID order, e.g. "Status|PlanType|PlanName|CreateTime".
        out << v("Status") + u'|' + v("PlanType") + u'|' + v("PlanName") + u'|' + v("CreateTime");
    }
    return out;
}

QStringList EngineRig::LogReasons()
{
    Settle();
    QStringList out;
    auto r = db->QueryTable(QStringLiteral("select * from tb_Log order by ID"), {});
    for (int i = 0; i < r->RowCount(); ++i) {
        auto v = [&](const char* f) { return r->Value(i, r->FieldIndex(QLatin1String(f))); };
        out << v("Status") + u'|' + v("PlanName") + u'|' + v("BeginTime") + u'-' + v("EndTime") + u'|' + v("Reason");
    }
    return out;
}

QString EngineRig::PlanStatus(qint64 id)
{
    Settle();
    auto r = db->QueryTable(QStringLiteral("select Status from tb_Plan where ID = ?"), {id});
    // An empty string when no plan has that ID.
    return r->RowCount() ? r->Value(0, 0) : QString();
}

QStringList EngineRig::Queue() const
{
    QStringList out;
    for (int i = 0; i < engine->Lists().Playing()->RowCount(); ++i)
        out << engine->Lists().Playing()->GetCell(3, i) + u' ' + engine->Lists().Playing()->GetCell(4, i);
    return out;
}

int EngineRig::BoxCount(const QString& prefix) const
{
    // boxes records every box shown through nestingBoxes, so nested boxes count too.
    return int(std::count_if(boxes.Shown.begin(), boxes.Shown.end(),
                             [&](const QString& s) { return s.startsWith(prefix); }));
}

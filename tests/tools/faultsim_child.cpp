// The program's schedule in a process of its own, for the fault simulation:
// the real engine, start sequence and writer on a real keyed database, with
// a clock whose wall time and boot time the driver moves apart, and a player
// that plays in that time and says what was heard. The driver (FaultSim)
// sends commands on stdin and reads events on stdout; it kills this process
// whenever it likes.
//
// Commands:  run MS | wall DELTA_MS | sound 0|1 | quit
// Events:    READY, AT wall boot, PLAY name boot, HEARD name boot, STOP name
//            boot, FAIL name boot, LOG batch status name createTime boot,
//            KEPT batch, NOTICE text, BOX text, BYE

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "engine/Clock.h"
#include "engine/MediaPlayer.h"
#include "engine/ScheduleEngine.h"
#include "engine/StartSequence.h"
#include "engine/Volume.h"
#include "helpers/AppSettings.h"
#include "helpers/DataFiles.h"
#include "helpers/DbWriter.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"

namespace {

void Say(const QString& line)
{
    const QByteArray b = line.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class SimClock final : public TClock {
public:
    QDateTime Now() const override { return QDateTime::fromMSecsSinceEpoch(Wall); }
    qint64 BootMs() const override { return Boot; }
    QString BootId() const override { return Id; }
    qint64 Wall = 0, Boot = 0;
    QString Id;
};

class SimBoxes final : public TMessageBoxes {
public:
    void Information(const QString& t) override { Say(QStringLiteral("BOX ") + Flat(t)); }
    void Error(const QString& t) override { Say(QStringLiteral("BOX ") + Flat(t)); }
    void Warning(const QString& t) override { Say(QStringLiteral("BOX ") + Flat(t)); }
    bool Question(const QString& t) override
    {
        Say(QStringLiteral("BOX ") + Flat(t));
        return false;
    }
    void Plain(const QString& t) override { Say(QStringLiteral("BOX ") + Flat(t)); }
    void StandardError(const QString& t) override { Say(QStringLiteral("BOX ") + Flat(t)); }

private:
    static QString Flat(QString t) { return t.replace(u'\r', u' ').replace(u'\n', u' '); }
};

class SimVolume final : public TVolume {
public:
    quint32 GetVolume() const override { return V; }
    void SetVolume(quint32 v) override { V = v; }
    quint32 V = 0xFFFFFFFFu;
};

// Music named "/m/<plan>/<ms>.mp3" plays <ms> in the clock's boot time.
class SimPlayer final : public TMediaPlayer {
public:
    explicit SimPlayer(SimClock& clock) : FClock(clock) {}
    void SetListener(TMediaPlayerListener* l) override { FListener = l; }
    void SetFileName(const QString& f) override { FFile = f; }
    TPlayerMode Mode() const override { return FMode; }
    void Open() override
    {
        Close();
        FOpen = FFile;
        FLength = FOpen.section(u'/', 3, 3).section(u'.', 0, 0).toLongLong();
        FMode = TPlayerMode::Stopped;
        FFresh = true;
    }
    void Play() override
    {
        if (FMode == TPlayerMode::Closed || FMode == TPlayerMode::Playing)
            return;
        if (FMode == TPlayerMode::Paused) {
            Resume();
            return;
        }
        if (!std::exchange(FFresh, false))
            return;
        if (SoundDown) {
            Say(QStringLiteral("FAIL %1 %2").arg(Name()).arg(FClock.Boot));
            FMode = TPlayerMode::Closed;
            FOpen.clear();
            if (FListener)
                FListener->MusicFailed(QStringLiteral("声音服务器不可用"));
            return;
        }
        FMode = TPlayerMode::Playing;
        FEnd = FClock.Boot + FLength;
        Say(QStringLiteral("PLAY %1 %2").arg(Name()).arg(FClock.Boot));
        if (FListener)
            FListener->MusicStarted(FLength);
    }
    void Pause() override
    {
        if (FMode != TPlayerMode::Playing)
            return;
        FLeft = FEnd - FClock.Boot;
        FMode = TPlayerMode::Paused;
    }
    void Resume() override
    {
        if (FMode != TPlayerMode::Paused)
            return;
        FEnd = FClock.Boot + FLeft;
        FMode = TPlayerMode::Playing;
    }
    void Close() override
    {
        if (FMode == TPlayerMode::Playing || FMode == TPlayerMode::Paused)
            Say(QStringLiteral("STOP %1 %2").arg(Name()).arg(FClock.Boot));
        FMode = TPlayerMode::Closed;
        FOpen.clear();
    }
    // The schedule never rings by hand here: music set aside is kept whole.
    void Hold() override
    {
        Pause();
        FAside = {FMode, FOpen, FLength, FLeft};
        FMode = TPlayerMode::Closed;
        FOpen.clear();
    }
    void Unhold() override
    {
        Close();
        if (FAside.Mode == TPlayerMode::Closed)
            return;
        FMode = FAside.Mode;
        FOpen = FAside.Open;
        FLength = FAside.Length;
        FLeft = FAside.Left;
        FAside = {};
    }
    void DropHeld() override { FAside = {}; }
    bool HasHeld() const override { return FAside.Mode != TPlayerMode::Closed; }
    qint64 Length() const override { return FMode == TPlayerMode::Closed ? 0 : FLength; }
    void Prepare(const QString&) override {}
    void FadeOut(int ms) override
    {
        if (FMode == TPlayerMode::Playing)
            FEnd = qMin(FEnd, FClock.Boot + ms);
    }
    // The boot time of the next event, or -1.
    qint64 Next() const { return FMode == TPlayerMode::Playing ? FEnd : -1; }
    void Fire()
    {
        if (FMode != TPlayerMode::Playing || FClock.Boot < FEnd)
            return;
        FMode = TPlayerMode::Stopped;
        Say(QStringLiteral("HEARD %1 %2").arg(Name()).arg(FClock.Boot));
        if (FListener)
            FListener->MusicFinished();
    }
    bool SoundDown = false;

private:
    QString Name() const { return FOpen.section(u'/', 2, 2); }
    SimClock& FClock;
    TMediaPlayerListener* FListener = nullptr;
    QString FFile, FOpen;
    TPlayerMode FMode = TPlayerMode::Closed;
    qint64 FLength = 0, FEnd = 0, FLeft = 0;
    bool FFresh = false;
    struct {
        TPlayerMode Mode = TPlayerMode::Closed;
        QString Open;
        qint64 Length = 0, Left = 0;
    } FAside;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InitCoreResources();
    const QStringList args = app.arguments();
    auto arg = [&](const QString& name) {
        const int i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
    };
    SimClock clock;
    clock.Wall = arg(QStringLiteral("--wall")).toLongLong();
    clock.Boot = arg(QStringLiteral("--boot")).toLongLong();
    clock.Id = arg(QStringLiteral("--bootid"));
    const QString folder = arg(QStringLiteral("--folder"));
    const int catchUp = arg(QStringLiteral("--catchup")).isEmpty() ? 60 : arg(QStringLiteral("--catchup")).toInt();

    SimBoxes boxes;
    TSqliteHelper db(folder, boxes, "Lamp#Row");
    db.LoadSqliteLibrary(EngineLibraryFile);
    db.SetBusyTimeout(WindowBusyTimeoutMs);
    TDbWriter writer(folder, "Lamp#Row", EngineLibraryFile);
    writer.SetRetryDelays(50, 400);
    SimPlayer player(clock);
    SimVolume volume;
    auto engine = std::make_unique<TScheduleEngine>(db, writer, clock, player, volume, boxes);
    for (auto* a : {engine->Lists().Once(), engine->Lists().Day(), engine->Lists().Week(), engine->Lists().Month(), engine->Lists().Playing()})
        engine->Lists().InitPlanColumns(a);
    engine->Lists().InitHolidayColumns();
    engine->Lists().InitLogColumns(engine->Lists().Log());
    engine->SetCatchUpSeconds(catchUp);
    engine->SetFadeOutSeconds(0);
    engine->SetStartMoment(clock.Now());

    QObject::connect(&writer, &TDbWriter::Kept, [](quint64 b) { Say(QStringLiteral("KEPT %1").arg(b)); });
    QObject::connect(&writer, &TDbWriter::JournalSetAside, [&writer](const QString& t) {
        Say(QStringLiteral("NOTICE ") + QString(t).replace(u'\r', u' '));
        writer.SetAsideTold(t);
    });
    QObject::connect(&writer, &TDbWriter::JournalUnwritable,
                     [](const QString& t) { Say(QStringLiteral("NOJOURNAL ") + t); });
    QObject::connect(&writer, &TDbWriter::Held,
                     [](const QString& what, const QString& why) { Say(QStringLiteral("HELD %1 %2").arg(what, why)); });
    QObject::connect(&writer, &TDbWriter::Dropped, [](quint64 b, const QString& what, const QString& why) {
        Say(QStringLiteral("DROPPED %1 %2 %3").arg(b).arg(what, why));
    });
    QObject::connect(engine.get(), &TScheduleEngine::RunLogged,
                     [&](const TPlanRecord& p, const QString& status, const QString& createTime, quint64 batch) {
                         Say(QStringLiteral("LOG %1 %2 %3 %4 %5")
                                 .arg(batch)
                                 .arg(status, p.PlanName, QString(createTime).replace(u' ', u'T'))
                                 .arg(clock.Boot));
                     });

    // The window's timers, in boot time.
    bool ready = false;
    qint64 nextPlan = -1, nextPlaying = clock.Boot + 333, nextMusic = -1;
    const auto armPlan = [&] {
        nextPlan = clock.Boot + (1000 - engine->Time().Now().time().msec()) + 3;
    };
    QObject::connect(engine.get(), &TScheduleEngine::MusicTimerChanged, [&](bool on) {
        if (!on)
            nextMusic = -1;
        else if (nextMusic < 0)
            nextMusic = clock.Boot + 1000;
    });
    TStartSequence start(*engine, writer);
    QObject::connect(&start, &TStartSequence::Ready, [&] {
        ready = true;
        armPlan();
        Say(QStringLiteral("READY"));
    });
    start.Start();
    QCoreApplication::processEvents();

    // The journal is written in milliseconds of real time, which here pass
    // while virtual time races on: so that a bell's end is kept as soon
    // after it as in real life, each step waits until what it handed to the
    // writer is kept (a kill can still fall into that wait).
    const auto guarded = [&](auto&& fn) {
        RunGuarded(boxes, fn);
        writer.WaitKept(3000);
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        const QString cmd = QString::fromStdString(line).trimmed();
        const QString verb = cmd.section(u' ', 0, 0);
        const qint64 value = cmd.section(u' ', 1, 1).toLongLong();
        if (verb == QStringLiteral("run")) {
            const qint64 target = clock.Boot + value;
            for (;;) {
                QCoreApplication::processEvents();
                qint64 next = nextPlaying;
                if (ready && nextPlan >= 0)
                    next = qMin(next, nextPlan);
                if (nextMusic >= 0)
                    next = qMin(next, nextMusic);
                if (player.Next() >= 0)
                    next = qMin(next, player.Next());
                if (next > target)
                    break;
                clock.Wall += next - clock.Boot;
                clock.Boot = next;
                if (player.Next() >= 0 && player.Next() <= next) {
                    player.Fire();
                } else if (ready && nextPlan == next) {
                    guarded([&] { engine->TimerFired(TEngineTimer::CheckPlan); });
                    guarded([&] { engine->TimerFired(TEngineTimer::CheckPlaying); });
                    guarded([&] { engine->FinishPass(); });
                    armPlan();
                } else if (nextPlaying == next) {
                    nextPlaying += 333;
                    guarded([&] { engine->TimerFired(TEngineTimer::CheckPlaying); });
                } else if (nextMusic == next) {
                    nextMusic += 1000;
                    guarded([&] { engine->TimerFired(TEngineTimer::MusicPlayTime); });
                }
            }
            clock.Wall += target - clock.Boot;
            clock.Boot = target;
            QCoreApplication::processEvents();
            // The start waits for the database in real time (it tries again
            // every few hundred ms): while it waits, virtual time runs only
            // twenty times as fast as real time.
            if (!ready) {
                const QDeadlineTimer pace(value / 20);
                while (!ready && !pace.hasExpired()) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    QThread::msleep(2);
                }
            }
        } else if (verb == QStringLiteral("wall")) {
            clock.Wall += value;
            // The window's single-shot check was armed on the old reading.
            if (ready)
                armPlan();
        } else if (verb == QStringLiteral("sound")) {
            player.SoundDown = value == 0;
        } else if (verb == QStringLiteral("quit")) {
            // As the window's end of a run: the state, then the writes.
            if (start.Done())
                guarded([&] { engine->SaveState(); });
            writer.WaitSettled(1500);
            engine.reset();
            Say(QStringLiteral("BYE"));
            return 0;
        }
        Say(QStringLiteral("AT %1 %2").arg(clock.Wall).arg(clock.Boot));
    }
    return 0;
}

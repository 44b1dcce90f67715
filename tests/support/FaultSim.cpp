/*
 * Runs a seeded fault-injection simulation of the scheduler program. A driver fills a temporary
 * folder's database with one-day plans and draws a time-sorted list of faults: kills, graceful
 * stops, foreign locks on the database, wall clock jumps, sound outages and journal damage. It
 * then drives a child process over virtual time, sending it text commands and reading its event
 * lines. Throughout the run it tracks truth time, the boot clock and the wall clock error. It also
 * records stretches whose outcomes cannot be judged, and bells whose rows were in flight when a
 * run ended. After a quiet period and two clean restarts, Check compares tb_Log and the child's
 * events against the plans and counts problems into the result.
 */
#include "support/FaultSim.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "support/Fakes.h"
#include "support/ForeignLock.h"

namespace {

constexpr qint64 Second = 1000;
constexpr qint64 Minute = 60 * Second;
// CatchUp is in seconds while the other constants are in milliseconds; every use multiplies it by
// Second.
constexpr int CatchUp = 60;
constexpr qint64 Trust = 10 * Minute;  // how long a clock set ahead must keep pace
constexpr qint64 Span = 40 * Minute;   // the plans' stretch of the day
// Each run command covers at most this much virtual time, so a 5000 ms advance is sent as runs of
// 2000, 2000 and 1000.
constexpr qint64 Chunk = 2 * Second;   // virtual time per command

// What is known to be true of one generated plan; Kind indexes both the plan word table in
// MakePlans and KindName.
struct TPlan {
    QString Name;
    int Kind = 0;
    qint64 Moment = 0;  // truth, epoch ms
    int WindowS = 0;
    int MusicMs = 0;
};

// One LOG line from the child. Truth is its boot-relative stamp turned into truth time through
// BootK, and Kept is set by a later KEPT line.
struct TLogEvent {
    QString Status, Name, CreateTime;
    qint64 Truth = 0;  // when it was handed to the writer
    bool Kept = false;
};

struct TRange {
    qint64 From, To;
    // A closed interval: both ends count.
    bool Has(qint64 t) const { return t >= From && t <= To; }
};

// Both helpers format in UTC, matching the TZ=UTC given to the child, so the plan rows and the
// child's reading of them name the same day and time.
QString Day(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(TimeFormats::Date); }
QString TimeOfDay(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(TimeFormats::Time); }

class TDriver {
public:
    explicit TDriver(const TFaultSimOptions& o) : O(o), Rng(o.Seed) {}

    TFaultSimResult Run()
    {
        // Db stays open for the whole run: plans are inserted through it, and Check reads tb_Log
        // through it.
        Db = Folder.MakeDb(Boxes);
        T0 = QDateTime(QDate(2026, 3, 10), QTime(8, 0, 0), Qt::UTC).toMSecsSinceEpoch();
        // Truth is the real time; the child reads Truth + Error as its wall clock and Boot as its
        // boot clock.
        Truth = T0;
        MakePlans();
        const std::vector<TAction> actions = MakeActions();
        Start(false);
        for (const TAction& a : actions) {
            AdvanceTo(a.At);
            Apply(a);
        }
        // AdvanceTo never moves back, so if a late action (a correction, an unlock, sound coming
        // back) already took Truth past this point, the call does nothing.
        AdvanceTo(T0 + Span + 2 * Minute);
        // Quiet: everything mended, the clock right, long enough for what
        // waits for the clock to keep pace; then one more clean restart.
        Log(QStringLiteral("final quiet"));
        // The quiet removes every fault that may still be active: a held lock, lost sound and any
        // remaining wall error; undoing the error through MoveWall also closes an open wrong
        // stretch.
        Lock.reset();
        SetSound(true);
        if (Error != 0)
            MoveWall(-Error);
        // A kill or a failed start may have left no child running.
        if (!Running())
            Start(false);
        // Trust plus two minutes lets a jump ahead that is still being doubted settle before the
        // clean restarts.
        Advance(Trust + 2 * Minute);
        Term();
        Start(false);
        Advance(10 * Second);
        Term();
        Check();
        return R;
    }

private:
    // ---- the scenario ----
    enum class TKind { Kill, Term, LockOn, LockOff, Wall, SoundOff, SoundOn };
    struct TAction {
        qint64 At;
        TKind Kind;
        qint64 Arg = 0;      // wall move (ms), downtime (ms)
        bool NewBoot = false;
        bool Damage = false;
        bool LockOverStart = false;
        bool Correction = false;  // a wall move that puts the clock right
    };

    void MakePlans()
    {
        // Between 18 and 27 plans, the first about a minute after T0, each at or after the one
        // before.
        const int n = 18 + int(Rng.bounded(10));
        qint64 at = T0 + Minute;
        for (int i = 0; i < n; ++i) {
            TPlan p;
            p.Name = QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0'));
            p.Kind = int(Rng.bounded(4));
            // Now and then two bells share a second or follow closely.
            const quint32 gap = Rng.bounded(10);
            // A gap of 0 (one draw in ten) puts this bell at the same moment as the last; 1 or 2
            // adds 0 to 19 s; anything else adds 30 to 179 s.
            at += gap == 0 ? 0 : gap < 3 ? qint64(Rng.bounded(20)) * Second : qint64(30 + Rng.bounded(150)) * Second;
            p.Moment = at;
            // A window of 5 to 124 s separates BeginTime from EndTime; MusicMs, from 1000 to
            // 90999, is carried in MusicUrl.
            p.WindowS = 5 + int(Rng.bounded(120));
            p.MusicMs = 1000 + int(Rng.bounded(90000));
            Plans.push_back(p);
            const QString date = Day(p.Moment);
            // The date is parsed back from its text, so the weekday and the day of the month come
            // from the same UTC day the row carries.
            const QDate d = QDate::fromString(date, TimeFormats::Date);
            static const QString kinds[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
            static const char16_t week[] = u"一二三四五六日";
            TPlanRecord r;
            r.PlanType = kinds[p.Kind];
            r.Status = PlanWords::Enabled;
            r.PlanName = p.Name;
            r.BeginTime = TimeOfDay(p.Moment);
            r.EndTime = TimeOfDay(p.Moment + p.WindowS * Second);
            r.MusicUrl = QStringLiteral("/m/%1/%2.mp3").arg(p.Name).arg(p.MusicMs);
            // Each plan runs on one day only: its name is its occurrence.
            r.LimitBeginDate = r.LimitEndDate = date;
            switch (p.Kind) {
            case 0:
                r.PlayDate = date;
                // A once plan's PlayDate already names its day, so its limits are lifted.
                r.LimitBeginDate = r.LimitEndDate = PlanWords::NoLimit;
                break;
            case 1: r.PlayDate = PlanWords::EveryDay; break;
            // Qt numbers Monday as 1, hence the minus one when picking the weekday character.
            case 2: r.PlayDate = QStringLiteral("周") + QChar(week[d.dayOfWeek() - 1]); break;
            default: r.PlayDate = QStringLiteral("每月 %1 号").arg(d.day()); break;
            }
            InsertPlan(*Db, r);
        }
    }

    std::vector<TAction> MakeActions()
    {
        std::vector<TAction> out;
        // A random moment below T0 + Span, to the millisecond: a whole number of seconds under
        // Span plus 0 to 999 ms.
        auto when = [&] { return T0 + qint64(Rng.bounded(quint32(Span / Second))) * Second + Rng.bounded(1000); };
        const int kills = int(Rng.bounded(6));
        for (int i = 0; i < kills; ++i) {
            // Zero to five kills, each down for 1 to 120 s; one in four also reboots, one in seven
            // damages the journal, and one in five holds the lock over the restart.
            TAction a{when(), TKind::Kill, (1 + Rng.bounded(120)) * Second};
            a.NewBoot = Rng.bounded(4) == 0;
            a.Damage = Rng.bounded(7) == 0;
            a.LockOverStart = Rng.bounded(5) == 0;
            out.push_back(a);
        }
        if (Rng.bounded(3) == 0)
            out.push_back({when(), TKind::Term, (1 + Rng.bounded(30)) * Second});
        const int locks = int(Rng.bounded(3));
        for (int i = 0; i < locks; ++i) {
            const qint64 at = when();
            // Each lock is paired with its release 1 to 30 s later; pairs may overlap, and LockOn
            // does nothing while a lock is already held.
            out.push_back({at, TKind::LockOn});
            out.push_back({at + (1 + Rng.bounded(30)) * Second, TKind::LockOff});
        }
        if (Rng.bounded(3) == 0) {
            const qint64 at = when();
            out.push_back({at, TKind::SoundOff});
            out.push_back({at + (10 + Rng.bounded(110)) * Second, TKind::SoundOn});
        }
        // Three times in five the wall clock is set wrong by one of five sizes, ahead or (one time
        // in three) back.
        if (Rng.bounded(5) < 3) {
            // A clock set wrong: by how much, and corrected when (or never).
            static const qint64 sizes[] = {Second, 61 * Second, 8 * 60 * Minute, 24 * 60 * Minute,
                                           365LL * 24 * 60 * Minute};
            static const qint64 afters[] = {30 * Second, 9 * Minute, 11 * Minute, -1};
            const qint64 size = sizes[Rng.bounded(5)];
            const qint64 after = afters[Rng.bounded(4)];
            const bool back = Rng.bounded(3) == 0;
            const qint64 at = when();
            out.push_back({at, TKind::Wall, back ? -size : size});
            // An after of -1 means the clock is never corrected; otherwise the correction moves by
            // the opposite amount and is flagged, so it is not counted as a fault.
            if (after > 0)
                out.push_back({at + after, TKind::Wall, back ? size : -size, false, false, false, true});
        }
        // stable_sort keeps actions with equal At in the order they were drawn, so one seed always
        // gives the same sequence.
        std::stable_sort(out.begin(), out.end(), [](const TAction& a, const TAction& b) { return a.At < b.At; });
        return out;
    }

    void Apply(const TAction& a)
    {
        switch (a.Kind) {
        case TKind::Kill: {
            ++R.Kills;
            Log(QStringLiteral("kill, down %1 s%2%3%4")
                    .arg(a.Arg / Second)
                    .arg(a.NewBoot ? QStringLiteral(", new boot") : QString())
                    .arg(a.Damage ? QStringLiteral(", journal damaged") : QString())
                    .arg(a.LockOverStart ? QStringLiteral(", locked over the start") : QString()));
            // Kill may itself let one Chunk of time pass before the signal.
            Kill();
            Advance(a.Arg);
            // The journal is damaged while no child runs, so the next start is the first to meet
            // it.
            if (a.Damage)
                DamageJournal();
            // The lock is taken only if none is held yet, and it is released 2 to 21 s into the
            // new run.
            if (a.LockOverStart && !Lock)
                LockOn();
            Start(a.NewBoot);
            if (a.LockOverStart) {
                Advance(qint64(2 + Rng.bounded(20)) * Second);
                LockOff();
            }
            break;
        }
        case TKind::Term:
            ++R.Terms;
            Log(QStringLiteral("terminate, down %1 s").arg(a.Arg / Second));
            Term();
            Advance(a.Arg);
            Start(false);
            break;
        case TKind::LockOn: LockOn(); break;
        case TKind::LockOff: LockOff(); break;
        case TKind::Wall:
            // Corrections move the clock but are not counted as clock faults.
            if (!a.Correction)
                ++R.ClockFaults;
            MoveWall(a.Arg);
            break;
        case TKind::SoundOff:
            ++R.SoundGaps;
            SetSound(false);
            break;
        case TKind::SoundOn: SetSound(true); break;
        }
    }

    // ---- time and the child ----
    bool Running() const { return Child && Child->state() == QProcess::Running; }

    void Advance(qint64 ms)
    {
        // Time moves in Chunk steps. During downtime Truth and Boot still advance, but nothing is
        // sent.
        while (ms > 0) {
            const qint64 step = std::min(ms, Chunk);
            if (Running()) {
                Send(QStringLiteral("run %1").arg(step));
                // Each run command is answered by event lines and then an AT line; reading up to
                // AT ensures every PLAY, HEARD and LOG has passed through Event before time moves
                // on.
                ReadUntil(QStringLiteral("AT"));
                // A lock is another program's: give the writer real time to meet it.
                if (Lock)
                    QThread::msleep(20);
            }
            Truth += step;
            // The boot clock keeps counting through downtime, as for a machine that stays on while
            // the program is down.
            Boot += step;
            ms -= step;
            // Checked after every step, so a jump ahead is believed within one step of lasting
            // long enough.
            WatchClock();
        }
    }
    void AdvanceTo(qint64 truth)
    {
        if (truth > Truth)
            Advance(truth - Truth);
    }

    void Start(bool newBoot)
    {
        if (newBoot) {
            ++R.Reboots;
            ++Boots;
            // A new boot restarts the boot clock at 20000 ms and gives the child a new boot id.
            Boot = 20000;
        }
        // BootK maps the child's boot times to truth: truth = boot + BootK. For example, Truth
        // 1,000,000 with Boot 20000 gives BootK 980,000.
        BootK = Truth - Boot;
        // A run whose journal was then damaged may have settled, at its
        // start, what its own catch-up looked back on and what the run
        // before left playing: that is lost with the journal too.
        if (DamagedAfterRun.count(RunNo))
            LostProgress.push_back({RunStart - 2 * CatchUp * Second, Truth + CatchUp * Second});
        ++RunNo;
        RunStart = Truth;
        Ready = false;
        // At a new boot the wall clock is all the program has: whatever it
        // reads while it is wrong nobody can tell from the truth.
        if ((newBoot || RunNo == 1) && Error > CatchUp * Second) {
            OpenWrong(Error);
            // The program looks back a day from the time it reads: with a
            // clock a day or more ahead, the downtime lies beyond that day
            // and is neither played nor logged, as after a day away.
            const qint64 horizon = Truth + Error - 86400 * Second;
            // With an error of a year, the horizon lies far past RunEnded, so everything from the
            // last run's end to the horizon is excused. With 8 h the horizon falls before RunEnded
            // and nothing is added.
            if (RunNo > 1 && horizon > RunEnded)
                Unknowable.push_back({RunEnded, horizon + CatchUp * Second + 5 * Second});
        }
        Child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        Child->setProcessEnvironment(env);
        Child->setProcessChannelMode(QProcess::SeparateChannels);
        // The child gets its wall clock as Truth + Error, so a wrong clock is already wrong at
        // start.
        Child->start(O.ChildProgram, {QStringLiteral("--folder"), Folder.Path(), QStringLiteral("--wall"),
                                      QString::number(Truth + Error), QStringLiteral("--boot"), QString::number(Boot),
                                      QStringLiteral("--bootid"), QStringLiteral("boot-%1").arg(Boots)});
        // After a failed start Child is set but not running, so Running() is false and later
        // commands are skipped.
        if (!Child->waitForStarted(10000)) {
            R.Problems << QStringLiteral("the child did not start: ") + Child->errorString();
            return;
        }
        Log(QStringLiteral("start%1, wall %2").arg(newBoot ? QStringLiteral(" (new boot)") : QString(), Stamp(Truth + Error)));
        // A sound outage carries over across restarts, so a new child is told about it at once.
        if (!SoundUp) {
            Send(QStringLiteral("sound 0"));
            ReadUntil(QStringLiteral("AT"));
        }
    }

    void Kill()
    {
        if (!Running())
            return;
        // At any moment: while it works through a command, or between two.
        if (Rng.bounded(3) != 0) {
            Send(QStringLiteral("run %1").arg(Chunk));
            QThread::usleep(Rng.bounded(4000));
            Truth += Chunk;
            Boot += Chunk;
        }
        ::kill(pid_t(Child->processId()), SIGKILL);
        Child->waitForFinished(10000);
        // Lines the child wrote before it died are still read, so the HEARD and KEPT lines it
        // managed to send count.
        Drain();
        EndRun();
        Child.reset();
    }

    void Term()
    {
        if (!Running())
            return;
        // quit is answered with BYE, after which the child exits on its own.
        Send(QStringLiteral("quit"));
        ReadUntil(QStringLiteral("BYE"));
        Child->waitForFinished(10000);
        Drain();
        EndRun();
        Child.reset();
    }

    // A run ended: a bell heard whose end row was not kept yet is in flight.
    void EndRun()
    {
        // RunEnded marks the start of the downtime that the day-horizon check in Start measures
        // from.
        RunEnded = Truth;
        for (const QString& name : HeardThisRun) {
            bool kept = false;
            for (const auto& [key, e] : Logs)
                if (key.first == RunNo && e.Name == name && e.Kept)
                    kept = true;
            // A bell heard this run with no KEPT row is excused later from the doubled and
            // heard-otherwise checks, since its row may or may not be stored.
            if (!kept) {
                InFlightNames.insert(name);
                Log(QStringLiteral("%1 heard, its row not kept yet").arg(name));
            }
        }
        HeardThisRun.clear();
    }

    void MoveWall(qint64 ms)
    {
        const qint64 before = Error;
        Error += ms;
        Log(QStringLiteral("wall %1%2 s (now %3 s off)")
                .arg(ms > 0 ? QStringLiteral("+") : QStringLiteral("-"))
                .arg(std::llabs(ms) / Second)
                .arg(Error / Second));
        if (Running()) {
            // A running child is told of the move, so its wall clock changes in place while its
            // boot clock stays put.
            Send(QStringLiteral("wall %1").arg(ms));
            ReadUntil(QStringLiteral("AT"));
        }
        // A jump ahead beyond the catch-up that is not undone within the
        // time it is doubted is believed: the program follows the wrong
        // clock from then on, as it must.
        if (ms > CatchUp * Second && before <= CatchUp * Second)
            AheadSince = Truth;
        // Once the error is back within CatchUp the doubt ends; for example, +8 h followed by -8 h
        // leaves Error at 0 and closes the stretch.
        if (Error <= CatchUp * Second) {
            AheadSince = -1;
            CloseWrong();
        }
    }

    // Called as time passes.
    void WatchClock()
    {
        // The two seconds short of Trust allow for the Chunk-sized steps in which time moves.
        if (AheadSince >= 0 && Truth - AheadSince >= Trust - 2 * Second && WrongFrom < 0)
            OpenWrong(Error);
    }
    void OpenWrong(qint64 error)
    {
        // Only one wrong stretch is open at a time; a later call keeps the first start and error.
        if (WrongFrom >= 0)
            return;
        WrongFrom = Truth;
        WrongError = error;
    }
    void CloseWrong()
    {
        if (WrongFrom < 0)
            return;
        // Plans of the wrong stretch, and those the wrong clock reached
        // ahead of their time, may have run by it; rows of that stretch are
        // dated by it.
        const qint64 slack = CatchUp * Second + 5 * Second;
        // Two ranges are excused: the truth stretch itself, and the same stretch shifted by the
        // error (the plan moments the wrong clock passed over). Both are padded by 65 s, so with
        // +1 h wrong from 08:10 to 08:20, plans around 09:10 to 09:20 are excused too.
        Unknowable.push_back({WrongFrom - slack, Truth + slack});
        Unknowable.push_back({WrongFrom + WrongError - slack, Truth + WrongError + slack});
        // Rows written in this stretch may be dated by the wrong clock, so the dated-ahead check
        // skips them; the 2 s padding covers one step.
        WrongWrites.push_back({WrongFrom - 2 * Second, Truth + 2 * Second});
        WrongFrom = -1;
    }

    void LockOn()
    {
        if (Lock)
            return;
        // Counted even if the lock is never taken.
        ++R.Locks;
        QDeadlineTimer deadline(3000);
        // Tries every 5 ms for up to 3 s until Held reports the lock taken; if it never does, no
        // lock is kept.
        do {
            Lock = std::make_unique<ForeignLock>(Folder.DataPath(QStringLiteral("Data.dll")));
            if (!Lock->Held())
                QThread::msleep(5);
        } while (!Lock->Held() && !deadline.hasExpired());
        if (!Lock->Held())
            Lock.reset();
        Log(Lock ? QStringLiteral("lock") : QStringLiteral("lock not taken"));
    }
    void LockOff()
    {
        if (Lock)
            Log(QStringLiteral("unlock"));
        Lock.reset();
    }

    void SetSound(bool up)
    {
        // Setting the same state again does nothing, which lets the final quiet call this
        // unconditionally.
        if (SoundUp == up)
            return;
        SoundUp = up;
        Log(up ? QStringLiteral("sound back") : QStringLiteral("sound gone"));
        if (Running()) {
            Send(QStringLiteral("sound %1").arg(up ? 1 : 0));
            ReadUntil(QStringLiteral("AT"));
        }
    }

    void DamageJournal()
    {
        const QString path = Folder.DataPath(QStringLiteral("Pending.dll"));
        // With no journal file there is nothing to damage, and no journal damage is counted.
        if (!QFile::exists(path))
            return;
        ++R.JournalDamages;
        // The mark goes on the run that has just ended, which is still RunNo until Start
        // increments it.
        DamagedAfterRun.insert(RunNo);
        QFile f(path);
        const qint64 size = f.size();
        switch (Rng.bounded(3)) {
        case 0:
            f.resize(size / 2);
            Log(QStringLiteral("journal cut in half"));
            break;
        case 1:
            if (f.open(QIODevice::ReadWrite)) {
                // The noise starts 512 bytes before the middle, clamped to 0; for a file under
                // 1024 bytes it starts at the beginning and makes the file longer.
                f.seek(qMax<qint64>(0, size / 2 - 512));
                QByteArray noise(1024, '\0');
                for (char& c : noise)
                    c = char(Rng.bounded(256));
                f.write(noise);
            }
            Log(QStringLiteral("journal overwritten with noise"));
            break;
        default:
            QFile::remove(path);
            QDir().mkpath(path);
            Log(QStringLiteral("journal replaced by a folder"));
            break;
        }
    }

    // ---- talking to the child ----
    void Send(const QString& line)
    {
        if (O.Verbose)
            qInfo("> %s", qPrintable(line));
        // Commands are newline-terminated UTF-8 lines on the child's standard input.
        Child->write((line + u'\n').toUtf8());
        Child->waitForBytesWritten(5000);
    }

    // Reads events up to a line starting with `word` (or the child's end).
    void ReadUntil(const QString& word)
    {
        // Each wait has a 60 s deadline. On a timeout, or when the child exits, it returns without
        // the word, and only a timeout is recorded as a problem.
        QDeadlineTimer deadline(60000);
        for (;;) {
            while (Child->canReadLine()) {
                const QString line = QString::fromUtf8(Child->readLine()).trimmed();
                Event(line);
                if (line.startsWith(word))
                    return;
            }
            if (Child->state() != QProcess::Running || deadline.hasExpired()) {
                if (deadline.hasExpired())
                    R.Problems << QStringLiteral("the child stopped answering (run %1)").arg(RunNo);
                return;
            }
            Child->waitForReadyRead(1000);
        }
    }

    void Drain()
    {
        // Reads every complete line first, then whatever unterminated tail is left on standard
        // output.
        while (Child->canReadLine())
            Event(QString::fromUtf8(Child->readLine()).trimmed());
        const QByteArray rest = Child->readAllStandardOutput();
        for (const QByteArray& l : rest.split('\n'))
            if (!l.trimmed().isEmpty())
                Event(QString::fromUtf8(l).trimmed());
    }

    void Event(const QString& line)
    {
        if (O.Verbose)
            qInfo("< %s", qPrintable(line));
        const QStringList f = line.split(u' ');
        const QString& what = f[0];
        if (what == QStringLiteral("READY")) {
            Ready = true;
        } else if (what == QStringLiteral("PLAY") && f.size() >= 2) {
            ++Played[f[1]];
        } else if (what == QStringLiteral("HEARD") && f.size() >= 2) {
            ++Heard[f[1]];
            HeardThisRun.insert(f[1]);
        } else if (what == QStringLiteral("LOG") && f.size() >= 6) {
            // Fields: f[1] is the child's row number, f[2] the status, f[3] the name, f[4] the
            // date and time joined by T (rewritten to match the stored text), and f[5] the boot
            // milliseconds, which BootK turns into truth time.
            TLogEvent e{f[2], f[3], QString(f[4]).replace(u'T', u' '), f[5].toLongLong() + BootK};
            // A row logged but not yet kept when the run dies is lost with
            // the run: the bell it ended is in flight (see EndRun).
            Logs[{RunNo, f[1].toULongLong()}] = e;
        } else if (what == QStringLiteral("KEPT") && f.size() >= 2) {
            // A KEPT line for a row this run never logged is ignored.
            const auto it = Logs.find({RunNo, f[1].toULongLong()});
            if (it != Logs.end())
                it->second.Kept = true;
        } else if (what == QStringLiteral("NOTICE")) {
            Notices << line;
        }
    }

    // ---- the verdict ----
    void Check()
    {
        std::map<QString, std::vector<std::pair<QString, QString>>> rows;  // name -> (status, time)
        // Ordered by ID, so each plan's list.front() is the first row stored for it.
        const auto r = Db->QueryTable(QStringLiteral("select PlanName, Status, CreateTime from tb_Log order by ID"), {});
        for (int i = 0; i < r->RowCount(); ++i)
            rows[r->Value(i, 0)].push_back({r->Value(i, 1), r->Value(i, 2)});

        // Rows kept only in a journal that was then found damaged (and set
        // aside, the user told): what became of their plans nobody can know.
        // The journal may still hold rows of runs before the last one, which
        // a lock kept from the database.
        QSet<QString> setAside;
        // Only kept rows from runs up to the last damaged one count here; one missing from tb_Log
        // marks its plan as set aside.
        for (const auto& [key, e] : Logs) {
            if (!e.Kept || DamagedAfterRun.empty() || key.first > *DamagedAfterRun.rbegin())
                continue;
            const auto& list = rows[e.Name];
            if (std::none_of(list.begin(), list.end(),
                             [&](const auto& x) { return x.first == e.Status && x.second == e.CreateTime; }))
                setAside.insert(e.Name);
        }
        // Lost rows are tolerated only if the child sent at least one NOTICE.
        if (!setAside.isEmpty() && Notices.isEmpty())
            R.Problems << QStringLiteral("rows were lost with a damaged journal, and nobody was told");
        for (const TPlan& p : Plans) {
            ++R.Occurrences;
            const auto& list = rows[p.Name];
            const int heard = Heard.value(p.Name);
            const int played = Played.value(p.Name);
            const bool unknowable = std::any_of(Unknowable.begin(), Unknowable.end(),
                                                [&](const TRange& u) { return u.Has(p.Moment); });
            const bool inFlight = InFlightNames.contains(p.Name);
            // What the run before a damaged journal stored of its progress
            // may be gone with it: its stretch and the downtime after it.
            const bool lostWithJournal =
                setAside.contains(p.Name) ||
                (!Notices.isEmpty() && std::any_of(LostProgress.begin(), LostProgress.end(),
                                                   [&](const TRange& u) { return u.Has(p.Moment); }));
            // Being excused lifts the doubled and heard-otherwise checks; the lost check is lifted
            // only by unknowable or journal loss, and the logged-not-heard check is never lifted.
            const bool excused = unknowable || inFlight || lostWithJournal;
            if (lostWithJournal)
                ++R.SetAside;
            if (unknowable)
                ++R.Unknowable;
            if (inFlight)
                ++R.InFlight;
            // Outcome counts use the first stored row: Completed counts as played, Missed as
            // missed, and any other status as failed.
            if (!list.empty()) {
                const QString& s = list.front().first;
                if (s == PlanWords::Completed)
                    ++R.Played;
                else if (s == PlanWords::Missed)
                    ++R.Missed;
                else
                    ++R.Failed;
            }
            const QString about = QStringLiteral("%1 (%2 at %3): rows [%4], heard %5, sounded %6")
                                      .arg(p.Name, KindName(p.Kind), TimeOfDay(p.Moment))
                                      .arg(RowsText(list))
                                      .arg(heard)
                                      .arg(played);
            // A plan has a single occurrence, so more than one row or more than one HEARD means it
            // doubled.
            if ((list.size() > 1 || heard > 1) && !excused) {
                ++R.Doubled;
                R.Problems << QStringLiteral("doubled: ") + about;
            }
            if (heard > 0 && (list.empty() || list.front().first != PlanWords::Completed) && !excused) {
                ++R.HeardLoggedOtherwise;
                R.Problems << QStringLiteral("heard, logged otherwise: ") + about;
            }
            // This check compares against PLAY lines: a Completed row requires the child to have
            // sounded the bell at least once.
            if (std::any_of(list.begin(), list.end(), [](const auto& x) { return x.first == PlanWords::Completed; }) &&
                played == 0) {
                ++R.LoggedNotHeard;
                R.Problems << QStringLiteral("logged as played, never sounded: ") + about;
            }
            // A plan with no row and no HEARD line is lost.
            if (list.empty() && heard == 0 && !unknowable && !lostWithJournal) {
                ++R.Lost;
                R.Problems << QStringLiteral("lost: ") + about;
            }
        }
        // Rows dated after the truth, and rows kept yet missing.
        for (const auto& [key, e] : Logs) {
            const QDateTime c = QDateTime::fromString(e.CreateTime, TimeFormats::DateTime);
            const qint64 createdUtc = QDateTime(c.date(), c.time(), Qt::UTC).toMSecsSinceEpoch();
            const bool wrongClock = std::any_of(WrongWrites.begin(), WrongWrites.end(),
                                                [&](const TRange& u) { return u.Has(e.Truth); });
            // CreateTime is read as UTC. A row dated more than 62 s after its truth time, outside
            // a wrong-clock stretch, is dated ahead; for example, one written at 08:10:00 and
            // dated 08:11:03.
            if (createdUtc > e.Truth + (CatchUp + 2) * Second && !wrongClock) {
                ++R.DatedAhead;
                R.Problems << QStringLiteral("dated ahead: %1 %2 at %3, written at %4")
                                  .arg(e.Name, e.Status, e.CreateTime, Stamp(e.Truth));
            }
            // Every row the child confirmed as kept must appear in tb_Log with the same status and
            // time, unless its plan was set aside.
            if (e.Kept && !setAside.contains(e.Name)) {
                const auto& list = rows[e.Name];
                const bool stored = std::any_of(list.begin(), list.end(), [&](const auto& x) {
                    return x.first == e.Status && x.second == e.CreateTime;
                });
                if (!stored) {
                    ++R.KeptNotStored;
                    R.Problems << QStringLiteral("kept, not stored: %1 %2 at %3 (run %4)")
                                      .arg(e.Name, e.Status, e.CreateTime)
                                      .arg(key.first);
                }
            }
        }
        // The whole script goes into the problems, so a failing seed's course of events can be
        // read back.
        if (!R.Ok())
            R.Problems << QStringLiteral("script:\n") + R.Script;
    }

    static QString KindName(int k)
    {
        static const char* names[] = {"once", "daily", "weekly", "monthly"};
        // k must be 0 to 3, as MakePlans draws it.
        return QString::fromLatin1(names[k]);
    }
    static QString RowsText(const std::vector<std::pair<QString, QString>>& list)
    {
        QStringList out;
        for (const auto& [s, t] : list)
            out << s + u'@' + t.section(u' ', 1);
        return out.join(u',');
    }
    QString Stamp(qint64 ms) const
    {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("MM-dd HH:mm:ss"));
    }
    void Log(const QString& what)
    {
        // Each script line shows the truth time and the seconds since T0.
        const QString line = QStringLiteral("%1 (+%2 s) %3\n").arg(Stamp(Truth)).arg((Truth - T0) / Second).arg(what);
        R.Script += line;
        if (O.Verbose)
            qInfo("%s", qPrintable(line.trimmed()));
    }

    TFaultSimOptions O;
    QRandomGenerator Rng;
    TFaultSimResult R;
    TestProgramFolder Folder;
    FakeBoxes Boxes;
    std::unique_ptr<TSqliteHelper> Db;
    std::vector<TPlan> Plans;
    // The first boot's clock starts at 50000 ms; BootK is recomputed at every Start.
    qint64 T0 = 0, Truth = 0, Boot = 50000, BootK = 0, Error = 0;
    int Boots = 1, RunNo = 0;
    bool Ready = false, SoundUp = true;
    std::unique_ptr<QProcess> Child;
    std::unique_ptr<ForeignLock> Lock;
    std::map<std::pair<int, quint64>, TLogEvent> Logs;
    QHash<QString, int> Heard, Played;
    QSet<QString> HeardThisRun, InFlightNames;
    // Numbers of the runs after which the journal was damaged.
    std::set<int> DamagedAfterRun;
    QStringList Notices;
    // A value of -1 means no jump ahead is pending (AheadSince) or no wrong stretch is open
    // (WrongFrom).
    qint64 AheadSince = -1, WrongFrom = -1, WrongError = 0;
    std::vector<TRange> Unknowable, WrongWrites, LostProgress;
    qint64 RunStart = 0;
    qint64 RunEnded = 0;  // when the last run ended (killed, ended or stopped)
};

}  // namespace

QString TFaultSimResult::Summary() const
{
    // A one-line tally of every counter in a fixed order; the problem texts are left out.
    return QStringLiteral("occurrences %1 (played %2, missed %3, failed %4); faults: kills %5, terms %6, reboots %7, "
                          "locks %8, clock %9, sound %10, journal %11; lost %12, doubled %13, heard-logged-otherwise "
                          "%14, logged-not-heard %15, dated-ahead %16, kept-not-stored %17; in flight %18, unknowable %19, "
                          "set aside %20")
        .arg(Occurrences)
        .arg(Played)
        .arg(Missed)
        .arg(Failed)
        .arg(Kills)
        .arg(Terms)
        .arg(Reboots)
        .arg(Locks)
        .arg(ClockFaults)
        .arg(SoundGaps)
        .arg(JournalDamages)
        .arg(Lost)
        .arg(Doubled)
        .arg(HeardLoggedOtherwise)
        .arg(LoggedNotHeard)
        .arg(DatedAhead)
        .arg(KeptNotStored)
        .arg(InFlight)
        .arg(Unknowable)
        .arg(SetAside);
}

// Each call builds a fresh driver, folder and database, and a given seed draws the same plans and
// actions.
TFaultSimResult RunFaultSimulation(const TFaultSimOptions& options) { return TDriver(options).Run(); }

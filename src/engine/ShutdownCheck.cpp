#include "engine/ShutdownCheck.h"

#include "helpers/IniHelper.h"

TShutdownCheck::TShutdownCheck(TClock& clock, TCommandRunner& runner, TMessageBoxes& boxes,
                               QString shutdownProgram)
    : FClock(clock), FRunner(runner), FBoxes(boxes), FShutdownProgram(std::move(shutdownProgram))
{
}

void TShutdownCheck::GetSetting(const QString& iniFile)
{
    // Times are normalised when read, so "7:00:00" written by hand matches
    // the clock's "07:00:00"; a text that is no time turns its slot off.
    auto load = [&](const char* onKey, const char* timeKey, bool& on, QString& time) {
        const TIniTimeSlot slot
            = ReadIniTimeSlot(QStringLiteral("Main"), QLatin1String(onKey), QLatin1String(timeKey), iniFile);
        on = slot.On;
        time = slot.Time.toString(TimeFormats::Time);
    };
    load("Shutdown1", "ShutTime1", FShutdown1, FShutTime1);
    load("Shutdown2", "ShutTime2", FShutdown2, FShutTime2);
    load("Shutdown3", "ShutTime3", FShutdown3, FShutTime3);
    load("Restart1", "RestTime1", FRestart1, FRestTime1);
    load("Restart2", "RestTime2", FRestart2, FRestTime2);
    load("Restart3", "RestTime3", FRestart3, FRestTime3);
}

void TShutdownCheck::Run(const QStringList& args, const QString& what, std::function<void(bool)> done)
{
    std::weak_ptr<bool> alive = FAlive;
    FRunner.Run(FShutdownProgram, args, [this, alive, args, what, done](bool ok, const QString& reason) {
        if (alive.expired())
            return;
        if (!ok)
            FBoxes.Error(QStringLiteral("%1命令无法执行：\r%2 %3\r原因：%4")
                             .arg(what, FShutdownProgram, args.join(u' '), reason));
        if (done)
            done(ok);
    });
}

void TShutdownCheck::Fire(TAction action)
{
    const bool restart = action == TAction::Restart;
    if (restart && FPending.Action == TAction::Shutdown) {
        // The system keeps one: a restart would turn the shutdown into one.
        if (FPending.Asking)
            FRestartWaiting = true;
        else
            FBoxes.Information(QStringLiteral("电脑已在定时关机，这次定时重启不再执行。"));
        return;
    }
    const QString what = restart ? QStringLiteral("定时重启") : QStringLiteral("定时关机");
    // A shutdown replaces a pending restart in the system; the restart is
    // kept aside, so that "否" to the shutdown gives it back.
    FReplaced = !restart && FPending.Action == TAction::Restart ? FPending : TPending{};
    // Pending from the moment its command starts: a restart of the same tick
    // must not go ahead while the shutdown command still runs.
    const quint64 serial = FNextSerial++;
    FPending = {action, serial, true, LocalSecondKey(FClock.Now()) + PendingSeconds};
    Run(restart ? ShutdownTexts::RestartArgs : ShutdownTexts::ShutdownArgs, what, [this, serial, restart](bool ok) {
        if (FPending.Serial != serial)
            return;  // replaced meanwhile
        if (!ok) {
            // Nothing is under way: nothing to ask about; a restart waiting
            // for this shutdown may go ahead.
            FPending = {};
            if (!restart && std::exchange(FRestartWaiting, false))
                Fire(TAction::Restart);
            return;
        }
        std::weak_ptr<bool> alive = FAlive;
        FBoxes.QuestionAsync(restart ? ShutdownTexts::RestartQuestion : ShutdownTexts::ShutdownQuestion,
                             [this, alive, serial](bool yes) {
                                 if (!alive.expired())
                                     Answered(serial, yes);
                             });
    });
}

void TShutdownCheck::Answered(quint64 serial, bool yes)
{
    // The question of a restart that a shutdown replaced meanwhile: its
    // answer decides whether the restart comes back after a "否" to it.
    if (FReplaced.Action != TAction::None && FReplaced.Serial == serial) {
        FReplaced.Asking = false;
        if (!yes)
            FReplaced = {};
        return;
    }
    const bool current = FPending.Serial == serial && FPending.Action != TAction::None;
    const bool shutdown = current && FPending.Action == TAction::Shutdown;
    if (current)
        FPending.Asking = false;
    const TPending replaced = shutdown ? std::exchange(FReplaced, {}) : TPending{};
    if (current && !yes) {
        FPending = {};
        Run(ShutdownTexts::CancelArgs, QStringLiteral("取消关机"), {});
        // "否" cancels only the shutdown: an accepted restart (or one still
        // asked about) is under way again.
        if (replaced.Action == TAction::Restart) {
            FPending = replaced;
            FPending.Until = LocalSecondKey(FClock.Now()) + PendingSeconds;
            const quint64 restart = replaced.Serial;
            Run(ShutdownTexts::RestartArgs, QStringLiteral("定时重启"), [this, restart](bool ok) {
                if (!ok && FPending.Serial == restart)
                    FPending = {};
            });
        }
    } else if (current && replaced.Action == TAction::Restart) {
        FBoxes.Information(QStringLiteral("电脑将定时关机，这次定时重启不再执行。"));
    }
    // A restart that came while this question was open.
    if (shutdown && std::exchange(FRestartWaiting, false)) {
        if (yes)
            FBoxes.Information(QStringLiteral("电脑将定时关机，这次定时重启不再执行。"));
        else
            Fire(TAction::Restart);
    }
}

void TShutdownCheck::tmrShutdownTimer()
{
    const qint64 now = LocalSecondKey(FClock.Now());
    // The first tick and a clock set back look at the current second only;
    // FFired keeps a slot from firing twice on a second seen before.
    qint64 from = now;
    if (FLastSecond >= 0 && now > FLastSecond)
        from = qMax(FLastSecond + 1, now - qMax(0, FCatchUpSeconds));
    FLastSecond = now;

    const auto matches = [](bool on1, const QString& t1, bool on2, const QString& t2, bool on3,
                            const QString& t3, const QString& t) {
        return (on1 && t1 == t) || (on2 && t2 == t) || (on3 && t3 == t);
    };
    bool shutdown = false, restart = false;
    for (qint64 s = from; s <= now; ++s) {
        const QString t = QTime::fromMSecsSinceStartOfDay(int(s % 86400) * 1000).toString(TimeFormats::Time);
        if (matches(FShutdown1, FShutTime1, FShutdown2, FShutTime2, FShutdown3, FShutTime3, t)
            && !FFired.contains(s * 2)) {
            FFired.insert(s * 2);
            shutdown = true;
        }
        if (matches(FRestart1, FRestTime1, FRestart2, FRestTime2, FRestart3, FRestTime3, t)
            && !FFired.contains(s * 2 + 1)) {
            FFired.insert(s * 2 + 1);
            restart = true;
        }
    }
    // Forget what lies more than two days back.
    if (FFired.size() > 64) {
        for (auto it = FFired.begin(); it != FFired.end();)
            it = *it / 2 < now - 2 * 86400 ? FFired.erase(it) : std::next(it);
    }

    // Gone down by now, or cancelled by someone else.
    if (FPending.Action != TAction::None && !FPending.Asking && now > FPending.Until)
        FPending = {};
    if (FReplaced.Action != TAction::None && !FReplaced.Asking && now > FReplaced.Until)
        FReplaced = {};

    // A restart due in the same tick waits for the shutdown question's answer.
    if (shutdown)
        Fire(TAction::Shutdown);
    if (restart)
        Fire(TAction::Restart);
}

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

bool TShutdownCheck::Run(const QStringList& args, const QString& what)
{
    QString reason;
    if (FRunner.Start(FShutdownProgram, args, &reason))
        return true;
    FBoxes.Error(QStringLiteral("%1命令无法执行：\r%2 %3\r原因：%4")
                     .arg(what, FShutdownProgram, args.join(u' '), reason));
    return false;
}

void TShutdownCheck::Fire(const QStringList& args, const QString& question, const QString& what,
                          std::function<void()> then)
{
    if (!Run(args, what)) {
        // Nothing is under way, so there is nothing to ask about.
        if (then)
            then();
        return;
    }
    std::weak_ptr<bool> alive = FAlive;
    FBoxes.QuestionAsync(question, [this, alive, then = std::move(then)](bool yes) {
        if (alive.expired())
            return;
        if (!yes)
            Run(ShutdownTexts::CancelArgs, QStringLiteral("取消关机"));
        if (then)
            then();
    });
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

    const auto fireRestart = [this] {
        Fire(ShutdownTexts::RestartArgs, ShutdownTexts::RestartQuestion, QStringLiteral("定时重启"), {});
    };
    // A restart due in the same tick waits for the shutdown question's answer.
    if (shutdown)
        Fire(ShutdownTexts::ShutdownArgs, ShutdownTexts::ShutdownQuestion, QStringLiteral("定时关机"),
             restart ? std::function<void()>(fireRestart) : std::function<void()>());
    else if (restart)
        fireRestart();
}

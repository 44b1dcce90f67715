#include "engine/ShutdownCheck.h"

#include "helpers/IniHelper.h"

TShutdownCheck::TShutdownCheck(TClock& clock, TCommandRunner& runner, TMessageBoxes& boxes,
                               QString shutdownProgram)
    : FClock(clock), FRunner(runner), FBoxes(boxes), FShutdownProgram(std::move(shutdownProgram))
{
}

void TShutdownCheck::GetSetting(const QString& iniFile)
{
    const QString main = QStringLiteral("Main");
    const QString midnight = QStringLiteral("00:00:00");
    FShutdown1 = ReadIniBool(main, QStringLiteral("Shutdown1"), false, iniFile);
    FShutdown2 = ReadIniBool(main, QStringLiteral("Shutdown2"), false, iniFile);
    FShutdown3 = ReadIniBool(main, QStringLiteral("Shutdown3"), false, iniFile);
    FShutTime1 = ReadIniString(main, QStringLiteral("ShutTime1"), midnight, iniFile);
    FShutTime2 = ReadIniString(main, QStringLiteral("ShutTime2"), midnight, iniFile);
    FShutTime3 = ReadIniString(main, QStringLiteral("ShutTime3"), midnight, iniFile);
    FRestart1 = ReadIniBool(main, QStringLiteral("Restart1"), false, iniFile);
    FRestart2 = ReadIniBool(main, QStringLiteral("Restart2"), false, iniFile);
    FRestart3 = ReadIniBool(main, QStringLiteral("Restart3"), false, iniFile);
    FRestTime1 = ReadIniString(main, QStringLiteral("RestTime1"), midnight, iniFile);
    FRestTime2 = ReadIniString(main, QStringLiteral("RestTime2"), midnight, iniFile);
    FRestTime3 = ReadIniString(main, QStringLiteral("RestTime3"), midnight, iniFile);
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

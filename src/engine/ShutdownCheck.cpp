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

void TShutdownCheck::tmrShutdownTimer()
{
    // One time text for the whole tick: the restart test below still uses it
    // after a shutdown question has been open for a while.
    const QString t = FClock.Now().time().toString(TimeFormats::Time);

    if ((FShutdown1 && FShutTime1 == t) || (FShutdown2 && FShutTime2 == t) || (FShutdown3 && FShutTime3 == t)) {
        FRunner.Start(FShutdownProgram, ShutdownTexts::ShutdownArgs);
        if (!FBoxes.Question(ShutdownTexts::ShutdownQuestion))
            FRunner.Start(FShutdownProgram, ShutdownTexts::CancelArgs);
    }

    if ((FRestart1 && FRestTime1 == t) || (FRestart2 && FRestTime2 == t) || (FRestart3 && FRestTime3 == t)) {
        FRunner.Start(FShutdownProgram, ShutdownTexts::RestartArgs);
        if (!FBoxes.Question(ShutdownTexts::RestartQuestion))
            FRunner.Start(FShutdownProgram, ShutdownTexts::CancelArgs);
    }
}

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

#pragma once
// Timed shutdown and restart: three shutdown and three restart slots, checked
// once a second against the clock. When a slot's time comes the shutdown (or
// restart) is started at once and the user is asked whether to let it go
// ahead; "否" cancels it.

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "engine/Clock.h"
#include "helpers/MessageHelper.h"
#include "system/CommandRunner.h"

namespace ShutdownTexts {
inline const QString ShutdownQuestion = QStringLiteral(
    "您设置了【定时关机】功能\r\r电脑将在【一分钟内关闭】\r\r如须取消这次关机操作，请选择【否】 ");
inline const QString RestartQuestion = QStringLiteral(
    "您设置了【定时重启】功能\r\r电脑将在【一分钟内重启】\r\r如须取消这次重启操作，请选择【否】 ");
// Arguments of the shutdown program: halt or reboot in one minute, or cancel.
inline const QStringList ShutdownArgs = {QStringLiteral("-h"), QStringLiteral("+1")};
inline const QStringList RestartArgs = {QStringLiteral("-r"), QStringLiteral("+1")};
inline const QStringList CancelArgs = {QStringLiteral("-c")};
}  // namespace ShutdownTexts

class TShutdownCheck {
public:
    // shutdownProgram: absolute path of the system's shutdown program.
    TShutdownCheck(TClock& clock, TCommandRunner& runner, TMessageBoxes& boxes, QString shutdownProgram);

    // Loads the six slots from section Main of the settings file (its full path).
    // Times are kept as "HH:mm:ss"; a slot whose stored time is no time is off.
    void GetSetting(const QString& iniFile);

    // The once-a-second tick. Examines every second since the last tick (a
    // late tick still fires a slot it skipped by at most FCatchUpSeconds), and
    // fires each slot at most once per day and second, also when the clock is
    // set back. The question opens without waiting; its answer arrives later.
    void tmrShutdownTimer();

    int FCatchUpSeconds = 60;

    bool FShutdown1 = false, FShutdown2 = false, FShutdown3 = false;
    QString FShutTime1, FShutTime2, FShutTime3;
    bool FRestart1 = false, FRestart2 = false, FRestart3 = false;
    QString FRestTime1, FRestTime2, FRestTime3;

private:
    TClock& FClock;
    TCommandRunner& FRunner;
    TMessageBoxes& FBoxes;
    QString FShutdownProgram;

    // Starts the command; a failure is reported (once: the slot has fired).
    bool Run(const QStringList& args, const QString& what);
    // Command, then the question; then runs after the answer (or at once when
    // the command could not start).
    void Fire(const QStringList& args, const QString& question, const QString& what,
              std::function<void()> then);

    qint64 FLastSecond = -1;  // local wall-clock second of the last tick
    QSet<qint64> FFired;      // second * 2 + (0 shutdown, 1 restart)
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

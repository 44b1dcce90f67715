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
    //
    // The system keeps one pending shutdown or restart: the check knows which
    // one is its own. A restart that comes while a shutdown is pending waits
    // for that question's answer: "否" lets the restart go ahead, "是" (or a
    // shutdown already accepted) keeps the shutdown and says so. A shutdown
    // replaces a pending restart; "否" to that shutdown cancels it and puts
    // the restart back (an accepted one, or one still asked about). "否"
    // cancels only its own slot's action, while it is still the pending one.
    void tmrShutdownTimer();

    int FCatchUpSeconds = 60;

    bool FShutdown1 = false, FShutdown2 = false, FShutdown3 = false;
    QString FShutTime1, FShutTime2, FShutTime3;
    bool FRestart1 = false, FRestart2 = false, FRestart3 = false;
    QString FRestTime1, FRestTime2, FRestTime3;

    // What is pending now (for the window and tests).
    enum class TAction { None, Shutdown, Restart };
    TAction Pending() const { return FPending.Action; }
    // A pending action lapses this long after it was started: the system has
    // gone down by then, or someone else cancelled it.
    static constexpr int PendingSeconds = 120;

private:
    TClock& FClock;
    TCommandRunner& FRunner;
    TMessageBoxes& FBoxes;
    QString FShutdownProgram;

    void Fire(TAction action);
    void Answered(quint64 serial, bool yes);
    // Runs the command; a failure (it did not start, or the system refused)
    // is reported with its reason, and then calls done(false).
    void Run(const QStringList& args, const QString& what, std::function<void(bool)> done);

    struct TPending {
        TAction Action = TAction::None;
        quint64 Serial = 0;
        bool Asking = false;    // its question is open
        qint64 Until = 0;       // local second key when it lapses
    } FPending;
    TPending FReplaced;  // a restart a pending shutdown replaced in the system
    quint64 FNextSerial = 1;
    bool FRestartWaiting = false;  // a restart came while the shutdown question was open

    qint64 FLastSecond = -1;  // local wall-clock second of the last tick
    QSet<qint64> FFired;      // second * 2 + (0 shutdown, 1 restart)
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

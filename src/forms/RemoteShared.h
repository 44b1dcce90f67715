#pragma once
// What the remote control's files share: the state the server's threads
// and the window's thread both use, and the plan kinds by number.

#include "forms/RemoteControl.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "model/PlanTypes.h"
#include "system/WebSecurity.h"

using TSteady = std::chrono::steady_clock;

const QString* const KindWords[] = {&PlanWords::Once, &PlanWords::Day, &PlanWords::Week, &PlanWords::Month};

// ---- what the server's threads share with the window's

struct TRemoteControl::TShared {
    std::mutex Mutex;
    std::condition_variable Cv;
    TRemoteControl* Receiver = nullptr;  // null once the control has gone
    bool Https = true;
    QString PasswordHash;
    QString LogFile;

    // The copy of what the window shows.
    QByteArray State;
    TSteady::time_point StateAt{};
    bool StatePending = false;
    QByteArray Plans;
    quint64 PlansBuilt = 0;  // the version Plans shows
    bool PlansWanted = false;
    std::atomic<quint64> PlansVersion{1};

    WebSecurity::TSessions Sessions;
    WebSecurity::TLoginThrottle Throttle;
    // One password check at a time: guesses cost one core at most.
    std::mutex HashMutex;
    std::mutex LogMutex;

    // Runs fn on the window's thread; false when the control has gone.
    template <typename F>
    bool Post(F&& fn)
    {
        // Under the lock: the receiver cannot go between the test and the post.
        if (!Receiver)
            return false;
        QMetaObject::invokeMethod(Receiver, std::forward<F>(fn), Qt::QueuedConnection);
        return true;
    }

    void AppendLog(const QString& line)
    {
        std::lock_guard lock(LogMutex);
        QFile f(LogFile);
        if (LogFile.isEmpty())
            return;
        // A log that has grown large starts afresh, the old one kept once.
        if (f.size() > 1024 * 1024) {
            QFile::remove(LogFile + QStringLiteral(".1"));
            QFile::rename(LogFile, LogFile + QStringLiteral(".1"));
        }
        if (f.open(QIODevice::Append | QIODevice::Text)) {
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            f.write((line + u'\n').toUtf8());
        }
    }

    TWebAnswer Handle(const TWebRequest& r);
    TWebAnswer Login(const TWebRequest& r);
    QByteArray WaitState(bool plans);
    TRemoteResult Call(const QString& action, const QJsonObject& args, const QString& who);
};

#pragma once
// Starts outside programs, so tests can see which command lines would run.

#include <QString>
#include <QStringList>

#include <functional>

class TCommandRunner {
public:
    virtual ~TCommandRunner() = default;
    // Starts program with args and does not wait for it. False when it could
    // not be started; error then says why.
    virtual bool Start(const QString& program, const QStringList& args, QString* error = nullptr) = 0;
    // Runs program with args without waiting for it; done is told later, on
    // the caller's thread, whether it ran and exited with success, and if not
    // why (what it wrote to its error output). The default only starts it.
    using TDone = std::function<void(bool ok, const QString& error)>;
    virtual void Run(const QString& program, const QStringList& args, TDone done)
    {
        QString error;
        const bool ok = Start(program, args, &error);
        if (done)
            done(ok, error);
    }
};

// Runs the program directly (no shell), detached.
class TProcessCommandRunner final : public TCommandRunner {
public:
    bool Start(const QString& program, const QStringList& args, QString* error = nullptr) override;
    void Run(const QString& program, const QStringList& args, TDone done) override;
};

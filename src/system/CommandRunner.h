#pragma once
// Starts outside programs, so tests can see which command lines would run.

#include <QString>
#include <QStringList>

class TCommandRunner {
public:
    virtual ~TCommandRunner() = default;
    // Starts program with args and does not wait for it. False when it could
    // not be started; error then says why.
    virtual bool Start(const QString& program, const QStringList& args, QString* error = nullptr) = 0;
};

// Runs the program directly (no shell), detached.
class TProcessCommandRunner final : public TCommandRunner {
public:
    bool Start(const QString& program, const QStringList& args, QString* error = nullptr) override;
};

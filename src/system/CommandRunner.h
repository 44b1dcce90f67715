#pragma once
// Starts outside programs, so tests can see which command lines would run.

#include <QString>
#include <QStringList>

class TCommandRunner {
public:
    virtual ~TCommandRunner() = default;
    // Starts program with args; does not wait and reports nothing back.
    virtual void Start(const QString& program, const QStringList& args) = 0;
};

// Runs the program directly (no shell), detached; a program that cannot be
// started goes unnoticed.
class TProcessCommandRunner final : public TCommandRunner {
public:
    void Start(const QString& program, const QStringList& args) override;
};

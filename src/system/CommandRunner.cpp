#include "system/CommandRunner.h"

#include <QProcess>

void TProcessCommandRunner::Start(const QString& program, const QStringList& args)
{
    QProcess::startDetached(program, args);
}

#include "system/CommandRunner.h"

#include <QFileInfo>
#include <QProcess>

bool TProcessCommandRunner::Start(const QString& program, const QStringList& args, QString* error)
{
    // Named causes for the usual mistakes in the settings file; the
    // process's own text covers the rest.
    const QFileInfo info(program);
    QString reason;
    if (program.isEmpty() || !info.exists())
        reason = QStringLiteral("程序不存在");
    else if (info.isDir() || !info.isExecutable())
        reason = QStringLiteral("不是可执行的程序");
    else {
        QProcess p;
        p.setProgram(program);
        p.setArguments(args);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        if (p.startDetached())
            return true;
        reason = p.errorString();
    }
    if (error)
        *error = reason;
    return false;
}

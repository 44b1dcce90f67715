/*
 * Starts outside programs with QProcess once CannotRun has rejected missing or non-executable
 * files with a named cause. Run owns a heap QProcess whose two signal handlers share one flag, so
 * done is called exactly once: either when the program fails to start, or at its end with the exit
 * code or its error output. The process then deletes itself later. Start launches the program
 * detached and keeps no handle.
 */
#include "system/CommandRunner.h"

#include <QFileInfo>
#include <QProcess>

#include <memory>
#include <utility>

namespace {
// Named causes for the usual mistakes in the settings file.
QString CannotRun(const QString& program)
{
    const QFileInfo info(program);
    if (program.isEmpty() || !info.exists())
        return QStringLiteral("程序不存在");
    if (info.isDir() || !info.isExecutable())
        return QStringLiteral("不是可执行的程序");
    return {};
}
}  // namespace

void TProcessCommandRunner::Run(const QString& program, const QStringList& args, TDone done)
{
    if (const QString reason = CannotRun(program); !reason.isEmpty()) {
        if (done)
            done(false, reason);
        return;
    }
    auto* p = new QProcess;
    p->setProgram(program);
    p->setArguments(args);
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardOutputFile(QProcess::nullDevice());
    // Told once, whichever comes: it did not start, or it ended.
    auto told = std::make_shared<bool>(false);
    // Only FailedToStart is handled here; other errors are followed by finished, which reports
    // them.
    QObject::connect(p, &QProcess::errorOccurred, p, [p, done, told](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart || std::exchange(*told, true))
            return;
        if (done)
            done(false, p->errorString());
        p->deleteLater();
    });
    QObject::connect(p, &QProcess::finished, p, [p, done, told](int code, QProcess::ExitStatus status) {
        if (std::exchange(*told, true))
            return;
        const QString out = QString::fromLocal8Bit(p->readAllStandardError()).trimmed();
        // A crash counts as failure even with code 0; with no error output the text names the exit
        // code, e.g. "退出代码 2".
        const bool ok = status == QProcess::NormalExit && code == 0;
        if (done)
            done(ok, ok ? QString() : (out.isEmpty() ? QStringLiteral("退出代码 %1").arg(code) : out));
        p->deleteLater();
    });
    p->start();
}

bool TProcessCommandRunner::Start(const QString& program, const QStringList& args, QString* error)
{
    // The process's own text covers what CannotRun does not.
    QString reason = CannotRun(program);
    if (reason.isEmpty()) {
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

#include "support/PlayerSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {
bool Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
}  // namespace

bool HaveMp3Tools()
{
    return !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty();
}

QString MakeToneMp3(const QString& dir, const QString& name, double seconds, int channels, int rate,
                    const QStringList& lameArgs)
{
    const QString wav = dir + u'/' + name + QStringLiteral(".wav");
    const QString mp3 = dir + u'/' + name + QStringLiteral(".mp3");
    // Different pitches per channel so a channel mix-up shows.
    QStringList sox = {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                       QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), wav,
                       QStringLiteral("synth"), QString::number(seconds, 'f', 3), QStringLiteral("sine"),
                       QStringLiteral("440")};
    if (channels == 2)
        sox << QStringLiteral("sine") << QStringLiteral("660");
    sox << QStringLiteral("vol") << QStringLiteral("0.5");
    if (!Run(QStringLiteral("sox"), sox))
        return {};
    // The encoder would pick a lower rate for low bit rates on its own.
    QStringList lame = {QStringLiteral("--quiet"), QStringLiteral("--resample"), QString::number(rate / 1000.0)};
    lame << lameArgs << wav << mp3;
    const bool ok = Run(QStringLiteral("lame"), lame);
    QFile::remove(wav);
    return ok ? mp3 : QString();
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

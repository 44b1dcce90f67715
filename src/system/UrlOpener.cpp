/*
 * Opens an address through xdg-open when it can be found, otherwise through QDesktopServices, and
 * reports the outcome through done. With xdg-open, three events can report: the process finishing,
 * the process failing to start, or the grace timer expiring. A shared flag lets only the first of
 * them call done.
 */
#include "system/UrlOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace {
// Exit code 3 gets a fixed message. Any other code, including -1 for a crash, gets the tool's own
// output, or a message naming the code when the tool printed nothing.
QString XdgOpenFailure(int exitCode, const QString& output)
{
    // Exit codes of xdg-open: 3 a needed tool is missing, 4 the action failed.
    if (exitCode == 3)
        return QStringLiteral("没有找到可以打开网址的程序（网页浏览器）。");
    const QString text = output.trimmed();
    return text.isEmpty() ? QStringLiteral("打开网址的程序出错（xdg-open 退出码 %1）。").arg(exitCode) : text;
}
}  // namespace

void TDesktopUrlOpener::Open(const QUrl& url, TDone done)
{
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty()) {
        const bool ok = QDesktopServices::openUrl(url);
        done(ok, ok ? QString() : QStringLiteral("没有找到可以打开网址的程序（网页浏览器）。"));
        return;
    }
    // Not parented: a browser started through xdg-open must outlive the
    // program, which closing the process object would not allow.
    auto* process = new QProcess;
    process->setProgram(xdgOpen);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The copies of tell held by the three lambdas share this flag, so whichever fires first
    // reports and the later ones do nothing.
    auto told = std::make_shared<bool>(false);
    auto tell = [told, done](bool ok, const QString& reason) {
        if (*told)
            return;
        *told = true;
        done(ok, reason);
    };
    QObject::connect(process, &QProcess::finished, process, [process, tell](int code, QProcess::ExitStatus status) {
        const QString output = QString::fromLocal8Bit(process->readAll());
        if (status == QProcess::NormalExit && code == 0)
            tell(true, QString());
        else
            tell(false, XdgOpenFailure(status == QProcess::NormalExit ? code : -1, output));
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, tell](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        tell(false, process->errorString());
        process->deleteLater();
    });
    QTimer::singleShot(FGraceMs, process, [tell] { tell(true, QString()); });
    process->start();
}

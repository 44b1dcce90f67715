// Opening the web site: the outcome of the system's opener, told once from
// the event loop, for a browser that takes the address, none at all, and an
// opener that is missing.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include "system/UrlOpener.h"

namespace {

// PATH holds only the given folder while the test runs.
class OnlyPath {
public:
    // Saves PATH as it was, so the destructor can restore it when each loop pass or test ends.
    explicit OnlyPath(const QString& folder) : FOld(qgetenv("PATH")) { qputenv("PATH", folder.toLocal8Bit()); }
    ~OnlyPath() { qputenv("PATH", FOld); }

private:
    QByteArray FOld;
};

// Writes a /bin/sh script with the given body and makes it executable by the owner, so a PATH
// search can find and run it; an ASSERT failing here leaves only this helper, not the calling
// test.
void WriteScript(const QString& file, const QByteArray& body)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The number of calls shows whether the callback ran, and whether it ran more than once.
struct TOutcome {
    bool opened = false;
    QString reason;
    int calls = 0;
};

// Starts an open of a fixed address, then runs the event loop until the first report or waitMs. It
// then runs it 300 ms more, so a second report would raise calls past 1.
TOutcome OpenAndWait(TDesktopUrlOpener& opener, int waitMs = 5000)
{
    TOutcome out;
    opener.Open(QUrl(QStringLiteral("https://www.example.com/")), [&](bool opened, const QString& reason) {
        out.opened = opened;
        out.reason = reason;
        ++out.calls;
    });
    QElapsedTimer t;
    t.start();
    // Each processEvents call blocks for at most 10 ms, so the elapsed-time check runs often.
    while (out.calls == 0 && t.elapsed() < waitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Any late second report would arrive now.
    const qint64 settle = t.elapsed() + 300;
    while (t.elapsed() < settle)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return out;
}

TEST(UrlOpener, ReportsWhetherAProgramTookTheAddress)
{
    QTemporaryDir bin;
    const QString sh = QStringLiteral("/bin/sh");
    ASSERT_TRUE(QFile::exists(sh));
    struct TCase {
        const char* name;
        QByteArray script;
        bool opened;
        const char* reasonPart;
    };
    const TCase cases[] = {
        {"browser takes it", "echo \"$1\" > \"${0%/*}/seen\"\nexit 0\n", true, ""},
        {"no browser set up", "echo 'xdg-open: no method available' >&2\nexit 3\n", false, "没有找到可以打开网址的程序"},
        {"opener fails", "echo 'cannot open display' >&2\nexit 4\n", false, "cannot open display"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass rewrites the same xdg-open. The OnlyPath inside the loop body puts PATH back
        // at the end of each pass.
        WriteScript(bin.filePath(QStringLiteral("xdg-open")), c.script);
        const OnlyPath path(bin.path());
        TDesktopUrlOpener opener;
        const TOutcome out = OpenAndWait(opener);
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(out.opened, c.opened);
        EXPECT_TRUE(out.reason.contains(QString::fromUtf8(c.reasonPart))) << out.reason.toStdString();
    }
    // Only the first case writes "seen", and no later case overwrites it, so it can be checked
    // after the loop.
    QFile seen(bin.filePath(QStringLiteral("seen")));
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    EXPECT_EQ(seen.readAll().trimmed(), "https://www.example.com/");  // one argument, no shell in between
}

TEST(UrlOpener, OpenerStillRunningAfterTheGraceTimeCountsAsOpened)
{
    QTemporaryDir bin;
    // The opener sleeps 3 s and then fails. With a 200 ms grace and a 1000 ms wait, the report
    // must come as opened before the exit, and only once within the wait and the 300 ms settle.
    WriteScript(bin.filePath(QStringLiteral("xdg-open")), "/bin/sleep 3\nexit 3\n");
    const OnlyPath path(bin.path());
    TDesktopUrlOpener opener;
    opener.FGraceMs = 200;
    const TOutcome out = OpenAndWait(opener, 1000);
    EXPECT_TRUE(out.opened);
    EXPECT_EQ(out.calls, 1);
}

TEST(UrlOpener, WithoutAnyOpenerTheFailureIsReported)
{
    QTemporaryDir empty;
    const OnlyPath path(empty.path());
    // BROWSER is unset so it gives no way to open the address. It is put back only if it was set,
    // because isNull tells an unset variable from an empty one.
    const QByteArray browser = qgetenv("BROWSER");
    qunsetenv("BROWSER");
    TDesktopUrlOpener opener;
    const TOutcome out = OpenAndWait(opener);
    if (!browser.isNull())
        qputenv("BROWSER", browser);
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.opened);
    EXPECT_FALSE(out.reason.isEmpty());
}

}  // namespace

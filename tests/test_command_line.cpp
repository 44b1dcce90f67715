// The command line against the real program: its commands reach the program
// that runs on the same folder through its socket and are answered in
// Chinese with the documented exit codes; with no program running it says so
// and ends with its own code; wrong use is told without asking anybody.
// The web page's server library is mapped only while the page is on.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "forms/RemoteControl.h"
#include "helpers/IniHelper.h"
#include "system/WebSecurity.h"
#include "engine/Clock.h"
#include "model/PlanTypes.h"
#include "support/Fakes.h"
#include "support/PlayerSupport.h"
#include "support/ProgramCopy.h"

namespace {

struct TRun {
    int Code = -1;
    QString Out, Err;
};

class ProgramFolder : public TestProgramCopy {
public:
    explicit ProgramFolder(bool withDatabase) : TestProgramCopy(QStringLiteral(TPM_PROGRAM_EXE), withDatabase) {}
    ~ProgramFolder()
    {
        if (Window && Window->state() != QProcess::NotRunning) {
            Window->terminate();
            if (!Window->waitForFinished(10000)) {
                Window->kill();
                Window->waitForFinished(5000);
            }
        }
    }

    TRun Run(const QStringList& args, const QString& workingDir = QString())
    {
        QProcess p;
        p.setProcessEnvironment(Env);
        if (!workingDir.isEmpty())
            p.setWorkingDirectory(workingDir);
        p.start(Program, args);
        TRun r;
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished(5000);
            r.Err = QStringLiteral("(did not end)");
            return r;
        }
        r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.Out = QString::fromUtf8(p.readAllStandardOutput());
        r.Err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Starts the window and waits until it answers the command line.
    bool StartWindow()
    {
        Window = std::make_unique<QProcess>();
        Window->setProcessEnvironment(Env);
        Window->start(Program, {});
        if (!Window->waitForStarted(10000))
            return false;
        QDeadlineTimer up(30000);
        while (!up.hasExpired() && Window->state() == QProcess::Running) {
            if (Run({QStringLiteral("--status")}).Code == CommandLine::Done)
                return true;
            QThread::msleep(200);
        }
        return false;
    }

    std::unique_ptr<QProcess> Window;
};

}  // namespace

// Nothing runs on this folder: every command says so plainly and ends with
// its own code, and no window starts in its place.
TEST(CommandLine, WithNoProgramRunningEveryCommandSaysSoAndEndsWithItsCode)
{
    ProgramFolder p(false);
    for (const QStringList& args : {QStringList{QStringLiteral("--status")}, QStringList{QStringLiteral("--next")},
                                    QStringList{QStringLiteral("--stop")}, QStringList{QStringLiteral("--pause")},
                                    QStringList{QStringLiteral("--play-now"), QStringLiteral("上课铃")},
                                    QStringList{QStringLiteral("--play-now=上课铃")}}) {
        const TRun r = p.Run(args);
        EXPECT_EQ(r.Code, CommandLine::NotRunning) << args.join(u' ').toStdString() << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QStringLiteral("没有在运行"))) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(p.Folder.DataPath(QStringLiteral("TimingPlayMusic.lock"))))
        << "a command never starts the program";
}

// Wrong use is told before anybody is asked.
TEST(CommandLine, WrongUseIsToldWithTheUsageAndItsCode)
{
    ProgramFolder p(false);
    struct TCase {
        QStringList Args;
        int Code;
        QString Says;
    };
    const QString missing = QStringLiteral("/nonexistent/铃声.mp3");
    const std::vector<TCase> cases{
        {{QStringLiteral("--play-now")}, CommandLine::Usage, QStringLiteral("计划名称")},
        {{QStringLiteral("--play-now"), QStringLiteral("  ")}, CommandLine::Usage, QStringLiteral("计划名称")},
        {{QStringLiteral("--play-file")}, CommandLine::Usage, QStringLiteral("音乐文件的路径")},
        {{QStringLiteral("--play-now=")}, CommandLine::Usage, QStringLiteral("计划名称")},
        {{QStringLiteral("--stop"), QStringLiteral("--pause")}, CommandLine::Usage, QStringLiteral("一次只能给一个选项")},
        {{QStringLiteral("--stop"), QStringLiteral("extra")}, CommandLine::Usage, QStringLiteral("不认识的参数")},
        {{QStringLiteral("--play-file"), missing}, CommandLine::Refused, QStringLiteral("找不到音乐文件")},
    };
    for (const TCase& c : cases) {
        const TRun r = p.Run(c.Args);
        EXPECT_EQ(r.Code, c.Code) << c.Args.join(u' ').toStdString();
        EXPECT_TRUE(r.Err.contains(c.Says)) << c.Args.join(u' ').toStdString() << ": " << r.Err.toStdString();
    }
    const TRun help = p.Run({QStringLiteral("--help")});
    EXPECT_EQ(help.Code, CommandLine::Done);
    EXPECT_TRUE(help.Out.contains(QStringLiteral("退出码"))) << help.Out.toStdString();
}

// A running program: the status, the next bell, a plan rung by its name and
// paused and stopped, a file played, a name no plan has; each change in the
// log of changes with its time and where it came from.
TEST(CommandLine, TheRunningProgramAnswersEachCommand)
{
    if (!HaveMp3Tools())
        GTEST_SKIP() << "sox or lame missing";
    ProgramFolder p(true);
    const QString tone = MakeToneMp3(p.Folder.Path(), QStringLiteral("tone"), 30);
    ASSERT_FALSE(tone.isEmpty());
    {
        FakeBoxes boxes;
        auto db = p.Folder.MakeDb(boxes);
        const QTime later = QTime::currentTime().addSecs(2 * 3600);
        // Near midnight the next bell is tomorrow's: either way it is named.
        InsertPlan(*db, {{}, PlanWords::Day, PlanWords::Enabled, QStringLiteral("上课铃"), PlanWords::EveryDay,
                         later.toString(TimeFormats::Time), later.addSecs(60).toString(TimeFormats::Time), tone,
                         PlanWords::NoLimit, PlanWords::NoLimit});
    }
    ASSERT_TRUE(p.StartWindow()) << p.Window->readAllStandardError().toStdString();

    TRun r = p.Run({QStringLiteral("--next")});
    EXPECT_EQ(r.Code, CommandLine::Done);
    EXPECT_TRUE(r.Out.contains(QStringLiteral("上课铃"))) << r.Out.toStdString();

    r = p.Run({QStringLiteral("--stop")});
    EXPECT_EQ(r.Code, CommandLine::Done) << "nothing to stop is not a failure";
    EXPECT_TRUE(r.Out.contains(QStringLiteral("没有正在播放的音乐"))) << r.Out.toStdString();

    r = p.Run({QStringLiteral("--play-now"), QStringLiteral("上课铃")});
    EXPECT_EQ(r.Code, CommandLine::Done) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains(QStringLiteral("上课铃"))) << r.Out.toStdString();
    QDeadlineTimer playing(10000);
    do {
        r = p.Run({QStringLiteral("--status")});
    } while (!r.Out.contains(PlanWords::Playing) && !playing.hasExpired());
    EXPECT_EQ(r.Code, CommandLine::Done);
    EXPECT_TRUE(r.Out.contains(QStringLiteral("当前时间"))) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(PlanWords::Playing + QStringLiteral(": 上课铃"))) << r.Out.toStdString();

    r = p.Run({QStringLiteral("--pause")});
    EXPECT_EQ(r.Code, CommandLine::Done);
    EXPECT_TRUE(r.Out.contains(QStringLiteral("已暂停"))) << r.Out.toStdString();
    // Paused music is not stopped, as the window's 停止 is off then.
    r = p.Run({QStringLiteral("--stop")});
    EXPECT_EQ(r.Code, CommandLine::Refused);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("音乐已暂停"))) << r.Err.toStdString();
    r = p.Run({QStringLiteral("--play")});
    EXPECT_EQ(r.Code, CommandLine::Done);
    EXPECT_TRUE(r.Out.contains(QStringLiteral("继续播放"))) << r.Out.toStdString();
    r = p.Run({QStringLiteral("--stop")});
    EXPECT_EQ(r.Code, CommandLine::Done);
    EXPECT_TRUE(r.Out.contains(QStringLiteral("已停止"))) << r.Out.toStdString();

    r = p.Run({QStringLiteral("--play-now"), QStringLiteral("没有这个")});
    EXPECT_EQ(r.Code, CommandLine::Refused);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("没有名为“没有这个”的计划"))) << r.Err.toStdString();

    // A path is the caller's: relative to where the command is given.
    r = p.Run({QStringLiteral("--play-file"), QStringLiteral("tone.mp3")}, p.Folder.Path());
    EXPECT_EQ(r.Code, CommandLine::Done) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains(QStringLiteral("tone.mp3"))) << r.Out.toStdString();
    QDeadlineTimer filePlaying(10000);
    do {
        r = p.Run({QStringLiteral("--status")});
    } while (!r.Out.contains(QStringLiteral("tone.mp3")) && !filePlaying.hasExpired());
    p.Run({QStringLiteral("--stop")});

    QFile log(p.Folder.DataPath(QStringLiteral("Remote.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString changes = QString::fromUtf8(log.readAll());
    const QString today = QDate::currentDate().toString(TimeFormats::Date);
    for (const QString& change : {QStringLiteral("立即播放“上课铃”"), QStringLiteral("已暂停"),
                                  QStringLiteral("已停止"), QStringLiteral("立即播放文件 ") + QDir::cleanPath(tone)}) {
        const qsizetype at = changes.indexOf(change);
        ASSERT_GE(at, 0) << change.toStdString() << " in " << changes.toStdString();
        const QString line = changes.mid(changes.lastIndexOf(u'\n', at) + 1).section(u'\n', 0, 0);
        EXPECT_TRUE(line.startsWith(today) && line.contains(QStringLiteral("本机命令行"))) << line.toStdString();
    }
    EXPECT_EQ(p.Window->state(), QProcess::Running);
}

namespace {
bool Maps(qint64 pid, const QString& name)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && QString::fromUtf8(maps.readAll()).contains(name);
}
}  // namespace

// Off, a program maps none of the page's server; switched on, it serves the
// page on its own port.
TEST(RemoteProgram, ThePageServerIsLoadedOnlyWhenThePageIsOn)
{
    ProgramFolder p(true);
    // Beside the program, where it would be found.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TPM_WEB_LIBRARY), p.Folder.Path() + QStringLiteral("TimingPlayMusic-web.so")));
    ASSERT_TRUE(p.StartWindow()) << p.Window->readAllStandardError().toStdString();
    EXPECT_FALSE(Maps(p.Window->processId(), QStringLiteral("TimingPlayMusic-web.so")));
    EXPECT_FALSE(Maps(p.Window->processId(), QStringLiteral("libmicrohttpd")));
    p.Window->terminate();
    ASSERT_TRUE(p.Window->waitForFinished(15000));

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString ini = p.Folder.ConfigFile();
    WriteIniString(RemoteSection, QStringLiteral("Enabled"), QStringLiteral("-1"), ini);
    WriteIniString(RemoteSection, QStringLiteral("Port"), QString::number(port), ini);
    WriteIniString(RemoteSection, QStringLiteral("LocalHttp"), QStringLiteral("-1"), ini);
    WriteIniString(RemoteSection, QStringLiteral("PasswordHash"), WebSecurity::HashPassword(QStringLiteral("password-1"), 1000), ini);
    ASSERT_TRUE(p.StartWindow()) << p.Window->readAllStandardError().toStdString();
    EXPECT_TRUE(Maps(p.Window->processId(), QStringLiteral("TimingPlayMusic-web.so")));
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(s.waitForConnected(5000));
    s.write("GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (s.waitForReadyRead(5000))
        answer += s.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(80).toStdString();
    const TRun status = p.Run({QStringLiteral("--status")});
    EXPECT_TRUE(status.Out.contains(QStringLiteral("网页远程控制: 已开启"))) << status.Out.toStdString();
}

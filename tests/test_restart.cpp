// The real program killed (SIGKILL) and started again while bells fall due:
// what was due in between plays late or is logged missed, the plan due in the
// very second the program starts plays, and no plan is logged twice or not at all.
// Ended by the system instead (a shutdown, a logout), it ends as its own close.

#include <QDateTime>
#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include <csignal>

#include "support/Fakes.h"
#include "support/ForeignLock.h"
#include "support/HungMount.h"
#include "support/PlayerSupport.h"
#include "support/ProgramCopy.h"
#include "helpers/IniHelper.h"

namespace {

class RealProgram : public TestProgramCopy {
public:
    RealProgram() : TestProgramCopy(QStringLiteral(TPM_PROGRAM_EXE), true) { Db = Folder.MakeDb(Boxes); }
    ~RealProgram() { Kill(); }

    void Start()
    {
        Process = std::make_unique<QProcess>();
        Process->setProcessEnvironment(Env);
        Process->start(Program, {});
        Process->waitForStarted(10000);
    }
    // As a power cut or the task manager would: no chance to store anything.
    void Kill()
    {
        if (Process && Process->state() != QProcess::NotRunning) {
            Process->kill();
            Process->waitForFinished(10000);
        }
    }
    bool Running() const { return Process && Process->state() == QProcess::Running; }

    qint64 Plan(const QString& kind, const QString& name, const QDateTime& at, int windowSeconds, const QString& music)
    {
        return InsertPlan(*Db, {{},
                                kind,
                                PlanWords::Enabled,
                                name,
                                kind == PlanWords::Once ? at.date().toString(TimeFormats::Date) : PlanWords::EveryDay,
                                at.time().toString(TimeFormats::Time),
                                at.addSecs(windowSeconds).time().toString(TimeFormats::Time),
                                music,
                                PlanWords::NoLimit,
                                PlanWords::NoLimit});
    }
    // Log rows by plan name: their statuses.
    std::map<QString, QStringList> Log()
    {
        std::map<QString, QStringList> out;
        auto r = Db->QueryTable(QStringLiteral("select PlanName, Status from tb_Log order by ID"), {});
        for (int i = 0; i < r->RowCount(); ++i)
            out[r->Value(i, 0)] << r->Value(i, 1);
        return out;
    }
    QString Status(qint64 id)
    {
        auto r = Db->QueryTable(QStringLiteral("select Status from tb_Plan where ID = ?"), {id});
        return r->RowCount() ? r->Value(0, 0) : QString();
    }

    FakeBoxes Boxes;
    std::unique_ptr<TSqliteHelper> Db;
    std::unique_ptr<QProcess> Process;
};

void SleepUntil(const QDateTime& t)
{
    const qint64 ms = QDateTime::currentDateTime().msecsTo(t);
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

// A moment at least `lead` seconds ahead, on a whole second.
QDateTime WholeSecondAhead(int lead)
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.addMSecs(1000 - now.time().msec()).addSecs(lead);
}

}  // namespace

TEST(Restart, PlansDueWhileTheProgramWasDownPlayLateAndTheStartSecondIsExamined)
{
    if (!HaveMp3Tools())
        GTEST_SKIP() << "sox or lame missing";
    RealProgram p;
    const QString music = MakeToneMp3(p.Folder.Path(), QStringLiteral("bell"), 1.0);
    ASSERT_FALSE(music.isEmpty());
    const QDateTime t0 = WholeSecondAhead(3);
    p.Plan(PlanWords::Once, QStringLiteral("AtStart"), t0, 20, music);
    p.Plan(PlanWords::Day, QStringLiteral("Daily"), t0.addSecs(6), 30, music);
    const qint64 once = p.Plan(PlanWords::Once, QStringLiteral("Once"), t0.addSecs(9), 30, music);

    SleepUntil(t0);
    p.Start();  // in the very second of the first plan
    SleepUntil(t0.addSecs(4));
    ASSERT_TRUE(p.Running());
    p.Kill();
    SleepUntil(t0.addSecs(19));  // down across both other plans' seconds
    p.Start();
    SleepUntil(t0.addSecs(27));
    p.Kill();

    const auto log = p.Log();
    EXPECT_EQ(log.count(QStringLiteral("AtStart")) ? log.at(QStringLiteral("AtStart")) : QStringList(),
              QStringList{PlanWords::Completed});
    EXPECT_EQ(log.count(QStringLiteral("Daily")) ? log.at(QStringLiteral("Daily")) : QStringList(),
              QStringList{PlanWords::Completed});
    EXPECT_EQ(log.count(QStringLiteral("Once")) ? log.at(QStringLiteral("Once")) : QStringList(),
              QStringList{PlanWords::Completed});
    EXPECT_EQ(p.Status(once), PlanWords::Completed);
}

// Kills at fixed moments through forty seconds of bells two seconds apart:
// every plan ends with exactly one log row (played, or missed when its
// window closed while the program was down or while it waited).
TEST(Restart, KillsAmongBellsTwoSecondsApartLoseNoneAndDoubleNone)
{
    if (!HaveMp3Tools())
        GTEST_SKIP() << "sox or lame missing";
    RealProgram p;
    const QString music = MakeToneMp3(p.Folder.Path(), QStringLiteral("bell"), 1.0);
    ASSERT_FALSE(music.isEmpty());
    const QDateTime t0 = WholeSecondAhead(3);
    std::map<QString, qint64> plans;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("B%1").arg(i, 2, 10, QLatin1Char('0'));
        plans[name] = p.Plan(i % 2 ? PlanWords::Day : PlanWords::Once, name, t0.addSecs(2 + 2 * i), 4, music);
    }
    p.Start();
    for (const double killAt : {5.3, 11.7, 17.1, 25.5, 33.9}) {
        SleepUntil(t0.addMSecs(qint64(killAt * 1000)));
        ASSERT_TRUE(p.Running());
        p.Kill();
        QThread::msleep(2500);
        p.Start();
    }
    SleepUntil(t0.addSecs(50));
    p.Kill();

    const auto log = p.Log();
    int played = 0;
    for (const auto& [name, id] : plans) {
        SCOPED_TRACE(name.toStdString());
        const QStringList rows = log.count(name) ? log.at(name) : QStringList();
        ASSERT_EQ(rows.size(), 1) << rows.join(u',').toStdString();
        EXPECT_TRUE(rows[0] == PlanWords::Completed || rows[0] == PlanWords::Missed) << rows[0].toStdString();
        played += rows[0] == PlanWords::Completed;
        if (name.back().digitValue() % 2 == 0)  // one-time plans carry their outcome
            EXPECT_EQ(p.Status(id), rows[0]);
    }
    EXPECT_GT(played, 5) << "most of the run was spent playing, not down";
}

// A shutdown, a restart (this program's own shutdown plan included) or the end
// of the session: the program stores what its close stores, without the
// close question nobody is there to answer, and ends by itself.
TEST(Restart, EndedByTheSystemTheProgramStoresWhatItsCloseStores)
{
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        RealProgram p;
        const QString ini = p.Folder.Path() + ConfigIniFile;
        const QString lock = p.Folder.DataPath(QStringLiteral("TimingPlayMusic.lock"));
        const auto text = [](const QString& file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        p.Start();
        QDeadlineTimer up(20000);
        while (!QFile::exists(lock) && !up.hasExpired())
            QThread::msleep(50);
        QThread::msleep(1500);
        ASSERT_TRUE(p.Running()) << p.Process->readAllStandardError().toStdString();
        ASSERT_FALSE(text(ini).contains(QStringLiteral("Width="))) << "the window's size is kept when a run ends";

        ::kill(pid_t(p.Process->processId()), signal);
        ASSERT_TRUE(p.Process->waitForFinished(10000)) << "asks nothing and ends";
        EXPECT_EQ(p.Process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.Process->exitCode(), 0);
        EXPECT_TRUE(text(ini).contains(QStringLiteral("Width="))) << text(ini).toStdString();
        EXPECT_FALSE(QFile::exists(lock)) << "given back, not left for the next start to take over";
    }
}

// Another program holds the database for twenty seconds while three bells
// ring; the program is killed during the lock and started after it: every
// bell heard is logged "成功完成", once (its row was in the journal, synced,
// before the database was tried).
TEST(Restart, KilledDuringALongLockEveryBellHeardIsLoggedOnce)
{
    if (!HaveMp3Tools())
        GTEST_SKIP() << "sox or lame missing";
    RealProgram p;
    const QString music = MakeToneMp3(p.Folder.Path(), QStringLiteral("bell"), 1.0);
    ASSERT_FALSE(music.isEmpty());
    const QDateTime t0 = WholeSecondAhead(4);
    for (int i = 0; i < 3; ++i)
        p.Plan(i == 1 ? PlanWords::Once : PlanWords::Day, QStringLiteral("L%1").arg(i), t0.addSecs(2 + 3 * i), 20,
               music);
    p.Start();
    SleepUntil(t0);
    auto lock = std::make_unique<ForeignLock>(p.Folder.DataPath(QStringLiteral("Data.dll")));
    ASSERT_TRUE(lock->Held());
    SleepUntil(t0.addSecs(12));  // the three bells have rung and ended
    ASSERT_TRUE(p.Running());
    p.Kill();
    SleepUntil(t0.addSecs(20));
    lock.reset();
    p.Start();
    SleepUntil(t0.addSecs(26));
    p.Kill();
    const auto log = p.Log();
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("L%1").arg(i);
        EXPECT_EQ(log.count(name) ? log.at(name) : QStringList(), QStringList{PlanWords::Completed}) << name.toStdString();
    }
}

// Every plan of every kind due in the second the process starts plays, also
// on a first start (nothing stored) and while every core is busy.
TEST(Restart, EveryKindDueInTheStartSecondPlaysOnABusyMachine)
{
    if (!HaveMp3Tools())
        GTEST_SKIP() << "sox or lame missing";
    RealProgram p;
    const QString music = MakeToneMp3(p.Folder.Path(), QStringLiteral("bell"), 1.0);
    ASSERT_FALSE(music.isEmpty());
    const QDateTime t0 = WholeSecondAhead(3);
    const QString kinds[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
    for (const QString& kind : kinds) {
        const QString name = kind.left(2);
        const qint64 id = p.Plan(kind, name, t0, 30, music);
        // The week's and the month's rule for t0's day.
        if (kind == PlanWords::Week || kind == PlanWords::Month) {
            static const char16_t week[] = u"一二三四五六日";
            const QString rule = kind == PlanWords::Week ? QStringLiteral("周") + QChar(week[t0.date().dayOfWeek() - 1])
                                                         : QStringLiteral("每月 %1 号").arg(t0.date().day());
            p.Db->ExecuteSQL(QStringLiteral("update tb_Plan set PlayDate = ? where ID = ?"), {rule, id});
        }
    }
    // Every core busy, as a machine that starts many programs at login.
    std::vector<std::unique_ptr<QProcess>> burners;
    for (int i = 0; i < QThread::idealThreadCount() * 2; ++i) {
        burners.push_back(std::make_unique<QProcess>());
        burners.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    }
    SleepUntil(t0.addMSecs(300));  // into the plans' second
    p.Start();
    SleepUntil(t0.addSecs(8));
    burners.clear();
    SleepUntil(t0.addSecs(14));
    p.Kill();
    const auto log = p.Log();
    for (const QString& kind : kinds) {
        const QString name = kind.left(2);
        EXPECT_EQ(log.count(name) ? log.at(name) : QStringList(), QStringList{PlanWords::Completed}) << name.toStdString();
    }
}

// A network folder that stopped answering holds the music: the day's time
// table asks for its length when it shows, and a bell due now tries to open
// it. Ended by the system, the program is gone within three seconds all the
// same, and the next start on the same folder comes up at once.
TEST(Restart, EndsWithinThreeSecondsWhateverAMountDoesAndTheNextStartComesUp)
{
    THungMount mount;
    QString why;
    if (!mount.Mount(&why))
        GTEST_SKIP() << why.toStdString();
    RealProgram p;
    const QString music = mount.Path() + QStringLiteral("/bells/bell.mp3");
    const QDateTime t0 = WholeSecondAhead(3);
    p.Plan(PlanWords::Day, QStringLiteral("OnTheMount"), t0, 60, music);
    // The time table is the page shown at start: it asks for the lengths of
    // today's music.
    ASSERT_TRUE(WriteIniString(QStringLiteral("Window"), QStringLiteral("Page"), QStringLiteral("5"),
                               p.Folder.Path() + ConfigIniFile));
    const QString lock = p.Folder.DataPath(QStringLiteral("TimingPlayMusic.lock"));
    const auto waitUp = [&](RealProgram& program) {
        QDeadlineTimer up(20000);
        while (!QFile::exists(lock) && !up.hasExpired() && program.Running())
            QThread::msleep(20);
        return QFile::exists(lock) && program.Running();
    };
    p.Start();
    ASSERT_TRUE(waitUp(p)) << p.Process->readAllStandardError().toStdString();
    SleepUntil(t0.addSecs(2));  // the bell is due and its music is being opened
    ASSERT_TRUE(p.Running());

    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(p.Process->processId()), SIGTERM);
    const bool ended = p.Process->waitForFinished(10000);
    const qint64 took = ending.elapsed();
    std::cout << "[ INFO     ] ended " << took << " ms after SIGTERM" << std::endl;
    ASSERT_TRUE(ended) << "still running 10 s after its close";
    EXPECT_LE(took, 3000);
    EXPECT_FALSE(QFile::exists(lock)) << "the data folder is given back";

    // The next start is not kept out.
    RealProgram& again = p;
    again.Start();
    EXPECT_TRUE(waitUp(again)) << again.Process->readAllStandardError().toStdString();
    QThread::msleep(500);
    EXPECT_TRUE(again.Running()) << again.Process->readAllStandardError().toStdString();
    ::kill(pid_t(again.Process->processId()), SIGTERM);
    EXPECT_TRUE(again.Process->waitForFinished(10000));
}

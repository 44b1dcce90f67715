// One program per Data folder: the lock, its release when a run ends or
// crashes, and a real second start of the program that ends without
// touching anything.

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include "support/Fakes.h"
#include "support/FullDisk.h"
#include "system/SingleInstance.h"

namespace {

QByteArray Digest(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return "(none)";
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Every file under a folder, with its digest.
QStringList Snapshot(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (file.endsWith(QStringLiteral(".lock")))
            continue;  // the first run's own lock
        out << file + u' ' + QString::fromLatin1(Digest(file));
    }
    out.sort();
    return out;
}

// A second start on the folder, from another thread as it would be from
// another process, while this thread's listener runs: true when the first
// program answered its knock.
bool SecondStartIsAnswered(const QString& dataFolder)
{
    bool answered = false;
    QThread* asker = QThread::create([&] {
        TSingleInstance second(dataFolder);
        answered = second.TryAcquire() == TSingleInstance::TAcquire::Running && second.NotifyRunning(5000);
    });
    asker->start();
    QDeadlineTimer deadline(10000);
    while (!asker->isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    asker->wait();
    delete asker;
    return answered;
}

}  // namespace

TEST(SingleInstance, ASecondHolderOfTheSameFolderIsRefusedUntilTheFirstEnds)
{
    TestProgramFolder folder(false);
    const QString data = folder.DataPath(QString());
    auto first = std::make_unique<TSingleInstance>(data);
    ASSERT_EQ(first->TryAcquire(), TSingleInstance::TAcquire::Acquired);
    TSingleInstance second(data);
    EXPECT_EQ(second.TryAcquire(), TSingleInstance::TAcquire::Running);
    TestProgramFolder other(false);
    TSingleInstance elsewhere(other.DataPath(QString()));
    EXPECT_EQ(elsewhere.TryAcquire(), TSingleInstance::TAcquire::Acquired) << "another folder is another program";
    first.reset();
    EXPECT_EQ(second.TryAcquire(), TSingleInstance::TAcquire::Acquired);
}

TEST(SingleInstance, ALockLeftByACrashedRunIsTakenOver)
{
    TestProgramFolder folder(false);
    // What a run that was killed leaves behind: its process id is gone.
    QFile lock(folder.DataPath(QStringLiteral("TimingPlayMusic.lock")));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(0x7ffffff0) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
               + QHostInfo::localHostName().toUtf8() + '\n');
    lock.close();
    TSingleInstance instance(folder.DataPath(QString()));
    EXPECT_EQ(instance.TryAcquire(), TSingleInstance::TAcquire::Acquired);
}

// Where no lock can be made, a second program could run unlocked on the same
// data: the start is refused with the reason.
TEST(SingleInstance, AFolderWithoutALockPlaceIsRefusedWithTheReason)
{
    TSingleInstance missing(QStringLiteral("/nonexistent/folder/Data"));
    QString reason;
    EXPECT_EQ(missing.TryAcquire(&reason), TSingleInstance::TAcquire::Failed);
    EXPECT_EQ(reason, QStringLiteral("文件夹不存在"));

    // A full disk (where the test may mount a small file system).
    TFullDisk disk;
    QString why;
    if (!disk.Mount(64, &why))
        GTEST_SKIP() << why.toStdString();
    disk.Fill();
    TSingleInstance full(disk.Path());
    reason.clear();
    EXPECT_EQ(full.TryAcquire(&reason), TSingleInstance::TAcquire::Failed);
    EXPECT_FALSE(reason.isEmpty());
}

TEST(SingleInstance, TheRunningProgramIsAskedToShowItself)
{
    TestProgramFolder folder(false);
    TSingleInstance first(folder.DataPath(QString()));
    ASSERT_EQ(first.TryAcquire(), TSingleInstance::TAcquire::Acquired);
    first.Listen();
    QSignalSpy refused(&first, &TSingleInstance::AnotherStartRefused);
    EXPECT_TRUE(SecondStartIsAnswered(folder.DataPath(QString())));
    EXPECT_EQ(refused.count(), 1);
}

// Whatever else knocks (a wrong word, a caller that hangs up at once, a line
// that never ends) gets no answer and leaves the next real ask answered.
TEST(SingleInstance, OnlyTheShowRequestIsAnswered)
{
    TestProgramFolder folder(false);
    TSingleInstance first(folder.DataPath(QString()));
    ASSERT_EQ(first.TryAcquire(), TSingleInstance::TAcquire::Acquired);
    first.Listen();
    QSignalSpy refused(&first, &TSingleInstance::AnotherStartRefused);
    const auto knock = [&](const QByteArray& words) {
        QLocalSocket s;
        s.connectToServer(first.SocketPath());
        EXPECT_TRUE(s.waitForConnected(2000));
        s.write(words);
        s.waitForBytesWritten(2000);
        // The listener runs on this thread: let it work while waiting for a
        // reply or the hang-up.
        QDeadlineTimer deadline(1000);
        while (s.state() == QLocalSocket::ConnectedState && s.bytesAvailable() == 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            s.waitForReadyRead(10);
        }
        return s.readAll();
    };
    EXPECT_EQ(knock("hello\n"), QByteArray());
    EXPECT_EQ(knock(QByteArray()), QByteArray());
    EXPECT_EQ(knock(QByteArray(100, 'x')), QByteArray());
    EXPECT_EQ(refused.count(), 0);

    EXPECT_TRUE(SecondStartIsAnswered(folder.DataPath(QString())));
    EXPECT_EQ(refused.count(), 1);
}

// The real program started twice on one folder: the second start ends at
// once with its message and writes nothing.
TEST(SingleInstance, ASecondStartOfTheProgramEndsAndWritesNothing)
{
    TestProgramFolder folder;
    ASSERT_TRUE(QFile::copy(QStringLiteral(TPM_PROGRAM_EXE), folder.Path() + QStringLiteral("TimingPlayMusic")));
    QFile(folder.Path() + QStringLiteral("TimingPlayMusic"))
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(folder.Path() + QStringLiteral("TimingPlayMusic"), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // Up once its lock is taken and its start-up writes are done.
    QDeadlineTimer up(20000);
    while (!QFile::exists(folder.DataPath(QStringLiteral("TimingPlayMusic.lock"))) && !up.hasExpired())
        QThread::msleep(50);
    QThread::msleep(1500);
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    const QStringList before = Snapshot(folder.DataPath(QString())) + Snapshot(home.path());

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(folder.Path() + QStringLiteral("TimingPlayMusic"), {});
    ASSERT_TRUE(second.waitForFinished(20000)) << "the second start must end by itself";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains(QStringLiteral("程序已在运行")));
    EXPECT_EQ(first.state(), QProcess::Running) << "the first run goes on";
    EXPECT_EQ(Snapshot(folder.DataPath(QString())) + Snapshot(home.path()), before);

    first.terminate();
    if (!first.waitForFinished(5000)) {
        first.kill();
        first.waitForFinished(5000);
    }
}

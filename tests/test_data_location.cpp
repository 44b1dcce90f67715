// Where the data lives: a portable program folder keeps its Data beside the
// program; an installed program keeps each user's data under the XDG data
// folder, made with its database and settings file on first start.

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers/DataFiles.h"
#include "helpers/IniHelper.h"
#include "support/Fakes.h"
#include "system/DataLocation.h"
#include "system/DesktopShortcut.h"

namespace {

// Hashes the whole file with SHA-256 so two starts can be compared byte for byte without keeping
// the bytes; a file that cannot be opened hashes to the marker "(none)", which two equally missing
// files share.
QByteArray Digest(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return "(none)";
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Gives the file's bytes or the marker "(none)", so a missing file fails a content check with a
// readable message instead of matching an empty expectation.
QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// Sets an environment variable for the scope; nullptr unsets it.
class ScopedEnv {
public:
    // FHad is recorded separately from FOld because an unset variable and one set to an empty
    // value both read back as an empty QByteArray.
    ScopedEnv(const char* name, const char* value) : FName(name), FHad(qEnvironmentVariableIsSet(name)), FOld(qgetenv(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Puts back exactly what was there: the old value if the variable existed, otherwise removes
    // it, so a later test sees the environment as before.
    ~ScopedEnv()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

// Root may write into any folder, so the decision is made as the user
// "nobody" in a child process when the tests run as root (as CI does).
TDataLocation FindAsUser(const QString& programFolder)
{
    // Not running as root: the folder checks already see real permissions, so the decision runs in
    // this process.
    if (geteuid() != 0)
        return FindDataLocation(programFolder);
    int fds[2];
    // The pipe carries the child's answer back, since a forked child's memory is not visible to
    // the parent.
    if (pipe(fds) != 0)
        return {QStringLiteral("(no pipe)"), false, {}};
    const pid_t pid = fork();
    // Child: drops supplementary groups first, then the group, then the user id; setuid must come
    // last because after it the process may no longer change its group. Any failure ends with code
    // 2.
    if (pid == 0) {
        close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const TDataLocation l = FindDataLocation(programFolder);
        // Answer format: one byte "P" or "U" for portable or not, the folder, a newline, then the
        // unwritable portable Data path, which may be empty.
        const QByteArray out = QByteArray(l.Portable ? "P" : "U") + l.Folder.toUtf8() + '\n' + l.UnwritablePortableData.toUtf8();
        // _exit skips the parent's atexit handlers and static destructors, which the forked copy
        // must not run; exit code 3 marks a short write.
        _exit(write(fds[1], out.constData(), size_t(out.size())) == out.size() ? 0 : 3);
    }
    // The parent closes its write end, so read returns 0 once the child exits and the loop below
    // ends.
    close(fds[1]);
    QByteArray got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, n);
    close(fds[0]);
    int status = 0;
    // Reaps the child so no zombie is left, and gives the exit status checked next.
    waitpid(pid, &status, 0);
    // Any failed step yields a folder text that matches no expected path, so the test's
    // comparisons fail instead of the test crashing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.isEmpty())
        return {QStringLiteral("(child failed)"), false, {}};
    // Drops the leading P/U byte; part 0 is the folder and part 1 the unwritable path, with
    // value() giving an empty array if a part is missing.
    const QList<QByteArray> parts = got.mid(1).split('\n');
    return {QString::fromUtf8(parts.value(0)), got.startsWith('P'), QString::fromUtf8(parts.value(1))};
}

// What the test puts at program/Data before deciding; Expect names which of the three folders the
// decision must pick.
enum class Beside { NoData, WritableData, ReadOnlyData, ReadOnlyDataWithDatabase, DataIsFile };
enum class Expect { ProgramFolder, XdgDataHome, HomeDefault };

struct LocationCase {
    const char* name;
    Beside beside;
    const char* xdgDataHome;  // nullptr: unset; "@": an absolute folder
    Expect expect;
};

// Google Test prints a parameter with this in failure messages, so a failing row shows its case
// name instead of raw bytes.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class DataLocationTable : public ::testing::TestWithParam<LocationCase> {};

TEST_P(DataLocationTable, DecidesTheFolderThatHoldsData)
{
    const LocationCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Searchable by the user the decision runs as.
    ASSERT_EQ(chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    // The program folder ends in '/', and a portable decision must give back exactly this string,
    // slash included.
    const QString program = root.filePath(QStringLiteral("bin")) + u'/';
    const QString home = root.filePath(QStringLiteral("home"));
    const QString xdg = root.filePath(QStringLiteral("xdg"));
    ASSERT_TRUE(QDir().mkpath(program));
    const QByteArray data = QFile::encodeName(program + QStringLiteral("Data"));
    switch (c.beside) {
    case Beside::NoData:
        break;
    case Beside::WritableData:
        // mkdir's mode is reduced by the umask, so chmod sets the exact mode afterward; 0777 lets
        // the unprivileged user write into it.
        ASSERT_EQ(mkdir(data.constData(), 0777), 0);
        ASSERT_EQ(chmod(data.constData(), 0777), 0);
        break;
    case Beside::ReadOnlyData:
        ASSERT_EQ(mkdir(data.constData(), 0555), 0);
        ASSERT_EQ(chmod(data.constData(), 0555), 0);
        break;
    // The database file is written while the folder is still 0755, then the folder is made 0555:
    // no file could be created in it afterward.
    case Beside::ReadOnlyDataWithDatabase: {
        ASSERT_EQ(mkdir(data.constData(), 0755), 0);
        QFile db(program + QStringLiteral("Data/Data.dll"));
        ASSERT_TRUE(db.open(QIODevice::WriteOnly));
        db.write("keyed pages");
        db.close();
        ASSERT_EQ(chmod(data.constData(), 0555), 0);
        break;
    }
    // A plain empty file named Data, so no Data folder can exist beside the program.
    case Beside::DataIsFile: {
        QFile f(program + QStringLiteral("Data"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        break;
    }
    }
    // "@" becomes the absolute temporary folder; every other string, including "" and the relative
    // one, is passed as it stands.
    const QByteArray xdgValue = c.xdgDataHome && QByteArray(c.xdgDataHome) == "@" ? QFile::encodeName(xdg)
                                                                                   : QByteArray(c.xdgDataHome);
    // HOME points at a folder never created, so the last check can tell whether deciding made
    // anything; both variables are set before the fork and the child inherits them.
    ScopedEnv homeEnv("HOME", QFile::encodeName(home).constData());
    ScopedEnv xdgEnv("XDG_DATA_HOME", c.xdgDataHome ? xdgValue.constData() : nullptr);

    const TDataLocation got = FindAsUser(program);
    switch (c.expect) {
    case Expect::ProgramFolder:
        EXPECT_TRUE(got.Portable);
        EXPECT_EQ(got.Folder, program);
        break;
    case Expect::XdgDataHome:
        EXPECT_FALSE(got.Portable);
        EXPECT_EQ(got.Folder, xdg + QStringLiteral("/TimingPlayMusic/"));
        break;
    case Expect::HomeDefault:
        EXPECT_FALSE(got.Portable);
        EXPECT_EQ(got.Folder, home + QStringLiteral("/.local/share/TimingPlayMusic/"));
        break;
    }
    // A database beside the program that cannot be written is not left
    // behind without a word.
    if (c.beside == Beside::ReadOnlyDataWithDatabase) {
        EXPECT_EQ(got.UnwritablePortableData, program + QStringLiteral("Data"));
        const QString text = UnwritablePortableDataText(got);
        EXPECT_TRUE(text.contains(program + QStringLiteral("Data"))) << text.toStdString();
        EXPECT_TRUE(text.contains(got.Folder + QStringLiteral("Data"))) << text.toStdString();
    } else {
        EXPECT_EQ(got.UnwritablePortableData, QString());
        EXPECT_EQ(UnwritablePortableDataText(got), QString());
    }
    // Deciding makes nothing.
    EXPECT_FALSE(QFileInfo::exists(home));
    EXPECT_FALSE(QFileInfo::exists(xdg));
}

// Rows in order: a writable Data wins even with XDG set; with no Data, an empty or relative
// XDG_DATA_HOME counts as unset and HOME's default is used; a read-only Data or a file named Data
// sends the data to the user's folders.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataLocationTable,
    ::testing::Values(
        LocationCase{"PortableFolderWritable", Beside::WritableData, "@", Expect::ProgramFolder},
        LocationCase{"InstalledXdgUnset", Beside::NoData, nullptr, Expect::HomeDefault},
        LocationCase{"InstalledXdgSet", Beside::NoData, "@", Expect::XdgDataHome},
        LocationCase{"InstalledXdgEmpty", Beside::NoData, "", Expect::HomeDefault},
        LocationCase{"InstalledXdgRelative", Beside::NoData, "relative/share", Expect::HomeDefault},
        LocationCase{"ReadOnlyDataBesideProgram", Beside::ReadOnlyData, nullptr, Expect::HomeDefault},
        LocationCase{"ReadOnlyDataXdgSet", Beside::ReadOnlyData, "@", Expect::XdgDataHome},
        LocationCase{"ReadOnlyDataHoldingADatabase", Beside::ReadOnlyDataWithDatabase, "@", Expect::XdgDataHome},
        LocationCase{"DataIsAFile", Beside::DataIsFile, "@", Expect::XdgDataHome}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds two missing levels under an existing 0755 folder to check that only folders it makes get
// owner-only modes.
TEST(DataLocation, MakesMissingFoldersForTheUserAloneAndKeepsExistingOnes)
{
    QTemporaryDir root;
    const QString share = root.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_EQ(chmod(QFile::encodeName(share).constData(), 0755), 0);
    // Only Folder and Portable are given; the unwritable path stays at its default.
    const TDataLocation location{share + QStringLiteral("/deep/TimingPlayMusic/"), false};
    QString error;
    ASSERT_TRUE(MakeDataFolder(location, &error)) << error.toStdString();
    for (const char* made : {"/deep", "/deep/TimingPlayMusic", "/deep/TimingPlayMusic/Data"})
        EXPECT_EQ(QFileInfo(share + QLatin1String(made)).permissions() & 0x0777 /* owner, group, other */,
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)
            << made;
    EXPECT_TRUE(QFileInfo(share).permissions() & QFileDevice::ReadOther) << "an existing folder keeps its mode";
    // Called again on folders that now exist: it must still return true.
    EXPECT_TRUE(MakeDataFolder(location)) << "an existing folder is no failure";
}

TEST(DataLocation, AFileInTheWaySaysWhichFolderCouldNotBeMade)
{
    QTemporaryDir root;
    // A plain file holds the name the data folder needs, so making that folder must fail and say
    // which path.
    QFile blocker(root.filePath(QStringLiteral("TimingPlayMusic")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_FALSE(MakeDataFolder({root.path() + QStringLiteral("/TimingPlayMusic/"), false}, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法创建数据文件夹："))) << error.toStdString();
    EXPECT_TRUE(error.contains(root.path() + QStringLiteral("/TimingPlayMusic"))) << error.toStdString();
}

TEST(DataLocation, ShowsFoldersUnderTheHomeFolderShort)
{
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(FolderForDisplay(QStringLiteral("/home/ann/.local/share/TimingPlayMusic/")),
              QStringLiteral("~/.local/share/TimingPlayMusic"));
    // "/home/anna" starts with "/home/ann" as text, so the check must treat a match only as far as
    // a path separator counts.
    EXPECT_EQ(FolderForDisplay(QStringLiteral("/home/anna/TimingPlayMusic/Data")),
              QStringLiteral("/home/anna/TimingPlayMusic/Data"))
        << "a folder beside the home folder is no folder in it";
    EXPECT_EQ(FolderForDisplay(QStringLiteral("/srv/bells/Data")), QStringLiteral("/srv/bells/Data"));

    // A portable location leaves the title as ProductTitle; a user folder appends its short
    // display form.
    EXPECT_EQ(MainWindowTitle({QStringLiteral("/srv/bells/"), true}), ProductTitle)
        << "a portable folder keeps the title it always had";
    EXPECT_EQ(MainWindowTitle({QStringLiteral("/home/ann/.local/share/TimingPlayMusic/"), false}),
              ProductTitle + QStringLiteral(" - 数据文件夹：~/.local/share/TimingPlayMusic"));
}

// Code is loaded from the portable program folder's Data or the system's
// library folders, never from a user's data folder.
TEST(DataFiles, TheEngineIsAPortableFoldersOwnElseTheSystems)
{
    struct TCase {
        const char* name;
        bool portable;
        const char* engine;  // what Data/orvel.so links to; nullptr: none; "" : the keyed engine
        bool own;            // the folder's own engine is bound
    } cases[] = {
        {"portable with its engine", true, "", true},
        {"portable without", true, nullptr, false},
        {"portable, a link that points nowhere", true, "/nonexistent/libsqlcipher.so.0", false},
        {"user's folder with an engine put there", false, "", false},
        {"user's folder, a library of any kind", false, TPM_PLAIN_SQLITE_LIB, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TestProgramFolder> folder;
        // Picks the folder's Data/orvel.so by the engine column: nullptr passes an empty QString,
        // "" uses the default constructor, any other text is given as the link's target.
        if (!c.engine)
            folder = std::make_unique<TestProgramFolder>(false, QString());
        else if (!*c.engine)
            folder = std::make_unique<TestProgramFolder>(false);
        else
            folder = std::make_unique<TestProgramFolder>(false, QString::fromUtf8(c.engine));
        // Only a portable folder holding its own engine binds EngineLibraryFile; every other row,
        // including a dangling link or any library in a user's folder, must give the system path.
        const QString bound = EngineLibraryFor(folder->Path(), c.portable);
        EXPECT_EQ(bound, c.own ? EngineLibraryFile : SystemEngineLibraryPath());
    }
}

// The system's engine is found by its full path in the system's library
// folders: a library folder named in the environment plays no part.
TEST(DataFiles, TheSystemsEngineIsLookedForInTheSystemsLibraryFoldersOnly)
{
    const QString found = SystemEngineLibraryPath();
    EXPECT_TRUE(found.startsWith(u'/')) << found.toStdString();
    // The found file's folder must be one of SystemLibraryFolders, and none of those may lie under
    // the home folder, so an environment setting cannot steer the search there.
    EXPECT_TRUE(SystemLibraryFolders().contains(QFileInfo(found).absolutePath())) << found.toStdString();
    EXPECT_TRUE(QFileInfo(found).isFile()) << "SQLCipher is installed: " << found.toStdString();
    for (const QString& folder : SystemLibraryFolders())
        EXPECT_FALSE(folder.startsWith(QDir::homePath() + u'/')) << folder.toStdString();
}

// First start in a user's data folder, with the system's engine: the
// database gets its three empty tables and the settings file the dialog's
// keys; a second start keeps both byte for byte.
TEST(DataFiles, FirstStartMakesTheDatabaseAndSettingsThenKeepsThem)
{
    TestProgramFolder folder(false, QString());  // no Data/orvel.so
    FakeBoxes boxes;
    // Opens the database in a folder whose Data holds no engine, loading whatever EngineLibraryFor
    // picks for a non-portable folder.
    TSqliteHelper db(folder.Path(), boxes, "Lamp#Row");
    ASSERT_TRUE(db.LoadSqliteLibrary(EngineLibraryFor(folder.Path(), false)));
    // PrepareDataFiles returns an empty string on success and the error text otherwise.
    ASSERT_EQ(PrepareDataFiles(db), QString());

    // A plain SQLite file starts with these 15 header bytes; a keyed database does not.
    EXPECT_NE(ReadAll(folder.DataPath(QStringLiteral("Data.dll"))).left(15), QByteArray("SQLite format 3"))
        << "the new database is keyed";
    for (const char* table : {"tb_Plan", "tb_Holiday", "tb_Log"})
        EXPECT_EQ(db.QueryTable(QStringLiteral("select * from %1").arg(QLatin1String(table)), {})->RowCount(), 0);
    // Line endings are normalised and trailing whitespace trimmed, so only keys, values and order
    // are compared.
    EXPECT_EQ(ReadAll(folder.ConfigFile()).replace("\r\n", "\n").trimmed(),
              QByteArray("[Main]\nAutorun=0\nShutdown1=0\nShutdown2=0\nShutdown3=0\n"
                         "ShutTime1=00:00:00\nShutTime2=00:00:00\nShutTime3=00:00:00\n"
                         "Restart1=0\nRestart2=0\nRestart3=0\n"
                         "RestTime1=00:00:00\nRestTime2=00:00:00\nRestTime3=00:00:00"))
        << "the thirteen keys in the dialog's order";

    // A holiday row and a changed setting are added after the first start, so the second call must
    // keep the user's changes, not just leave empty files alone.
    InsertHoliday(db, QStringLiteral("寒假"), PlanWords::Enabled, QStringLiteral("2027-01-20"),
                  QStringLiteral("2027-02-20"));
    ASSERT_TRUE(WriteIniString(QStringLiteral("Main"), QStringLiteral("Shutdown1"), QStringLiteral("-1"),
                               folder.ConfigFile()));
    const QByteArray dbBefore = Digest(folder.DataPath(QStringLiteral("Data.dll")));
    const QByteArray iniBefore = ReadAll(folder.ConfigFile());

    ASSERT_EQ(PrepareDataFiles(db), QString());
    EXPECT_EQ(Digest(folder.DataPath(QStringLiteral("Data.dll"))), dbBefore);
    EXPECT_EQ(ReadAll(folder.ConfigFile()), iniBefore);
}

TEST(DataFiles, AnEmptyDatabaseFileIsFilled)
{
    // A zero-length file where the database goes must be filled with the tables, not taken as an
    // existing database.
    TestProgramFolder folder(false, QString());
    QFile empty(folder.DataPath(QStringLiteral("Data.dll")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    FakeBoxes boxes;
    TSqliteHelper db(folder.Path(), boxes, "Lamp#Row");
    ASSERT_TRUE(db.LoadSqliteLibrary(SystemEngineLibrary));
    ASSERT_EQ(PrepareDataFiles(db), QString());
    EXPECT_EQ(db.QueryTable(QStringLiteral("select * from tb_Plan"), {})->RowCount(), 0);
}

TEST(DataFiles, ADatabaseThatCannotBeMadeIsReportedWithItsPath)
{
    TestProgramFolder folder(false, QString());
    // A folder where the database file should be: no file can be made there.
    ASSERT_TRUE(QDir().mkpath(folder.DataPath(QStringLiteral("Data.dll/x"))));
    FakeBoxes boxes;
    TSqliteHelper db(folder.Path(), boxes, "Lamp#Row");
    ASSERT_TRUE(db.LoadSqliteLibrary(SystemEngineLibrary));
    // The error begins with a fixed prefix and names the database path that could not be made.
    const QString error = PrepareDataFiles(db);
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法创建数据库："))) << error.toStdString();
    EXPECT_TRUE(error.contains(folder.DataPath(QStringLiteral("Data.dll")))) << error.toStdString();
}

// The real program, installed the way a package installs it: alone in a
// folder without Data.
class InstalledProgram : public ::testing::Test {
protected:
    // The program is copied into a folder with nothing beside it; Desktop exists so a launcher can
    // be written, and system/applications stands for the package's menu folder through
    // XDG_DATA_DIRS.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(Bin()));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TPM_PROGRAM_EXE), Program()));
        QFile(Program()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(Home() + QStringLiteral("/Desktop")));
        ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/system/applications")));
        Env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the window start with no display; removing the XDG overrides
        // makes HOME's defaults apply unless a test sets them again.
        Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Env.insert(QStringLiteral("HOME"), Home());
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"})
            Env.remove(QLatin1String(name));
        Env.insert(QStringLiteral("XDG_DATA_DIRS"), Root() + QStringLiteral("/system"));
    }
    void TearDown() override { Stop(); }

    QString Root() const { return FRoot.path(); }
    QString Bin() const { return Root() + QStringLiteral("/usr/bin"); }
    QString Program() const { return Bin() + QStringLiteral("/timingplaymusic"); }
    QString Home() const { return Root() + QStringLiteral("/home"); }
    // The program makes this file when its window first paints, having been given the path in
    // TPM_BENCH_SHOWN_MARK.
    QString Mark() const { return Root() + QStringLiteral("/shown"); }

    // A menu entry named by PackageAppId, as a package would install it, so the program can see
    // that one already exists.
    void InstallPackageMenuEntry()
    {
        QFile entry(Root() + QStringLiteral("/system/applications/") + PackageAppId + QStringLiteral(".desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=TimingPlayMusic\nExec=timingplaymusic\n");
    }

    // Starts the program and waits for its window's first paint.
    void StartAndWaitForWindow()
    {
        // A mark left by an earlier start would end the wait at once, so it is removed first.
        QFile::remove(Mark());
        QProcessEnvironment env = Env;
        env.insert(QStringLiteral("TPM_BENCH_SHOWN_MARK"), Mark());
        FProcess.setProcessEnvironment(env);
        FProcess.start(Program(), {});
        ASSERT_TRUE(FProcess.waitForStarted(10000));
        QDeadlineTimer shown(30000);
        // The wait also ends if the program exits early; the assertion then shows its error
        // output.
        while (!QFile::exists(Mark()) && !shown.hasExpired() && FProcess.state() == QProcess::Running)
            QThread::msleep(50);
        ASSERT_TRUE(QFile::exists(Mark())) << "no window: " << FProcess.readAllStandardError().toStdString();
    }
    // Asks the program to end; after 5 s without ending it is killed.
    void Stop()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    // Left reachable so a test can add variables, such as XDG_DATA_HOME, before starting.
    QProcessEnvironment Env;

private:
    QTemporaryDir FRoot;
    QProcess FProcess;
};

TEST_F(InstalledProgram, FirstStartMakesTheUsersDataAndNoSecondMenuEntry)
{
    InstallPackageMenuEntry();
    StartAndWaitForWindow();
    // With XDG_DATA_HOME removed, the data must land under HOME's .local/share.
    const QString data = Home() + QStringLiteral("/.local/share/TimingPlayMusic/");
    EXPECT_FALSE(QFileInfo::exists(Bin() + QStringLiteral("/Data"))) << "nothing beside the program";
    ASSERT_TRUE(QFileInfo::exists(data + QStringLiteral("Data/Config.ini")));
    FakeBoxes boxes;
    TSqliteHelper db(data, boxes, "Lamp#Row");
    ASSERT_TRUE(db.LoadSqliteLibrary(SystemEngineLibrary));
    for (const char* table : {"tb_Plan", "tb_Holiday", "tb_Log"})
        EXPECT_EQ(db.QueryTable(QStringLiteral("select * from %1").arg(QLatin1String(table)), {})->RowCount(), 0);

    // A package's menu entry exists, so the program writes no second entry into the user's
    // applications folder.
    EXPECT_FALSE(QFileInfo::exists(Home() + QStringLiteral("/.local/share/applications/") + ApplicationMenuFileName()))
        << "the package's entry is the menu entry";
    // The desktop launcher runs the installed program and shows the package's icon.
    const QByteArray launcher = ReadAll(Home() + QStringLiteral("/Desktop/") + DesktopShortcutFileName());
    EXPECT_TRUE(launcher.contains("\nExec=\"" + QFile::encodeName(Program()) + "\"\n")) << launcher.toStdString();
    EXPECT_TRUE(launcher.contains("\nIcon=" + PackageAppId.toUtf8() + "\n")) << launcher.toStdString();

    // A second start on the same data, now with a plan and settings of the
    // user's own: both stay byte for byte.
    Stop();
    // Changes are made while the program is stopped, so the second start finds them already on
    // disk.
    InsertHoliday(db, QStringLiteral("国庆节"), PlanWords::Enabled, QStringLiteral("2026-10-01"),
                  QStringLiteral("2026-10-07"));
    ASSERT_TRUE(WriteIniString(QStringLiteral("Main"), QStringLiteral("ShutTime2"), QStringLiteral("22:30:00"),
                               data + QStringLiteral("Data/Config.ini")));
    const QByteArray iniBefore = ReadAll(data + QStringLiteral("Data/Config.ini"));
    StartAndWaitForWindow();
    // The half second gives the second start time to finish its own writes before the rows and
    // settings are read.
    QThread::msleep(500);
    // The program keeps its own progress in the file, so the file changes;
    // the user's rows do not.
    const auto holidays = db.QueryTable(QStringLiteral("select HolidayName, Status, BeginDate, EndDate from tb_Holiday"), {});
    ASSERT_EQ(holidays->RowCount(), 1);
    EXPECT_EQ((QStringList{holidays->Value(0, 0), holidays->Value(0, 1), holidays->Value(0, 2), holidays->Value(0, 3)}),
              (QStringList{QStringLiteral("国庆节"), PlanWords::Enabled, QStringLiteral("2026-10-01"),
                           QStringLiteral("2026-10-07")}));
    EXPECT_EQ(ReadAll(data + QStringLiteral("Data/Config.ini")), iniBefore);
}

// A library put into the user's data folder is not loaded: the installed
// program binds the system's keyed engine, which makes a keyed database
// (an engine without keys could not, and the program would not start).
TEST_F(InstalledProgram, ALibraryInTheUsersDataFolderIsNeverLoaded)
{
    const QString data = Home() + QStringLiteral("/.local/share/TimingPlayMusic/Data/");
    ASSERT_TRUE(QDir().mkpath(data));
    // A plain SQLite library is linked in the user's data folder under the engine's file name;
    // loading it would make an unkeyed database.
    ASSERT_TRUE(QFile::link(QStringLiteral(TPM_PLAIN_SQLITE_LIB), data + QStringLiteral("orvel.so")));
    StartAndWaitForWindow();
    // The first 15 bytes are not the plain SQLite header, so the keyed system engine made the
    // file.
    EXPECT_NE(ReadAll(data + QStringLiteral("Data.dll")).left(15), QByteArray("SQLite format 3"))
        << "the database is keyed: the system's SQLCipher made it";
    FakeBoxes boxes;
    TSqliteHelper db(Home() + QStringLiteral("/.local/share/TimingPlayMusic/"), boxes, "Lamp#Row");
    ASSERT_TRUE(db.LoadSqliteLibrary(SystemEngineLibraryPath()));
    EXPECT_EQ(db.QueryTable(QStringLiteral("select * from tb_Plan"), {})->RowCount(), 0);
}

TEST_F(InstalledProgram, UsesXdgDataHomeAndWritesItsOwnMenuEntryWithoutThePackages)
{
    const QString xdg = Root() + QStringLiteral("/xdg-data");
    // Env is changed before the start, so only this test's program sees the absolute
    // XDG_DATA_HOME.
    Env.insert(QStringLiteral("XDG_DATA_HOME"), xdg);
    StartAndWaitForWindow();
    EXPECT_TRUE(QFileInfo::exists(xdg + QStringLiteral("/TimingPlayMusic/Data/Data.dll")));
    EXPECT_FALSE(QFileInfo::exists(Home() + QStringLiteral("/.local/share/TimingPlayMusic")));
    const QByteArray entry = ReadAll(xdg + QStringLiteral("/applications/") + ApplicationMenuFileName());
    // With no package entry installed, the program writes its own menu entry under XDG_DATA_HOME,
    // and it runs the installed program by its quoted full path.
    EXPECT_TRUE(entry.contains("\nExec=\"" + QFile::encodeName(Program()) + "\"\n")) << entry.toStdString();
}

// A portable program folder stays as it was: its own Data, its own icon.
TEST_F(InstalledProgram, APortableFolderKeepsItsDataBesideTheProgram)
{
    TestProgramFolder folder;
    const QString portable = folder.Path() + QStringLiteral("timingplaymusic");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TPM_PROGRAM_EXE), portable));
    // The copy is given owner read and execute only, enough to run.
    QFile(portable).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // An empty icon file beside the program; the launcher must point at this path rather than the
    // package's icon name.
    QFile icon(folder.Path() + QStringLiteral("TimingPlayMusic.png"));
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.close();
    // The package's entry is installed too, yet a portable folder still writes its own menu entry
    // below.
    InstallPackageMenuEntry();

    QProcessEnvironment env = Env;
    env.insert(QStringLiteral("TPM_BENCH_SHOWN_MARK"), Mark());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(portable, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    QDeadlineTimer shown(30000);
    while (!QFile::exists(Mark()) && !shown.hasExpired() && p.state() == QProcess::Running)
        QThread::msleep(50);
    // EXPECT, not ASSERT, so the process is still stopped below even when no window appeared.
    EXPECT_TRUE(QFile::exists(Mark())) << p.readAllStandardError().toStdString();
    p.terminate();
    // Kills the program if it has not ended in 5 s; the second wait reaps it either way.
    if (!p.waitForFinished(5000))
        p.kill();
    p.waitForFinished(5000);

    // Nothing is made in the user's data folder when the program's folder is portable.
    EXPECT_FALSE(QFileInfo::exists(Home() + QStringLiteral("/.local/share/TimingPlayMusic")));
    const QByteArray launcher = ReadAll(Home() + QStringLiteral("/Desktop/") + DesktopShortcutFileName());
    EXPECT_TRUE(launcher.contains("\nIcon=" + QFile::encodeName(icon.fileName()) + "\n")) << launcher.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Home() + QStringLiteral("/.local/share/applications/") + ApplicationMenuFileName()))
        << "a portable folder keeps its own menu entry";
}

}  // namespace

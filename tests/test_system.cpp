// Desktop entry files (autostart entry, desktop launcher) and the locale formats.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include "helpers/AppSettings.h"
#include "helpers/IniHelper.h"
#include "system/Autostart.h"
#include "system/DesktopShortcut.h"
#include "system/LocaleFormats.h"

namespace {

// Reads a desktop entry file the way a desktop would: the [Desktop Entry]
// group, string values unescaped, and the Exec line split into arguments.
struct ParsedEntry {
    // Keys are trimmed, and a key given twice keeps its last value because QHash::insert replaces
    // the earlier one.
    QHash<QString, QString> values;  // unescaped
    // Empty when the whole file was read; otherwise the reason followed by the offending line, and
    // values holds only what came before it.
    QString error;
};

// Undoes the string escapes of the desktop entry format: \s, \n, \t, \r and \\. Anything else
// after a backslash gives nullopt, so a writer that emits an escape a desktop would not understand
// fails the test. For example, "a\sb" comes back as "a b".
std::optional<QString> UnescapeString(const QString& raw)
{
    QString out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'\\') {
            out += raw[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, so it is rejected rather than
        // dropped.
        if (++i >= raw.size())
            return std::nullopt;
        switch (raw[i].unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

// Reads the file as UTF-8, skips blank and # lines, and accepts key=value lines only inside a
// [Desktop Entry] group. The first line outside that group, or a line without '=', stops the read
// with an error.
ParsedEntry ParseDesktopFile(const QString& fileName)
{
    ParsedEntry p;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        p.error = QStringLiteral("cannot open");
        return p;
    }
    // Splitting on '\n' alone means a file with CRLF endings keeps a '\r' at the end of every
    // value, which then shows up as a mismatch in the comparisons.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    bool inGroup = false;
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // The flag is reset at every header, so a key under any other group counts as a stray
            // line; the writer must keep everything in the one group.
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        // The split is at the first '=', so any '=' inside the value stays part of the value.
        const qsizetype eq = line.indexOf(u'=');
        if (!inGroup || eq < 0) {
            p.error = QStringLiteral("stray line: ") + line;
            return p;
        }
        const auto v = UnescapeString(line.mid(eq + 1));
        if (!v) {
            p.error = QStringLiteral("bad escape: ") + line;
            return p;
        }
        // Only the key is trimmed; a blank after '=' stays at the front of the value.
        p.values.insert(line.left(eq).trimmed(), *v);
    }
    return p;
}

// Splits an unescaped Exec value into arguments; nullopt on anything a
// desktop would reject or expand (field codes, unquoted reserved characters).
std::optional<QStringList> SplitExec(const QString& exec)
{
    // Outside quotes, any of these characters makes the whole Exec rejected, so the writer must
    // quote every argument that contains one. '%' is not listed because it is handled on its own
    // below.
    const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QStringList args;
    qsizetype i = 0;
    while (i < exec.size()) {
        // Only a plain blank separates arguments; an unquoted tab hits the reserved list instead.
        if (exec[i] == u' ') {
            ++i;
            continue;
        }
        QString arg;
        // Inside quotes, a backslash may escape only ", `, $ or \, "%%" stands for one '%', and a
        // bare ` or $ is rejected. For example, the quoted text cost \$HOME gives the argument
        // cost $HOME.
        if (exec[i] == u'"') {
            ++i;
            bool closed = false;
            while (i < exec.size()) {
                const QChar c = exec[i++];
                if (c == u'"') {
                    closed = true;
                    break;
                }
                if (c == u'\\') {
                    if (i >= exec.size() || !QStringLiteral("\"`$\\").contains(exec[i]))
                        return std::nullopt;
                    arg += exec[i++];
                } else if (c == u'%') {
                    // A single '%' followed by anything else, such as %f, is a field code a
                    // desktop would expand, so it is rejected.
                    if (i >= exec.size() || exec[i] != u'%')
                        return std::nullopt;
                    arg += exec[i++];
                } else if (c == u'`' || c == u'$') {
                    return std::nullopt;
                } else {
                    arg += c;
                }
            }
            // The closing quote must end the argument: "a"b is rejected, while "" on its own
            // yields an empty argument.
            if (!closed || (i < exec.size() && exec[i] != u' '))
                return std::nullopt;
        } else {
            while (i < exec.size() && exec[i] != u' ') {
                const QChar c = exec[i++];
                if (reserved.contains(c))
                    return std::nullopt;
                // Unquoted, "%%" appends one '%' and skips the second, so 100%% gives 100%.
                if (c == u'%') {
                    if (i >= exec.size() || exec[i] != u'%')
                        return std::nullopt;
                    ++i;
                }
                arg += c;
            }
        }
        args << arg;
    }
    return args;
}

// Each name is appended under opt/, and the part before the '/' becomes a folder. Between them
// they carry blanks, quotes, $ and backquote, backslashes, '%' with a field code, non-ASCII text
// and a leading blank. SplitExec rejects each of these or splits it apart unless the writer quotes
// and escapes correctly.
const char* const ProgramNames[] = {
    "TimingPlayMusic",
    "青禾 播放/Timing Play Music",
    "a \"quoted\" name/run",
    "cost $HOME and `date`/run",
    "back\\slash\\n 100% %f/run",
    " leading blank/run",
};

class DesktopEntryTest : public ::testing::Test {
protected:
    // A fresh temporary folder for each test, removed with the fixture.
    QTemporaryDir root;
    // Only builds the path; no program file is created, and none of the tests need one.
    QString ProgramFile(const char* name) const { return root.filePath(QStringLiteral("opt/") + QString::fromUtf8(name)); }
};

TEST_F(DesktopEntryTest, AutostartEntryRunsExactlyTheProgram)
{
    const QString folder = root.filePath(QStringLiteral("etc/xdg/autostart"));  // created on demand
    for (const char* name : ProgramNames) {
        SCOPED_TRACE(name);
        const QString program = ProgramFile(name);
        // The entry is expected in the given folder as the given name plus ".desktop". The same
        // file is written again for every program name.
        ASSERT_TRUE(WriteRegString(folder, QStringLiteral("orvelTimingPlayMusic"), program));
        const QString file = folder + QStringLiteral("/orvelTimingPlayMusic.desktop");
        const ParsedEntry e = ParseDesktopFile(file);
        ASSERT_TRUE(e.error.isEmpty()) << e.error.toStdString();
        EXPECT_EQ(e.values.value(QStringLiteral("Type")), QStringLiteral("Application"));
        const auto args = SplitExec(e.values.value(QStringLiteral("Exec")));
        ASSERT_TRUE(args.has_value()) << e.values.value(QStringLiteral("Exec")).toStdString();
        // The Exec line must split into exactly one argument equal to the whole path: nothing is
        // lost, split off or added.
        EXPECT_EQ(*args, QStringList({program}));
    }
}

TEST_F(DesktopEntryTest, AutostartEntryRemoval)
{
    const QString folder = root.filePath(QStringLiteral("autostart"));
    // Removing an entry that was never written reports false.
    EXPECT_FALSE(DeleteRegValue(folder, QStringLiteral("orvelTimingPlayMusic"))) << "nothing to remove";
    ASSERT_TRUE(WriteRegString(folder, QStringLiteral("orvelTimingPlayMusic"), ProgramFile("x")));
    EXPECT_TRUE(DeleteRegValue(folder, QStringLiteral("orvelTimingPlayMusic")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/orvelTimingPlayMusic.desktop")));
}

TEST_F(DesktopEntryTest, AutostartFolderThatCannotBeCreatedFails)
{
    // A plain file stands where the parent folder should be, so the autostart folder cannot be
    // made and WriteRegString must report failure.
    const QString blocker = root.filePath(QStringLiteral("file"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(WriteRegString(blocker + QStringLiteral("/autostart"), QStringLiteral("orvelTimingPlayMusic"),
                                ProgramFile("x")));
}

// Autostart goes to the user's own folder, which needs no root rights,
// unless the settings file names another.
TEST(AutostartFolder, TheUsersOwnUnlessTheSettingsNameAnother)
{
    // qgetenv gives an empty value both when the variable is unset and when it is empty, so hadXdg
    // is kept as well to restore the exact state at the end.
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    QTemporaryDir program;
    ASSERT_TRUE(QDir().mkpath(program.filePath(QStringLiteral("Data"))));
    // An absolute XDG_CONFIG_HOME is used, with a trailing slash dropped. An unset, empty or
    // relative one falls back to ~/.config. A folder named in the settings wins over the
    // environment.
    struct Case {
        const char* xdg;  // null: not set
        const char* configured;
        QString expected;
    } cases[] = {
        {"/srv/cfg", nullptr, QStringLiteral("/srv/cfg/autostart")},
        {"/srv/cfg/", nullptr, QStringLiteral("/srv/cfg/autostart")},
        {nullptr, nullptr, QDir::homePath() + QStringLiteral("/.config/autostart")},
        {"", nullptr, QDir::homePath() + QStringLiteral("/.config/autostart")},
        {"relative/cfg", nullptr, QDir::homePath() + QStringLiteral("/.config/autostart")},
        {"/srv/cfg", "/etc/xdg/autostart", QStringLiteral("/etc/xdg/autostart")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        if (c.xdg)
            qputenv("XDG_CONFIG_HOME", c.xdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        // The settings file is removed on every pass so the folder configured for one case cannot
        // leak into the next.
        QFile::remove(program.filePath(QStringLiteral("Data/Config.ini")));
        if (c.configured) {
            ASSERT_TRUE(WriteIniString(QStringLiteral("System"), QStringLiteral("AutostartFolder"),
                                       QLatin1String(c.configured), program.filePath(QStringLiteral("Data/Config.ini"))));
        }
        // AutostartFolder is given the program folder with a trailing slash.
        EXPECT_EQ(AutostartFolder(program.path() + u'/'), c.expected);
    }
    if (hadXdg)
        qputenv("XDG_CONFIG_HOME", savedXdg);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

TEST_F(DesktopEntryTest, LauncherRunsTheProgramInItsFolder)
{
    const QString desktop = root.filePath(QStringLiteral("Desktop"));
    ASSERT_TRUE(QDir().mkpath(desktop));
    // The launcher's file name is fixed and does not depend on the program path.
    const QString launcher = desktop + QStringLiteral("/青禾定时播放音乐软件 V2019.desktop");
    for (const char* name : ProgramNames) {
        SCOPED_TRACE(name);
        const QString program = ProgramFile(name);
        // The icon path has a blank and a '$'. Icon is not an Exec line, so it must come back
        // unchanged after plain unescaping, with no quoting.
        const QString icon = QFileInfo(program).absolutePath() + QStringLiteral("/icon $1.png");
        ASSERT_TRUE(CreateDesktopShortcut(program, icon, desktop));
        const ParsedEntry e = ParseDesktopFile(launcher);
        ASSERT_TRUE(e.error.isEmpty()) << e.error.toStdString();
        const auto args = SplitExec(e.values.value(QStringLiteral("Exec")));
        ASSERT_TRUE(args.has_value()) << e.values.value(QStringLiteral("Exec")).toStdString();
        EXPECT_EQ(*args, QStringList({program}));
        // The working folder is the program's own folder, with a trailing slash.
        EXPECT_EQ(e.values.value(QStringLiteral("Path")), QFileInfo(program).absolutePath() + u'/');
        EXPECT_EQ(e.values.value(QStringLiteral("Icon")), icon);
        EXPECT_EQ(e.values.value(QStringLiteral("Comment")), QStringLiteral("青禾定时播放音乐软件"));
        EXPECT_EQ(e.values.value(QStringLiteral("Type")), QStringLiteral("Application"));
        EXPECT_TRUE(QFileInfo(launcher).isExecutable());
    }
    // After six programs only one file remains, so each run replaces the same launcher rather than
    // adding another.
    EXPECT_EQ(QDir(desktop).entryList(QDir::Files), QStringList({QStringLiteral("青禾定时播放音乐软件 V2019.desktop")}));
}

TEST_F(DesktopEntryTest, LauncherReplacesAnExistingFile)
{
    const QString desktop = root.path();
    const QString launcher = desktop + u'/' + DesktopShortcutFileName();
    QFile f(launcher);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Desktop Entry]\nExec=/old/program\nStale=1\n");
    f.close();
    // The old file has no execute bit, so CreateDesktopShortcut must both rewrite the whole
    // content and set the bit itself.
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    ASSERT_TRUE(CreateDesktopShortcut(ProgramFile("new"), QString(), desktop));
    const ParsedEntry e = ParseDesktopFile(launcher);
    EXPECT_FALSE(e.values.contains(QStringLiteral("Stale")));
    // A rejected Exec gives nullopt, which never equals the expected list.
    EXPECT_EQ(SplitExec(e.values.value(QStringLiteral("Exec"))), QStringList({ProgramFile("new")}));
    EXPECT_TRUE(QFileInfo(launcher).isExecutable());
}

TEST_F(DesktopEntryTest, MissingDesktopFolderIsNotCreated)
{
    const QString desktop = root.filePath(QStringLiteral("no such Desktop"));
    // Unlike the autostart folder, a missing desktop folder is not made; the call fails and leaves
    // nothing behind.
    EXPECT_FALSE(CreateDesktopShortcut(ProgramFile("x"), QString(), desktop));
    EXPECT_FALSE(QFileInfo::exists(desktop));
}

TEST_F(DesktopEntryTest, ApplicationMenuEntryIsTheLauncherWithMenuCategories)
{
    // The folder of menu entries may not exist yet on a fresh account.
    const QString apps = root.filePath(QStringLiteral("share/applications"));
    const QString program = ProgramFile("menu");
    ASSERT_TRUE(CreateApplicationMenuEntry(program, QStringLiteral("/p/icon.png"), apps));
    const ParsedEntry e = ParseDesktopFile(apps + QStringLiteral("/TimingPlayMusic.desktop"));
    ASSERT_TRUE(e.error.isEmpty()) << e.error.toStdString();
    EXPECT_EQ(SplitExec(e.values.value(QStringLiteral("Exec"))), QStringList({program}));
    EXPECT_EQ(e.values.value(QStringLiteral("Name")), QStringLiteral("青禾定时播放音乐软件 V2019"));
    EXPECT_EQ(e.values.value(QStringLiteral("Icon")), QStringLiteral("/p/icon.png"));
    // Categories is a ';' list; splitting it also yields an empty item after a trailing ';', which
    // does no harm to contains.
    EXPECT_TRUE(e.values.value(QStringLiteral("Categories")).split(u';').contains(QStringLiteral("AudioVideo")));
    // Written again at the next start, over whatever is there.
    ASSERT_TRUE(CreateApplicationMenuEntry(ProgramFile("moved"), QString(), apps));
    EXPECT_EQ(SplitExec(ParseDesktopFile(apps + QStringLiteral("/TimingPlayMusic.desktop")).values.value(QStringLiteral("Exec"))),
              QStringList({ProgramFile("moved")}));
    // An empty target folder makes the call fail.
    EXPECT_FALSE(CreateApplicationMenuEntry(program, QString(), QString()));
}

// The object starts from the system short date and time formats. SetFormats changes only the
// object, not QLocale::system() or the default locale, and a new object starts from the system
// again.
TEST(LocaleFormats, ReportsSystemFormatsAndChangesNothingOutside)
{
    const QLocale system = QLocale::system();
    const QString systemDate = system.dateFormat(QLocale::ShortFormat);
    const QString systemTime = system.timeFormat(QLocale::ShortFormat);
    // The default locale can differ from the system one, so it is checked on its own.
    const QString defaultDate = QLocale().dateFormat(QLocale::ShortFormat);

    TSystemLocaleFormats formats;
    EXPECT_EQ(formats.ShortDateFormat(), systemDate);
    EXPECT_EQ(formats.TimeFormat(), systemTime);

    formats.SetFormats(QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(formats.ShortDateFormat(), QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(formats.TimeFormat(), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(QLocale::system().dateFormat(QLocale::ShortFormat), systemDate);
    EXPECT_EQ(QLocale::system().timeFormat(QLocale::ShortFormat), systemTime);
    EXPECT_EQ(QLocale().dateFormat(QLocale::ShortFormat), defaultDate);

    EXPECT_EQ(TSystemLocaleFormats().ShortDateFormat(), systemDate) << "nothing is kept beyond the object";
}

}  // namespace

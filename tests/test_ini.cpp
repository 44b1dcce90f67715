// The settings file reader and writer.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "helpers/IniHelper.h"

namespace {
QString WriteFile(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath("Config.ini");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
}  // namespace

TEST(Ini, MissingFileGivesDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("none.ini");
    EXPECT_EQ(ReadIniString("Main", "ShutTime1", "00:00:00", path), "00:00:00");
    EXPECT_TRUE(ReadIniBool("Main", "Shutdown1", true, path));
    EXPECT_EQ(ReadIniTime("Main", "ShutTime1", path, QTime(1, 2, 3)), QTime(1, 2, 3));
}

TEST(Ini, BooleanTexts)
{
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {{"-1", true}, {"0", false}, {"1", true}, {"yes", false /*default*/}, {"0x10", true},
                 {"0x0", false}, {"0x", false}, {" 7 ", true}, {"", false}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = WriteFile(dir, QByteArray("[Main]\nShutdown1=") + c.text + "\n");
        EXPECT_EQ(ReadIniBool("Main", "Shutdown1", false, path), c.expected) << c.text;
    }
    const QString path = WriteFile(dir, "[Main]\nShutdown1=yes\n");
    EXPECT_TRUE(ReadIniBool("Main", "Shutdown1", true, path));  // not an integer: the default
}

TEST(Ini, KeysAndSectionsWithoutRegardToCase)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "[main]\nSHUTTIME2 = 22:30:00\n");
    EXPECT_EQ(ReadIniString("Main", "ShutTime2", "00:00:00", path), "22:30:00");
    EXPECT_TRUE(WriteIniString("MAIN", "shuttime2", "07:00:00", path));
    EXPECT_EQ(ReadFile(path), "[main]\nshuttime2=07:00:00\n");
}

TEST(Ini, TimesParseOrFallBack)
{
    struct Case {
        const char* text;
        QTime expected;
    } cases[] = {{"22:30:05", QTime(22, 30, 5)}, {"7:00:00", QTime(7, 0, 0)},
                 {"25:00:00", QTime(0, 0, 0)}, {"", QTime(0, 0, 0)}, {"late", QTime(0, 0, 0)}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = WriteFile(dir, QByteArray("[Main]\nShutTime1=") + c.text + "\n");
        EXPECT_EQ(ReadIniTime("Main", "ShutTime1", path, QTime(0, 0, 0)), c.expected) << c.text;
    }
}

TEST(Ini, WritesKeepOrderAndOtherLines)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "; kept comment\n[Database]\nKey=abc\n\n[Main]\nRestart1=0\nOther=x\n\n[Tail]\nA=1\n");
    ASSERT_TRUE(WriteIniString("Main", "Autorun", "-1", path));
    ASSERT_TRUE(WriteIniString("Main", "Shutdown1", "0", path));
    ASSERT_TRUE(WriteIniString("Main", "Restart1", "-1", path));
    ASSERT_TRUE(WriteIniString("New", "K", "v", path));
    EXPECT_EQ(ReadFile(path), "; kept comment\n[Database]\nKey=abc\n\n[Main]\nRestart1=-1\nOther=x\nAutorun=-1\n"
                              "Shutdown1=0\n\n[Tail]\nA=1\n[New]\nK=v\n");
}

TEST(Ini, NewFileInOrderOfCallsAndUtf8)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Config.ini");
    ASSERT_TRUE(WriteIniString("Main", "Autorun", "0", path));
    ASSERT_TRUE(WriteIniString("Main", "Name", "青禾", path));
    EXPECT_EQ(ReadFile(path), QString("[Main]\nAutorun=0\nName=青禾\n").toUtf8());
    EXPECT_EQ(ReadIniString("Main", "name", "", path), "青禾");
}

TEST(Ini, WriteIntoMissingFolderFails)
{
    QTemporaryDir dir;
    EXPECT_FALSE(WriteIniString("Main", "Autorun", "0", dir.filePath("no/such/Config.ini")));
}

TEST(Ini, CrLfFilesStayCrLf)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "[Main]\r\nAutorun=0\r\n");
    ASSERT_TRUE(WriteIniString("Main", "Shutdown1", "-1", path));
    EXPECT_EQ(ReadFile(path), "[Main]\r\nAutorun=0\r\nShutdown1=-1\r\n");
}

TEST(Ini, ResolvesOnlyTheSettingsFileName)
{
    EXPECT_EQ(ResolveIniFile("/opt/p/", "Data/Config.ini"), "/opt/p/Data/Config.ini");
    EXPECT_EQ(ResolveIniFile("/opt/p", "Data/Config.ini"), "/opt/p/Data/Config.ini");
    EXPECT_EQ(ResolveIniFile("/opt/p/", "/tmp/x.ini"), "/tmp/x.ini");
}

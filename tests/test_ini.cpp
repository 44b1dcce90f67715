// The settings file reader and writer.
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

#include "helpers/IniHelper.h"

namespace {
// Writes the bytes to Config.ini in the temporary folder and returns its path. WriteOnly
// truncates, so tests that call this in a loop overwrite one file, each case replacing the one
// before.
QString WriteFile(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath("Config.ini");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

// Reads the file back as raw bytes, so tests compare the exact layout, line endings and encoding
// rather than parsed values.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
}  // namespace

// With no file at the path, each reader returns the default passed in: strings, bools and times
// alike.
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
        // The path stays the same while its content changes, so each read has to pick up the case
        // just written.
        const QString path = WriteFile(dir, QByteArray("[Main]\nShutdown1=") + c.text + "\n");
        EXPECT_EQ(ReadIniBool("Main", "Shutdown1", false, path), c.expected) << c.text;
    }
    // "yes" again, now with default true, shows that its false above came from the default and not
    // from parsing.
    const QString path = WriteFile(dir, "[Main]\nShutdown1=yes\n");
    EXPECT_TRUE(ReadIniBool("Main", "Shutdown1", true, path));  // not an integer: the default
}

TEST(Ini, KeysAndSectionsWithoutRegardToCase)
{
    QTemporaryDir dir;
    // Section and key differ in case from the names asked for, and blanks surround the '='; the
    // value still comes back without them.
    const QString path = WriteFile(dir, "[main]\nSHUTTIME2 = 22:30:00\n");
    EXPECT_EQ(ReadIniString("Main", "ShutTime2", "00:00:00", path), "22:30:00");
    EXPECT_TRUE(WriteIniString("MAIN", "shuttime2", "07:00:00", path));
    // The section header is kept as found, but the replaced key line takes the caller's spelling
    // and no blanks around '='.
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
    // A leading comment, blank lines and sections before and after Main must all come back byte
    // for byte.
    const QString path = WriteFile(dir, "; kept comment\n[Database]\nKey=abc\n\n[Main]\nRestart1=0\nOther=x\n\n[Tail]\nA=1\n");
    ASSERT_TRUE(WriteIniString("Main", "Autorun", "-1", path));
    ASSERT_TRUE(WriteIniString("Main", "Shutdown1", "0", path));
    ASSERT_TRUE(WriteIniString("Main", "Restart1", "-1", path));
    ASSERT_TRUE(WriteIniString("New", "K", "v", path));
    // Restart1 is replaced where it stood. New Main keys go after its last key line, in call
    // order, and before the blank line that ends the section. A section not yet in the file is
    // appended at the end.
    EXPECT_EQ(ReadFile(path), "; kept comment\n[Database]\nKey=abc\n\n[Main]\nRestart1=-1\nOther=x\nAutorun=-1\n"
                              "Shutdown1=0\n\n[Tail]\nA=1\n[New]\nK=v\n");
}

TEST(Ini, NewFileInOrderOfCallsAndUtf8)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Config.ini");
    ASSERT_TRUE(WriteIniString("Main", "Autorun", "0", path));
    ASSERT_TRUE(WriteIniString("Main", "Name", "青禾", path));
    // A missing file is created with keys in call order. Non-ASCII text is stored as UTF-8 and
    // read back through a key of different case.
    EXPECT_EQ(ReadFile(path), QString("[Main]\nAutorun=0\nName=青禾\n").toUtf8());
    EXPECT_EQ(ReadIniString("Main", "name", "", path), "青禾");
}

TEST(Ini, WriteIntoMissingFolderFails)
{
    QTemporaryDir dir;
    // A missing parent folder is not created, and the write returns false.
    EXPECT_FALSE(WriteIniString("Main", "Autorun", "0", dir.filePath("no/such/Config.ini")));
}

TEST(Ini, CrLfFilesStayCrLf)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "[Main]\r\nAutorun=0\r\n");
    ASSERT_TRUE(WriteIniString("Main", "Shutdown1", "-1", path));
    // Lines added to a CRLF file end in CRLF too.
    EXPECT_EQ(ReadFile(path), "[Main]\r\nAutorun=0\r\nShutdown1=-1\r\n");
}

TEST(Ini, ResolvesOnlyTheSettingsFileName)
{
    // A relative name is joined to the folder, with or without its trailing slash; an absolute
    // name comes back unchanged.
    EXPECT_EQ(ResolveIniFile("/opt/p/", "Data/Config.ini"), "/opt/p/Data/Config.ini");
    EXPECT_EQ(ResolveIniFile("/opt/p", "Data/Config.ini"), "/opt/p/Data/Config.ini");
    EXPECT_EQ(ResolveIniFile("/opt/p/", "/tmp/x.ini"), "/tmp/x.ini");
}

// Reads reuse the parsed file; a change must still be seen at once, also
// one that keeps the size and falls into the same tick of the file clock.
TEST(Ini, ChangesAreSeenAtOnceWhateverTheirSize)
{
    struct Case {
        const char* what;
        std::function<void(const QString&, const QByteArray&)> change;
    };
    // The old and new texts have the same length, so the in-place rewrite keeps the file size. The
    // other cases swap the file by remove and rename, write through the program, or delete it.
    const Case cases[] = {
        {"rewritten in place", [](const QString& path, const QByteArray& text) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write(text);
         }},
        {"replaced by another file", [](const QString& path, const QByteArray& text) {
             QFile f(path + ".new");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(text);
             f.close();
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::rename(path + ".new", path));
         }},
        {"written by the program", [](const QString& path, const QByteArray& text) {
             // Passes the text after '=', trimmed; for "[Main]\nShutTime1=11:00:00\n" that is
             // "11:00:00".
             ASSERT_TRUE(WriteIniString("Main", "ShutTime1", text.mid(text.indexOf('=') + 1).trimmed(), path));
         }},
        {"removed", [](const QString& path, const QByteArray&) { ASSERT_TRUE(QFile::remove(path)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = WriteFile(dir, "[Main]\nShutTime1=10:00:00\n");
        // Several reads first, so a reused parse is in place before the change.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(ReadIniString("Main", "ShutTime1", "none", path), "10:00:00");
        c.change(path, "[Main]\nShutTime1=11:00:00\n");
        // After removal the reader must give the default, not the earlier value.
        const QString expected = QFile::exists(path) ? "11:00:00" : "none";
        EXPECT_EQ(ReadIniString("Main", "ShutTime1", "none", path), expected);
        EXPECT_EQ(ReadIniTime("Main", "ShutTime1", path, QTime(1, 2, 3)),
                  QFile::exists(path) ? QTime(11, 0, 0) : QTime(1, 2, 3));
    }
}

TEST(Ini, SeveralKeysAreWrittenWithOneReplacement)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "[Main]\nShutdown1=0\n[Other]\nx=1\n");
    // The section name matches regardless of case. Shutdown1 is replaced in place, and the two new
    // keys follow it in the given order, before [Other].
    ASSERT_TRUE(WriteIniStrings("main", {{"Shutdown1", "-1"}, {"ShutTime1", "07:00:00"}, {"Restart1", "0"}}, path));
    EXPECT_EQ(ReadFile(path), "[Main]\nShutdown1=-1\nShutTime1=07:00:00\nRestart1=0\n[Other]\nx=1\n");
    EXPECT_EQ(ReadIniString("Main", "ShutTime1", "", path), "07:00:00");
}

// A key in a second section of the same name, or a second line of the same
// key, is not the one read: the first counts, as it is the one written.
TEST(Ini, FirstSectionAndFirstKeyCount)
{
    QTemporaryDir dir;
    // This file holds a key before any section, a second Autorun in Main differing only in case,
    // and a second [main] section.
    const QString path = WriteFile(dir, "Autorun=-1\n[Main]\nAutorun=0\nautorun=-1\n[main]\nShutdown1=-1\n");
    EXPECT_FALSE(ReadIniBool("Main", "Autorun", true, path));
    // Shutdown1 exists only in the second [main], so the read gives the default false.
    EXPECT_FALSE(ReadIniBool("Main", "Shutdown1", false, path));
    // The write changes the first Autorun line, the one the read uses, so -1 is then seen.
    ASSERT_TRUE(WriteIniString("Main", "Autorun", "-1", path));
    EXPECT_TRUE(ReadIniBool("Main", "Autorun", false, path));
}

TEST(Ini, TimeSlots)
{
    struct Case {
        const char* text;
        bool on;
        QTime time;
    } cases[] = {{"Shutdown1=-1\nShutTime1=1:30:16\n", true, QTime(1, 30, 16)},
                 {"Shutdown1=-1\nShutTime1=25:00:00\n", false, QTime(0, 0, 0)},
                 {"Shutdown1=-1\nShutTime1=\n", false, QTime(0, 0, 0)},
                 {"Shutdown1=-1\n", true, QTime(0, 0, 0)},
                 {"Shutdown1=0\nShutTime1=08:00:00\n", false, QTime(8, 0, 0)}};
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = WriteFile(dir, QByteArray("[Main]\n") + c.text);
        // A true flag with an unparsable time (25:00:00, empty) gives off and midnight. A true
        // flag with no time key stays on at midnight. A false flag is off but keeps its parsed
        // time.
        const TIniTimeSlot slot = ReadIniTimeSlot("Main", "Shutdown1", "ShutTime1", path);
        EXPECT_EQ(slot.On, c.on) << c.text;
        EXPECT_EQ(slot.Time, c.time) << c.text;
    }
}

// A text that could add lines of its own (a stream name that a server chose,
// a device name) is never written: the file stays byte for byte, and the
// caller learns why. A clean text of any script goes in.
TEST(Ini, LineBreaksAndControlCharactersAreRefusedNotWritten)
{
    struct Case {
        const char* what;
        QString section, key, value;
        bool written;
    };
    // Line feeds here would, written raw, start a System section with a key of its own.
    const QString injected = QStringLiteral("Bells\n[System]\nShutdownProgram=/tmp/evil");
    // Refused are any control character or Unicode line separator in a value; '=', brackets, a
    // line break or emptiness in a key; and a bracket in a section. Blanks, '=', brackets and any
    // script inside a value are accepted.
    const Case cases[] = {
        {"a line feed in a value", "Audio", "OutputDevice", injected, false},
        {"a carriage return", "Audio", "OutputDevice", QStringLiteral("Bells\r[Main]"), false},
        {"a NUL", "Audio", "OutputDevice", QString::fromUtf16(u"Bells\0x", 7), false},
        {"a tab", "Audio", "OutputDevice", QStringLiteral("Bells\tx"), false},
        {"DEL", "Audio", "OutputDevice", QStringLiteral("Bells\x7F"), false},
        {"a C1 line break (NEL)", "Audio", "OutputDevice", QStringLiteral("Bells") + QChar(0x85), false},
        {"a Unicode line separator", "Audio", "OutputDevice", QStringLiteral("Bells") + QChar(0x2028), false},
        {"'=' in a key", "Audio", "Output=Device", QStringLiteral("x"), false},
        {"a bracket in a key", "Audio", "[System]", QStringLiteral("x"), false},
        {"a line break in a key", "Audio", "A\nShutdownProgram", QStringLiteral("x"), false},
        {"a bracket in a section", "Audio]\n[System", "Key", QStringLiteral("x"), false},
        {"an empty key", "Audio", "", QStringLiteral("x"), false},
        {"Chinese, blanks, '=' and brackets in a value", "Audio", "OutputDeviceName",
         QStringLiteral("Snapcast：铃声 = [一楼]（192.0.2.7）"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QByteArray before = "[Main]\nShutdown1=0\n[Audio]\nOutputDevice=hall\n";
        const QString path = WriteFile(dir, before);
        QString error;
        // Each call pairs a clean Volume key with the case's key, so a refusal must stop the whole
        // batch.
        EXPECT_EQ(WriteIniStrings(c.section, {{QStringLiteral("Volume"), QStringLiteral("7")}, {c.key, c.value}}, path,
                                  &error),
                  c.written);
        if (c.written) {
            EXPECT_EQ(ReadIniString(c.section, c.key, QString(), path), c.value);
            continue;
        }
        // On refusal the file keeps its exact bytes and an error text is set.
        EXPECT_EQ(ReadFile(path), before) << "nothing written, not even the clean key";
        EXPECT_FALSE(error.isEmpty());
        // The single-key writer refuses the same input, and no System key becomes readable.
        EXPECT_FALSE(WriteIniString(c.section, c.key, c.value, path));
        EXPECT_EQ(ReadIniString(QStringLiteral("System"), QStringLiteral("ShutdownProgram"), QStringLiteral("none"), path),
                  QStringLiteral("none"));
    }
}

// The program's volume: channel gains on the player, kept in the settings file.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "audio/AudioPlayer.h"
#include "audio/PlayerVolume.h"
#include "helpers/IniHelper.h"

namespace {

// Fixture that gives each test a fresh temporary folder, so the settings file starts absent and
// goes away with the folder.
class PlayerVolumeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    // Path of the settings file inside the temporary folder; the fixture never creates it.
    QString Ini() const { return FDir.path() + QStringLiteral("/Config.ini"); }
    QTemporaryDir FDir;
};

TEST_F(PlayerVolumeTest, NothingStoredMeansFullVolume)
{
    TAudioPlayer player;
    // The gains are set to 1 and 2 first, so the checks below show that the volume object
    // overwrote them with full gain even though nothing was stored.
    player.SetChannelGains(1, 2);
    TPlayerVolume volume(Ini(), player);
    // Full volume has all 32 bits set, 0xFFFF in each half, which is why each channel reads 65535.
    EXPECT_EQ(volume.GetVolume(), 0xFFFFFFFFu);
    EXPECT_EQ(player.LeftGain(), 65535);
    EXPECT_EQ(player.RightGain(), 65535);
    EXPECT_FALSE(QFile::exists(Ini()));  // reading writes nothing
}

TEST_F(PlayerVolumeTest, SetVolumeAppliesAndSurvivesARestart)
{
    // Low half left, high half right; the values a slider write-back gives.
    const quint32 values[] = {0x8000FF00u, 0x0000FF00u, 0xFF000000u, 0u, 0xFFFFFFFFu};
    // Each value packs the left gain in the low 16 bits and the right gain in the high 16. For
    // example, 0x8000FF00 gives left 0xFF00 = 65280 and right 0x8000 = 32768.
    for (quint32 v : values) {
        SCOPED_TRACE(v);
        {
            // The inner scope destroys this player and volume before a second pair reads the file,
            // as a restart would.
            TAudioPlayer player;
            TPlayerVolume volume(Ini(), player);
            volume.SetVolume(v);
            EXPECT_EQ(volume.GetVolume(), v);
            EXPECT_EQ(player.LeftGain(), v & 0xFFFF);
            EXPECT_EQ(player.RightGain(), v >> 16);
            // The value is stored under section Audio, key Volume, as the decimal text of the
            // 32-bit number.
            EXPECT_EQ(ReadIniString(QStringLiteral("Audio"), QStringLiteral("Volume"), QString(), Ini()),
                      QString::number(v));
        }
        // A new player with default gains, so only the file carries the value over.
        TAudioPlayer next;
        TPlayerVolume restored(Ini(), next);
        EXPECT_EQ(restored.GetVolume(), v);
        EXPECT_EQ(next.LeftGain(), v & 0xFFFF);
        EXPECT_EQ(next.RightGain(), v >> 16);
    }
}

TEST_F(PlayerVolumeTest, OtherSettingsAreKept)
{
    // A key in another section is written first; setting the volume must rewrite only its own key.
    ASSERT_TRUE(WriteIniString(QStringLiteral("Main"), QStringLiteral("ShutTime1"), QStringLiteral("22:00:00"), Ini()));
    TAudioPlayer player;
    TPlayerVolume volume(Ini(), player);
    volume.SetVolume(0x12345678u);
    EXPECT_EQ(ReadIniString(QStringLiteral("Main"), QStringLiteral("ShutTime1"), QString(), Ini()),
              QStringLiteral("22:00:00"));
}

TEST_F(PlayerVolumeTest, DamagedStoredValuesFallBackToFull)
{
    struct TCase {
        const char* stored;
        quint32 expected;
    };
    // Only plain decimal text from 0 to 4294967295 is taken, with surrounding spaces allowed ("
    // 123 " gives 123). Text, 2^32, a minus sign, an empty value and hex all fall back to full
    // volume. "0" stays 0.
    const TCase cases[] = {
        {"garbage", 0xFFFFFFFFu}, {"4294967296", 0xFFFFFFFFu}, {"-1", 0xFFFFFFFFu},  {"", 0xFFFFFFFFu},
        {"0x10", 0xFFFFFFFFu},    {" 123 ", 123u},             {"4294967295", 0xFFFFFFFFu}, {"0", 0u},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(WriteIniString(QStringLiteral("Audio"), QStringLiteral("Volume"), QString::fromLatin1(c.stored), Ini()));
        TAudioPlayer player;
        TPlayerVolume volume(Ini(), player);
        EXPECT_EQ(volume.GetVolume(), c.expected);
        EXPECT_EQ(player.LeftGain(), c.expected & 0xFFFF);
        EXPECT_EQ(player.RightGain(), c.expected >> 16);
    }
}

// Returns the file's bytes, or a marker when it cannot be opened, so a file that stays absent
// still compares equal.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// The start-up sets the sliders from the stored value and hands back what
// they show (the high byte of each channel): that is no change to store.
TEST_F(PlayerVolumeTest, StartingWritesNothing)
{
    // A null entry means no file at all; 2147516416 is 0x80008000.
    const char* stored[] = {nullptr, "4294967295", "2147516416", "garbage"};
    for (const char* s : stored) {
        SCOPED_TRACE(s ? s : "(no file)");
        // Removes what the previous case left; the file may not exist.
        QFile::remove(Ini());
        if (s) {
            ASSERT_TRUE(WriteIniString(QStringLiteral("Audio"), QStringLiteral("Volume"), QLatin1String(s), Ini()));
        }
        const QByteArray before = ReadAll(Ini());
        TAudioPlayer player;
        TPlayerVolume volume(Ini(), player);
        // What the slider set-up does: left channel, then right.
        const quint32 v = volume.GetVolume();
        // The left half is rounded down to a multiple of 256 and the right half is kept, so a
        // stored 0xFFFFFFFF becomes 0xFFFFFF00. The test expects this not to count as a change to
        // store.
        volume.SetVolume((v & 0xFFFF0000u) | ((v & 0xFFFFu) / 256 * 256));
        const quint32 w = volume.GetVolume();
        // The same rounding for the right half, keeping the left half just set through w.
        volume.SetVolume((w & 0x0000FFFFu) | (((w >> 16) / 256 * 256) << 16));
        EXPECT_FALSE(volume.WritePending());
        // With nothing pending, Flush must leave the file exactly as it was before.
        volume.Flush();
        EXPECT_EQ(ReadAll(Ini()), before);
    }
}

TEST_F(PlayerVolumeTest, DraggingWritesTheFirstAndTheLastPosition)
{
    TAudioPlayer player;
    TPlayerVolume volume(Ini(), player);
    // Drags the left position from 200 down to 101 in bits 8 to 15, with the right half held at
    // 0xFF00: 100 calls in all.
    for (quint32 pos = 200; pos > 100; --pos)
        volume.SetVolume(0xFF000000u | (pos << 8));
    // The first move is written at once, the rest waits for its turn...
    EXPECT_EQ(ReadIniString(QStringLiteral("Audio"), QStringLiteral("Volume"), QString(), Ini()),
              QString::number(0xFF000000u | (200u << 8)));
    EXPECT_TRUE(volume.WritePending());
    EXPECT_EQ(player.LeftGain(), 101u << 8) << "the sound follows every move at once";
    // ...and the last position is written when it comes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !volume.WritePending(); }, 2000));
    EXPECT_EQ(ReadIniString(QStringLiteral("Audio"), QStringLiteral("Volume"), QString(), Ini()),
              QString::number(0xFF000000u | (101u << 8)));
}

TEST_F(PlayerVolumeTest, AWaitingPositionIsWrittenAtTheEnd)
{
    {
        TAudioPlayer player;
        TPlayerVolume volume(Ini(), player);
        volume.SetVolume(0x10001000u);
        volume.SetVolume(0x20002000u);
        ASSERT_TRUE(volume.WritePending());
    }
    EXPECT_EQ(ReadIniString(QStringLiteral("Audio"), QStringLiteral("Volume"), QString(), Ini()),
              QString::number(0x20002000u));
}

TEST_F(PlayerVolumeTest, AFailedWriteIsToldOnceUntilOneSucceeds)
{
    // A folder at the file's path makes every write fail.
    ASSERT_TRUE(QDir().mkpath(Ini()));  // a folder where the file should be
    TAudioPlayer player;
    TPlayerVolume volume(Ini(), player);
    QStringList told;
    volume.SetWriteFailed([&](const QString& t) { told << t; });
    volume.SetVolume(0x10001000u);
    volume.Flush();
    // A second failure in a row is not reported again.
    volume.SetVolume(0x20002000u);
    volume.Flush();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith(Ini())) << told[0].toStdString();
    // Removing the folder lets the next write succeed, which allows the next failure to be
    // reported.
    ASSERT_TRUE(QDir(Ini()).removeRecursively());
    volume.SetVolume(0x30003000u);
    volume.Flush();
    ASSERT_TRUE(QFile::remove(Ini()));
    ASSERT_TRUE(QDir().mkpath(Ini()));
    // Waits past the write interval, so the next SetVolume writes at once instead of waiting its
    // turn.
    QTest::qWait(TPlayerVolume::WriteIntervalMs + 50);
    volume.SetVolume(0x40004000u);
    volume.Flush();
    EXPECT_EQ(told.size(), 2) << "told again after a write went through";
}

}  // namespace

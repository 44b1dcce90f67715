// The program's volume: channel gains on the player, kept in the settings file.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "engine/Mpg123Player.h"
#include "engine/PlayerVolume.h"
#include "helpers/IniHelper.h"

namespace {

class PlayerVolumeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    QString Ini() const { return FDir.path() + QStringLiteral("/Config.ini"); }
    QTemporaryDir FDir;
};

TEST_F(PlayerVolumeTest, NothingStoredMeansFullVolume)
{
    TMpg123Player player;
    player.SetChannelGains(1, 2);
    TPlayerVolume volume(Ini(), player);
    EXPECT_EQ(volume.GetVolume(), 0xFFFFFFFFu);
    EXPECT_EQ(player.LeftGain(), 65535);
    EXPECT_EQ(player.RightGain(), 65535);
    EXPECT_FALSE(QFile::exists(Ini()));  // reading writes nothing
}

TEST_F(PlayerVolumeTest, SetVolumeAppliesAndSurvivesARestart)
{
    // Low half left, high half right; the values a slider write-back gives.
    const quint32 values[] = {0x8000FF00u, 0x0000FF00u, 0xFF000000u, 0u, 0xFFFFFFFFu};
    for (quint32 v : values) {
        SCOPED_TRACE(v);
        {
            TMpg123Player player;
            TPlayerVolume volume(Ini(), player);
            volume.SetVolume(v);
            EXPECT_EQ(volume.GetVolume(), v);
            EXPECT_EQ(player.LeftGain(), v & 0xFFFF);
            EXPECT_EQ(player.RightGain(), v >> 16);
            EXPECT_EQ(ReadIniString(QStringLiteral("Audio"), QStringLiteral("Volume"), QString(), Ini()),
                      QString::number(v));
        }
        TMpg123Player next;
        TPlayerVolume restored(Ini(), next);
        EXPECT_EQ(restored.GetVolume(), v);
        EXPECT_EQ(next.LeftGain(), v & 0xFFFF);
        EXPECT_EQ(next.RightGain(), v >> 16);
    }
}

TEST_F(PlayerVolumeTest, OtherSettingsAreKept)
{
    ASSERT_TRUE(WriteIniString(QStringLiteral("Main"), QStringLiteral("ShutTime1"), QStringLiteral("22:00:00"), Ini()));
    TMpg123Player player;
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
    const TCase cases[] = {
        {"garbage", 0xFFFFFFFFu}, {"4294967296", 0xFFFFFFFFu}, {"-1", 0xFFFFFFFFu},  {"", 0xFFFFFFFFu},
        {"0x10", 0xFFFFFFFFu},    {" 123 ", 123u},             {"4294967295", 0xFFFFFFFFu}, {"0", 0u},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(WriteIniString(QStringLiteral("Audio"), QStringLiteral("Volume"), QString::fromLatin1(c.stored), Ini()));
        TMpg123Player player;
        TPlayerVolume volume(Ini(), player);
        EXPECT_EQ(volume.GetVolume(), c.expected);
        EXPECT_EQ(player.LeftGain(), c.expected & 0xFFFF);
        EXPECT_EQ(player.RightGain(), c.expected >> 16);
    }
}

}  // namespace

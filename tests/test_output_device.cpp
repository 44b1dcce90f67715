// The sound output the music goes to: finding the chosen device again, the
// device list of the settings dialog, and, with a PulseAudio server, that the
// music reaches the chosen sink and no other, or the default one with a
// notice when the chosen sink is gone.
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/AudioPlayer.h"
#include "engine/OutputDevice.h"
#include "forms/SettingFrm.h"
#include "helpers/IniHelper.h"
#include "support/Fakes.h"
#include "support/PlayerSupport.h"

namespace {

TEST(OutputDevice, FindsTheChosenDeviceByIdThenByDescription)
{
    const QList<TOutputInfo> outputs = {{"alsa_output.pci", QStringLiteral("Built-in Audio")},
                                        {"tunnel.school.local", QStringLiteral("Hall amplifier")},
                                        {"combined", QStringLiteral("Hall amplifier")}};
    struct TCase {
        TOutputChoice choice;
        int index;
    };
    const TCase cases[] = {
        {{}, -1},                                                         // the default
        {{"combined", QStringLiteral("Hall amplifier")}, 2},              // the id decides
        {{"tunnel.school.local", QStringLiteral("Renamed")}, 1},          // id found, name changed
        {{"tunnel.school.local.2", QStringLiteral("Hall amplifier")}, 1}, // new id, same name: first such
        {{"gone", QStringLiteral("Gone")}, -1},
        {{"", QStringLiteral("Built-in Audio")}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.choice.Id.toStdString() + " / " + c.choice.Description.toStdString());
        EXPECT_EQ(FindOutputDevice(outputs, c.choice), c.index);
    }
    EXPECT_EQ(FindOutputDevice({}, {"x", QStringLiteral("X")}), -1);
}

TEST(OutputDevice, ChoiceIsKeptInTheSettingsFile)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("Config.ini");
    EXPECT_TRUE(ReadOutputChoice(ini).IsDefault());
    const TOutputChoice hall{"tunnel.school.local", QStringLiteral("Hall amplifier（礼堂）")};
    ASSERT_TRUE(WriteOutputChoice(ini, hall));
    EXPECT_EQ(ReadOutputChoice(ini), hall);
    EXPECT_EQ(ReadIniString("Audio", "OutputDevice", "", ini), "tunnel.school.local");
    ASSERT_TRUE(WriteOutputChoice(ini, {}));
    EXPECT_TRUE(ReadOutputChoice(ini).IsDefault());
}

class SettingDeviceList : public ::testing::Test {
protected:
    QStringList Items() const
    {
        QStringList out;
        for (int i = 0; i < dlg.cbbOutputDevice->count(); ++i)
            out << dlg.cbbOutputDevice->itemText(i);
        return out;
    }
    void Open(QList<TOutputInfo> outputs)
    {
        dlg.FListOutputs = [outputs] { return outputs; };
        dlg.hide();
        dlg.show();
    }
    TestProgramFolder folder;
    FakeBoxes boxes;
    FakeClock clock;
    TfrmSetting dlg{folder.Path(), folder.Path() + "TimingPlayMusic", boxes, clock, [] {}};
};

TEST_F(SettingDeviceList, DefaultFirstThenTheMachinesOutputs)
{
    Open({{"a", QStringLiteral("Built-in Audio")}, {"b", QStringLiteral("Hall")}});
    EXPECT_EQ(Items(), QStringList({"系统默认", "Built-in Audio", "Hall"}));
    EXPECT_EQ(dlg.cbbOutputDevice->currentText(), "系统默认");
    dlg.btnSaveClick();
    EXPECT_TRUE(ReadOutputChoice(folder.ConfigFile()).IsDefault());

    dlg.cbbOutputDevice->setCurrentIndex(2);
    dlg.btnSaveClick();
    EXPECT_EQ(ReadOutputChoice(folder.ConfigFile()), (TOutputChoice{"b", QStringLiteral("Hall")}));
    // The thirteen keys of Main are still written as before.
    EXPECT_EQ(ReadIniString("Main", "RestTime3", "", folder.ConfigFile()), "00:00:00");
}

TEST_F(SettingDeviceList, ChosenDeviceIsFoundAgainOrKeptWhileAway)
{
    ASSERT_TRUE(WriteOutputChoice(folder.ConfigFile(), {"b", QStringLiteral("Hall")}));
    Open({{"a", QStringLiteral("Built-in Audio")}, {"b2", QStringLiteral("Hall")}});
    EXPECT_EQ(dlg.cbbOutputDevice->currentIndex(), 2);

    Open({{"a", QStringLiteral("Built-in Audio")}});
    EXPECT_EQ(Items(), QStringList({"系统默认", "Built-in Audio", "Hall（未连接）"}));
    EXPECT_EQ(dlg.cbbOutputDevice->currentIndex(), 2);
    dlg.btnSaveClick();  // saving other settings does not drop the choice
    EXPECT_EQ(ReadOutputChoice(folder.ConfigFile()), (TOutputChoice{"b", QStringLiteral("Hall")}));
}

// ---- with a sound server ----

bool HasOutput(const QByteArray& id)
{
    for (const TOutputInfo& o : AvailableOutputs())
        if (o.Id == id)
            return true;
    return false;
}

QString DefaultSink()
{
    QString name;
    RunTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}, &name);
    return name;
}

class SinkChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveSoundServer())
            GTEST_SKIP() << "no PulseAudio/PipeWire server (run under scripts/with-pulse)";
        if (!HaveMp3Tools())
            GTEST_SKIP() << "sox and lame are needed to make the test music";
        sinkA = std::make_unique<TTestSink>(QStringLiteral("a"));
        sinkB = std::make_unique<TTestSink>(QStringLiteral("b"));
        ASSERT_TRUE(sinkA->IsValid() && sinkB->IsValid()) << "cannot load a null sink";
        ASSERT_TRUE(HasOutput(sinkA->Name().toUtf8()) && HasOutput(sinkB->Name().toUtf8()))
            << "the new sinks are not in the device list";
        music = MakeToneMp3(dir.path(), QStringLiteral("tone"), 4.0);
        ASSERT_FALSE(music.isEmpty());
    }
    void TearDown() override { player.reset(); }
    // Plays the music for a while with two sinks' monitors recording; returns their peaks.
    std::pair<int, int> PlayAndListen(const QString& first, const QString& second)
    {
        TMonitorRecorder a(first), b(second);
        a.WaitUntilListening();
        QSignalSpy started(player.get(), &TAudioPlayer::Started);
        player->SetFileName(music);
        player->Open();
        player->Play();
        EXPECT_TRUE(WaitFor([&] { return started.count() > 0; }, 5000));
        WaitFor([] { return false; }, 2000);
        player->Close();
        WaitFor([] { return false; }, 500);  // the closed music's short fade
        a.Stop();
        b.Stop();
        EXPECT_FALSE(a.Samples().empty()) << "nothing recorded from " << first.toStdString();
        EXPECT_FALSE(b.Samples().empty()) << "nothing recorded from " << second.toStdString();
        return {TMonitorRecorder::Peak(a.Samples(), 0), TMonitorRecorder::Peak(b.Samples(), 0)};
    }

    QTemporaryDir dir;
    std::unique_ptr<TTestSink> sinkA, sinkB;
    QString music;
    TOutputChoice choice;
    std::unique_ptr<TAudioPlayer> player = [this] {
        auto p = std::make_unique<TAudioPlayer>();
        p->SetOutputChoice([this] { return choice; });
        return p;
    }();
};

TEST_F(SinkChoice, MusicReachesTheChosenSinkOnly)
{
    for (const QString& chosen : {sinkA->Name(), sinkB->Name()}) {
        SCOPED_TRACE(chosen.toStdString());
        choice = {chosen.toUtf8(), QString()};
        const auto [peakA, peakB] = PlayAndListen(sinkA->Name(), sinkB->Name());
        if (chosen == sinkA->Name()) {
            EXPECT_GT(peakA, 1000);
            EXPECT_LT(peakB, 50);
        } else {
            EXPECT_LT(peakA, 50);
            EXPECT_GT(peakB, 1000);
        }
    }
}

TEST_F(SinkChoice, ChosenByDescriptionWhenItsIdChanged)
{
    QString description;
    for (const TOutputInfo& o : AvailableOutputs())
        if (o.Id == sinkB->Name().toUtf8())
            description = o.Description;
    ASSERT_FALSE(description.isEmpty());
    choice = {"tpm_old_id_of_b", description};
    const auto [peakA, peakB] = PlayAndListen(sinkA->Name(), sinkB->Name());
    EXPECT_LT(peakA, 50);
    EXPECT_GT(peakB, 1000);
}

TEST_F(SinkChoice, GoneDeviceFallsBackToTheDefaultAndIsToldOnce)
{
    const QString defaultSink = DefaultSink();
    ASSERT_FALSE(defaultSink.isEmpty());
    ASSERT_NE(defaultSink, sinkA->Name());
    QSignalSpy missing(player.get(), &TAudioPlayer::OutputDeviceMissing);
    choice = {"tpm_unplugged", QStringLiteral("USB speaker")};
    const auto [peakDefault, peakA] = PlayAndListen(defaultSink, sinkA->Name());
    EXPECT_GT(peakDefault, 1000);
    EXPECT_LT(peakA, 50);
    ASSERT_EQ(missing.count(), 1);
    EXPECT_EQ(missing[0][0].toString(), "USB speaker");
    PlayAndListen(defaultSink, sinkA->Name());
    EXPECT_EQ(missing.count(), 1);  // once, not at every play

    // A chosen sink that goes away while the program runs.
    choice = {sinkA->Name().toUtf8(), QString()};
    PlayAndListen(defaultSink, sinkA->Name());
    EXPECT_EQ(missing.count(), 1);
    const QString gone = sinkA->Name();
    sinkA->Unload();
    ASSERT_FALSE(HasOutput(gone.toUtf8()));
    TMonitorRecorder fallback(defaultSink);
    fallback.WaitUntilListening();
    QSignalSpy started(player.get(), &TAudioPlayer::Started);
    player->SetFileName(music);
    player->Open();
    player->Play();
    EXPECT_TRUE(WaitFor([&] { return started.count() > 0; }, 5000));
    WaitFor([] { return false; }, 1500);
    player->Close();
    fallback.Stop();
    EXPECT_GT(TMonitorRecorder::Peak(fallback.Samples(), 0), 1000);
    EXPECT_EQ(missing.count(), 2);
}

// Without a server the missing device is told about only where a server
// answers; the bell itself then fails for want of any output.
TEST(OutputDevice, MissingChoiceIsToldOnceAcrossPlays)
{
    if (!HaveMp3Tools())
        GTEST_SKIP() << "sox and lame are needed to make the test music";
    if (!HaveSoundServer())
        GTEST_SKIP() << "no PulseAudio/PipeWire server (run under scripts/with-pulse)";
    QTemporaryDir dir;
    const QString music = MakeToneMp3(dir.path(), QStringLiteral("tone"), 1.0);
    TAudioPlayer player;
    player.SetOutputChoice([] { return TOutputChoice{"tpm_never_there", QStringLiteral("Never there")}; });
    QSignalSpy missing(&player, &TAudioPlayer::OutputDeviceMissing);
    QSignalSpy started(&player, &TAudioPlayer::Started);
    for (int i = 0; i < 2; ++i) {
        player.SetFileName(music);
        player.Open();
        player.Play();
        EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
        EXPECT_TRUE(WaitFor([&] { return started.count() == i + 1; }, 5000));
        player.Close();
    }
    ASSERT_EQ(missing.count(), 1);
    EXPECT_EQ(missing[0][0].toString(), "Never there");
}

TEST(OutputDevice, TheFadeSettingIsReadWithItsDefault)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("Config.ini");
    EXPECT_EQ(ReadFadeOutSeconds(ini), 3);
    struct TCase {
        const char* text;
        int seconds;
    };
    const TCase cases[] = {{"0", 0}, {"5", 5}, {" 2 ", 2}, {"-1", 3}, {"abc", 3}, {"", 3}, {"600", 60}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(WriteIniString("Audio", "FadeOutSeconds", QString::fromLatin1(c.text), ini));
        EXPECT_EQ(ReadFadeOutSeconds(ini), c.seconds);
    }
}

}  // namespace

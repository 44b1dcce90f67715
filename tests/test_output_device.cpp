// The sound output the music goes to: finding the chosen device again, the
// device list of the settings dialog, and, with a PulseAudio server, that the
// music reaches the chosen sink and no other, or the default one with a
// notice when the chosen sink is gone.
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QAudioDevice>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/Mpg123Player.h"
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

QString RunTool(const QString& program, const QStringList& args, bool* ok = nullptr)
{
    QProcess p;
    p.start(program, args);
    const bool finished = p.waitForFinished(10000);
    if (ok)
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool HaveSoundServer()
{
    bool ok = false;
    RunTool(QStringLiteral("pactl"), {QStringLiteral("info")}, &ok);
    return ok;
}

bool HasOutput(const QByteArray& id)
{
    for (const QAudioDevice& d : QMediaDevices::audioOutputs())
        if (d.id() == id)
            return true;
    return false;
}

// Records a sink's monitor while the test plays; Peak is the loudest sample.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const QString& sink)
    {
        FProcess.start(QStringLiteral("parec"), {QStringLiteral("-d"), sink + QStringLiteral(".monitor"),
                                                 QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                                 QStringLiteral("--rate=44100"), QStringLiteral("--channels=2")});
        FProcess.waitForStarted(5000);
    }
    ~MonitorRecorder() { Stop(); }
    void Stop()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FData += FProcess.readAllStandardOutput();
        FProcess.terminate();  // parec writes out what it holds
        if (!FProcess.waitForFinished(5000))
            FProcess.kill();
        FData += FProcess.readAllStandardOutput();
    }
    void Collect() { FData += FProcess.readAllStandardOutput(); }
    int Peak() const
    {
        int peak = 0;
        for (qsizetype i = 0; i + 1 < FData.size(); i += 2) {
            qint16 s;
            std::memcpy(&s, FData.constData() + i, 2);
            peak = std::max(peak, std::abs(int(s)));
        }
        return peak;
    }
    qsizetype Bytes() const { return FData.size(); }

private:
    QProcess FProcess;
    QByteArray FData;
};

class SinkChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveSoundServer())
            GTEST_SKIP() << "no PulseAudio/PipeWire server (run under scripts/with-pulse)";
        if (!HaveMp3Tools())
            GTEST_SKIP() << "sox and lame are needed to make the test music";
        const QString tag = QString::number(QCoreApplication::applicationPid());
        sinkA = QStringLiteral("tpm_a_") + tag;
        sinkB = QStringLiteral("tpm_b_") + tag;
        for (const QString& sink : {sinkA, sinkB}) {
            bool ok = false;
            const QString module = RunTool(QStringLiteral("pactl"),
                                       {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                        QStringLiteral("sink_name=") + sink},
                                       &ok);
            ASSERT_TRUE(ok) << "cannot load a null sink";
            modules << module;
        }
        ASSERT_TRUE(WaitFor([&] { return HasOutput(sinkA.toUtf8()) && HasOutput(sinkB.toUtf8()); }, 5000))
            << "the new sinks did not reach Qt's device list";
        music = MakeToneMp3(dir.path(), QStringLiteral("tone"), 4.0);
        ASSERT_FALSE(music.isEmpty());
    }
    void TearDown() override
    {
        player.reset();
        for (const QString& m : modules)
            RunTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m});
    }
    // Plays the music for a while with two sinks' monitors recording; returns their peaks.
    std::pair<int, int> PlayAndListen(const QString& first, const QString& second)
    {
        MonitorRecorder a(first), b(second);
        player->SetFileName(music);
        player->Open();
        player->Play();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            a.Collect();
            b.Collect();
        }
        player->Close();
        a.Stop();
        b.Stop();
        EXPECT_GT(a.Bytes(), 0) << "nothing recorded from " << first.toStdString();
        EXPECT_GT(b.Bytes(), 0) << "nothing recorded from " << second.toStdString();
        return {a.Peak(), b.Peak()};
    }

    QTemporaryDir dir;
    QString sinkA, sinkB, music;
    QStringList modules;
    TOutputChoice choice;
    std::unique_ptr<TMpg123Player> player = [this] {
        auto p = std::make_unique<TMpg123Player>();
        p->SetOutputChoice([this] { return choice; });
        return p;
    }();
};

TEST_F(SinkChoice, MusicReachesTheChosenSinkOnly)
{
    for (const QString& chosen : {sinkA, sinkB}) {
        SCOPED_TRACE(chosen.toStdString());
        choice = {chosen.toUtf8(), QString()};
        const auto [peakA, peakB] = PlayAndListen(sinkA, sinkB);
        EXPECT_FALSE(player->IsSilent());
        if (chosen == sinkA) {
            EXPECT_GT(peakA, 1000);
            EXPECT_LT(peakB, 50);
        } else {
            EXPECT_LT(peakA, 50);
            EXPECT_GT(peakB, 1000);
        }
    }
}

TEST_F(SinkChoice, GoneDeviceFallsBackToTheDefaultAndIsToldOnce)
{
    const QString defaultSink = QString::fromUtf8(QMediaDevices::defaultAudioOutput().id());
    ASSERT_FALSE(defaultSink.isEmpty());
    ASSERT_NE(defaultSink, sinkA);
    QSignalSpy missing(player.get(), &TMpg123Player::OutputDeviceMissing);
    choice = {"tpm_unplugged", QStringLiteral("USB speaker")};
    const auto [peakDefault, peakA] = PlayAndListen(defaultSink, sinkA);
    EXPECT_GT(peakDefault, 1000);
    EXPECT_LT(peakA, 50);
    ASSERT_EQ(missing.count(), 1);
    EXPECT_EQ(missing[0][0].toString(), "USB speaker");
    PlayAndListen(defaultSink, sinkA);
    EXPECT_EQ(missing.count(), 1);  // once, not at every play

    // A chosen sink that goes away while the program runs.
    choice = {sinkA.toUtf8(), QString()};
    PlayAndListen(defaultSink, sinkA);
    EXPECT_EQ(missing.count(), 1);
    bool ok = false;
    RunTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), modules.takeFirst()}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(WaitFor([&] { return !HasOutput(sinkA.toUtf8()); }, 5000));
    MonitorRecorder fallback(defaultSink);
    player->SetFileName(music);
    player->Open();
    player->Play();
    WaitFor([] { return false; }, 1500);
    player->Close();
    fallback.Stop();
    EXPECT_GT(fallback.Peak(), 1000);
    EXPECT_EQ(missing.count(), 2);
}

// Without a server the missing device is still told about once; the music
// then plays silently, as with no device at all.
TEST(OutputDevice, MissingChoiceIsToldOnceWithOrWithoutAServer)
{
    if (!HaveMp3Tools())
        GTEST_SKIP() << "sox and lame are needed to make the test music";
    QTemporaryDir dir;
    const QString music = MakeToneMp3(dir.path(), QStringLiteral("tone"), 1.0);
    TMpg123Player player;
    player.SetOutputChoice([] { return TOutputChoice{"tpm_never_there", QStringLiteral("Never there")}; });
    QSignalSpy missing(&player, &TMpg123Player::OutputDeviceMissing);
    for (int i = 0; i < 2; ++i) {
        player.SetFileName(music);
        player.Open();
        player.Play();
        EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
        player.Close();
    }
    ASSERT_EQ(missing.count(), 1);
    EXPECT_EQ(missing[0][0].toString(), "Never there");
}

}  // namespace

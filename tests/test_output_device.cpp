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

#include "audio/AudioPlayer.h"
#include "audio/OutputDevice.h"
#include "forms/SettingFrm.h"
#include "helpers/IniHelper.h"
#include "support/Fakes.h"
#include "support/PlayerSupport.h"
#include "support/SnapcastSupport.h"
#include <QFile>
#include <QLabel>
#include <QPushButton>

namespace {

// FindOutputDevice gives the index of the matching output, or -1 for none. It matches by id first
// and falls back to the description only when no id matches. For example, "tunnel.school.local.2"
// matches no id, and its description "Hall amplifier" fits indexes 1 and 2, so the first of them,
// 1, is expected.
TEST(OutputDevice, FindsTheChosenDeviceByIdThenByDescription)
{
    // Two entries share the description "Hall amplifier", so the cases can tell a match by id
    // (index 2 for "combined") from a match by name, which lands on the first such entry.
    const QList<TOutputInfo> outputs = {{"alsa_output.pci", QStringLiteral("Built-in Audio")},
                                        {"tunnel.school.local", QStringLiteral("Hall amplifier")},
                                        {"combined", QStringLiteral("Hall amplifier")}};
    struct TCase {
        TOutputChoice choice;
        int index;
    };
    // The empty choice expects -1, which stands for the default output. An empty id with a known
    // description is still found by the description, at index 0.
    const TCase cases[] = {
        {{}, -1},                                                         // the default
        {{"combined", QStringLiteral("Hall amplifier")}, 2},              // the id decides
        {{"tunnel.school.local", QStringLiteral("Renamed")}, 1},          // id found, name changed
        {{"tunnel.school.local.2", QStringLiteral("Hall amplifier")}, 1}, // new id, same name: first such
        {{"gone", QStringLiteral("Gone")}, -1},
        {{"", QStringLiteral("Built-in Audio")}, 0},
    };
    for (const TCase& c : cases) {
        // All cases run in one test, so each failure is labelled with its case's id and
        // description.
        SCOPED_TRACE(c.choice.Id.toStdString() + " / " + c.choice.Description.toStdString());
        EXPECT_EQ(FindOutputDevice(outputs, c.choice), c.index);
    }
    // An empty output list gives -1 for any choice.
    EXPECT_EQ(FindOutputDevice({}, {"x", QStringLiteral("X")}), -1);
}

// A file that does not exist yet reads as the default choice. A written choice reads back equal,
// including a description with full-width brackets and Chinese text, and writing the empty choice
// returns to the default.
TEST(OutputDevice, ChoiceIsKeptInTheSettingsFile)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("Config.ini");
    EXPECT_TRUE(ReadOutputChoice(ini).IsDefault());
    const TOutputChoice hall{"tunnel.school.local", QStringLiteral("Hall amplifier（礼堂）")};
    ASSERT_TRUE(WriteOutputChoice(ini, hall));
    EXPECT_EQ(ReadOutputChoice(ini), hall);
    // This reads the raw key under [Audio] as well as the round trip, so the stored form of the id
    // is pinned and not only the reading back.
    EXPECT_EQ(ReadIniString("Audio", "OutputDevice", "", ini), "tunnel.school.local");
    ASSERT_TRUE(WriteOutputChoice(ini, {}));
    EXPECT_TRUE(ReadOutputChoice(ini).IsDefault());
}

// The fixture is a settings dialog on a temporary program folder, with fake message boxes and a
// fake clock. The device list is fed by each test, so it does not depend on the machine's outputs.
class SettingDeviceList : public ::testing::Test {
protected:
    QStringList Items() const
    {
        QStringList out;
        for (int i = 0; i < dlg.cbbOutputDevice->count(); ++i)
            out << dlg.cbbOutputDevice->itemText(i);
        return out;
    }
    // Open swaps the dialog's output lister for one that returns the given list, then hides and
    // shows the dialog. The tests expect each show to read the list again; the second Open in
    // ChosenDeviceIsFoundAgainOrKeptWhileAway depends on this.
    void Open(QList<TOutputInfo> outputs)
    {
        // The list is captured by value because the lambda is kept by the dialog after Open
        // returns.
        dlg.FListOutputs = [outputs] { return outputs; };
        dlg.hide();
        dlg.show();
    }
    TestProgramFolder folder;
    FakeBoxes boxes;
    FakeClock clock;
    // dlg is declared after folder, boxes and clock, which it is given, so it is built after them
    // and destroyed before them.
    TfrmSetting dlg{folder.Path(), folder.Path() + "TimingPlayMusic", boxes, clock, [] {}};
};

// Machine output i appears at combo index i + 1, after the default entry. Index 2 is therefore
// "Hall", and saving it stores id "b" with description "Hall".
TEST_F(SettingDeviceList, DefaultFirstThenTheMachinesOutputs)
{
    Open({{"a", QStringLiteral("Built-in Audio")}, {"b", QStringLiteral("Hall")}});
    EXPECT_EQ(Items(), QStringList({"系统默认", "Built-in Audio", "Hall"}));
    EXPECT_EQ(dlg.cbbOutputDevice->currentText(), "系统默认");
    // Saving with the default entry selected leaves no choice stored.
    dlg.btnSaveClick();
    EXPECT_TRUE(ReadOutputChoice(folder.ConfigFile()).IsDefault());

    dlg.cbbOutputDevice->setCurrentIndex(2);
    dlg.btnSaveClick();
    EXPECT_EQ(ReadOutputChoice(folder.ConfigFile()), (TOutputChoice{"b", QStringLiteral("Hall")}));
    // The thirteen keys of Main are still written as before.
    EXPECT_EQ(ReadIniString("Main", "RestTime3", "", folder.ConfigFile()), "00:00:00");
}

// The stored id "b" is not listed, but its description "Hall" matches "b2", so the dialog selects
// index 2.
TEST_F(SettingDeviceList, ChosenDeviceIsFoundAgainOrKeptWhileAway)
{
    ASSERT_TRUE(WriteOutputChoice(folder.ConfigFile(), {"b", QStringLiteral("Hall")}));
    Open({{"a", QStringLiteral("Built-in Audio")}, {"b2", QStringLiteral("Hall")}});
    EXPECT_EQ(dlg.cbbOutputDevice->currentIndex(), 2);

    // Once no output has the stored id or description, the dialog appends the stored description
    // with the "（未连接）" suffix and keeps it selected instead of falling back to the default.
    Open({{"a", QStringLiteral("Built-in Audio")}});
    EXPECT_EQ(Items(), QStringList({"系统默认", "Built-in Audio", "Hall（未连接）"}));
    EXPECT_EQ(dlg.cbbOutputDevice->currentIndex(), 2);
    dlg.btnSaveClick();  // saving other settings does not drop the choice
    EXPECT_EQ(ReadOutputChoice(folder.ConfigFile()), (TOutputChoice{"b", QStringLiteral("Hall")}));
}

// A Snapcast server's streams come with their rooms, asked on a thread of
// its own: the dialog opens at once, says it is asking, and then lists the
// streams and, under the list, the chosen stream's rooms and whether each is
// connected. A stream whose name could break a line of Config.ini is never
// offered, so it can neither be shown nor stored.
TEST_F(SettingDeviceList, SnapcastStreamsAndTheirRoomsComeFromTheServerWithoutHoldingTheWindow)
{
    // The status has one group on stream "Bells" with two clients. The connected one has an empty
    // configured name, so its host name "room-101" is shown. The other has the configured name
    // "二楼", which is shown instead of its host. The second stream's id contains newlines and a
    // [System] line.
    TFakeSnapServer fake;
    // arg puts the fake's source port into both streams' URI hosts.
    fake.SetStatus(QStringLiteral(
                       R"({"server":{"groups":[{"id":"g1","stream_id":"Bells","clients":[)"
                       R"({"id":"a","connected":true,"host":{"name":"room-101"},"config":{"name":""}},)"
                       R"({"id":"b","connected":false,"host":{"name":"room-102"},"config":{"name":"二楼"}}]}],)"
                       R"("streams":[{"id":"Bells","uri":{"host":"0.0.0.0:%1","query":{"mode":"server"},"scheme":"tcp"}},)"
                       R"({"id":"Evil\n[System]\nShutdownProgram=/tmp/evil","uri":{"host":"0.0.0.0:%1","query":{"mode":"server"},"scheme":"tcp"}}]}})")
                       .arg(fake.SourcePort())
                       .toUtf8());
    fake.Control = TFakeSnapServer::TMode::Silent;  // first: a server that does not answer
    // The server address and a choice of stream "Bells" are stored before the dialog opens. A
    // Snapcast choice's id is SnapcastIdPrefix followed by the stream name.
    ASSERT_TRUE(WriteSnapcastServer(folder.ConfigFile(), fake.Server().Text()));
    ASSERT_TRUE(WriteOutputChoice(folder.ConfigFile(), {SnapcastIdPrefix + "Bells",
                                                        SnapcastOutputDescription(QStringLiteral("Bells"), fake.Server())}));
    // The 400 ms bound on showing the window holds only if the query does not block the show; the
    // server is silent at this point.
    QElapsedTimer shown;
    shown.start();
    Open({{"a", QStringLiteral("Built-in Audio")}});
    EXPECT_LT(shown.elapsed(), 400) << "the window does not wait for the server";
    // Right after Open, the label still shows the asking text, so the query has not completed
    // inside Open.
    EXPECT_EQ(dlg.lblRooms->text(), QStringLiteral("正在询问 Snapcast 服务器……"));
    // WaitFor polls for up to 5000 ms until the silent server's query gives up and the label
    // reports the rooms as unknown; on failure the label's text is printed.
    ASSERT_TRUE(WaitFor([&] { return dlg.lblRooms->text().startsWith(QStringLiteral("房间：不知道")); }, 5000))
        << dlg.lblRooms->text().toStdString();
    EXPECT_EQ(dlg.cbbOutputDevice->currentText(), SnapcastOutputDescription(QStringLiteral("Bells"), fake.Server())
                                                      + QStringLiteral("（未连接）"))
        << "the choice is kept while the server is away";

    // With the server answering, asking again lists only "Bells". The stream whose id has newlines
    // is dropped, so the list has exactly three entries.
    fake.Control = TFakeSnapServer::TMode::Normal;
    dlg.btnFindStreams->click();
    const QString bells = SnapcastOutputDescription(QStringLiteral("Bells"), fake.Server());
    ASSERT_TRUE(WaitFor([&] { return Items().contains(bells); }, 5000))
        << Items().join(u'|').toStdString() << " / " << dlg.lblRooms->text().toStdString();
    EXPECT_EQ(Items(), QStringList({QStringLiteral("系统默认"), QStringLiteral("Built-in Audio"), bells}));
    EXPECT_EQ(dlg.cbbOutputDevice->currentText(), bells);
    // Rooms are listed in the group's client order, separated by "、", each with its connection
    // state.
    EXPECT_EQ(dlg.lblRooms->text(), QStringLiteral("房间：room-101（已连接）、二楼（未连接）"));
    // Selecting the machine's own output clears the rooms label.
    dlg.cbbOutputDevice->setCurrentIndex(1);
    EXPECT_EQ(dlg.lblRooms->text(), QString()) << "no rooms for the machine's own output";
    dlg.cbbOutputDevice->setCurrentIndex(2);
    // Saving stores the stream "Bells". Reading [System] ShutdownProgram then gives its fallback
    // "none", which shows that no line of the dropped stream's id reached the file.
    dlg.btnSaveClick();
    EXPECT_EQ(ReadOutputChoice(folder.ConfigFile()).SnapcastStream(), QStringLiteral("Bells"));
    EXPECT_EQ(ReadIniString(QStringLiteral("System"), QStringLiteral("ShutdownProgram"), QStringLiteral("none"),
                            folder.ConfigFile()),
              QStringLiteral("none"));
}

// Names that reach the dialog some other way (a stand-in for the server)
// are still never written into Config.ini: the save is refused and says why.
TEST_F(SettingDeviceList, ANameThatWouldInjectSettingsIsRefusedAtSave)
{
    // The file starts with existing content, so the refused save is made against a settings file
    // that already exists.
    const QByteArray before = "[Main]\nAutorun=0\n";
    {
        QFile f(folder.ConfigFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    // One id breaks the line with "\n" and the other with "\r\n"; either would start a new line in
    // the ini file.
    for (const QByteArray& id : {QByteArray("snapcast:Bells\n[System]\nShutdownProgram=/tmp/evil"),
                                 QByteArray("alsa\r\nShutdownProgram=/tmp/evil")}) {
        SCOPED_TRACE(id.toStdString());
        // Replacing FListSnapcast puts the bad id straight into the list, past whatever filtering
        // the real server listing does.
        dlg.FListSnapcast = [id](const TSnapcastServer&, QString*) {
            return QList<TOutputInfo>{{id, QStringLiteral("Bells")}};
        };
        // Clearing boxes.Shown lets each round count only its own message box.
        boxes.Shown.clear();
        Open({});
        // Two entries means the default plus the injected stream. Open({}) gives no machine
        // outputs, and the wait covers the asynchronous listing.
        ASSERT_TRUE(WaitFor([&] { return dlg.cbbOutputDevice->count() == 2; }, 5000));
        dlg.cbbOutputDevice->setCurrentIndex(1);
        dlg.btnSaveClick();
        EXPECT_EQ(ReadIniString(QStringLiteral("System"), QStringLiteral("ShutdownProgram"), QStringLiteral("none"),
                                folder.ConfigFile()),
                  QStringLiteral("none"));
        // Because the save is refused, the stored choice stays the default. This is also why the
        // next round again sees exactly two entries.
        EXPECT_TRUE(ReadOutputChoice(folder.ConfigFile()).IsDefault());
        // Exactly one message box names newlines or control characters, and the dialog's status
        // label reports that saving failed.
        ASSERT_EQ(boxes.Shown.size(), 1);
        EXPECT_TRUE(boxes.Shown[0].contains(QStringLiteral("换行符或控制字符"))) << boxes.Shown[0].toStdString();
        EXPECT_TRUE(dlg.lblMsg->text().contains(QStringLiteral("设置保存失败"))) << dlg.lblMsg->text().toStdString();
    }
}

// Sinks name themselves (a network speaker, a USB card): a name that could
// break a line is not offered; a description is shown in one line.
TEST(OutputDevice, SinkNamesAreCheckedBeforeTheyAreShownOrStored)
{
    // OutputFromSink gives no output for an empty sink name or one with a newline. In a
    // description, each control character becomes a space: "Hall\r\n[System]\nShutdownProgram=x"
    // turns into "Hall", two spaces, "[System]", one space, "ShutdownProgram=x".
    EXPECT_EQ(OutputFromSink("alsa_output.pci", "Built-in Audio")->Description, QStringLiteral("Built-in Audio"));
    EXPECT_FALSE(OutputFromSink("raop.hall\n[System]", "Hall").has_value());
    EXPECT_FALSE(OutputFromSink("", "Nameless").has_value());
    EXPECT_EQ(OutputFromSink("raop.hall", "Hall\r\n[System]\nShutdownProgram=x")->Description,
              QStringLiteral("Hall  [System] ShutdownProgram=x"));
}

// ---- with a sound server ----

bool HasOutput(const QByteArray& id)
{
    // AvailableOutputs is called anew on each use, so sinks loaded or unloaded since the last call
    // are seen; outputs are compared by id only.
    for (const TOutputInfo& o : AvailableOutputs())
        if (o.Id == id)
            return true;
    return false;
}

// Returns whatever pactl get-default-sink writes through RunTool. RunTool's result is not checked
// here, so callers assert that the name is not empty.
QString DefaultSink()
{
    QString name;
    RunTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}, &name);
    return name;
}

// Each test gets two test sinks and a four-second tone. The player reads its output choice through
// a lambda on the fixture's choice member, so a test picks the device by assigning choice before a
// play.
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
        // Both sinks must load and appear in AvailableOutputs under their names, or the peaks
        // below would measure nothing.
        ASSERT_TRUE(sinkA->IsValid() && sinkB->IsValid()) << "cannot load a null sink";
        ASSERT_TRUE(HasOutput(sinkA->Name().toUtf8()) && HasOutput(sinkB->Name().toUtf8()))
            << "the new sinks are not in the device list";
        music = MakeToneMp3(dir.path(), QStringLiteral("tone"), 4.0);
        ASSERT_FALSE(music.isEmpty());
    }
    // The player is released at the end of each test, before the sinks and the temporary folder
    // are destroyed.
    void TearDown() override { player.reset(); }
    // Plays the music for a while with two sinks' monitors recording; returns their peaks.
    std::pair<int, int> PlayAndListen(const QString& first, const QString& second)
    {
        // Recording starts before the music, so the start of the tone is caught on whichever sink
        // plays it.
        TMonitorRecorder a(first), b(second);
        a.WaitUntilListening();
        QSignalSpy started(player.get(), &TAudioPlayer::Started);
        player->SetFileName(music);
        player->Open();
        player->Play();
        // Play must emit Started within 5000 ms. After that, a predicate that never holds makes
        // WaitFor wait its full 2000 ms while the tone sounds.
        EXPECT_TRUE(WaitFor([&] { return started.count() > 0; }, 5000));
        WaitFor([] { return false; }, 2000);
        player->Close();
        WaitFor([] { return false; }, 500);  // the closed music's short fade
        a.Stop();
        b.Stop();
        EXPECT_FALSE(a.Samples().empty()) << "nothing recorded from " << first.toStdString();
        EXPECT_FALSE(b.Samples().empty()) << "nothing recorded from " << second.toStdString();
        // The peaks are returned in argument order: first the sink passed as first, then second.
        return {TMonitorRecorder::Peak(a.Samples(), 0), TMonitorRecorder::Peak(b.Samples(), 0)};
    }

    QTemporaryDir dir;
    std::unique_ptr<TTestSink> sinkA, sinkB;
    QString music;
    TOutputChoice choice;
    // The player is built by a lambda that runs at once, so its choice getter can be set in the
    // member initializer. The getter captures this and reads choice each time it is called, so
    // later assignments take effect.
    std::unique_ptr<TAudioPlayer> player = [this] {
        auto p = std::make_unique<TAudioPlayer>();
        p->SetOutputChoice([this] { return choice; });
        return p;
    }();
};

// Each sink is chosen by id with an empty description. The chosen sink must peak above 1000 and
// the other below 50.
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

// The test takes the description the server gives sink B and pairs it with an id that does not
// exist, so the player can reach B only by its description.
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

// A choice that is not present sends the music to the default sink and emits OutputDeviceMissing
// once, carrying the description. A second play with the same choice emits nothing more.
TEST_F(SinkChoice, GoneDeviceFallsBackToTheDefaultAndIsToldOnce)
{
    const QString defaultSink = DefaultSink();
    ASSERT_FALSE(defaultSink.isEmpty());
    // The default sink must differ from sink A, or the two peaks could not tell the fallback from
    // the chosen sink.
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
    // Each play takes a fresh Started spy, and the tone sounds for 1.5 s before closing.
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
    // The same unavailable choice is used for two plays. Each play must still reach Playing and
    // emit its own Started, so started counts 1 and then 2, and the missing notice is counted once
    // in all.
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

// ReadFadeOutSeconds gives 3 when the key is missing. Text that reads as a number from 0 to 60 is
// used as it is, with surrounding blanks ignored, so " 2 " gives 2. Negative, non-numeric or empty
// text gives 3, and larger numbers are capped, so "61" and "600" give 60.
TEST(OutputDevice, TheFadeSettingIsReadWithItsDefault)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("Config.ini");
    EXPECT_EQ(ReadFadeOutSeconds(ini), 3);
    struct TCase {
        const char* text;
        int seconds;
    };
    const TCase cases[] = {{"0", 0}, {"5", 5}, {" 2 ", 2}, {"-1", 3}, {"abc", 3}, {"", 3}, {"60", 60}, {"61", 60}, {"600", 60}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(WriteIniString("Audio", "FadeOutSeconds", QString::fromLatin1(c.text), ini));
        EXPECT_EQ(ReadFadeOutSeconds(ini), c.seconds);
    }
}

}  // namespace

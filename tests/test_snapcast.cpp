// Bells through a Snapcast server: the server's answers read as the program
// reads them, and the real player feeding a real snapserver whose room (a
// snapclient into a null sink of its own) is recorded with parec: heard the
// lead after the start, the lead following the server's buffer, a server
// that is not running (the default output plays, told once, the next bell
// uses the server once it runs), and pause, fade and volume in the room.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <iostream>
#include <string>

#include "audio/AudioPlayer.h"
#include "audio/OutputDevice.h"
#include "audio/Snapcast.h"
#include "audio/SoundThread.h"
#include "helpers/TextHelper.h"
#include "support/PlayerSupport.h"
#include "support/SnapcastSupport.h"

namespace {

// ---------------------------------------------------------------------------
// The server's settings as the program reads them

struct TServerTextCase {
    const char* text;
    const char* host;  // nullptr: invalid
    quint16 port;
};

class SnapcastServerText : public ::testing::TestWithParam<TServerTextCase> {};

TEST_P(SnapcastServerText, ParsesHostAndControlPort)
{
    const TServerTextCase c = GetParam();
    const TSnapcastServer s = TSnapcastServer::Parse(QString::fromUtf8(c.text));
    if (!c.host) {
        EXPECT_FALSE(s.IsValid()) << c.text;
        return;
    }
    EXPECT_TRUE(s.IsValid()) << c.text;
    EXPECT_EQ(s.Host, QString::fromUtf8(c.host));
    EXPECT_EQ(s.ControlPort, c.port);
    EXPECT_EQ(s.StreamPort, 1704);
    EXPECT_EQ(TSnapcastServer::Parse(s.Text()), s) << "written back as " << s.Text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Texts, SnapcastServerText,
                         ::testing::Values(TServerTextCase{"192.0.2.7", "192.0.2.7", 1705},
                                           TServerTextCase{" bells.local:1800 ", "bells.local", 1800},
                                           TServerTextCase{"[::1]:1706", "::1", 1706},
                                           TServerTextCase{"[::1]", "::1", 1705},
                                           TServerTextCase{"", nullptr, 0},
                                           TServerTextCase{"host:0", nullptr, 0},
                                           TServerTextCase{"host:70000", nullptr, 0},
                                           TServerTextCase{"host:abc", nullptr, 0}));

TEST(SnapcastStatus, OnlyTcpServerSourcesOfSixteenBitStereoAreOffered)
{
    const QByteArray json = R"({"id":1,"jsonrpc":"2.0","result":{"server":{"groups":[],"streams":[
      {"id":"Bells","status":"idle","uri":{"host":"0.0.0.0:4953","query":{"chunk_ms":"20","codec":"flac","mode":"server","name":"Bells","sampleformat":"44100:16:2"},"scheme":"tcp"}},
      {"id":"Pipe","status":"idle","uri":{"host":"","path":"/tmp/snapfifo","query":{"chunk_ms":"20","codec":"flac","name":"Pipe","sampleformat":"48000:16:2"},"scheme":"pipe"}},
      {"id":"Client","status":"idle","uri":{"host":"127.0.0.1:4954","query":{"mode":"client","name":"Client","sampleformat":"48000:16:2"},"scheme":"tcp"}},
      {"id":"Deep","status":"idle","uri":{"host":"127.0.0.1:4955","query":{"mode":"server","name":"Deep","sampleformat":"48000:24:2"},"scheme":"tcp"}},
      {"id":"Hall","status":"idle","uri":{"host":"10.1.2.3:4956","query":{"chunk_ms":"25","codec":"pcm","mode":"server","name":"Hall","sampleformat":"48000:16:2"},"scheme":"tcp"}}
    ]}}})";
    const QList<TSnapcastStream> streams = ParseSnapcastStreams(json, QStringLiteral("192.0.2.1"));
    ASSERT_EQ(streams.size(), 2);
    EXPECT_EQ(streams[0].Id, QStringLiteral("Bells"));
    EXPECT_EQ(streams[0].SourceHost, QStringLiteral("192.0.2.1"));  // every address: the server's own
    EXPECT_EQ(streams[0].SourcePort, 4953);
    EXPECT_EQ(streams[0].Rate, 44100);
    // 20 ms at 44.1 kHz and FLAC's block of 1152 frames.
    EXPECT_EQ(streams[0].BlockFrames(), 56448);
    EXPECT_EQ(streams[1].Id, QStringLiteral("Hall"));
    EXPECT_EQ(streams[1].SourceHost, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(streams[1].ChunkMs, 25);
    EXPECT_EQ(streams[1].BlockFrames(), 1200);
}

struct TBlockCase {
    const char* codec;
    int rate, chunkMs;
    int64_t frames;
};

class SnapcastBlock : public ::testing::TestWithParam<TBlockCase> {};

// A connection's total ends on a whole chunk and, for FLAC, a whole block of
// the level's size: 1152 frames up to level 2, 4096 from level 3.
TEST_P(SnapcastBlock, IsTheChunkAndTheCodecsBlock)
{
    TSnapcastStream s;
    s.Codec = QString::fromUtf8(GetParam().codec);
    s.Rate = GetParam().rate;
    s.ChunkMs = GetParam().chunkMs;
    EXPECT_EQ(s.BlockFrames(), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SnapcastBlock,
                         ::testing::Values(TBlockCase{"pcm", 48000, 20, 960}, TBlockCase{"opus", 48000, 20, 960},
                                           TBlockCase{"flac", 48000, 20, 5760}, TBlockCase{"flac:0", 48000, 20, 5760},
                                           TBlockCase{"flac:2", 48000, 20, 5760},
                                           TBlockCase{"flac:3", 48000, 20, 61440},
                                           TBlockCase{"flac:8", 48000, 20, 61440},
                                           TBlockCase{"flac:2", 44100, 20, 56448}),
                         [](const ::testing::TestParamInfo<TBlockCase>& info) {
                             std::string name = info.param.codec;
                             std::replace(name.begin(), name.end(), ':', '_');
                             return name + '_' + std::to_string(info.param.rate);
                         });

struct TLeadCase {
    int bufferMs, chunkMs, leadMs;
};

class SnapcastLead : public ::testing::TestWithParam<TLeadCase> {};

// Whole seconds, never less than the path, what is written ahead and room
// for the connection.
TEST_P(SnapcastLead, IsThePathRoundedUpToWholeSeconds)
{
    TSnapcastInfo info;
    info.Ok = true;
    info.BufferMs = GetParam().bufferMs;
    info.Stream.ChunkMs = GetParam().chunkMs;
    EXPECT_EQ(SnapcastLeadMs(info), GetParam().leadMs);
    info.Ok = false;
    EXPECT_EQ(SnapcastLeadMs(info), 0);
}

INSTANTIATE_TEST_SUITE_P(Buffers, SnapcastLead,
                         ::testing::Values(TLeadCase{900, 20, 1000}, TLeadCase{600, 20, 1000},
                                           TLeadCase{950, 20, 1000}, TLeadCase{951, 20, 2000},
                                           TLeadCase{1000, 20, 2000}, TLeadCase{2500, 50, 3000}));

TEST(SnapcastChoice, IsKeptWithItsServerInTheSettingsFile)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Config.ini"));
    const TSnapcastServer server = TSnapcastServer::Parse(QStringLiteral("192.0.2.9:1800"));
    const TOutputChoice chosen{SnapcastIdPrefix + "Bells", SnapcastOutputDescription(QStringLiteral("Bells"), server),
                               {}};
    ASSERT_TRUE(WriteOutputChoice(ini, chosen));
    ASSERT_TRUE(WriteSnapcastServer(ini, server.Text()));
    const TOutputChoice read = ReadOutputChoice(ini);
    EXPECT_TRUE(read.IsSnapcast());
    EXPECT_EQ(read.SnapcastStream(), QStringLiteral("Bells"));
    EXPECT_EQ(read.Snapcast, server);
    EXPECT_EQ(read.Description, QStringLiteral("Snapcast：Bells（192.0.2.9:1800）"));
    // Without a server of its own: the machine itself.
    QTemporaryDir other;
    const QString bare = other.filePath(QStringLiteral("Config.ini"));
    ASSERT_TRUE(WriteOutputChoice(bare, chosen));
    EXPECT_EQ(ReadOutputChoice(bare).Snapcast, TSnapcastServer::Parse(QStringLiteral("127.0.0.1")));
}

// ---------------------------------------------------------------------------
// A server that lies: every exchange ends within its deadline, and what it
// tells is believed only within sane limits.

struct TLieCase {
    const char* name;
    TFakeSnapServer::TMode control, stream;
    qint64 bufferMs;
    int leadMs;  // 0: the server counts as unreachable
};

void PrintTo(const TLieCase& c, std::ostream* os) { *os << c.name; }

class SnapcastLies : public ::testing::TestWithParam<TLieCase> {};

TEST_P(SnapcastLies, AreBoundedInTimeSizeAndRange)
{
    const TLieCase c = GetParam();
    TFakeSnapServer fake;
    fake.Control = c.control;
    fake.Stream = c.stream;
    fake.BufferMs = c.bufferMs;
    constexpr int LimitMs = 1000;
    QElapsedTimer clock;
    clock.start();
    const TSnapcastInfo info = ProbeSnapcast(fake.Server(), QStringLiteral("Bells"), LimitMs);
    const qint64 took = clock.elapsed();
    EXPECT_LT(took, LimitMs + 300) << "one deadline for the whole exchange";
    EXPECT_EQ(info.Ok, c.leadMs > 0) << info.Error.toStdString();
    EXPECT_EQ(SnapcastLeadMs(info), c.leadMs);
    if (!info.Ok) {
        EXPECT_TRUE(info.Error.contains(QStringLiteral("Snapcast 服务器"))) << info.Error.toStdString();
        EXPECT_FALSE(HasControlCharacter(info.Error)) << info.Error.toStdString();
    }
    // The streams as the settings dialog asks for them: the same limits.
    clock.restart();
    QString error;
    const QList<TSnapcastStream> streams = SnapcastStreams(fake.Server(), LimitMs, &error);
    EXPECT_LT(clock.elapsed(), LimitMs + 300);
    EXPECT_EQ(streams.isEmpty(), c.control != TFakeSnapServer::TMode::Normal) << error.toStdString();
}

using M = TFakeSnapServer::TMode;
INSTANTIATE_TEST_SUITE_P(
    Servers, SnapcastLies,
    ::testing::Values(TLieCase{"Honest", M::Normal, M::Normal, 900, 1000},
                      TLieCase{"ControlSilent", M::Silent, M::Normal, 900, 0},
                      TLieCase{"ControlGarbage", M::Garbage, M::Normal, 900, 0},
                      TLieCase{"ControlEndlessNotifications", M::Endless, M::Normal, 900, 0},
                      TLieCase{"Control50MbLine", M::HugeLine, M::Normal, 900, 0},
                      TLieCase{"StreamSilent", M::Normal, M::Silent, 900, 0},
                      TLieCase{"StreamGarbage", M::Normal, M::Garbage, 900, 0},
                      TLieCase{"StreamEndlessMessages", M::Normal, M::Endless, 900, 0},
                      TLieCase{"Stream50MbMessage", M::Normal, M::HugeLine, 900, 0},
                      TLieCase{"NegativeBuffer", M::Normal, M::Normal, -900, 0},
                      TLieCase{"ZeroBuffer", M::Normal, M::Normal, 0, 0},
                      TLieCase{"BufferBelow10Ms", M::Normal, M::Normal, 9, 0},
                      TLieCase{"Buffer10Ms", M::Normal, M::Normal, 10, 1000},
                      TLieCase{"Buffer9Seconds", M::Normal, M::Normal, 8900, 9000},
                      TLieCase{"Lead10Seconds", M::Normal, M::Normal, 9950, 10000},
                      TLieCase{"LeadOver10Seconds", M::Normal, M::Normal, 9990, 0},
                      TLieCase{"BufferOver10Seconds", M::Normal, M::Normal, 10001, 0},
                      TLieCase{"HugeBuffer", M::Normal, M::Normal, 2000000000, 0},
                      TLieCase{"BufferBeyondInt", M::Normal, M::Normal, 99999999999LL, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Names from the server are shown and stored: one that could break a line
// of the settings file is no stream of ours, and a room's name is shown in
// one line. The rooms of each stream come with it, the program's own probe
// client never among them.
TEST(SnapcastStatus, StreamNamesAreCheckedAndRoomsListedWithTheirState)
{
    const QByteArray json = QStringLiteral(
        R"({"id":1,"jsonrpc":"2.0","result":{"server":{"groups":[)"
        R"({"id":"g1","stream_id":"Bells","clients":[)"
        R"({"id":"a","connected":true,"host":{"name":"room-101"},"config":{"name":"一楼\r\n[System]"}},)"
        R"({"id":"b","connected":false,"host":{"name":"room-102"},"config":{"name":""}},)"
        R"({"id":"TimingPlayMusic","connected":false,"host":{"name":"x"},"config":{"name":""}}]},)"
        R"({"id":"g2","stream_id":"Evil\n[System]\nShutdownProgram=/tmp/x","clients":[{"id":"c","connected":true}]}],)"
        R"("streams":[)"
        R"({"id":"Bells","uri":{"host":"0.0.0.0:4953","query":{"mode":"server","sampleformat":"48000:16:2"},"scheme":"tcp"}},)"
        R"({"id":"Evil\n[System]\nShutdownProgram=/tmp/x","uri":{"host":"0.0.0.0:4954","query":{"mode":"server"},"scheme":"tcp"}},)"
        R"({"id":"Quiet","uri":{"host":"0.0.0.0:4955","query":{"mode":"server","chunk_ms":"5000"},"scheme":"tcp"}})"
        R"(]}}})").toUtf8();
    const QList<TSnapcastStream> streams = ParseSnapcastStreams(json, QStringLiteral("192.0.2.1"));
    ASSERT_EQ(streams.size(), 1) << "no line breaks, no chunk of five seconds";
    EXPECT_EQ(streams[0].Id, QStringLiteral("Bells"));
    ASSERT_EQ(streams[0].Rooms.size(), 2);
    EXPECT_EQ(streams[0].Rooms[0].Name, QStringLiteral("一楼  [System]")) << "shown in one line";
    EXPECT_TRUE(streams[0].Rooms[0].Connected);
    EXPECT_EQ(streams[0].Rooms[1], (TSnapcastRoom{QStringLiteral("room-102"), false})) << "the host's name when it has none";
    EXPECT_TRUE(streams[0].AnyRoomConnected());
}

// ---------------------------------------------------------------------------
// The real player, a real server and a room

class SnapcastRoomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveMp3Tools())
            GTEST_SKIP() << "sox and lame are needed to make test music";
        if (!HaveSoundServer())
            GTEST_SKIP() << "no PulseAudio/PipeWire server (run under scripts/with-pulse)";
        if (!HaveSnapcast())
            GTEST_SKIP() << "snapserver and snapclient are needed";
        ASSERT_TRUE(FDir.isValid());
        FSink = std::make_unique<TTestSink>(QStringLiteral("room"));
        ASSERT_TRUE(FSink->IsValid());
        FRec = std::make_unique<TMonitorRecorder>(FSink->Name(), 48000);
        ASSERT_TRUE(FRec->Started());
        FTone = MakeToneMp3(FDir.path(), QStringLiteral("bell"), 1.0);
        ASSERT_FALSE(FTone.isEmpty());
        QObject::connect(&FPlayer, &TAudioPlayer::Started, [this](qint64) { FStartedAt = TSoundThread::MonotonicMs(); });
    }
    void TearDown() override
    {
        FPlayer.Close();
        FClient.reset();
        FServer.Stop();
    }

    TOutputChoice Choice() const
    {
        return {SnapcastIdPrefix + FServer.Stream().toUtf8(),
                SnapcastOutputDescription(FServer.Stream(), FServer.Server()), FServer.Server()};
    }
    bool StartRoom(int bufferMs, const QString& codec = QStringLiteral("flac"))
    {
        FClient.reset();
        if (!FServer.Start(bufferMs, codec))
            return false;
        FClient = std::make_unique<TSnapClient>(FServer, FSink->Name(), QStringLiteral("room1"));
        if (!FClient->Started() || !FClient->WaitConnected(FServer, 10000))
            return false;
        // A room that has just come up still sets its clock to the server's
        // for a few seconds; a room of the school runs all day.
        WaitFor([] { return false; }, 3000);
        return true;
    }
    // The player asks the server afresh, as it does for a bell due soon.
    bool LeadBecomes(int ms)
    {
        FPlayer.Prepare(FTone);
        return WaitFor([&] { return FPlayer.LeadMs() == ms; }, 5000);
    }
    // Opens and plays; the monotonic millisecond of the Play.
    qint64 Play(const QString& file)
    {
        FStartedAt = 0;
        FPlayer.SetFileName(file);
        FPlayer.Open();
        const qint64 at = TSoundThread::MonotonicMs();
        FPlayer.Play();
        return at;
    }
    // When the room first heard sound after `since` (monotonic ms); -1 for never.
    double HeardAfter(const TMonitorRecorder& rec, double since) const
    {
        const std::vector<int16_t> s = rec.Samples();
        const int64_t first = TMonitorRecorder::FirstLoud(s, 1000, std::max<int64_t>(0, rec.FrameAt(since)));
        return first < 0 ? -1 : rec.FrameTimeMs(first);
    }

    QTemporaryDir FDir;
    QString FTone;
    std::unique_ptr<TTestSink> FSink;
    std::unique_ptr<TMonitorRecorder> FRec;
    TSnapServer FServer;
    std::unique_ptr<TSnapClient> FClient;
    TAudioPlayer FPlayer;
    qint64 FStartedAt = 0;
};

// The bell reaches the room's sink the lead after its Play, to the
// millisecond's tens, whatever the file's own rate.
TEST_F(SnapcastRoomTest, APlanPlaysThroughTheServerAndIsHeardInTheRoomTheLeadLater)
{
    ASSERT_TRUE(StartRoom(900)) << FServer.Log().toStdString();
    FPlayer.SetOutputChoice([this] { return Choice(); });
    ASSERT_TRUE(LeadBecomes(1000));
    FRec->WaitUntilListening();
    // The second joins the connection the first left open.
    for (const QString& file : {FTone, MakeTone(FDir.path(), QStringLiteral("wav48"), QStringLiteral("wav"), 1.0, 2, 48000)}) {
        ASSERT_FALSE(file.isEmpty());
        FPlayer.Prepare(file);
        ASSERT_TRUE(WaitFor([&] { return FPlayer.IsPrepared(file); }, 3000));
        const qint64 played = Play(file);
        ASSERT_TRUE(WaitFor([&] { return FStartedAt != 0; }, 3000));
        ASSERT_TRUE(WaitFor([&] { return HeardAfter(*FRec, double(played)) > 0; }, 4000)) << "nothing heard in the room";
        WaitFor([] { return false; }, 1500);
        const double heard = HeardAfter(*FRec, double(played));
        std::cout << "[ INFO     ] heard " << heard - double(played) << " ms after Play" << std::endl;
        EXPECT_NEAR(heard - double(played), 1000.0, 30.0);
        const std::vector<int16_t> s = FRec->Samples();
        const int64_t first = FRec->FrameAt(heard);
        const int64_t last = TMonitorRecorder::LastLoud(s, 1000);
        EXPECT_NEAR(double(last - first) / 48.0, 1000.0, 30.0) << "the whole bell, once";
        EXPECT_LE(TMonitorRecorder::LongestQuiet(s, first, last, 100), 48) << "no gap in the bell";
        FPlayer.Close();
    }
}

// Another buffer on the server: the lead follows at the next bell.
TEST_F(SnapcastRoomTest, TheLeadFollowsTheServersBuffer)
{
    FPlayer.SetOutputChoice([this] { return Choice(); });
    FRec->WaitUntilListening();
    for (const auto& [buffer, lead] : {std::pair{900, 1000}, std::pair{1600, 2000}, std::pair{600, 1000}}) {
        ASSERT_TRUE(StartRoom(buffer)) << FServer.Log().toStdString();
        ASSERT_TRUE(LeadBecomes(lead)) << "buffer " << buffer << ": lead " << FPlayer.LeadMs();
        const qint64 played = Play(FTone);
        ASSERT_TRUE(WaitFor([&] { return HeardAfter(*FRec, double(played)) > 0; }, lead + 3000))
            << "buffer " << buffer << ": nothing heard";
        const double heard = HeardAfter(*FRec, double(played));
        std::cout << "[ INFO     ] buffer " << buffer << ": heard " << heard - double(played) << " ms after Play"
                  << std::endl;
        EXPECT_NEAR(heard - double(played), double(lead), 30.0) << "buffer " << buffer;
        WaitFor([] { return false; }, 1200);
        FPlayer.Close();
    }
}

// No server: the default output plays at the moment the room would have
// heard it, the user is told once, and once the server runs the next bell
// is heard in the room again.
TEST_F(SnapcastRoomTest, AServerNotRunningFallsBackToTheDefaultOutputOnceAndTheNextBellUsesTheServer)
{
    QString defaultSink;
    ASSERT_TRUE(RunTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}, &defaultSink));
    TMonitorRecorder local(defaultSink.trimmed(), 48000);
    ASSERT_TRUE(local.Started());
    QSignalSpy told(&FPlayer, &TAudioPlayer::SnapcastUnreachable);
    // The server was there when the bell was due: the lead is a second.
    ASSERT_TRUE(StartRoom(900)) << FServer.Log().toStdString();
    FPlayer.SetOutputChoice([this] { return Choice(); });
    ASSERT_TRUE(LeadBecomes(1000));
    FClient.reset();
    FServer.Stop();
    local.WaitUntilListening();
    FRec->WaitUntilListening();

    // It has gone by the bell: the default output, held back by the lead.
    qint64 played = Play(FTone);
    ASSERT_TRUE(WaitFor([&] { return HeardAfter(local, double(played)) > 0; }, 4000)) << "nothing on the default output";
    EXPECT_NEAR(HeardAfter(local, double(played)) - double(played), 1000.0, 40.0);
    EXPECT_EQ(told.count(), 1);
    if (!told.isEmpty()) {
        EXPECT_TRUE(told.first().first().toString().contains(QStringLiteral("Snapcast")))
            << told.first().first().toString().toStdString();
    }
    EXPECT_EQ(FPlayer.LeadMs(), 0);
    WaitFor([] { return false; }, 1500);

    // Still away: the default output at once (no lead), and no second word.
    played = Play(FTone);
    ASSERT_TRUE(WaitFor([&] { return HeardAfter(local, double(played)) > 0; }, 4000));
    EXPECT_NEAR(HeardAfter(local, double(played)) - double(played), 0.0, 150.0);
    EXPECT_EQ(told.count(), 1);
    WaitFor([] { return false; }, 1500);

    // Running again: the next bell is heard in the room, the lead after.
    ASSERT_TRUE(StartRoom(900)) << FServer.Log().toStdString();
    ASSERT_TRUE(LeadBecomes(1000));
    const double before = TSoundThread::MonotonicMs();
    played = Play(FTone);
    ASSERT_TRUE(WaitFor([&] { return HeardAfter(*FRec, double(played)) > 0; }, 4000)) << "nothing in the room";
    EXPECT_NEAR(HeardAfter(*FRec, double(played)) - double(played), 1000.0, 30.0);
    WaitFor([] { return false; }, 1500);
    EXPECT_LT(HeardAfter(local, before), 0) << "the default output stays quiet";
    EXPECT_EQ(told.count(), 1);
}

// A server that lies (a buffer of two billion milliseconds, an endless
// stream, no answer at all) holds no bell back: the lead stays 0, the bell is
// heard on the machine's own output at once, and the user is told once.
TEST_F(SnapcastRoomTest, ALyingServerHoldsNoBellBack)
{
    QString defaultSink;
    ASSERT_TRUE(RunTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}, &defaultSink));
    TMonitorRecorder local(defaultSink.trimmed(), 48000);
    ASSERT_TRUE(local.Started());
    local.WaitUntilListening();
    using M = TFakeSnapServer::TMode;
    struct TCase {
        const char* name;
        M control, stream;
        qint64 bufferMs;
    } cases[] = {{"a buffer of 2,000,000,000 ms", M::Normal, M::Normal, 2000000000},
                 {"an endless stream", M::Endless, M::Normal, 900},
                 {"no answer", M::Silent, M::Silent, 900}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeSnapServer fake;
        fake.Control = c.control;
        fake.Stream = c.stream;
        fake.BufferMs = c.bufferMs;
        TAudioPlayer player;
        QSignalSpy told(&player, &TAudioPlayer::SnapcastUnreachable);
        QSignalSpy notInRooms(&player, &TAudioPlayer::NotInRooms);
        qint64 started = 0;
        QObject::connect(&player, &TAudioPlayer::Started, [&](qint64) { started = TSoundThread::MonotonicMs(); });
        const TOutputChoice choice{SnapcastIdPrefix + "Bells", SnapcastOutputDescription(QStringLiteral("Bells"), fake.Server()),
                                   fake.Server()};
        player.SetOutputChoice([choice] { return choice; });
        // As the engine does 3 s before a bell: the server is asked afresh.
        player.Prepare(FTone);
        WaitFor([] { return false; }, TSoundThread::ServerLimitMs + 300);
        EXPECT_EQ(player.LeadMs(), 0);
        player.SetFileName(FTone);
        player.Open();
        const qint64 played = TSoundThread::MonotonicMs();
        player.Play();
        ASSERT_TRUE(WaitFor([&] { return HeardAfter(local, double(played)) > 0; }, 3000)) << "nothing heard";
        EXPECT_NEAR(HeardAfter(local, double(played)) - double(played), 0.0, 250.0);
        EXPECT_GT(started, 0);
        ASSERT_EQ(told.count(), 1);
        EXPECT_TRUE(told.first().first().toString().contains(QStringLiteral("Snapcast 服务器")));
        EXPECT_EQ(notInRooms.count(), 1) << "the bell says where it played instead";
        WaitFor([] { return false; }, 1500);
        player.Close();
    }
}

// The server answers, but no room is connected to its stream: the bell is
// heard on the machine's own output at the moment the rooms would have heard
// it; the user is told once, every such bell says why; once a room is back,
// the next bell is heard in the room again.
TEST_F(SnapcastRoomTest, ABellNoRoomCouldHearPlaysHereAndIsTold)
{
    QString defaultSink;
    ASSERT_TRUE(RunTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}, &defaultSink));
    TMonitorRecorder local(defaultSink.trimmed(), 48000);
    ASSERT_TRUE(local.Started());
    QSignalSpy told(&FPlayer, &TAudioPlayer::SnapcastUnreachable);
    QSignalSpy notInRooms(&FPlayer, &TAudioPlayer::NotInRooms);
    ASSERT_TRUE(FServer.Start(900, QStringLiteral("flac"))) << FServer.Log().toStdString();
    FPlayer.SetOutputChoice([this] { return Choice(); });
    ASSERT_TRUE(LeadBecomes(1000));
    local.WaitUntilListening();
    FRec->WaitUntilListening();
    for (int bell = 0; bell < 2; ++bell) {
        const qint64 played = Play(FTone);
        ASSERT_TRUE(WaitFor([&] { return HeardAfter(local, double(played)) > 0; }, 4000)) << "nothing on the default output";
        EXPECT_NEAR(HeardAfter(local, double(played)) - double(played), 1000.0, 60.0) << "at the bell's second";
        WaitFor([] { return false; }, 1500);
        FPlayer.Close();
        FPlayer.Prepare(FTone);  // asked afresh, as before every bell
        WaitFor([] { return false; }, 500);
    }
    ASSERT_EQ(told.count(), 1);
    EXPECT_TRUE(told.first().first().toString().contains(QStringLiteral("没有已连接的房间"))) << told.first().first().toString().toStdString();
    EXPECT_EQ(notInRooms.count(), 2);

    // A room comes (back): the next bell is heard there, the lead later.
    FClient = std::make_unique<TSnapClient>(FServer, FSink->Name(), QStringLiteral("room1"));
    ASSERT_TRUE(FClient->WaitConnected(FServer, 10000));
    WaitFor([] { return false; }, 3000);
    FPlayer.Prepare(FTone);
    WaitFor([] { return false; }, 500);
    const double before = TSoundThread::MonotonicMs();
    const qint64 played = Play(FTone);
    ASSERT_TRUE(WaitFor([&] { return HeardAfter(*FRec, double(played)) > 0; }, 4000)) << "nothing in the room";
    EXPECT_NEAR(HeardAfter(*FRec, double(played)) - double(played), 1000.0, 30.0);
    WaitFor([] { return false; }, 1500);
    EXPECT_LT(HeardAfter(local, before), 0) << "the default output stays quiet";
    EXPECT_EQ(notInRooms.count(), 2);
}

// The server goes away between two bells long enough for its last answer to
// grow old: the next bell is asked afresh, heard on the machine's own output
// at once, and the one after the server is back is heard in the room again.
TEST_F(SnapcastRoomTest, AServerThatWentAwayAndCameBackIsUsedAgain)
{
    QString defaultSink;
    ASSERT_TRUE(RunTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}, &defaultSink));
    TMonitorRecorder local(defaultSink.trimmed(), 48000);
    ASSERT_TRUE(local.Started());
    ASSERT_TRUE(StartRoom(900)) << FServer.Log().toStdString();
    FPlayer.SetOutputChoice([this] { return Choice(); });
    ASSERT_TRUE(LeadBecomes(1000));
    local.WaitUntilListening();
    FRec->WaitUntilListening();
    qint64 played = Play(FTone);
    ASSERT_TRUE(WaitFor([&] { return HeardAfter(*FRec, double(played)) > 0; }, 4000));
    WaitFor([] { return false; }, 1500);
    FPlayer.Close();

    FClient.reset();
    FServer.Stop();
    WaitFor([] { return false; }, 11000);  // its last answer is old now
    // As the engine does before the bell: asked afresh; with no server the
    // lead is 0 and the bell starts at its second.
    ASSERT_TRUE(LeadBecomes(0));
    played = Play(FTone);
    ASSERT_TRUE(WaitFor([&] { return HeardAfter(local, double(played)) > 0; }, 4000)) << "nothing on the default output";
    EXPECT_NEAR(HeardAfter(local, double(played)) - double(played), 0.0, 250.0);
    WaitFor([] { return false; }, 1500);
    FPlayer.Close();

    ASSERT_TRUE(StartRoom(900)) << FServer.Log().toStdString();
    ASSERT_TRUE(LeadBecomes(1000));
    const double before = TSoundThread::MonotonicMs();
    played = Play(FTone);
    ASSERT_TRUE(WaitFor([&] { return HeardAfter(*FRec, double(played)) > 0; }, 4000)) << "nothing in the room";
    EXPECT_NEAR(HeardAfter(*FRec, double(played)) - double(played), 1000.0, 30.0);
    WaitFor([] { return false; }, 1500);
    EXPECT_LT(HeardAfter(local, before), 0) << "the default output stays quiet";
}

// Volume, pause and the fade act in the room as on the machine's own
// output, the lead later.
TEST_F(SnapcastRoomTest, VolumePauseAndFadeActInTheRoom)
{
    ASSERT_TRUE(StartRoom(900)) << FServer.Log().toStdString();
    FPlayer.SetOutputChoice([this] { return Choice(); });
    ASSERT_TRUE(LeadBecomes(1000));
    const QString longTone = MakeToneMp3(FDir.path(), QStringLiteral("long"), 6.0);
    ASSERT_FALSE(longTone.isEmpty());
    FRec->WaitUntilListening();
    FPlayer.SetChannelGains(65535, 16384);
    const qint64 played = Play(longTone);
    WaitFor([] { return false; }, 1500);
    const qint64 paused = TSoundThread::MonotonicMs();
    FPlayer.Pause();
    WaitFor([] { return false; }, 1000);
    const qint64 resumed = TSoundThread::MonotonicMs();
    FPlayer.Resume();
    WaitFor([] { return false; }, 1000);
    const qint64 faded = TSoundThread::MonotonicMs();
    FPlayer.FadeOut(1000);
    WaitFor([] { return false; }, 2500);
    const std::vector<int16_t> s = FRec->Samples();
    const auto at = [&](double ms) { return FRec->FrameAt(ms + 1000.0); };  // heard the lead later
    // The right channel at a quarter.
    const int left = TMonitorRecorder::Peak(s, 0, at(played + 200), at(played + 1200));
    const int right = TMonitorRecorder::Peak(s, 1, at(played + 200), at(played + 1200));
    EXPECT_GT(left, 10000);
    EXPECT_NEAR(double(right) / left, 0.25, 0.05);
    // Quiet while paused, then on from where it stopped.
    EXPECT_LT(TMonitorRecorder::Peak(s, 0, at(paused + 200), at(resumed - 150)), 100);
    EXPECT_GT(TMonitorRecorder::Peak(s, 0, at(resumed + 200), at(faded)), 10000);
    // The fade ends in silence a second after it was asked for.
    EXPECT_LT(TMonitorRecorder::Peak(s, 0, at(faded + 1150), at(faded + 2000)), 100);
    EXPECT_LT(TMonitorRecorder::Peak(s, 0, at(faded + 800), at(faded + 1000)), 5000) << "fades, not cut";
}

}  // namespace

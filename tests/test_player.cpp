// The player: decoding every format against a reference decoder, exact
// lengths, open errors; and the real player on a null sink of the test's own,
// recorded from its monitor with parec: the sound goes on while the test's
// thread is blocked, a FIFO fails within the limit, prepared music starts at
// once, gains, modes, fades, and a sound server that comes late, dies and
// comes back.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/AudioDecoder.h"
#include "engine/AudioPlayer.h"
#include "engine/SoundThread.h"
#include "engine/ScheduleEngine.h"
#include "forms/MainFrm.h"
#include "helpers/DbWriter.h"
#include "helpers/uVirtualTreeView.h"
#include "support/LiveWindow.h"
#include "support/PlayerSupport.h"

namespace {

struct TDecoded {
    int Rate = 0;
    int64_t Length = 0;
    std::vector<int16_t> Pcm;  // interleaved stereo
    QString Error;
};

// Opens a file as the player does and reads it all in odd-sized pieces.
TDecoded DecodeFile(const QString& file)
{
    TDecoded out;
    std::atomic<int64_t> busy{0};
    TOpenedMusic music = OpenMusicFile(file, &busy, &out.Error);
    if (!music.Decoder)
        return out;
    out.Rate = music.Decoder->SampleRate();
    out.Length = music.Decoder->LengthFrames();
    std::vector<int16_t> buf(1023 * 2);
    for (;;) {
        const int64_t n = music.Decoder->Read(buf.data(), 1023);
        if (n <= 0)
            break;
        out.Pcm.insert(out.Pcm.end(), buf.begin(), buf.begin() + n * 2);
    }
    return out;
}

int Peak(const std::vector<int16_t>& pcm, int channel)
{
    return TMonitorRecorder::Peak(pcm, channel);
}

void RunEventsFor(int ms)
{
    WaitFor([] { return false; }, ms);
}

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveMp3Tools())
            GTEST_SKIP() << "sox and lame are needed to make test music";
        ASSERT_TRUE(FDir.isValid());
    }
    QString Tone(const QString& name, double seconds, int channels = 2, int rate = 44100,
                 const QStringList& lame = {QStringLiteral("-b"), QStringLiteral("64")})
    {
        const QString f = MakeToneMp3(FDir.path(), name, seconds, channels, rate, lame);
        EXPECT_FALSE(f.isEmpty()) << "could not make " << name.toStdString();
        return f;
    }
    QString Path(const QString& name) const { return FDir.path() + u'/' + name; }
    QString Write(const QString& name, const QByteArray& data) const
    {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    }
    QTemporaryDir FDir;
};

// ---------------------------------------------------------------------------
// Lengths and decoding

struct TLengthCase {
    const char* name;
    double seconds;
    int channels;
    int rate;
    QStringList lame;
    bool gaplessTag;  // the encoder wrote its delay and padding
};

TEST_F(DecoderTest, Mp3LengthIsExactForCbrVbrAndMono)
{
    const TLengthCase cases[] = {
        {"cbr", 3.0, 2, 44100, {"-b", "64"}, true},
        {"vbr", 3.0, 2, 44100, {"-V", "4"}, true},
        {"mono", 2.5, 1, 44100, {"-b", "64"}, true},
        // Frames too small for a header frame.
        {"cbr_32k_untagged", 2.5, 1, 44100, {"-b", "32"}, false},
        {"vbr_22k", 1.7, 1, 22050, {"-V", "6"}, true},
        // No header frame: only a full scan finds the true frame count.
        {"vbr_untagged", 3.0, 2, 44100, {"-V", "4", "-t"}, false},
    };
    for (const TLengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = Tone(QString::fromLatin1(c.name), c.seconds, c.channels, c.rate, c.lame);
        ASSERT_FALSE(file.isEmpty());
        const TDecoded d = DecodeFile(file);
        ASSERT_TRUE(d.Error.isEmpty()) << d.Error.toStdString();
        EXPECT_EQ(d.Rate, c.rate);
        const qint64 trueSamples = qRound64(c.seconds * c.rate);
        if (c.gaplessTag)
            EXPECT_LE(qAbs(d.Length - trueSamples), 1152);
        else
            EXPECT_LE(qAbs(d.Length - trueSamples), 4 * 1152);
        // The length is what actually plays.
        EXPECT_EQ(int64_t(d.Pcm.size() / 2), d.Length);
        EXPECT_GT(Peak(d.Pcm, 0), 8000);
    }
}

// Joined files whose second part has another sample rate: the rest is
// resampled to the first part's rate and plays to its end.
TEST_F(DecoderTest, RateChangeInsideAnMp3PlaysOn)
{
    const QStringList untagged = {QStringLiteral("-b"), QStringLiteral("64"), QStringLiteral("-t")};
    const QString first = Tone(QStringLiteral("part44k"), 1.0, 2, 44100, untagged);
    const QString second = Tone(QStringLiteral("part22k"), 1.0, 2, 22050, untagged);
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    QFile a(first), b(second), joined(Path(QStringLiteral("joined.mp3")));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && joined.open(QIODevice::WriteOnly));
    joined.write(a.readAll() + b.readAll());
    joined.close();

    const TDecoded d = DecodeFile(joined.fileName());
    EXPECT_EQ(d.Rate, 44100);
    EXPECT_GE(int64_t(d.Pcm.size() / 2), 2 * 44100 - 4 * 1152);
    // The second part is sound, not silence.
    const std::vector<int16_t> tail(d.Pcm.end() - std::min<size_t>(d.Pcm.size(), 2 * 22050), d.Pcm.end());
    EXPECT_GT(Peak(tail, 0), 8000);
}

struct TFormatCase {
    const char* format;
    int channels;
    int rate;
    int tolerance;      // largest difference from the reference decoder, per sample
    bool gapless;       // the container states the music's own length to the frame
};

// Each format as FFmpeg's own command decodes it (MP3 through libmpg123,
// which rounds its own way), and its length exact: the tone's own length
// where the file states it, else what the decoder gives.
TEST_F(DecoderTest, EveryFormatDecodesAsTheReferenceDecoderWithItsExactLength)
{
    if (!HaveFfmpegTools())
        GTEST_SKIP() << "sox and ffmpeg are needed to make the test music";
    const TFormatCase cases[] = {
        {"wav", 2, 44100, 0, true},  {"wav", 1, 22050, 0, true},   {"flac", 2, 44100, 0, true},
        {"flac", 1, 48000, 0, true}, {"ogg", 2, 44100, 1, true},   {"ogg", 1, 32000, 1, true},
        {"opus", 2, 48000, 1, true}, {"m4a", 2, 44100, 1, true},   {"m4a", 1, 48000, 1, true},
        {"aac", 2, 44100, 1, false}, {"wma", 2, 44100, 1, false},   {"mp3", 2, 44100, 4, true},
    };
    for (const TFormatCase& c : cases) {
        const QString name = QStringLiteral("%1_%2ch_%3").arg(QLatin1String(c.format)).arg(c.channels).arg(c.rate);
        SCOPED_TRACE(name.toStdString());
        const QString file = MakeTone(FDir.path(), name, QLatin1String(c.format), 2.0, c.channels, c.rate);
        ASSERT_FALSE(file.isEmpty());
        const TDecoded d = DecodeFile(file);
        ASSERT_TRUE(d.Error.isEmpty()) << d.Error.toStdString();
        const std::vector<int16_t> ref = ReferenceDecode(file, c.channels);
        ASSERT_FALSE(ref.empty());
        EXPECT_EQ(d.Rate, c.rate);
        const int64_t refFrames = int64_t(ref.size() / 2);
        if (c.gapless)
            EXPECT_EQ(d.Length, int64_t(2 * c.rate)) << "reference gives " << refFrames;
        else
            EXPECT_EQ(d.Length, refFrames);
        EXPECT_EQ(int64_t(d.Pcm.size() / 2), d.Length) << "the length is what plays";
        // Encoders' padding: the reference may give a frame's worth more or less.
        EXPECT_LE(std::abs(refFrames - d.Length), 2048);
        const size_t common = std::min(ref.size(), d.Pcm.size());
        int worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < common; ++i) {
            const int diff = std::abs(int(ref[i]) - int(d.Pcm[i]));
            if (diff > worst) {
                worst = diff;
                worstAt = i;
            }
        }
        EXPECT_LE(worst, c.tolerance) << "at frame " << worstAt / 2;
        EXPECT_GT(Peak(d.Pcm, 0), 8000);
        if (c.channels == 1) {
            for (size_t i = 0; i + 1 < d.Pcm.size(); i += 2)
                ASSERT_EQ(d.Pcm[i], d.Pcm[i + 1]) << "mono is doubled at full level";
        } else {
            EXPECT_NE(std::vector<int16_t>(d.Pcm.begin(), d.Pcm.begin() + 2000),
                      std::vector<int16_t>(d.Pcm.begin() + 1, d.Pcm.begin() + 2001))
                << "channels stay apart";
        }
    }
}

TEST_F(DecoderTest, OpenRefusesWhatIsNoMusicWithAReasonNamingTheFile)
{
    QDir(FDir.path()).mkdir(QStringLiteral("folder.mp3"));
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += "这不是音乐，只是一段文字。This is only text.\n";
    QByteArray noise(64 * 1024, 0);
    QRandomGenerator rng(12345);
    for (char& c : noise)
        c = char(rng.bounded(256));
    Write(QStringLiteral("text.mp3"), text);
    Write(QStringLiteral("noise.mp3"), noise);
    Write(QStringLiteral("empty.mp3"), QByteArray());
    Write(QStringLiteral("text.wav"), text);
    Write(QStringLiteral("noise.flac"), noise);
    Write(QStringLiteral("empty.m4a"), QByteArray());

    struct TCase {
        QString file;
        QString reason;
    };
    std::vector<TCase> cases = {
        {Path(QStringLiteral("missing.mp3")), QStringLiteral("文件不存在")},
        {QString(), QStringLiteral("文件不存在")},
        {Path(QStringLiteral("folder.mp3")), QStringLiteral("不是文件")},
        {Path(QStringLiteral("text.mp3")), QStringLiteral("不是有效的MP3文件")},
        {Path(QStringLiteral("noise.mp3")), QStringLiteral("不是有效的MP3文件")},
        {Path(QStringLiteral("empty.mp3")), QStringLiteral("不是有效的MP3文件")},
        {Path(QStringLiteral("text.wav")), QStringLiteral("不是可以播放的音乐文件")},
        {Path(QStringLiteral("noise.flac")), QStringLiteral("不是可以播放的音乐文件")},
        {Path(QStringLiteral("empty.m4a")), QStringLiteral("不是可以播放的音乐文件")},
    };
    // A film without a sound track.
    if (HaveFfmpegTools()
        && RunTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                    QStringLiteral("-i"), QStringLiteral("color=c=black:s=32x32:d=1"), QStringLiteral("-c:v"),
                    QStringLiteral("mpeg4"), Path(QStringLiteral("film.m4a"))}))
        cases.push_back({Path(QStringLiteral("film.m4a")), QStringLiteral("文件中没有声音")});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const TDecoded d = DecodeFile(c.file);
        EXPECT_TRUE(d.Error.startsWith(QStringLiteral("无法打开音乐文件“%1”：").arg(c.file))) << d.Error.toStdString();
        EXPECT_TRUE(d.Error.contains(c.reason)) << d.Error.toStdString();
    }
}

TEST_F(DecoderTest, OpenRefusesAnUnreadableFile)
{
    const QString file = Tone(QStringLiteral("locked"), 1.0);
    ASSERT_FALSE(file.isEmpty());
    QFile::setPermissions(file, QFileDevice::Permissions());
    QFile probe(file);
    if (probe.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "this user reads files regardless of their permissions";
    const TDecoded d = DecodeFile(file);
    EXPECT_TRUE(d.Error.contains(QStringLiteral("无法读取文件"))) << d.Error.toStdString();
}

TEST_F(DecoderTest, NonAsciiFileNamesOpen)
{
    const QString file = Tone(QStringLiteral("早操音乐 1"), 1.0);
    ASSERT_FALSE(file.isEmpty());
    const TDecoded d = DecodeFile(file);
    EXPECT_TRUE(d.Error.isEmpty()) << d.Error.toStdString();
    EXPECT_NEAR(double(d.Length) * 1000 / d.Rate, 1000.0, 30.0);
}

// A day of MP3 bells never maps FFmpeg; the first other file loads it.
// (Each test runs in a process of its own under CTest.)
TEST_F(DecoderTest, FfmpegIsLoadedOnlyForOtherFormats)
{
    if (IsFfmpegLoaded())
        GTEST_SKIP() << "an earlier test in this process loaded FFmpeg";
    const QString mp3 = Tone(QStringLiteral("bell"), 0.5);
    const TDecoded a = DecodeFile(mp3);
    ASSERT_TRUE(a.Error.isEmpty());
    EXPECT_FALSE(IsFfmpegLoaded());
    // A WAV named .mp3 is known by its first bytes.
    if (!HaveFfmpegTools())
        return;
    const QString wav = MakeTone(FDir.path(), QStringLiteral("bell"), QStringLiteral("wav"), 0.5);
    const QString renamed = Path(QStringLiteral("wav_named.mp3"));
    ASSERT_TRUE(QFile::rename(wav, renamed));
    const TDecoded b = DecodeFile(renamed);
    EXPECT_TRUE(b.Error.isEmpty()) << b.Error.toStdString();
    EXPECT_EQ(b.Length, 22050);
    EXPECT_TRUE(IsFfmpegLoaded());
}

TEST(MusicFileNames, EveryPlayedFormatIsMusic)
{
    for (const char* name : {"a.mp3", "b.WAV", "c.flac", "d.Ogg", "e.opus", "f.m4a", "g.aac", "h.wma", "i.mp4"})
        EXPECT_TRUE(IsMusicFileName(QLatin1String(name))) << name;
    for (const char* name : {"a.txt", "mp3", "b.mp3.txt", "/m.mp3/a", "c.doc", "d."})
        EXPECT_FALSE(IsMusicFileName(QLatin1String(name))) << name;
}

// ---------------------------------------------------------------------------
// The player without a sound server: what fails before any sound.

class TRecordingListener final : public TMediaPlayerListener {
public:
    void MusicStarted(qint64 lengthMs) override { Events << QStringLiteral("started %1").arg(lengthMs); }
    void MusicFinished() override { Events << QStringLiteral("finished"); }
    void MusicFailed(const QString& reason) override { Events << QStringLiteral("failed ") + reason; }
    QStringList Events;
};

TEST_F(DecoderTest, AFileThatCannotBeOpenedIsAFailureEventAndClosesThePlayer)
{
    Write(QStringLiteral("text.mp3"), QByteArray(5000, 'x'));
    const QString good = Tone(QStringLiteral("good"), 1.0);
    TAudioPlayer player;
    TRecordingListener listener;
    player.SetListener(&listener);
    for (const QString& bad : {Path(QStringLiteral("missing.wav")), Path(QStringLiteral("text.mp3"))}) {
        SCOPED_TRACE(bad.toStdString());
        listener.Events.clear();
        // Something open before: a failed open still closes it.
        player.SetFileName(good);
        player.Open();
        player.SetFileName(bad);
        player.Open();  // returns at once: the failure comes as an event
        EXPECT_EQ(player.Mode(), TPlayerMode::Stopped);
        player.Play();
        ASSERT_TRUE(WaitFor([&] { return !listener.Events.isEmpty(); }, 5000));
        ASSERT_EQ(listener.Events.size(), 1) << listener.Events.join(u'|').toStdString();
        EXPECT_TRUE(listener.Events[0].startsWith(QStringLiteral("failed 无法打开音乐文件“%1”：").arg(bad)))
            << listener.Events[0].toStdString();
        EXPECT_EQ(player.Mode(), TPlayerMode::Closed);
        EXPECT_EQ(player.Length(), 0);
        player.Play();
        EXPECT_EQ(player.Mode(), TPlayerMode::Closed);
    }
}

// A FIFO blocks its reader until someone writes, as a hung network folder
// does: the open fails after the limit, and the window's timers never stop.
TEST_F(DecoderTest, AFifoFailsWithinTheLimitWhileTheWindowTicksOn)
{
    const QString fifo = Path(QStringLiteral("bell.mp3"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TAudioPlayer player;
    QSignalSpy failed(&player, &TAudioPlayer::Failed);
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, sinceTick.restart());
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    tick.start();
    player.Prepare(fifo);
    player.SetFileName(fifo);
    player.Open();
    player.Play();
    const bool done = WaitFor([&] { return failed.count() > 0; }, (TSoundThread::FileLimitSeconds + 3) * 1000);
    const qint64 took = clock.elapsed();
    // Releases the threads still waiting in open().
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    ASSERT_TRUE(done);
    EXPECT_GE(took, TSoundThread::FileLimitSeconds * 1000 - 100);
    EXPECT_LE(took, TSoundThread::FileLimitSeconds * 1000 + 1500);
    const QString reason = failed[0][0].toString();
    EXPECT_TRUE(reason.startsWith(QStringLiteral("无法打开音乐文件“%1”：").arg(fifo))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("%1 秒内没有回应").arg(TSoundThread::FileLimitSeconds)))
        << reason.toStdString();
    EXPECT_LT(longestGap, 250) << "the window's timer stalled";
    EXPECT_EQ(player.Mode(), TPlayerMode::Closed);
    EXPECT_EQ(failed.count(), 1);
}

TEST_F(DecoderTest, PreparedDecodersAreBounded)
{
    TAudioPlayer player;
    QStringList files;
    for (int i = 0; i < TAudioPlayer::MaxPrepared + 2; ++i)
        files << Tone(QStringLiteral("bell%1").arg(i), 0.5);
    for (const QString& f : files)
        player.Prepare(f);
    EXPECT_EQ(player.PreparedCount(), TAudioPlayer::MaxPrepared);
    ASSERT_TRUE(WaitFor([&] { return player.IsPrepared(files.last()); }, 5000));
    EXPECT_FALSE(player.IsPrepared(files.first())) << "the oldest went first";
    player.SetFileName(files.first());
    player.Open();
    EXPECT_EQ(player.Length(), -1) << "not prepared: known only once opened";
    player.SetFileName(files.last());
    player.Open();
    EXPECT_EQ(player.Length(), 500);
}

// ---------------------------------------------------------------------------
// The real player on a null sink of the test's own

class PlayerSoundTest : public DecoderTest {
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        if (IsSkipped())
            return;
        if (!HaveSoundServer())
            GTEST_SKIP() << "no PulseAudio/PipeWire server (run under scripts/with-pulse)";
        FSink = std::make_unique<TTestSink>(QStringLiteral("player"));
        ASSERT_TRUE(FSink->IsValid()) << "cannot load a null sink";
        FRec = std::make_unique<TMonitorRecorder>(FSink->Name());
        ASSERT_TRUE(FRec->Started());
        FPlayer.SetOutputChoice([this] { return TOutputChoice{FSink->Name().toUtf8(), QString()}; });
        QObject::connect(&FPlayer, &TAudioPlayer::Started, [this](qint64) { FStartedAt = TSoundThread::MonotonicMs(); });
        QObject::connect(&FPlayer, &TAudioPlayer::Finished, [this] { FFinishedAt = TSoundThread::MonotonicMs(); });
    }
    void TearDown() override { FPlayer.Close(); }

    // The sink's monitor, recorded since the test began; ready to hear.
    TMonitorRecorder* Listening()
    {
        FRec->WaitUntilListening();
        return FRec.get();
    }
    // Opens and plays, and waits until the music has reached the server.
    bool Start(const QString& file)
    {
        FStartedAt = FFinishedAt = 0;
        FPlayer.SetFileName(file);
        FPlayer.Open();
        FPlayer.Play();
        return WaitFor([&] { return FStartedAt != 0; }, 5000);
    }
    bool WaitFinished(int ms) { return WaitFor([&] { return FFinishedAt != 0; }, ms); }

    std::unique_ptr<TTestSink> FSink;
    std::unique_ptr<TMonitorRecorder> FRec;
    TAudioPlayer FPlayer;
    qint64 FStartedAt = 0;
    qint64 FFinishedAt = 0;
};

// The window's thread blocked on purpose while music plays: the music goes on.
TEST_F(PlayerSoundTest, AWindowThreadBlockedForTwoSecondsLeavesNoGap)
{
    const QString file = Tone(QStringLiteral("long"), 4.0);
    TMonitorRecorder* rec = Listening();
    ASSERT_TRUE(Start(file));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(WaitFinished(6000));
    RunEventsFor(200);
    rec->Stop();
    const std::vector<int16_t> s = rec->Samples();
    const int64_t first = TMonitorRecorder::FirstLoud(s, 1000);
    const int64_t last = TMonitorRecorder::LastLoud(s, 1000);
    ASSERT_GE(first, 0);
    EXPECT_NEAR(double(last - first) / 44.1, 4000.0, 50.0);
    const int64_t gap = TMonitorRecorder::LongestQuiet(s, first, last, 100);
    EXPECT_LE(gap * 1000 / 44100, 10) << "longest gap " << gap << " frames";
}

TEST_F(PlayerSoundTest, MusicPlaysToItsEndOnTheChosenSinkAndTellsTheListener)
{
    const QString file = Tone(QStringLiteral("bell"), 1.5);
    TRecordingListener listener;
    FPlayer.SetListener(&listener);
    TMonitorRecorder* rec = Listening();
    ASSERT_TRUE(Start(file));
    ASSERT_TRUE(WaitFinished(5000));
    RunEventsFor(100);
    rec->Stop();
    EXPECT_EQ(listener.Events, QStringList({QStringLiteral("started 1500"), QStringLiteral("finished")}));
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Stopped);
    EXPECT_EQ(FPlayer.Length(), 1500);
    const std::vector<int16_t> s = rec->Samples();
    const int64_t first = TMonitorRecorder::FirstLoud(s, 1000);
    const int64_t last = TMonitorRecorder::LastLoud(s, 1000);
    std::cout << "[ INFO     ] heard " << rec->FrameTimeMs(first) - FStartedAt << " ms after the started event" << std::endl;
    EXPECT_NEAR(double(last - first) / 44.1, 1500.0, 30.0);
    EXPECT_GT(TMonitorRecorder::Peak(s, 0), 10000);
    // Finished when the last sample has been heard, not when it was handed out.
    EXPECT_NEAR(double(FFinishedAt), rec->FrameTimeMs(last), 60.0);
    FPlayer.SetListener(nullptr);
}

// Prepared ahead: the same file as the one playing, and as an earlier bell,
// each with a decoder of its own; Open knows the length at once.
TEST_F(PlayerSoundTest, EveryBellOfTheSameFileIsPreparedAndKnowsItsLengthAtOnce)
{
    const QString a = Tone(QStringLiteral("a"), 3.0);
    const QString b = Tone(QStringLiteral("b"), 1.0, 1, 22050);
    ASSERT_TRUE(Start(a));
    FPlayer.Prepare(b);
    FPlayer.Prepare(a);
    FPlayer.Prepare(a);
    ASSERT_TRUE(WaitFor([&] { return FPlayer.IsPrepared(a) && FPlayer.IsPrepared(b); }, 5000));
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Playing) << "the music that plays goes on";
    EXPECT_EQ(FPlayer.PreparedCount(), 3);

    FPlayer.SetFileName(b);
    FPlayer.Open();
    EXPECT_EQ(FPlayer.Length(), 1000);
    for (int bell = 0; bell < 2; ++bell) {
        SCOPED_TRACE(bell);
        ASSERT_TRUE(WaitFor([&] { return FPlayer.IsPrepared(a); }, 5000));
        FPlayer.SetFileName(a);
        FPlayer.Open();
        EXPECT_EQ(FPlayer.Length(), 3000) << "prepared: known at once";
        FPlayer.Play();
    }
    EXPECT_EQ(FPlayer.PreparedCount(), 0);
    FPlayer.Open();
    EXPECT_EQ(FPlayer.Length(), -1) << "every prepared decoder was taken";
    TMonitorRecorder* rec = Listening();
    const double playedAt = double(TSoundThread::MonotonicMs());
    FStartedAt = 0;
    FPlayer.Play();
    ASSERT_TRUE(WaitFor([&] { return FStartedAt != 0; }, 5000));
    EXPECT_EQ(FPlayer.Length(), 3000);
    RunEventsFor(500);
    rec->Stop();
    EXPECT_GT(TMonitorRecorder::Peak(rec->Samples(), 1, rec->FrameAt(playedAt + 100)), 10000);
}

TEST_F(PlayerSoundTest, APreparedFileThatChangedIsOpenedAfresh)
{
    const QString file = Tone(QStringLiteral("bell"), 1.0);
    const QString longer = Tone(QStringLiteral("longer"), 2.0);
    FPlayer.Prepare(file);
    ASSERT_TRUE(WaitFor([&] { return FPlayer.IsPrepared(file); }, 5000));
    // Replaced by other music after it was prepared.
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(longer, file));
    QSignalSpy started(&FPlayer, &TAudioPlayer::Started);
    FPlayer.SetFileName(file);
    FPlayer.Open();
    FPlayer.Play();
    ASSERT_TRUE(WaitFor([&] { return started.count() > 0; }, 5000));
    EXPECT_EQ(started[0][0].toLongLong(), 2000) << "the length of the file as it is now";
    EXPECT_EQ(FPlayer.Length(), 2000);
}

TEST_F(PlayerSoundTest, GainsReachTheSoundAndFollowChanges)
{
    const QString file = Tone(QStringLiteral("gain"), 3.0);
    TMonitorRecorder* rec = Listening();
    FPlayer.SetChannelGains(65535, 0);
    ASSERT_TRUE(Start(file));
    RunEventsFor(1000);
    const double changedAt = double(TSoundThread::MonotonicMs());
    FPlayer.SetChannelGains(0, 65535);
    EXPECT_EQ(FPlayer.LeftGain(), 0);
    EXPECT_EQ(FPlayer.RightGain(), 65535);
    RunEventsFor(1000);
    // The gains outlive the file: the next one plays at the same volume.
    const double reopenedAt = double(TSoundThread::MonotonicMs());
    ASSERT_TRUE(Start(file));
    RunEventsFor(700);
    rec->Stop();
    const std::vector<int16_t> s = rec->Samples();
    const int64_t first = TMonitorRecorder::FirstLoud(s, 1000);
    ASSERT_GE(first, 0);
    const auto frameAt = [&](double ms) { return rec->FrameAt(ms); };
    const int64_t mid1 = frameAt(changedAt - 600), end1 = frameAt(changedAt - 100);
    EXPECT_GT(TMonitorRecorder::Peak(s, 0, mid1, end1), 8000);
    EXPECT_EQ(TMonitorRecorder::Peak(s, 1, first, end1), 0);
    const int64_t mid2 = frameAt(changedAt + 400), end2 = frameAt(reopenedAt - 100);
    EXPECT_LE(TMonitorRecorder::Peak(s, 0, mid2, end2), 0);
    EXPECT_GT(TMonitorRecorder::Peak(s, 1, mid2, end2), 8000);
    const int64_t again = frameAt(reopenedAt + 300);
    EXPECT_EQ(TMonitorRecorder::Peak(s, 0, again), 0);
    EXPECT_GT(TMonitorRecorder::Peak(s, 1, again), 8000);
}

TEST_F(PlayerSoundTest, ModesFollowTheCallsAndAPauseHoldsTheSound)
{
    const QString file = Tone(QStringLiteral("modes"), 1.0);
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Closed);
    FPlayer.Close();  // nothing open: nothing happens
    FPlayer.Pause();
    FPlayer.Resume();
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Closed);
    FPlayer.SetFileName(file);
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Closed);  // naming opens nothing
    FPlayer.Open();
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Stopped);
    FPlayer.Pause();
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Stopped);
    ASSERT_TRUE(WaitFor([&] { return FPlayer.Length() == 1000; }, 5000)) << "known once opened";

    TMonitorRecorder* rec = Listening();
    FPlayer.Play();
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Playing);
    ASSERT_TRUE(WaitFor([&] { return FStartedAt != 0; }, 5000));
    RunEventsFor(300);
    FPlayer.Pause();
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Paused);
    FPlayer.Pause();
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Paused);
    // A pause longer than the rest of the music holds it.
    RunEventsFor(1500);
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Paused);
    EXPECT_EQ(FFinishedAt, 0);
    FPlayer.Play();  // play on paused music resumes it
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Playing);
    ASSERT_TRUE(WaitFinished(5000));
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Stopped);
    EXPECT_EQ(FPlayer.Length(), 1000);
    RunEventsFor(100);
    rec->Stop();
    const std::vector<int16_t> s = rec->Samples();
    const int64_t first = TMonitorRecorder::FirstLoud(s, 1000);
    const int64_t last = TMonitorRecorder::LastLoud(s, 1000);
    const int64_t held = TMonitorRecorder::LongestQuiet(s, first, last, 100);
    EXPECT_GE(held * 1000 / 44100, 1300) << "silent while paused";
    // What sounds, not when it ends: a machine too busy to run the sound
    // server or this thread for longer than the output's buffer holds the
    // rest of the music back by that long.
    EXPECT_NEAR(double(TMonitorRecorder::HeardFrames(s, first, last, 100)) / 44.1, 1000.0, 60.0)
        << "all of it plays, once";

    // Ran out: playing again plays nothing; Open starts it from the beginning.
    FPlayer.Play();
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Stopped);
    ASSERT_TRUE(Start(file));
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Playing);
    FPlayer.Close();
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Closed);
    EXPECT_EQ(FPlayer.Length(), 0);
    EXPECT_EQ(FPlayer.FileName(), file);
    RunEventsFor(1500);
    EXPECT_EQ(FFinishedAt, 0) << "closed music tells nothing more";
}

// 立即播放 (Ctrl+P in the real window) while a plan's music plays: the bell
// (right channel) is heard within 100 ms of the key, the music (left
// channel) is silent meanwhile and goes on after the bell from where it
// stopped, not from its start.
TEST_F(PlayerSoundTest, ABellByHandIsHeardAtTheKeyAndTheMusicGoesOnAfterIt)
{
    if (!HaveFfmpegTools())
        GTEST_SKIP() << "sox and ffmpeg are needed";
    const QString music = MakeTone(FDir.path(), QStringLiteral("music"), QStringLiteral("wav"), 6.0, 2, 44100, 1.0, 0.0);
    const QString bell = MakeTone(FDir.path(), QStringLiteral("bell"), QStringLiteral("wav"), 1.0, 2, 44100, 0.0, 1.0);
    ASSERT_FALSE(music.isEmpty() || bell.isEmpty());
    TMonitorRecorder* rec = Listening();

    TestProgramFolder folder;
    TWidgetMessageBoxes boxes;
    auto db = folder.MakeDb(boxes);
    auto writer = folder.MakeWriter();
    RunningClock clock(QDateTime(QDate(2019, 4, 2), QTime(7, 59, 58, 500)));
    FakeVolume volume;
    RecordingRunner runner;
    FixedLocale locale(QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss"));
    RecordingUrls urls;
    QTemporaryDir desktop, applications;
    InsertPlan(*db, {{}, PlanWords::Day, PlanWords::Enabled, QStringLiteral("Music"), PlanWords::EveryDay,
                     QStringLiteral("08:00:00"), QStringLiteral("08:01:00"), music, PlanWords::NoLimit, PlanWords::NoLimit});
    InsertPlan(*db, {{}, PlanWords::Day, PlanWords::Disabled, QStringLiteral("Bell"), PlanWords::EveryDay,
                     QStringLiteral("15:00:00"), QStringLiteral("15:00:10"), bell, PlanWords::NoLimit, PlanWords::NoLimit});
    TfrmMain w(TMainServices{folder.Path(), folder.Path() + "TimingPlayMusic", folder.Path() + "TimingPlayMusic.png",
                             desktop.path(), applications.path(), *db, *writer, boxes, clock, FPlayer, volume, runner,
                             locale, urls});
    boxes.SetOwner(&w);
    w.show();
    ASSERT_TRUE(WaitFor([&] { return FStartedAt != 0; }, 6000)) << "the music's plan starts";
    RunEventsFor(1500);

    w.pgcPlan->setCurrentWidget(w.vstDay);
    w.vstDay->setFocus();
    TScheduleEngine& e = w.Engine();
    e.Lists().Day()->SetFocusedRow(e.Lists().Day()->FindRow(4, QStringLiteral("Bell")));
    const qint64 keyAt = TSoundThread::MonotonicMs();
    QTest::keyClick(w.vstDay, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(e.Lists().Playing()->GetCell(3, 0), PlanWords::Playing);
    EXPECT_EQ(e.Lists().Playing()->GetCell(4, 0), QStringLiteral("Bell"));
    EXPECT_EQ(e.Lists().Playing()->GetCell(3, 1), HandBell::Held);
    EXPECT_EQ(w.lblHandBell->text(), QStringLiteral("立即播放“Bell”：“Music”已暂停，播完后继续。"));
    // The bell plays out, then the rest of the music.
    ASSERT_TRUE(WaitFor([&] { return e.Lists().Playing()->RowCount() == 1 && e.Lists().Playing()->GetCell(3, 0) == PlanWords::Playing; },
                        5000));
    EXPECT_EQ(e.Lists().Playing()->GetCell(4, 0), QStringLiteral("Music"));
    ASSERT_TRUE(WaitFor([&] { return e.Lists().Playing()->RowCount() == 0; }, 8000)) << "the music ends by itself";
    RunEventsFor(300);
    rec->Stop();

    const std::vector<int16_t> s = rec->Samples();
    const int64_t key = rec->FrameAt(double(keyAt));
    const int64_t bellOn = TMonitorRecorder::FirstLoud(s, 1000, key, 1);
    ASSERT_GE(bellOn, 0) << "the bell is heard";
    const double bellLate = rec->FrameTimeMs(bellOn) - double(keyAt);
    std::cout << "bell_by_hand_delay_ms: " << bellLate << std::endl;
    EXPECT_LE(bellLate, 100.0);
    const int64_t bellOff = TMonitorRecorder::LastLoud(s, 1000, 1);
    EXPECT_NEAR(double(bellOff - bellOn) / 44.1, 1000.0, 80.0) << "all of the bell";
    // The music is silent while the bell sounds, and plays on after it.
    EXPECT_LT(TMonitorRecorder::Peak(s, 0, bellOn + 4410, bellOff - 4410), 300);
    const int64_t musicAgain = TMonitorRecorder::FirstLoud(s, 1000, bellOff, 0);
    ASSERT_GE(musicAgain, 0) << "the music goes on";
    EXPECT_LE(double(musicAgain - bellOff) / 44.1, 500.0);
    // Heard in 10 ms blocks: six seconds in all (from the start again would be more).
    const int64_t block = 441;
    int64_t loudBlocks = 0;
    for (int64_t f = 0; f + block <= int64_t(s.size() / 2); f += block)
        loudBlocks += TMonitorRecorder::Peak(s, 0, f, f + block) > 1000 ? 1 : 0;
    EXPECT_NEAR(double(loudBlocks) * 10.0, 6000.0, 300.0) << "from where it stopped, not from its start";

    // Both runs in the log: the bell by hand with the times it rang.
    SettleWrites(*writer);
    auto r = db->QueryTable(QStringLiteral("select PlanName, Status, Reason from tb_Log order by ID"), {});
    ASSERT_EQ(r->RowCount(), 2);
    EXPECT_EQ(r->Value(0, 0), QStringLiteral("Bell"));
    EXPECT_EQ(r->Value(0, 2), HandBell::Reason);
    EXPECT_EQ(r->Value(1, 0), QStringLiteral("Music"));
    EXPECT_EQ(r->Value(1, 1), PlanWords::Completed);
    w.hide();
}

// The envelope reaches silence at the moment asked for.
TEST_F(PlayerSoundTest, AFadeEndsAtTheMomentAsked)
{
    const QString file = Tone(QStringLiteral("fade"), 6.0);
    TMonitorRecorder* rec = Listening();
    ASSERT_TRUE(Start(file));
    RunEventsFor(1000);
    const qint64 askedAt = TSoundThread::MonotonicMs();
    FPlayer.FadeOut(2000);
    ASSERT_TRUE(WaitFinished(4000));
    EXPECT_EQ(FPlayer.Mode(), TPlayerMode::Stopped);
    RunEventsFor(200);
    rec->Stop();
    const std::vector<int16_t> s = rec->Samples();
    const int64_t first = TMonitorRecorder::FirstLoud(s, 1000);
    const int64_t last = TMonitorRecorder::LastLoud(s, 30);
    ASSERT_GE(first, 0);
    const double endMs = rec->FrameTimeMs(last);
    std::cout << "[ INFO     ] fade ended " << endMs - (askedAt + 2000) << " ms from the moment asked" << std::endl;
    EXPECT_NEAR(endMs, double(askedAt + 2000), 40.0);
    // Half way down half way through.
    const auto frameAt = [&](double ms) { return last + int64_t((ms - endMs) * 44.1); };
    const int full = TMonitorRecorder::Peak(s, 0, first, frameAt(askedAt - 50));
    const int half = TMonitorRecorder::Peak(s, 0, frameAt(askedAt + 975), frameAt(askedAt + 1025));
    EXPECT_NEAR(double(half) / full, 0.5, 0.1);
    EXPECT_NEAR(double(FFinishedAt), endMs, 80.0);
}

// Close fades over a fraction of a second (no click); music opened right
// after it starts at once, over the fading one.
TEST_F(PlayerSoundTest, CloseFadesShortlyAndTheNextMusicDoesNotWaitForIt)
{
    if (!HaveFfmpegTools())
        GTEST_SKIP() << "sox and ffmpeg are needed to make the test music";
    const QString left = MakeTone(FDir.path(), QStringLiteral("left"), QStringLiteral("wav"), 4.0, 2, 44100, 1.0, 0.0);
    const QString right = MakeTone(FDir.path(), QStringLiteral("right"), QStringLiteral("wav"), 2.0, 2, 44100, 0.0, 1.0);
    TMonitorRecorder* rec = Listening();
    ASSERT_TRUE(Start(left));
    RunEventsFor(1000);
    const double closedAt = double(TSoundThread::MonotonicMs());
    FPlayer.Close();
    FPlayer.SetFileName(right);
    FPlayer.Open();
    FPlayer.Play();
    RunEventsFor(800);
    rec->Stop();
    const std::vector<int16_t> s = rec->Samples();
    const int64_t leftEnd = TMonitorRecorder::LastLoud(s, 30, 0);
    const int64_t rightStart = TMonitorRecorder::FirstLoud(s, 1000, 0, 1);
    ASSERT_GE(leftEnd, 0);
    ASSERT_GE(rightStart, 0);
    const double fadeMs = rec->FrameTimeMs(leftEnd) - closedAt;
    std::cout << "[ INFO     ] closed music silent after " << fadeMs << " ms, next music heard after "
              << rec->FrameTimeMs(rightStart) - closedAt << " ms" << std::endl;
    EXPECT_GE(fadeMs, TSoundThread::CloseFadeMs - 20);
    EXPECT_LE(fadeMs, TSoundThread::CloseFadeMs + TSoundThread::BufferMs + 60);
    // Going down, not cut: the last 30 ms before silence are quiet already.
    const int full = TMonitorRecorder::Peak(s, 0, leftEnd - 44100, leftEnd - 44100 / 2);
    EXPECT_LT(TMonitorRecorder::Peak(s, 0, leftEnd - 1323, leftEnd + 1), full / 3);
    EXPECT_LT(rightStart, leftEnd) << "the next music began while the closed one faded";
}

// A fade of two seconds, interrupted part way: it never gets louder again.
// Close fades on from the level reached; a second, longer fade does not put
// off the first one's end; a pause takes the fade up where it stopped.
TEST_F(PlayerSoundTest, AnInterruptedFadeNeverGetsLouder)
{
    enum class TCut { Close, LongerFade, Pause };
    struct TCase {
        const char* what;
        TCut cut;
        int afterMs;  // into the fade
        double askedAt = 0, cutAt = 0, resumedAt = 0, doneAt = 0;
    };
    TCase cases[] = {
        {"Close", TCut::Close, 1500},
        {"a longer fade", TCut::LongerFade, 1000},
        {"a pause", TCut::Pause, 1000},
    };
    const QString file = Tone(QStringLiteral("fading"), 6.0);
    TMonitorRecorder* rec = Listening();
    for (TCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Start(file));
        RunEventsFor(1000);
        c.askedAt = double(TSoundThread::MonotonicMs());
        FPlayer.FadeOut(2000);
        RunEventsFor(c.afterMs);
        c.cutAt = double(TSoundThread::MonotonicMs());
        switch (c.cut) {
        case TCut::Close:
            FPlayer.Close();
            RunEventsFor(600);
            c.doneAt = double(TSoundThread::MonotonicMs());
            break;
        case TCut::LongerFade:
            FPlayer.FadeOut(3000);
            ASSERT_TRUE(WaitFinished(4000));
            c.doneAt = double(FFinishedAt);
            break;
        case TCut::Pause:
            FPlayer.Pause();
            RunEventsFor(800);
            c.resumedAt = double(TSoundThread::MonotonicMs());
            FPlayer.Resume();
            ASSERT_TRUE(WaitFinished(4000));
            c.doneAt = double(FFinishedAt);
            break;
        }
        RunEventsFor(300);  // heard to its end before the next case starts
    }
    rec->Stop();
    const std::vector<int16_t> s = rec->Samples();
    const auto peak = [&](double fromMs, double toMs) {
        return TMonitorRecorder::Peak(s, 0, rec->FrameAt(fromMs), rec->FrameAt(toMs));
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int full = peak(c.askedAt - 600, c.askedAt - 100);
        ASSERT_GT(full, 10000);
        // The level heard just before the cut. A machine too busy to run the
        // sound server in time holds the rest of the music back (it drops
        // nothing): levels are compared, and moments given room.
        const int reached = peak(c.cutAt - 150, c.cutAt);
        EXPECT_LT(reached, full * 9 / 10) << "the fade had begun";
        switch (c.cut) {
        case TCut::Close:
            EXPECT_LE(peak(c.cutAt, c.doneAt), reached + full / 50) << "louder after Close";
            break;
        case TCut::LongerFade:
            EXPECT_LE(peak(c.cutAt, c.doneAt), reached + full / 50);
            // The longer fade would end two seconds after the first.
            EXPECT_LT(c.doneAt - c.askedAt, 2000 + 700) << "the first fade's end holds";
            break;
        case TCut::Pause:
            // The null sink runs ahead while nothing plays: what follows the
            // pause is recorded up to about 100 ms early.
            EXPECT_LE(peak(c.cutAt + 300, c.resumedAt - 150), 30) << "silent while paused";
            EXPECT_LE(peak(c.resumedAt - 150, c.doneAt), reached + full / 50) << "louder after the pause";
            EXPECT_GT(peak(c.resumedAt + 100, c.resumedAt + 700), 30) << "the fade goes on after the pause";
            EXPECT_LT(c.doneAt - c.resumedAt, 1000 + 700) << "the rest of the fade, no more";
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Sound servers that are not there, come late, die and come back

class ServerTest : public DecoderTest {
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        if (IsSkipped())
            return;
        if (!TPrivatePulse::Available())
            GTEST_SKIP() << "pulseaudio, pactl and parec are needed";
        FSaved = qgetenv("PULSE_SERVER");
        FHadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
        // Every connection the player makes goes to this test's own server.
        qputenv("PULSE_SERVER", FPulse.Address().toUtf8());
    }
    void TearDown() override
    {
        if (FHadServer)
            qputenv("PULSE_SERVER", FSaved);
        else
            qunsetenv("PULSE_SERVER");
    }
    TPrivatePulse FPulse;
    QByteArray FSaved;
    bool FHadServer = false;
};

// Plays file and tells whether it reached the server: the started event
// and sound on the server's null sink.
struct TBell {
    bool Started = false;
    QString Failure;
    int Peak = 0;
};

TBell Ring(TAudioPlayer& player, const QString& file, const QString& server)
{
    TBell bell;
    std::unique_ptr<TMonitorRecorder> rec;
    if (!server.isEmpty()) {
        rec = std::make_unique<TMonitorRecorder>(QStringLiteral("null"), 44100, server);
        rec->WaitUntilListening();
    }
    QSignalSpy started(&player, &TAudioPlayer::Started);
    QSignalSpy failed(&player, &TAudioPlayer::Failed);
    player.SetFileName(file);
    player.Open();
    player.Play();
    WaitFor([&] { return started.count() + failed.count() > 0; }, 8000);
    bell.Started = started.count() > 0;
    if (failed.count() > 0)
        bell.Failure = failed[0][0].toString();
    RunEventsFor(600);
    player.Close();
    if (rec) {
        rec->Stop();
        bell.Peak = TMonitorRecorder::Peak(rec->Samples(), 0);
    }
    return bell;
}

TEST_F(ServerTest, NoServerIsAFailureAndAServerStartedLaterOrAgainIsFound)
{
    const QString file = Tone(QStringLiteral("bell"), 1.0);
    TAudioPlayer player;
    player.Prepare(file);  // the program reaches for the server before the first bell

    TBell first = Ring(player, file, QString());
    EXPECT_FALSE(first.Started);
    EXPECT_TRUE(first.Failure.startsWith(QStringLiteral("没有可用的声音输出"))) << first.Failure.toStdString();
    EXPECT_EQ(player.Mode(), TPlayerMode::Closed);

    ASSERT_TRUE(FPulse.Start());
    TBell second = Ring(player, file, FPulse.Address());
    EXPECT_TRUE(second.Started) << second.Failure.toStdString();
    EXPECT_GT(second.Peak, 8000) << "heard on the server started after the player";

    // Killed and started again between bells.
    FPulse.Kill();
    ASSERT_TRUE(FPulse.Start());
    TBell third = Ring(player, file, FPulse.Address());
    EXPECT_TRUE(third.Started) << third.Failure.toStdString();
    EXPECT_GT(third.Peak, 8000) << "heard on the new server";

    FPulse.Kill();
    TBell fourth = Ring(player, file, QString());
    EXPECT_TRUE(fourth.Failure.startsWith(QStringLiteral("没有可用的声音输出"))) << fourth.Failure.toStdString();
}

// A server that hangs (it keeps the connection and answers nothing) fails
// the bell within the limit instead of holding it for good.
TEST_F(ServerTest, AHungServerFailsTheBellWithinItsLimit)
{
    const QString file = Tone(QStringLiteral("bell"), 1.0);
    ASSERT_TRUE(FPulse.Start());
    TAudioPlayer player;
    player.Prepare(file);  // connected before the server hangs
    ASSERT_TRUE(WaitFor([&] { return player.IsPrepared(file); }, 5000));
    RunEventsFor(300);
    FPulse.Freeze();
    QElapsedTimer clock;
    clock.start();
    const TBell bell = Ring(player, file, QString());
    const qint64 took = clock.elapsed();
    FPulse.Thaw();
    EXPECT_FALSE(bell.Started);
    EXPECT_EQ(bell.Failure, QStringLiteral("没有可用的声音输出：声音服务器没有回应"));
    EXPECT_LE(took, TSoundThread::ServerLimitMs + 1500);
}

// A server that dies while music plays: the music goes on silently, at its
// own pace, and is heard again from where it is once a server answers.
TEST_F(ServerTest, AServerLostWhileMusicPlaysIsReachedAgain)
{
    const QString file = Tone(QStringLiteral("long"), 8.0);
    ASSERT_TRUE(FPulse.Start());
    TMonitorRecorder before(QStringLiteral("null"), 44100, FPulse.Address());
    before.WaitUntilListening();
    TAudioPlayer player;
    QSignalSpy started(&player, &TAudioPlayer::Started);
    QSignalSpy finished(&player, &TAudioPlayer::Finished);
    QSignalSpy lost(&player, &TAudioPlayer::SoundOutputLost);
    player.SetFileName(file);
    player.Open();
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return started.count() > 0; }, 5000));
    QElapsedTimer clock;
    clock.start();
    RunEventsFor(1000);
    FPulse.Kill();
    before.Stop();
    EXPECT_GT(TMonitorRecorder::Peak(before.Samples(), 0), 8000) << "heard before the server died";
    ASSERT_TRUE(WaitFor([&] { return lost.count() > 0; }, 3000));
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
    RunEventsFor(500);
    ASSERT_TRUE(FPulse.Start());
    TMonitorRecorder rec(QStringLiteral("null"), 44100, FPulse.Address());
    ASSERT_TRUE(WaitFor([&] { return finished.count() > 0; }, 12000));
    const qint64 took = clock.elapsed();
    rec.Stop();
    EXPECT_GT(TMonitorRecorder::Peak(rec.Samples(), 0), 8000) << "heard again on the new server";
    // Its own time, give or take the new server's start (a fresh null sink
    // takes up to two seconds before it plays anything).
    EXPECT_GE(took, 7300) << "the music kept its own time";
    EXPECT_LE(took, 10800) << "the music kept its own time";
    EXPECT_EQ(player.Mode(), TPlayerMode::Stopped);
    EXPECT_EQ(lost.count(), 1);
}

}  // namespace

// Music closed, faded or replaced just as its end drains out of the server:
// the server's late answer about that end reaches nothing that is gone (it
// once did, and the sound thread crashed a few bells into a school day).
TEST_F(PlayerSoundTest, MusicClosedAsItsEndDrainsLeavesNothingBehind)
{
    const QString file = Tone(QStringLiteral("short"), 0.25);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(Start(file)) << i;
        // Close at every moment around the end of the music.
        RunEventsFor(150 + (i % 8) * 25);
        if (i % 3 == 0)
            FPlayer.FadeOut(30);
        else
            FPlayer.Close();
    }
    RunEventsFor(500);
    ASSERT_TRUE(Start(file)) << "the player still plays";
    EXPECT_TRUE(WaitFinished(3000));
}

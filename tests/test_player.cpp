// The MP3 player: decoding, lengths, channel gains, open errors and the
// player's modes, through a capturing output, the silent stand-in and the
// system's own sound output (a real device or none; both must pass).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <iostream>
#include <vector>

#include "engine/Mpg123Player.h"
#include "helpers/MessageHelper.h"
#include "support/PlayerSupport.h"

namespace {

void RunEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct TStereo {
    std::vector<qint16> left, right;
};

// Reads the whole stream in odd-sized pieces, as a device might ask.
TStereo ReadAll(TDecodedStream& s)
{
    TStereo out;
    QByteArray buf(4099, 0);
    while (!s.atEnd()) {
        const qint64 n = s.read(buf.data(), buf.size());
        if (n <= 0)
            break;
        EXPECT_EQ(n % 4, 0);
        for (qint64 i = 0; i + 3 < n; i += 4) {
            qint16 l, r;
            std::memcpy(&l, buf.constData() + i, 2);
            std::memcpy(&r, buf.constData() + i + 2, 2);
            out.left.push_back(l);
            out.right.push_back(r);
        }
    }
    return out;
}

TStereo Decode(const QString& file, quint16 left = 65535, quint16 right = 65535)
{
    TDecodedStream s;
    s.SetGains(left, right);
    s.OpenFile(file);
    return ReadAll(s);
}

int Peak(const std::vector<qint16>& v)
{
    int p = 0;
    for (qint16 x : v)
        p = qMax(p, qAbs(int(x)));
    return p;
}

// Hands out the samples only when the test pulls them.
class TCapturingOutput final : public TAudioOutput {
public:
    bool Start(QIODevice* source, const QAudioFormat& format) override
    {
        Source = source;
        Format = format;
        return true;
    }
    void Suspend() override { Suspended = true; }
    void Resume() override { Suspended = false; }
    void Stop() override { Source = nullptr; Stopped = true; }

    QByteArray Pull(qint64 bytes)
    {
        QByteArray b(bytes, 0);
        const qint64 n = Source ? Source->read(b.data(), bytes) : 0;
        b.resize(qMax<qint64>(n, 0));
        if (Source && Source->atEnd())
            emit Finished();
        return b;
    }

    QIODevice* Source = nullptr;
    QAudioFormat Format;
    bool Suspended = false;
    bool Stopped = false;
};

class PlayerTest : public ::testing::Test {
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
    // Every output the player asks for captures its samples; out is the latest.
    static void Capture(TMpg123Player& player, QPointer<TCapturingOutput>& out)
    {
        player.SetOutputFactory([&out] {
            auto o = std::make_unique<TCapturingOutput>();
            out = o.get();
            return o;
        });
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

TEST_F(PlayerTest, LengthIsExactForCbrVbrAndMono)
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
        TDecodedStream s;
        s.OpenFile(file);
        EXPECT_EQ(s.SampleRate(), c.rate);
        EXPECT_EQ(s.Format().channelCount(), 2);
        const qint64 trueSamples = qRound64(c.seconds * c.rate);
        if (c.gaplessTag) {
            EXPECT_LE(qAbs(s.LengthSamples() - trueSamples), 1152);
            EXPECT_LE(qAbs(s.LengthMs() - qRound64(c.seconds * 1000)), 1152 * 1000 / c.rate + 1);
        } else {
            EXPECT_LE(qAbs(s.LengthSamples() - trueSamples), 4 * 1152);
        }
        // The length is what actually plays.
        const TStereo pcm = ReadAll(s);
        EXPECT_EQ(qint64(pcm.left.size()), s.LengthSamples());
        EXPECT_EQ(s.LengthMs(), s.LengthSamples() * 1000 / c.rate);
        EXPECT_GT(Peak(pcm.left), 8000);
    }
}

// Joined files whose second part has another sample rate: the rest is
// resampled to the first part's rate and plays to its end.
TEST_F(PlayerTest, RateChangeInsideAFilePlaysOn)
{
    const QStringList untagged = {QStringLiteral("-b"), QStringLiteral("64"), QStringLiteral("-t")};
    const QString first = Tone(QStringLiteral("part44k"), 1.0, 2, 44100, untagged);
    const QString second = Tone(QStringLiteral("part22k"), 1.0, 2, 22050, untagged);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    QFile a(first), b(second), joined(Path(QStringLiteral("joined.mp3")));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && joined.open(QIODevice::WriteOnly));
    joined.write(a.readAll() + b.readAll());
    joined.close();

    TDecodedStream s;
    s.OpenFile(joined.fileName());
    EXPECT_EQ(s.SampleRate(), 44100);
    const TStereo pcm = ReadAll(s);
    EXPECT_GE(qint64(pcm.left.size()), 2 * 44100 - 4 * 1152);
    // The second part is sound, not silence.
    const std::vector<qint16> tail(pcm.left.end() - std::min<size_t>(pcm.left.size(), 22050), pcm.left.end());
    EXPECT_GT(Peak(tail), 8000);
}

TEST_F(PlayerTest, MonoIsDuplicatedOnBothChannels)
{
    const QString file = Tone(QStringLiteral("mono"), 1.0, 1, 44100, {QStringLiteral("-b"), QStringLiteral("32")});
    ASSERT_FALSE(file.isEmpty());
    const TStereo pcm = Decode(file);
    ASSERT_FALSE(pcm.left.empty());
    EXPECT_EQ(pcm.left, pcm.right);
    EXPECT_GT(Peak(pcm.left), 8000);
}

TEST_F(PlayerTest, StereoChannelsStayApart)
{
    const QString file = Tone(QStringLiteral("stereo"), 1.0);
    ASSERT_FALSE(file.isEmpty());
    const TStereo pcm = Decode(file);
    ASSERT_FALSE(pcm.left.empty());
    EXPECT_NE(pcm.left, pcm.right);
}

TEST_F(PlayerTest, StreamReopensAndCloses)
{
    const QString a = Tone(QStringLiteral("a"), 1.0);
    const QString b = Tone(QStringLiteral("b"), 2.0);
    TDecodedStream s;
    s.OpenFile(a);
    QByteArray buf(8192, 0);
    ASSERT_GT(s.read(buf.data(), buf.size()), 0);
    // Opening another file starts that one from its beginning.
    s.OpenFile(b);
    EXPECT_NEAR(double(s.LengthMs()), 2000.0, 30.0);
    EXPECT_EQ(qint64(ReadAll(s).left.size()), s.LengthSamples());
    s.CloseFile();
    EXPECT_FALSE(s.IsFileOpen());
    EXPECT_TRUE(s.atEnd());
    EXPECT_EQ(s.LengthMs(), 0);
}

// ---------------------------------------------------------------------------
// Channel gains

TEST_F(PlayerTest, GainsScaleEachChannel)
{
    const QString file = Tone(QStringLiteral("gain"), 1.0);
    ASSERT_FALSE(file.isEmpty());
    const TStereo ref = Decode(file);
    ASSERT_GT(Peak(ref.left), 8000);
    ASSERT_GT(Peak(ref.right), 8000);

    struct TCase {
        quint16 left, right;
    };
    const TCase cases[] = {{65535, 0}, {0, 65535}, {32768, 65535}, {65535, 16384}, {0, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << "/" << c.right);
        const TStereo got = Decode(file, c.left, c.right);
        ASSERT_EQ(got.left.size(), ref.left.size());
        int worstL = 0, worstR = 0;
        for (size_t i = 0; i < ref.left.size(); ++i) {
            const double wantL = ref.left[i] * (c.left / 65535.0);
            const double wantR = ref.right[i] * (c.right / 65535.0);
            worstL = qMax(worstL, qAbs(qRound(wantL) - got.left[i]));
            worstR = qMax(worstR, qAbs(qRound(wantR) - got.right[i]));
        }
        EXPECT_LE(worstL, 1);
        EXPECT_LE(worstR, 1);
        if (c.left == 65535) {
            EXPECT_EQ(got.left, ref.left);
        }
        if (c.right == 0) {
            EXPECT_EQ(Peak(got.right), 0);
        }
    }
}

TEST_F(PlayerTest, PlayerGainsReachTheOutputAndFollowChanges)
{
    const QString file = Tone(QStringLiteral("gain"), 1.0);
    ASSERT_FALSE(file.isEmpty());
    QPointer<TCapturingOutput> out;
    TMpg123Player player;
    Capture(player, out);
    player.SetChannelGains(65535, 0);
    player.SetFileName(file);
    player.Open();
    player.Play();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Format.sampleRate(), 44100);
    EXPECT_EQ(out->Format.channelCount(), 2);
    EXPECT_EQ(out->Format.sampleFormat(), QAudioFormat::Int16);

    auto peaks = [](const QByteArray& b) {
        int l = 0, r = 0;
        for (qsizetype i = 0; i + 3 < b.size(); i += 4) {
            qint16 a, c;
            std::memcpy(&a, b.constData() + i, 2);
            std::memcpy(&c, b.constData() + i + 2, 2);
            l = qMax(l, qAbs(int(a)));
            r = qMax(r, qAbs(int(c)));
        }
        return std::pair{l, r};
    };
    auto [l1, r1] = peaks(out->Pull(44100));
    EXPECT_GT(l1, 8000);
    EXPECT_EQ(r1, 0);
    // A volume change is heard from the next samples on.
    player.SetChannelGains(0, 65535);
    EXPECT_EQ(player.LeftGain(), 0);
    EXPECT_EQ(player.RightGain(), 65535);
    auto [l2, r2] = peaks(out->Pull(44100));
    EXPECT_EQ(l2, 0);
    EXPECT_GT(r2, 8000);
    // And the gains outlive the file: the next one plays at the same volume.
    player.Open();
    player.Play();
    ASSERT_TRUE(out);
    auto [l3, r3] = peaks(out->Pull(44100));
    EXPECT_EQ(l3, 0);
    EXPECT_GT(r3, 8000);
}

// ---------------------------------------------------------------------------
// Music prepared ahead of its second

TEST_F(PlayerTest, PreparedMusicPlaysTheSameSamplesAndLeavesWhatPlaysAlone)
{
    const QString now = Tone(QStringLiteral("now"), 2.0);
    const QString next = Tone(QStringLiteral("next"), 1.0, 1, 22050);
    ASSERT_FALSE(now.isEmpty() || next.isEmpty());
    QPointer<TCapturingOutput> out;
    TMpg123Player player;
    Capture(player, out);
    player.SetChannelGains(65535, 32768);

    // What the file gives without preparing.
    player.SetFileName(next);
    player.Open();
    player.Play();
    ASSERT_TRUE(out);
    const QByteArray plain = out->Pull(1 << 20);
    player.Close();

    player.SetFileName(now);
    player.Open();
    player.Play();
    const QByteArray before = out->Pull(8000);
    player.Prepare(next);
    EXPECT_TRUE(player.IsPrepared(next));
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
    EXPECT_EQ(out->Pull(8000).size(), 8000) << "the music that plays goes on";

    player.SetFileName(next);
    player.Open();
    EXPECT_FALSE(player.IsPrepared(next)) << "taken over by Open";
    EXPECT_EQ(player.Length(), 1000);
    player.Play();
    EXPECT_EQ(out->Pull(1 << 20), plain);
    (void)before;
}

TEST_F(PlayerTest, APreparedFileThatChangedOrVanishedIsOpenedAfresh)
{
    const QString file = Tone(QStringLiteral("bell"), 1.0);
    const QString longer = Tone(QStringLiteral("longer"), 2.0);
    ASSERT_FALSE(file.isEmpty() || longer.isEmpty());
    TMpg123Player player;
    player.SetOutputFactory([] { return std::make_unique<TCapturingOutput>(); });
    player.Prepare(file);
    ASSERT_TRUE(player.IsPrepared(file));
    // Replaced by other music after it was prepared.
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(longer, file));
    EXPECT_FALSE(player.IsPrepared(file));
    player.SetFileName(file);
    player.Open();
    EXPECT_EQ(player.Length(), 2000);

    player.Prepare(Path(QStringLiteral("missing.mp3")));  // no error now: Open reports it
    player.SetFileName(Path(QStringLiteral("missing.mp3")));
    EXPECT_THROW(player.Open(), EAppError);
}

// ---------------------------------------------------------------------------
// Open errors

TEST_F(PlayerTest, OpenRefusesWhatIsNotPlayableMp3)
{
    QDir(FDir.path()).mkdir(QStringLiteral("folder.mp3"));
    auto write = [&](const QString& name, const QByteArray& data) {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += "这不是音乐，只是一段文字。This is only text.\n";
    QByteArray noise(64 * 1024, 0);
    QRandomGenerator rng(12345);
    for (char& c : noise)
        c = char(rng.bounded(256));
    write(QStringLiteral("text.mp3"), text);
    write(QStringLiteral("noise.mp3"), noise);
    write(QStringLiteral("empty.mp3"), QByteArray());

    struct TCase {
        QString file;
        QString reason;
    };
    const TCase cases[] = {
        {Path(QStringLiteral("missing.mp3")), QStringLiteral("文件不存在")},
        {QString(), QStringLiteral("文件不存在")},
        {Path(QStringLiteral("folder.mp3")), QStringLiteral("不是文件")},
        {Path(QStringLiteral("text.mp3")), QStringLiteral("不是有效的MP3文件")},
        {Path(QStringLiteral("noise.mp3")), QStringLiteral("不是有效的MP3文件")},
        {Path(QStringLiteral("empty.mp3")), QStringLiteral("不是有效的MP3文件")},
    };
    const QString good = Tone(QStringLiteral("good"), 1.0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        TMpg123Player player;
        // Something open before: a failed open still closes it.
        player.SetFileName(good);
        player.Open();
        player.SetFileName(c.file);
        try {
            player.Open();
            ADD_FAILURE() << "opened";
        } catch (const EAppError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("无法打开音乐文件“%1”：").arg(c.file)))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(c.reason)) << e.Message().toStdString();
        }
        EXPECT_EQ(player.Mode(), TPlayerMode::Closed);
        EXPECT_EQ(player.Length(), 0);
        player.Play();
        EXPECT_EQ(player.Mode(), TPlayerMode::Closed);
    }
}

TEST_F(PlayerTest, OpenRefusesAnUnreadableFile)
{
    const QString file = Tone(QStringLiteral("locked"), 1.0);
    ASSERT_FALSE(file.isEmpty());
    QFile::setPermissions(file, QFileDevice::Permissions());
    QFile probe(file);
    if (probe.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "this user reads files regardless of their permissions";
    TMpg123Player player;
    player.SetFileName(file);
    try {
        player.Open();
        ADD_FAILURE() << "opened";
    } catch (const EAppError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("无法读取文件"))) << e.Message().toStdString();
    }
    EXPECT_EQ(player.Mode(), TPlayerMode::Closed);
}

TEST_F(PlayerTest, NonAsciiFileNamesOpen)
{
    const QString file = Tone(QStringLiteral("早操音乐 1"), 1.0);
    ASSERT_FALSE(file.isEmpty());
    TMpg123Player player;
    player.SetFileName(file);
    player.Open();
    EXPECT_NEAR(double(player.Length()), 1000.0, 30.0);
}

// ---------------------------------------------------------------------------
// Modes

TEST_F(PlayerTest, ModesFollowTheCalls)
{
    const QString file = Tone(QStringLiteral("modes"), 1.0);
    ASSERT_FALSE(file.isEmpty());
    QPointer<TCapturingOutput> out;
    TMpg123Player player;
    Capture(player, out);
    QSignalSpy noDevice(&player, &TMpg123Player::NoAudioDevice);

    EXPECT_EQ(player.Mode(), TPlayerMode::Closed);
    player.Close();  // nothing open: nothing happens
    player.Pause();
    player.Resume();
    EXPECT_EQ(player.Mode(), TPlayerMode::Closed);

    player.SetFileName(file);
    EXPECT_EQ(player.Mode(), TPlayerMode::Closed);  // naming opens nothing
    player.Open();
    EXPECT_EQ(player.Mode(), TPlayerMode::Stopped);
    EXPECT_NEAR(double(player.Length()), 1000.0, 30.0);
    player.Pause();
    EXPECT_EQ(player.Mode(), TPlayerMode::Stopped);

    player.Play();
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
    ASSERT_TRUE(out);
    const QByteArray first = out->Pull(4000);
    EXPECT_EQ(first.size(), 4000);

    player.Pause();
    EXPECT_EQ(player.Mode(), TPlayerMode::Paused);
    EXPECT_TRUE(out->Suspended);
    player.Pause();
    EXPECT_EQ(player.Mode(), TPlayerMode::Paused);
    player.Resume();
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
    EXPECT_FALSE(out->Suspended);
    // Play on paused music resumes it where it was.
    player.Pause();
    TCapturingOutput* const same = out;
    player.Play();
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
    EXPECT_EQ(out.data(), same);
    EXPECT_FALSE(out->Suspended);
    player.Resume();  // resume then play, as the window does
    player.Play();
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
    EXPECT_EQ(out.data(), same);

    // The music runs out: open and stopped; playing again plays nothing.
    while (out && !out->Stopped && !out->Pull(1 << 16).isEmpty()) {
    }
    EXPECT_EQ(player.Mode(), TPlayerMode::Stopped);
    EXPECT_NEAR(double(player.Length()), 1000.0, 30.0);
    player.Play();
    EXPECT_EQ(player.Mode(), TPlayerMode::Stopped);

    // Open again starts from the beginning.
    player.Open();
    player.Play();
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Pull(4000), first);

    player.Close();
    EXPECT_EQ(player.Mode(), TPlayerMode::Closed);
    EXPECT_EQ(player.Length(), 0);
    EXPECT_EQ(player.FileName(), file);
    player.Close();
    EXPECT_EQ(player.Mode(), TPlayerMode::Closed);
    EXPECT_EQ(noDevice.count(), 0);
    EXPECT_FALSE(player.IsSilent());
}

TEST_F(PlayerTest, OpenWhilePlayingDropsTheOldMusic)
{
    const QString a = Tone(QStringLiteral("a"), 1.0);
    const QString b = Tone(QStringLiteral("b"), 2.0);
    QPointer<TCapturingOutput> out;
    TMpg123Player player;
    Capture(player, out);
    player.SetFileName(a);
    player.Open();
    player.Play();
    ASSERT_TRUE(out);
    TCapturingOutput* const old = out;
    player.SetFileName(b);
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);  // naming changes nothing open
    player.Open();
    EXPECT_EQ(player.Mode(), TPlayerMode::Stopped);
    if (out == old) {
        EXPECT_TRUE(out->Stopped);
    }
    EXPECT_NEAR(double(player.Length()), 2000.0, 30.0);
}

// No device: the music plays silently, in real time, and the note comes once.
TEST_F(PlayerTest, WithoutADeviceMusicPlaysSilentlyInRealTime)
{
    const QString file = Tone(QStringLiteral("silent"), 1.0);
    ASSERT_FALSE(file.isEmpty());
    struct TCase {
        const char* name;
        TAudioOutputFactory factory;
    };
    // A failing sink: starts, then refuses.
    class TRefusingOutput final : public TAudioOutput {
    public:
        bool Start(QIODevice*, const QAudioFormat&) override { return false; }
        void Suspend() override {}
        void Resume() override {}
        void Stop() override {}
    };
    const TCase cases[] = {
        {"no output", [] { return std::unique_ptr<TAudioOutput>(); }},
        {"output refuses to start", [] { return std::unique_ptr<TAudioOutput>(new TRefusingOutput); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TMpg123Player player;
        player.SetOutputFactory(c.factory);
        QSignalSpy noDevice(&player, &TMpg123Player::NoAudioDevice);
        player.SetFileName(file);
        player.Open();
        EXPECT_EQ(noDevice.count(), 0);

        QElapsedTimer clock;
        clock.start();
        player.Play();
        EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
        EXPECT_TRUE(player.IsSilent());
        EXPECT_EQ(noDevice.count(), 1);

        // A pause longer than the music holds it.
        RunEventsFor(200);
        player.Pause();
        RunEventsFor(1200);
        EXPECT_EQ(player.Mode(), TPlayerMode::Paused);
        player.Resume();
        ASSERT_TRUE(WaitFor([&] { return player.Mode() == TPlayerMode::Stopped; }, 8000));
        EXPECT_GE(clock.elapsed(), 1000 + 1200 - 100);

        // Again, and with another file: no second note.
        player.Open();
        player.Play();
        EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
        player.Close();
        EXPECT_EQ(noDevice.count(), 1);
    }
}

// The system's own output, whatever it is here: a sound server or nothing.
TEST_F(PlayerTest, DefaultOutputPlaysToTheEnd)
{
    const QString file = Tone(QStringLiteral("real"), 1.0);
    ASSERT_FALSE(file.isEmpty());
    TMpg123Player player;
    QSignalSpy noDevice(&player, &TMpg123Player::NoAudioDevice);
    player.SetFileName(file);
    player.Open();
    QElapsedTimer clock;
    clock.start();
    player.Play();
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
    EXPECT_EQ(noDevice.count(), player.IsSilent() ? 1 : 0);
    std::cout << "[ INFO     ] output: " << (player.IsSilent() ? "silent stand-in" : "sound device") << std::endl;

    RunEventsFor(300);
    player.Pause();
    EXPECT_EQ(player.Mode(), TPlayerMode::Paused);
    RunEventsFor(1000);
    EXPECT_EQ(player.Mode(), TPlayerMode::Paused);
    player.Resume();
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
    ASSERT_TRUE(WaitFor([&] { return player.Mode() == TPlayerMode::Stopped; }, 10000));
    EXPECT_GE(clock.elapsed(), 1000 + 1000 - 150);
    std::cout << "[ INFO     ] ran out after " << clock.elapsed() << " ms"
              << (player.IsSilent() ? " (silent)" : "") << std::endl;

    player.Open();
    player.Play();
    RunEventsFor(200);
    EXPECT_EQ(player.Mode(), TPlayerMode::Playing);
    player.Close();
    EXPECT_EQ(player.Mode(), TPlayerMode::Closed);
    RunEventsFor(100);
}

}  // namespace

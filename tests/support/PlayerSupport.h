#pragma once
// Music made at test time (sox makes the tone, lame, ffmpeg encode it; no
// music is committed), the reference decoder, and the sound server pieces
// the player's tests listen with: a private null sink, a recording of its
// monitor (parec), and a PulseAudio server of the test's own that can be
// started late, killed and started again.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// True when both tools are on the PATH.
bool HaveMp3Tools();
// sox and ffmpeg: every other format.
bool HaveFfmpegTools();

// Makes dir/name.mp3 holding a sine tone of the given length; lameArgs are
// the encoder's quality options (e.g. {"-b", "64"} or {"-V", "4"}). Returns
// the file's path, or an empty string when a tool failed.
QString MakeToneMp3(const QString& dir, const QString& name, double seconds, int channels = 2,
                    int rate = 44100, const QStringList& lameArgs = {QStringLiteral("-b"), QStringLiteral("64")});

// Makes dir/name.<format> holding a tone (440 Hz left, 660 Hz right; mono:
// 440 Hz) at half scale; format is one of wav, flac, ogg, opus, m4a, aac, wma,
// mp3. left/right scale each channel (0 silences one). Empty on failure.
QString MakeTone(const QString& dir, const QString& name, const QString& format, double seconds,
                 int channels = 2, int rate = 44100, double left = 1.0, double right = 1.0);

// What the ffmpeg command decodes from file: interleaved 16-bit stereo at
// the file's own rate (mono doubled, as the player does). Empty on failure.
std::vector<int16_t> ReferenceDecode(const QString& file, int channels);

// Runs a program; true when it ran and exited with 0.
bool RunTool(const QString& program, const QStringList& args, QString* output = nullptr,
             const QStringList& extraEnv = {});

// Lets events run until done() holds; false when timeoutMs passed first.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// The sound server answers (pactl info), optionally at a given server address.
bool HaveSoundServer(const QString& server = QString());

// A null sink of the test's own on the current server, unloaded at the end.
class TTestSink {
public:
    explicit TTestSink(const QString& tag, const QString& server = QString());
    ~TTestSink();
    bool IsValid() const { return !FModule.isEmpty(); }
    const QString& Name() const { return FName; }
    void Unload();

private:
    QString FName, FModule, FServer;
};

// Records a sink's monitor (16-bit stereo at `rate`) on a thread of its own,
// so that the recording goes on while the test's own thread is blocked. The
// time each sample was captured is known to a few milliseconds.
class TMonitorRecorder {
public:
    TMonitorRecorder(const QString& sink, int rate = 44100, const QString& server = QString());
    ~TMonitorRecorder();
    bool Started() const { return FPid > 0; }
    // A null sink renders up to two seconds ahead while nothing plays, and
    // what it rendered before the recording began is not recorded again:
    // sound started within that time shows up late. Lets events run until
    // the recording hears sound as it is played.
    void WaitUntilListening() const;
    static constexpr int ListeningAfterMs = 2200;
    void Stop();
    // Interleaved stereo samples so far.
    std::vector<int16_t> Samples() const;
    int Rate() const { return FRate; }
    // Monotonic milliseconds (TSoundThread::MonotonicMs) at which frame i was captured.
    double FrameTimeMs(int64_t frame) const;
    // The frame captured at that moment.
    int64_t FrameAt(double ms) const;
    // Louder than threshold in either channel.
    static bool Loud(const std::vector<int16_t>& s, int64_t frame, int threshold);
    // First and last frame louder than threshold (-1 when none), from frame `from`.
    static int64_t FirstLoud(const std::vector<int16_t>& s, int threshold, int64_t from = 0, int channel = -1);
    static int64_t LastLoud(const std::vector<int16_t>& s, int threshold, int channel = -1);
    // The longest run of frames, between first and last, quieter than threshold.
    static int64_t LongestQuiet(const std::vector<int16_t>& s, int64_t first, int64_t last, int threshold);
    // The frames between first and last that sound: every silence of a
    // millisecond or more left out (a pause, or the server starved of CPU
    // time for longer than its buffer, which holds the rest of the music
    // back rather than dropping it).
    static int64_t HeardFrames(const std::vector<int16_t>& s, int64_t first, int64_t last, int threshold);
    // The loudest sample of a channel (0 left, 1 right) within [from, to).
    static int Peak(const std::vector<int16_t>& s, int channel, int64_t from = 0, int64_t to = -1);

private:
    void Read();

    int FRate;
    QElapsedTimer FSince;
    int FPid = -1;
    int FFd = -1;
    std::thread FReader;
    mutable std::mutex FMutex;
    std::vector<int16_t> FSamples;
    double FStartMs = 1e300;  // capture time of frame 0
    QByteArray FCarry;
};

// A PulseAudio server of the test's own on a socket in a private folder:
// started, killed and started again at will. Needs the pulseaudio program.
class TPrivatePulse {
public:
    TPrivatePulse();
    ~TPrivatePulse();
    static bool Available();
    // "unix:<folder>/native": where clients find it (PULSE_SERVER).
    QString Address() const;
    bool Start();
    void Kill();
    // Holds the server (SIGSTOP): it keeps its connections and answers nothing.
    void Freeze();
    void Thaw();
    bool Running() const;

private:
    QStringList Env() const;
    QString FDir;
    int FPid = -1;
};

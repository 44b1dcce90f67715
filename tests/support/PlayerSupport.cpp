/*
 * Helpers for audio tests that run real tools: they check that sox, lame, ffmpeg and the
 * PulseAudio programs exist, make test tones in many formats, decode files with ffmpeg as a
 * reference, load a null sink, record its monitor and measure the recording, and run a private
 * sound server. Recording goes through parec started with posix_spawn; a background thread appends
 * its raw stereo 16-bit output to a sample buffer under a mutex while estimating the steady-clock
 * time of frame 0. The analysis helpers work on a copy taken with Samples() and on frame numbers,
 * two interleaved samples per frame.
 */
#include "support/PlayerSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn receives an environment copied and edited from this process's own.
extern char** environ;

namespace {

double NowMs()
{
    using namespace std::chrono;
    // Milliseconds on the steady clock with microsecond fractions; FrameTimeMs and FrameAt express
    // times on this same clock.
    return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

// True when the tool is found on the search path.
bool Have(const char* tool) { return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(); }

QStringList ServerArgs(const QString& server)
{
    // With no server named, pactl and parec use their default one; otherwise -s picks it.
    return server.isEmpty() ? QStringList() : QStringList{QStringLiteral("-s"), server};
}

// Starts program with args (and extra NAME=VALUE environment); its standard
// output goes to *outFd when given. Returns the pid, or -1.
int Spawn(const QString& program, const QStringList& args, const QStringList& extraEnv, int* outFd)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return -1;
    std::vector<QByteArray> argBytes{QFile::encodeName(path)};
    for (const QString& a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envBytes;
    // An inherited entry is kept unless an extra entry sets the same name; the name includes its
    // '=', so an extra HOMEDIR=x does not displace HOME.
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('=') + 1);
        bool replaced = false;
        for (const QString& x : extraEnv)
            replaced = replaced || x.toLocal8Bit().startsWith(name);
        if (!replaced)
            envBytes.push_back(entry);
    }
    for (const QString& x : extraEnv)
        envBytes.push_back(x.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    // Both pipe ends are close-on-exec, so the child keeps only the copy duplicated onto its
    // standard output, which dup2 leaves open.
    if (outFd) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    }
    // The child's error output is discarded.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argBytes[0].constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so the read end sees end of file once the child exits.
    if (outFd) {
        ::close(pipeFds[1]);
        if (rc != 0) {
            ::close(pipeFds[0]);
            return -1;
        }
        *outFd = pipeFds[0];
    }
    // Returns -1 when spawning failed; no exit status is collected here, so whoever holds the pid
    // must reap it.
    return rc == 0 ? int(pid) : -1;
}

}  // namespace

bool HaveMp3Tools() { return Have("sox") && Have("lame"); }

bool HaveFfmpegTools() { return Have("sox") && Have("ffmpeg"); }

bool RunTool(const QString& program, const QStringList& args, QString* output, const QStringList& extraEnv)
{
    QProcess p;
    // Each NAME=VALUE is split at its first '=', so a value may itself contain '='.
    if (!extraEnv.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& e : extraEnv)
            env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    // Two minutes is the limit; a tool still running then is killed and counted as failed.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    // Success needs a normal exit with code 0; output receives trimmed standard output only.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString MakeToneMp3(const QString& dir, const QString& name, double seconds, int channels, int rate,
                    const QStringList& lameArgs)
{
    const QString wav = dir + u'/' + name + QStringLiteral(".wav");
    const QString mp3 = dir + u'/' + name + QStringLiteral(".mp3");
    // Different pitches per channel so a channel mix-up shows.
    QStringList sox = {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                       QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), wav,
                       QStringLiteral("synth"), QString::number(seconds, 'f', 3), QStringLiteral("sine"),
                       QStringLiteral("440")};
    if (channels == 2)
        sox << QStringLiteral("sine") << QStringLiteral("660");
    sox << QStringLiteral("vol") << QStringLiteral("0.5");
    if (!RunTool(QStringLiteral("sox"), sox))
        return {};
    // The encoder would pick a lower rate for low bit rates on its own.
    QStringList lame = {QStringLiteral("--quiet"), QStringLiteral("--resample"), QString::number(rate / 1000.0)};
    // The rate is passed in kHz, so 44100 becomes 44.1; lameArgs come before the two file names.
    lame << lameArgs << wav << mp3;
    const bool ok = RunTool(QStringLiteral("lame"), lame);
    // The intermediate WAV is removed whether encoding worked or not.
    QFile::remove(wav);
    return ok ? mp3 : QString();
}

QString MakeTone(const QString& dir, const QString& name, const QString& format, double seconds, int channels,
                 int rate, double left, double right)
{
    // An MP3 without per-channel gain takes the dedicated path at 128 kbps, which also pins the
    // sample rate.
    if (format == QStringLiteral("mp3") && left == 1.0 && right == 1.0)
        return MakeToneMp3(dir, name, seconds, channels, rate, {QStringLiteral("-b"), QStringLiteral("128")});
    const QString wav = dir + u'/' + name + QStringLiteral(".source.wav");
    QStringList sox = {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                       QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), wav,
                       QStringLiteral("synth"), QString::number(seconds, 'f', 3), QStringLiteral("sine"),
                       QStringLiteral("440")};
    if (channels == 2)
        sox << QStringLiteral("sine") << QStringLiteral("660");
    sox << QStringLiteral("vol") << QStringLiteral("0.5");
    // Gains apply only to stereo: left 0.5 and right 1 give remix 1v0.5 2v1, halving the first
    // channel and keeping the second.
    if (channels == 2 && (left != 1.0 || right != 1.0))
        sox << QStringLiteral("remix") << QStringLiteral("1v%1").arg(left) << QStringLiteral("2v%1").arg(right);
    if (!RunTool(QStringLiteral("sox"), sox))
        return {};
    const QString out = dir + u'/' + name + u'.' + format;
    bool ok = false;
    // A WAV needs no encoding, so the source file is renamed into place.
    if (format == QStringLiteral("wav")) {
        ok = QFile::rename(wav, out);
    } else if (format == QStringLiteral("mp3")) {
        ok = RunTool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"),
                                               wav, out});
    } else {
        QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                            QStringLiteral("-i"), wav};
        // Each known format picks its ffmpeg codec; any other format gives an empty path.
        if (format == QStringLiteral("flac"))
            args << QStringLiteral("-c:a") << QStringLiteral("flac");
        else if (format == QStringLiteral("ogg"))
            args << QStringLiteral("-c:a") << QStringLiteral("libvorbis");
        else if (format == QStringLiteral("opus"))
            args << QStringLiteral("-c:a") << QStringLiteral("libopus") << QStringLiteral("-b:a") << QStringLiteral("96k");
        else if (format == QStringLiteral("m4a"))
            args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("128k");
        else if (format == QStringLiteral("aac"))
            args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-f") << QStringLiteral("adts");
        else if (format == QStringLiteral("wma"))
            args << QStringLiteral("-c:a") << QStringLiteral("wmav2") << QStringLiteral("-b:a") << QStringLiteral("128k");
        else
            return {};
        args << out;
        ok = RunTool(QStringLiteral("ffmpeg"), args);
    }
    QFile::remove(wav);
    // An empty string signals any failure.
    return ok ? out : QString();
}

std::vector<int16_t> ReferenceDecode(const QString& file, int channels)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                       QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ac"),
                                       QString::number(channels == 1 ? 1 : 2), QStringLiteral("-")});
    // Empty after two minutes or on a non-zero exit; mono is decoded as one channel, anything else
    // as two.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    const QByteArray raw = p.readAllStandardOutput();
    // Two bytes per sample; an odd trailing byte is dropped.
    std::vector<int16_t> in(size_t(raw.size()) / 2);
    std::memcpy(in.data(), raw.constData(), in.size() * 2);
    if (channels != 1)
        return in;
    // Mono samples are written to both left and right, so the result has the interleaved stereo
    // layout of a monitor recording: 3 mono samples give 6.
    std::vector<int16_t> out(in.size() * 2);
    for (size_t i = 0; i < in.size(); ++i)
        out[2 * i] = out[2 * i + 1] = in[i];
    return out;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        // Events are processed between checks so that timers and signals the condition depends on
        // can run.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool HaveSoundServer(const QString& server)
{
    // pactl info succeeds only when the server answers.
    return RunTool(QStringLiteral("pactl"), ServerArgs(server) << QStringLiteral("info"));
}

// ---------------------------------------------------------------------------

TTestSink::TTestSink(const QString& tag, const QString& server) : FServer(server)
{
    // The process id in the sink name keeps concurrent test runs from sharing a sink: tag a in
    // process 1234 gives tpm_a_1234.
    FName = QStringLiteral("tpm_%1_%2").arg(tag).arg(QCoreApplication::applicationPid());
    QString module;
    // On success pactl prints the new module's index, kept for Unload; on failure FModule stays
    // empty and Unload does nothing.
    if (RunTool(QStringLiteral("pactl"),
                ServerArgs(server) << QStringLiteral("load-module") << QStringLiteral("module-null-sink")
                                   << QStringLiteral("sink_name=") + FName
                                   << QStringLiteral("sink_properties=device.description=") + FName + QStringLiteral("_out"),
                &module))
        FModule = module;
}

TTestSink::~TTestSink() { Unload(); }

void TTestSink::Unload()
{
    // Clearing the index afterwards makes a second call, such as the destructor's after an
    // explicit one, do nothing.
    if (FModule.isEmpty())
        return;
    RunTool(QStringLiteral("pactl"), ServerArgs(FServer) << QStringLiteral("unload-module") << FModule);
    FModule.clear();
}

// ---------------------------------------------------------------------------

TMonitorRecorder::TMonitorRecorder(const QString& sink, int rate, const QString& server) : FRate(rate)
{
    // parec records the sink's monitor as raw interleaved stereo 16-bit little-endian samples at
    // the given rate, with a short latency so the start-time estimate stays tight.
    FPid = Spawn(QStringLiteral("parec"),
                 ServerArgs(server) << QStringLiteral("-d") << sink + QStringLiteral(".monitor")
                                    << QStringLiteral("--raw") << QStringLiteral("--format=s16le")
                                    << QStringLiteral("--rate=%1").arg(rate) << QStringLiteral("--channels=2")
                                    << QStringLiteral("--latency-msec=5"),
                 {}, &FFd);
    // The reader thread starts only when parec was spawned; FSince starts either way.
    if (FPid > 0)
        FReader = std::thread([this] { Read(); });
    FSince.start();
}

void TMonitorRecorder::WaitUntilListening() const
{
    // Waits ListeningAfterMs from construction while processing events; the extra 100 ms keeps the
    // limit from ending the wait first.
    WaitFor([&] { return FSince.elapsed() >= ListeningAfterMs; }, ListeningAfterMs + 100);
}

TMonitorRecorder::~TMonitorRecorder() { Stop(); }

void TMonitorRecorder::Read()
{
    char buf[4096];
    int64_t frames = 0;
    for (;;) {
        // An interrupted read is retried; end of file or an error ends the thread.
        const ssize_t n = ::read(FFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const double now = NowMs();
        std::lock_guard lock(FMutex);
        FCarry.append(buf, n);
        // Only whole 4-byte frames are appended and the rest stays in FCarry for the next read:
        // 4098 bytes give 1024 frames and 2 carried bytes.
        const qsizetype whole = FCarry.size() / 4 * 4;
        const size_t at = FSamples.size();
        FSamples.resize(at + size_t(whole) / 2);
        std::memcpy(FSamples.data() + at, FCarry.constData(), size_t(whole));
        FCarry.remove(0, whole);
        // frames counts every frame since the start, so now minus their duration bounds frame 0's
        // time; at 44100 Hz, 44100 frames in hand at 10000 ms give 9000 ms.
        frames += whole / 4;
        // Read no earlier than captured: the earliest bound over all reads.
        FStartMs = std::min(FStartMs, now - double(frames) * 1000.0 / FRate);
    }
}

void TMonitorRecorder::Stop()
{
    // parec is stopped first: its exit closes the pipe, read returns 0 and the thread ends, so the
    // join cannot wait forever.
    if (FPid > 0) {
        ::kill(FPid, SIGTERM);
        ::waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    if (FReader.joinable())
        FReader.join();
    // The descriptor is closed only after the join, when no read can still use it.
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

std::vector<int16_t> TMonitorRecorder::Samples() const
{
    std::lock_guard lock(FMutex);
    // A copy taken under the lock, so analysis does not race with the reader thread.
    return FSamples;
}

double TMonitorRecorder::FrameTimeMs(int64_t frame) const
{
    std::lock_guard lock(FMutex);
    // Frame n lies n/rate seconds after the estimated start: frame 22050 at 44100 Hz is start plus
    // 500 ms.
    return FStartMs + double(frame) * 1000.0 / FRate;
}

int64_t TMonitorRecorder::FrameAt(double ms) const
{
    std::lock_guard lock(FMutex);
    // The inverse of FrameTimeMs, truncated toward zero; times before the start give negative
    // frames.
    return int64_t((ms - FStartMs) * FRate / 1000.0);
}

bool TMonitorRecorder::Loud(const std::vector<int16_t>& s, int64_t frame, int threshold)
{
    // A frame is loud when either channel's magnitude exceeds the threshold.
    return std::abs(int(s[size_t(frame) * 2])) > threshold || std::abs(int(s[size_t(frame) * 2 + 1])) > threshold;
}

int64_t TMonitorRecorder::FirstLoud(const std::vector<int16_t>& s, int threshold, int64_t from, int channel)
{
    for (int64_t f = from; f < int64_t(s.size() / 2); ++f) {
        // A negative channel checks both; 0 or 1 checks only left or right.
        const bool loud = channel < 0 ? Loud(s, f, threshold) : std::abs(int(s[size_t(f) * 2 + size_t(channel)])) > threshold;
        if (loud)
            return f;
    }
    // -1 when no frame from `from` on is loud.
    return -1;
}

int64_t TMonitorRecorder::LastLoud(const std::vector<int16_t>& s, int threshold, int channel)
{
    for (int64_t f = int64_t(s.size() / 2) - 1; f >= 0; --f) {
        const bool loud = channel < 0 ? Loud(s, f, threshold) : std::abs(int(s[size_t(f) * 2 + size_t(channel)])) > threshold;
        if (loud)
            return f;
    }
    // -1 for an empty or silent recording.
    return -1;
}

int64_t TMonitorRecorder::LongestQuiet(const std::vector<int16_t>& s, int64_t first, int64_t last, int threshold)
{
    int64_t longest = 0, run = 0;
    for (int64_t f = first; f <= last && f < int64_t(s.size() / 2); ++f) {
        // A loud frame resets the run; the result is in frames, so 441 means 10 ms at 44.1 kHz.
        run = Loud(s, f, threshold) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

int64_t TMonitorRecorder::HeardFrames(const std::vector<int16_t>& s, int64_t first, int64_t last, int threshold)
{
    // A shorter run (44 frames: a millisecond at 44.1 kHz) is a wave
    // crossing zero, not a silence.
    const int64_t minQuiet = 44;
    int64_t heard = 0, run = 0;
    for (int64_t f = first; f <= last && f < int64_t(s.size() / 2); ++f) {
        if (!Loud(s, f, threshold)) {
            ++run;
            continue;
        }
        // A quiet run shorter than minQuiet counts as heard once a loud frame ends it; longer
        // runs, and a quiet run at the end, count nothing: loud, 10 quiet, loud gives 12; loud, 50
        // quiet, loud gives 2.
        heard += 1 + (run < minQuiet ? run : 0);
        run = 0;
    }
    return heard;
}

int TMonitorRecorder::Peak(const std::vector<int16_t>& s, int channel, int64_t from, int64_t to)
{
    // A negative `to` means the end; bounds are clamped to the recording, `from` inclusive and
    // `to` exclusive.
    const int64_t end = to < 0 ? int64_t(s.size() / 2) : std::min<int64_t>(to, int64_t(s.size() / 2));
    int peak = 0;
    for (int64_t f = std::max<int64_t>(0, from); f < end; ++f)
        peak = std::max(peak, std::abs(int(s[size_t(f) * 2 + size_t(channel)])));
    return peak;
}

// ---------------------------------------------------------------------------

TPrivatePulse::TPrivatePulse()
{
    // QTemporaryDir only picks a fresh name; auto-removal is off so the folder outlives it, and
    // the destructor removes it after the server is killed.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tpm-pulse.XXXXXX"));
    dir.setAutoRemove(false);
    FDir = dir.path();
    // Owner-only access to the folder that holds the server's socket and state.
    QFile::setPermissions(FDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TPrivatePulse::~TPrivatePulse()
{
    Kill();
    QDir(FDir).removeRecursively();
}

bool TPrivatePulse::Available() { return Have("pulseaudio") && Have("pactl") && Have("parec"); }

QString TPrivatePulse::Address() const { return QStringLiteral("unix:") + FDir + QStringLiteral("/native"); }

QStringList TPrivatePulse::Env() const
{
    // Pointing the home, runtime and configuration folders at the private folder keeps the server
    // away from the user's own.
    return {QStringLiteral("HOME=") + FDir, QStringLiteral("XDG_RUNTIME_DIR=") + FDir,
            QStringLiteral("XDG_CONFIG_HOME=") + FDir};
}

bool TPrivatePulse::Start()
{
    // A server from an earlier Start is killed first.
    Kill();
    // -n skips the default startup script, so only the two modules load: a null sink and a unix
    // socket in the private folder that accepts anonymous clients; the server never exits when
    // idle.
    FPid = Spawn(QStringLiteral("pulseaudio"),
                 {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--use-pid-file=no"),
                  QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--log-level=error"),
                  QStringLiteral("--load=module-null-sink"),
                  QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + FDir
                      + QStringLiteral("/native")},
                 Env(), nullptr);
    if (FPid <= 0)
        return false;
    QElapsedTimer t;
    t.start();
    // Polls pactl info every 50 ms for up to 10 seconds; a server that never answers is killed and
    // Start returns false.
    while (t.elapsed() < 10000) {
        if (HaveSoundServer(Address()))
            return true;
        ::usleep(50000);
    }
    Kill();
    return false;
}

void TPrivatePulse::Freeze()
{
    if (FPid > 0)
        ::kill(FPid, SIGSTOP);
}

void TPrivatePulse::Thaw()
{
    if (FPid > 0)
        ::kill(FPid, SIGCONT);
}

void TPrivatePulse::Kill()
{
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    // waitpid reaps the killed server before the pid is forgotten.
    FPid = -1;
}

// Reflects only whether a pid is held, not whether the server still answers.
bool TPrivatePulse::Running() const { return FPid > 0; }

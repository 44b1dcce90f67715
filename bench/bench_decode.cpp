// Decoding speed: a three-minute tone in every format, opened (length scan
// included) and decoded in full as the player's tracks do. Prints music
// seconds per decoding second per format, and what opening an MP3 costs in
// libmpg123 and in FFmpeg (the time to a bell's first samples).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "audio/AudioDecoder.h"
#include "support/PlayerSupport.h"

namespace {

constexpr double Seconds = 180.0;
// What the watched files mark while they read; outlives every decoder here.
std::atomic<int64_t> Busy{0};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Decodes file in full; music seconds per second of work, or -1.
double RealtimeX(const QString& file)
{
    std::vector<double> ratios;
    std::vector<int16_t> buffer(4096 * 2);  // about what a sound server asks for at a time
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        QString reason;
        TOpenedMusic music = OpenMusicFile(file, &Busy, &reason);
        if (!music.Decoder) {
            std::fprintf(stderr, "%s\n", qPrintable(reason));
            return -1;
        }
        int64_t frames = 0;
        for (int64_t n; (n = music.Decoder->Read(buffer.data(), 4096)) > 0;)
            frames += n;
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double played = double(frames) / music.Decoder->SampleRate();
        if (played < Seconds - 1) {
            std::fprintf(stderr, "%s: decoded only %.1f s\n", qPrintable(file), played);
            return -1;
        }
        ratios.push_back(played / seconds);
    }
    return Median(ratios);
}

class TFileInput final : public TDecoderInput {
public:
    explicit TFileInput(const QString& file)
        : FFd(::open(QFile::encodeName(file).constData(), O_RDONLY)), FSize(QFile(file).size())
    {
    }
    ~TFileInput() override { ::close(FFd); }
    int64_t Read(void* data, int64_t size) override { return ::read(FFd, data, size_t(size)); }
    int64_t Seek(int64_t offset, int whence) override { return ::lseek(FFd, offset, whence); }
    int64_t Size() const override { return FSize; }

private:
    int FFd;
    int64_t FSize;
};

// Open, length and the first quarter second, as a bell's start costs.
double OpenMs(const std::function<TOpenedMusic()>& open)
{
    std::vector<double> times;
    std::vector<int16_t> buffer(48000 / 4 * 2);
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        const TOpenedMusic music = open();
        if (!music.Decoder)
            return -1;
        music.Decoder->Read(buffer.data(), music.Decoder->SampleRate() / 4);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return Median(times);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SetDecoderLibraryDir(QStringLiteral(TPM_DECODER_LIBRARY_DIR));
    if (!HaveMp3Tools()) {
        std::fprintf(stderr, "sox and lame are needed to make the music\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString mp3 = MakeToneMp3(dir.path(), QStringLiteral("long"), Seconds, 2, 44100,
                                    {QStringLiteral("-b"), QStringLiteral("192")});
    if (mp3.isEmpty()) {
        std::fprintf(stderr, "could not make the music\n");
        return 1;
    }
    std::printf("decode_realtime_x: %.1f\n", RealtimeX(mp3));
    std::printf("decode_realtime_x_mp3: %.1f\n", RealtimeX(mp3));
    std::fflush(stdout);

    // MP3 through each library: the player keeps libmpg123 when it starts sooner.
    const double mpg123 = OpenMs([&] {
        QString reason;
        return OpenMusicFile(mp3, &Busy, &reason);
    });
    std::printf("open_ms_mp3_mpg123: %.2f\n", mpg123);
    if (!HaveFfmpegTools())
        return 0;
    const QString pluginPath = QStringLiteral(TPM_DECODER_LIBRARY_DIR) + u'/' + QLatin1String(FfmpegLibraryName);
    void* plugin = dlopen(QFile::encodeName(pluginPath).constData(), RTLD_NOW | RTLD_LOCAL);
    const auto openFfmpeg = plugin ? reinterpret_cast<TOpenFfmpegDecoderFn>(dlsym(plugin, OpenFfmpegDecoderSymbol))
                                   : nullptr;
    if (openFfmpeg) {
        std::printf("open_ms_mp3_ffmpeg: %.2f\n", OpenMs([&] {
                        TOpenedMusic music;
                        music.Input = std::make_unique<TFileInput>(mp3);
                        int error = 0;
                        music.Decoder.reset(openFfmpeg(music.Input.get(), &error));
                        return music;
                    }));
    }
    std::fflush(stdout);

    const char* formats[] = {"wav", "flac", "ogg", "opus", "m4a", "aac", "wma"};
    for (const char* format : formats) {
        const QString file = MakeTone(dir.path(), QStringLiteral("long"), QLatin1String(format), Seconds, 2,
                                      QLatin1String(format) == QLatin1String("opus") ? 48000 : 44100);
        if (file.isEmpty()) {
            std::fprintf(stderr, "could not make the %s music\n", format);
            continue;
        }
        std::printf("decode_realtime_x_%s: %.1f\n", format, RealtimeX(file));
        std::printf("open_ms_%s: %.2f\n", format, OpenMs([&] {
                        QString reason;
                        return OpenMusicFile(file, &Busy, &reason);
                    }));
        std::fflush(stdout);
        QFile::remove(file);
    }
    return 0;
}

// Decoding speed: a three-minute MP3 decoded in full, with channel gains, as
// a sound device would pull it. Prints music seconds per decoding second.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/Mpg123Player.h"
#include "support/PlayerSupport.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!HaveMp3Tools()) {
        std::fprintf(stderr, "sox and lame are needed to make the music\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString file = MakeToneMp3(dir.path(), QStringLiteral("long"), 180.0, 2, 44100,
                                     {QStringLiteral("-b"), QStringLiteral("192")});
    if (file.isEmpty()) {
        std::fprintf(stderr, "could not make the music\n");
        return 1;
    }

    std::vector<double> ratios;
    QByteArray buffer(16384, 0);  // about what a sink asks for at a time
    for (int run = 0; run < 5; ++run) {
        TDecodedStream stream;
        stream.SetGains(32768, 65535);
        QElapsedTimer timer;
        timer.start();
        stream.OpenFile(file);  // the scan is part of the cost of a play
        qint64 bytes = 0;
        while (!stream.atEnd()) {
            const qint64 n = stream.read(buffer.data(), buffer.size());
            if (n <= 0)
                break;
            bytes += n;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double music = double(bytes / 4) / double(stream.SampleRate());
        if (music < 179.0) {
            std::fprintf(stderr, "decoded only %.1f s of music\n", music);
            return 1;
        }
        ratios.push_back(music / seconds);
    }
    std::nth_element(ratios.begin(), ratios.begin() + 2, ratios.end());
    std::printf("decode_realtime_x: %.1f\n", ratios[2]);
    return 0;
}

// Reads 16-bit mono samples (a sound server's monitor, recorded as they
// come) from standard input and prints the wall-clock time of every onset:
// the first loud sample after at least 300 ms of quiet.
// Usage: parec ... | tpm-bench-onsets RATE [SAMPLES_FILE]
// With SAMPLES_FILE, the recording is also written there (the wall-clock
// time of its first sample as a double, then the samples) for
// tpm-bench-silence.
//
// A block read from the pipe was captured at or before the moment it is
// read, so the earliest (read time - samples so far / rate) over all blocks
// is the closest bound on when the first sample was captured.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <unistd.h>
#include <vector>

namespace {
double WallNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: tpm-bench-onsets RATE [SAMPLES_FILE]\n");
        return 2;
    }
    const double rate = std::atof(argv[1]);
    std::vector<short> samples;
    samples.reserve(size_t(rate) * 180);
    double start = std::numeric_limits<double>::max();
    char buf[4096];
    size_t pending = 0;  // bytes of a sample split between reads
    unsigned char carry = 0;
    for (;;) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0)
            break;
        const double now = WallNow();
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(buf[i]);
            if (pending == 0) {
                carry = b;
                pending = 1;
            } else {
                samples.push_back(short(carry | (b << 8)));
                pending = 0;
            }
        }
        const double t0 = now - double(samples.size()) / rate;
        if (t0 < start)
            start = t0;
    }
    if (argc == 3) {
        if (FILE* f = std::fopen(argv[2], "wb")) {
            std::fwrite(&start, sizeof start, 1, f);
            std::fwrite(samples.data(), sizeof(short), samples.size(), f);
            std::fclose(f);
        }
    }
    const int loud = 3000;
    const size_t quiet = size_t(rate * 0.3);
    size_t quietRun = quiet;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) >= loud) {
            if (quietRun >= quiet)
                std::printf("%.4f\n", start + double(i) / rate);
            quietRun = 0;
        } else {
            ++quietRun;
        }
    }
    return 0;
}

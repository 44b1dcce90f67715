// How long a recording is silent within a stretch of wall-clock time: the
// 10 ms blocks without a loud sample between FROM + A and FROM + B seconds.
// Usage: tpm-bench-silence RATE SAMPLES_FILE ONSETS_FILE FROM A B
// SAMPLES_FILE is what tpm-bench-onsets wrote; ONSETS_FILE is unused but
// kept beside it, so a run that heard nothing says so.
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: tpm-bench-silence RATE SAMPLES_FILE ONSETS_FILE FROM A B\n");
        return 2;
    }
    const double rate = std::atof(argv[1]);
    FILE* f = std::fopen(argv[2], "rb");
    if (!f) {
        std::printf("none\n");
        return 1;
    }
    double start = 0;
    if (std::fread(&start, sizeof start, 1, f) != 1) {
        std::printf("none\n");
        return 1;
    }
    std::vector<short> samples;
    short buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof(short), 4096, f)) > 0)
        samples.insert(samples.end(), buf, buf + n);
    std::fclose(f);
    const double from = std::atof(argv[4]) + std::atof(argv[5]) - start;
    const double to = std::atof(argv[4]) + std::atof(argv[6]) - start;
    const size_t block = size_t(rate / 100);
    if (from < 0 || size_t(to * rate) > samples.size()) {
        std::printf("none\n");
        return 1;
    }
    int silent = 0;
    for (size_t i = size_t(from * rate); i + block <= size_t(to * rate); i += block) {
        int peak = 0;
        for (size_t j = i; j < i + block; ++j)
            peak = std::max(peak, std::abs(int(samples[j])));
        if (peak < 1000)
            silent += 10;
    }
    std::printf("%d\n", silent);
    return 0;
}

#include "audio/Mpg123Decoder.h"

#include <cstdio>

#include <mpg123.h>

namespace {

// How far the decoder may hunt for a frame header before it gives up; keeps
// it from wandering through a large file that is no MP3.
constexpr long ResyncLimitBytes = 4096;

mpg123_ssize_t ReadInput(void* handle, void* data, size_t size)
{
    return mpg123_ssize_t(static_cast<TDecoderInput*>(handle)->Read(data, int64_t(size)));
}

off_t SeekInput(void* handle, off_t offset, int whence)
{
    return off_t(static_cast<TDecoderInput*>(handle)->Seek(int64_t(offset), whence));
}

class TMpg123Decoder final : public TAudioDecoder {
public:
    explicit TMpg123Decoder(mpg123_handle* h, long rate, int64_t length) : FHandle(h), FRate(rate), FLength(length) {}
    ~TMpg123Decoder() override
    {
        mpg123_close(FHandle);
        mpg123_delete(FHandle);
    }
    int SampleRate() const override { return int(FRate); }
    int64_t LengthFrames() const override { return FLength; }
    int64_t Read(int16_t* frames, int64_t maxFrames) override
    {
        if (FDone)
            return 0;
        auto* out = reinterpret_cast<unsigned char*>(frames);
        const size_t want = size_t(maxFrames) * 4;
        size_t got = 0;
        while (got < want) {
            size_t done = 0;
            const int rc = mpg123_read(FHandle, out + got, want - got, &done);
            got += done;
            if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT)
                continue;
            // The end, or a broken stream: what was decoded still plays.
            FDone = true;
            break;
        }
        return int64_t(got / 4);
    }

private:
    mpg123_handle* FHandle;
    long FRate;
    int64_t FLength;
    bool FDone = false;
};

}  // namespace

std::unique_ptr<TAudioDecoder> OpenMpg123Decoder(TDecoderInput& input, TDecodeError* error)
{
    *error = TDecodeError::NotMusic;
    if (input.Seek(0, SEEK_SET) != 0) {
        *error = TDecodeError::ReadFailed;
        return nullptr;
    }
    mpg123_init();  // a no-op on current libraries, needed by old ones
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (!h)
        return nullptr;
    const auto fail = [&] {
        mpg123_close(h);
        mpg123_delete(h);
        return nullptr;
    };
    // Setting the flags replaces the defaults: resampling must be asked for
    // again, or a frame at another rate ends the music there.
    mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO | MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0);
    mpg123_param(h, MPG123_RESYNC_LIMIT, ResyncLimitBytes, 0);
    // Only 16-bit signed stereo, at whatever rate the file has.
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(h, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);

    if (mpg123_replace_reader_handle(h, ReadInput, SeekInput, nullptr) != MPG123_OK
        || mpg123_open_handle(h, &input) != MPG123_OK)
        return fail();
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0)
        return fail();
    // Pin the first frame's rate: a later frame at another rate is resampled
    // rather than played at the wrong speed.
    mpg123_format_none(h);
    mpg123_format(h, rate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    // A full scan makes the length exact for VBR files without a length tag.
    if (mpg123_scan(h) != MPG123_OK)
        return fail();
    const off_t samples = mpg123_length(h);
    if (samples <= 0)
        return fail();
    *error = TDecodeError::None;
    return std::make_unique<TMpg123Decoder>(h, rate, int64_t(samples));
}

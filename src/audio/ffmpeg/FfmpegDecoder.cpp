// Every music format but MP3, through FFmpeg's libraries. Built as a library
// of its own and loaded by the player when such a file is first opened.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/DecoderInterface.h"

namespace {

constexpr int IoBufferBytes = 32768;

int ReadPacket(void* opaque, uint8_t* buf, int size)
{
    const int64_t n = static_cast<TDecoderInput*>(opaque)->Read(buf, size);
    if (n == 0)
        return AVERROR_EOF;
    return n < 0 ? AVERROR(EIO) : int(n);
}

int64_t SeekInput(void* opaque, int64_t offset, int whence)
{
    auto* in = static_cast<TDecoderInput*>(opaque);
    if (whence & AVSEEK_SIZE)
        return in->Size();
    return in->Seek(offset, whence & ~AVSEEK_FORCE);
}

// One pass over the file: container, decoder and converter.
class TPass {
public:
    ~TPass()
    {
        swr_free(&FSwr);
        av_channel_layout_uninit(&FInLayout);
        av_frame_free(&FFrame);
        av_packet_free(&FPacket);
        avcodec_free_context(&FCodec);
        avformat_close_input(&FFormat);
        if (FIo) {
            av_freep(&FIo->buffer);
            avio_context_free(&FIo);
        }
    }

    TDecodeError Open(TDecoderInput* input)
    {
        if (input->Seek(0, SEEK_SET) != 0)
            return TDecodeError::ReadFailed;
        auto* buffer = static_cast<unsigned char*>(av_malloc(IoBufferBytes));
        FIo = buffer ? avio_alloc_context(buffer, IoBufferBytes, 0, input, ReadPacket, nullptr, SeekInput) : nullptr;
        if (!FIo) {
            av_free(buffer);
            return TDecodeError::ReadFailed;
        }
        FFormat = avformat_alloc_context();
        if (!FFormat)
            return TDecodeError::ReadFailed;
        FFormat->pb = FIo;
        FFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
        int rc = avformat_open_input(&FFormat, nullptr, nullptr, nullptr);
        if (rc < 0)  // FFormat is freed then
            return rc == AVERROR(EIO) ? TDecodeError::ReadFailed : TDecodeError::NotMusic;
        if (avformat_find_stream_info(FFormat, nullptr) < 0)
            return TDecodeError::NotMusic;
        const AVCodec* codec = nullptr;
        FStream = av_find_best_stream(FFormat, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (FStream == AVERROR_STREAM_NOT_FOUND)
            return TDecodeError::NoAudio;
        if (FStream < 0 || !codec)
            return TDecodeError::Unsupported;
        for (unsigned i = 0; i < FFormat->nb_streams; ++i)
            if (int(i) != FStream)
                FFormat->streams[i]->discard = AVDISCARD_ALL;
        const AVStream* st = FFormat->streams[FStream];
        FCodec = avcodec_alloc_context3(codec);
        if (!FCodec || avcodec_parameters_to_context(FCodec, st->codecpar) < 0)
            return TDecodeError::Unsupported;
        FCodec->pkt_timebase = st->time_base;
        FCodec->thread_count = 1;  // a bell needs no decoder threads
        if (avcodec_open2(FCodec, codec, nullptr) < 0)
            return TDecodeError::Unsupported;
        FPacket = av_packet_alloc();
        FFrame = av_frame_alloc();
        if (!FPacket || !FFrame)
            return TDecodeError::ReadFailed;
        // The rate the music plays at: the first decoded frame's (an AAC
        // file with SBR declares half of it).
        if (!NextFrame())
            return FReadError ? TDecodeError::ReadFailed : TDecodeError::NotMusic;
        return TDecodeError::None;
    }

    int Rate() const { return FRate; }

    // The length the container states, in frames at Rate, where it states
    // it to the frame: WAV and AIFF (the data's size), FLAC (its stream
    // header), Ogg (the last page's position) and MP4 (its edit list).
    // Elsewhere (ASF rounds to its packets, ADTS has no length) -1.
    int64_t StatedLength() const
    {
        static const char* const exact[] = {"wav", "w64", "aiff", "flac", "ogg", "mov,mp4,m4a,3gp,3g2,mj2"};
        const char* name = FFormat->iformat ? FFormat->iformat->name : "";
        if (std::none_of(std::begin(exact), std::end(exact), [&](const char* e) { return std::strcmp(e, name) == 0; }))
            return -1;
        const AVStream* st = FFormat->streams[FStream];
        if (st->duration == AV_NOPTS_VALUE || st->duration <= 0
            || FFormat->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return -1;
        int64_t frames = av_rescale_q(st->duration, st->time_base, AVRational{1, FRate});
        // Ogg states Opus lengths with the decoder's pre-skip included.
        if (FCodec->codec_id == AV_CODEC_ID_OPUS)
            frames -= av_rescale(st->codecpar->initial_padding, FRate, 48000);
        return frames > 0 ? frames : -1;
    }

    bool ReadError() const { return FReadError; }

    // Converted frames, up to maxFrames; 0 at the end.
    int64_t Read(int16_t* out, int64_t maxFrames)
    {
        int64_t got = 0;
        while (got < maxFrames) {
            if (FPendingPos < FPending.size()) {
                const int64_t n = std::min<int64_t>(maxFrames - got, int64_t(FPending.size() - FPendingPos) / 2);
                std::memcpy(out + got * 2, FPending.data() + FPendingPos, size_t(n) * 4);
                FPendingPos += size_t(n) * 2;
                got += n;
                continue;
            }
            if (!NextFrame())
                break;
        }
        return got;
    }

private:
    // Decodes the next frame into FPending; false at the end.
    bool NextFrame()
    {
        FPending.clear();
        FPendingPos = 0;
        while (!FEnd) {
            const int rc = avcodec_receive_frame(FCodec, FFrame);
            if (rc == 0) {
                const bool ok = Convert();
                av_frame_unref(FFrame);
                if (!ok)
                    return false;
                if (!FPending.empty())
                    return true;
                continue;
            }
            if (rc == AVERROR_EOF) {
                FEnd = true;
                break;
            }
            if (rc != AVERROR(EAGAIN))
                return false;
            if (FFlushed) {
                FEnd = true;
                break;
            }
            const int read = av_read_frame(FFormat, FPacket);
            if (read < 0) {
                if (read != AVERROR_EOF)
                    FReadError = true;  // what was read still plays
                avcodec_send_packet(FCodec, nullptr);
                FFlushed = true;
                continue;
            }
            if (FPacket->stream_index == FStream)
                avcodec_send_packet(FCodec, FPacket);  // a damaged packet is left out
            av_packet_unref(FPacket);
        }
        return false;
    }

    bool Convert()
    {
        AVChannelLayout in{};
        if (FFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || FFrame->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&in, std::max(1, FFrame->ch_layout.nb_channels));
        else if (av_channel_layout_copy(&in, &FFrame->ch_layout) < 0)
            return false;
        if (FRate == 0)
            FRate = FFrame->sample_rate;
        if (!FSwr || FFrame->format != FInFormat || FFrame->sample_rate != FInRate
            || av_channel_layout_compare(&in, &FInLayout) != 0) {
            swr_free(&FSwr);
            av_channel_layout_uninit(&FInLayout);
            FInLayout = in;
            FInFormat = FFrame->format;
            FInRate = FFrame->sample_rate;
            // Mono stays mono here and is doubled below, at full level on
            // both sides (a mix to stereo would lower it by 3 dB).
            FMono = in.nb_channels == 1;
            AVChannelLayout outLayout{};
            av_channel_layout_default(&outLayout, FMono ? 1 : 2);
            if (swr_alloc_set_opts2(&FSwr, &outLayout, AV_SAMPLE_FMT_S16, FRate, &in, AVSampleFormat(FInFormat),
                                    FInRate, 0, nullptr)
                    < 0
                || swr_init(FSwr) < 0) {
                swr_free(&FSwr);
                return false;
            }
        } else {
            av_channel_layout_uninit(&in);
        }
        const int capacity = swr_get_out_samples(FSwr, FFrame->nb_samples);
        if (capacity <= 0)
            return true;
        FConverted.resize(size_t(capacity) * (FMono ? 1 : 2));
        auto* dst = reinterpret_cast<uint8_t*>(FConverted.data());
        const int n = swr_convert(FSwr, &dst, capacity, const_cast<const uint8_t**>(FFrame->extended_data),
                                  FFrame->nb_samples);
        if (n < 0)
            return false;
        FPending.resize(size_t(n) * 2);
        if (FMono) {
            for (int i = 0; i < n; ++i)
                FPending[size_t(i) * 2] = FPending[size_t(i) * 2 + 1] = FConverted[size_t(i)];
        } else {
            std::memcpy(FPending.data(), FConverted.data(), size_t(n) * 4);
        }
        return true;
    }

    AVIOContext* FIo = nullptr;
    AVFormatContext* FFormat = nullptr;
    AVCodecContext* FCodec = nullptr;
    AVPacket* FPacket = nullptr;
    AVFrame* FFrame = nullptr;
    SwrContext* FSwr = nullptr;
    AVChannelLayout FInLayout{};
    int FInFormat = -1;
    int FInRate = 0;
    bool FMono = false;
    int FStream = -1;
    int FRate = 0;
    bool FEnd = false;
    bool FFlushed = false;
    bool FReadError = false;
    std::vector<int16_t> FConverted;
    std::vector<int16_t> FPending;  // interleaved stereo
    size_t FPendingPos = 0;
};

class TFfmpegDecoder final : public TAudioDecoder {
public:
    TFfmpegDecoder(std::unique_ptr<TPass> pass, int64_t length) : FPass(std::move(pass)), FLength(length) {}
    int SampleRate() const override { return FPass->Rate(); }
    int64_t LengthFrames() const override { return FLength; }
    int64_t Read(int16_t* frames, int64_t maxFrames) override
    {
        const int64_t want = std::min(maxFrames, FLength - FDone);
        if (want <= 0)
            return 0;
        int64_t got = FPass->Read(frames, want);
        if (got == 0 && FPass->ReadError())
            return -1;
        // The stated length is what plays: a decoder that stops short of it
        // (one that drops its first frame) is made up with silence.
        if (got == 0) {
            got = want;
            std::memset(frames, 0, size_t(got) * 4);
        }
        FDone += got;
        return got;
    }

private:
    std::unique_ptr<TPass> FPass;
    int64_t FLength;
    int64_t FDone = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) TAudioDecoder* TpmOpenFfmpegDecoder(TDecoderInput* input, int* error)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    auto pass = std::make_unique<TPass>();
    TDecodeError e = pass->Open(input);
    if (e != TDecodeError::None) {
        *error = int(e);
        return nullptr;
    }
    int64_t length = pass->StatedLength();
    if (length < 0) {
        // No exact length in the container (WMA, AAC in ADTS frames, a
        // FLAC stream without its total): the frames are counted by decoding
        // the whole file once, and it is opened again to play.
        std::vector<int16_t> scratch(8192);
        length = 0;
        for (int64_t n; (n = pass->Read(scratch.data(), 4096)) > 0;)
            length += n;
        if (pass->ReadError() || length <= 0) {
            *error = int(pass->ReadError() ? TDecodeError::ReadFailed : TDecodeError::NotMusic);
            return nullptr;
        }
        pass = std::make_unique<TPass>();
        if ((e = pass->Open(input)) != TDecodeError::None) {
            *error = int(e);
            return nullptr;
        }
    }
    *error = 0;
    return new TFfmpegDecoder(std::move(pass), length);
}

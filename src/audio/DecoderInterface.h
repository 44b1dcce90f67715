#pragma once
// What a decoder is, in plain types only: the FFmpeg library implements it
// without Qt.

#include <cstdint>

// The file as a decoder reads it. Every call may block (a slow or hung
// network folder); the player's watchdog sees how long.
class TDecoderInput {
public:
    virtual ~TDecoderInput() = default;
    // Up to size bytes; 0 at the end; -1 on an error.
    virtual int64_t Read(void* data, int64_t size) = 0;
    // whence is SEEK_SET, SEEK_CUR or SEEK_END; the new position, or -1.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    virtual int64_t Size() const = 0;
};

class TAudioDecoder {
public:
    virtual ~TAudioDecoder() = default;
    virtual int SampleRate() const = 0;
    // The music's length: what a listener hears, encoder delay and padding
    // left out. The player plays exactly this many frames.
    virtual int64_t LengthFrames() const = 0;
    // Up to maxFrames interleaved stereo frames (mono is doubled, more
    // channels are mixed down); 0 at the end; -1 when the file cannot be read on.
    virtual int64_t Read(int16_t* frames, int64_t maxFrames) = 0;
};

// Why a decoder could not open a file (told across the library boundary as a number).
enum class TDecodeError : int {
    None = 0,
    NotMusic = 1,     // no decoder knows the data
    NoAudio = 2,      // a container without a sound track
    Unsupported = 3,  // a sound track in a coding no decoder reads
    ReadFailed = 4,   // the file could not be read to its end
};

// What the FFmpeg library exports (extern "C", by this name).
using TOpenFfmpegDecoderFn = TAudioDecoder* (*)(TDecoderInput* input, int* error);
inline constexpr const char* OpenFfmpegDecoderSymbol = "TpmOpenFfmpegDecoder";
inline constexpr const char* FfmpegLibraryName = "TimingPlayMusic-ffmpeg.so";

#pragma once
// Decoders turn one music file into 16-bit stereo frames at the file's own
// rate. MP3 goes to libmpg123; every other format to FFmpeg, which sits in a
// library of its own (TimingPlayMusic-ffmpeg.so beside the program) that is
// loaded the first time such a file is opened: a day of MP3 bells never maps
// FFmpeg and the hundred libraries it pulls in.

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/DecoderInterface.h"

// A file opened for decoding: the decoder reads through Input.
struct TOpenedMusic {
    std::unique_ptr<TDecoderInput> Input;
    std::unique_ptr<TAudioDecoder> Decoder;
};

// Opens fileName and the decoder its first bytes call for (its name decides
// when they say nothing). On failure returns no decoder and sets reason to
// the full Chinese message naming the file. While a file operation is under
// way busySince holds the monotonic millisecond at which it began (0
// between operations), for a watchdog on another thread.
TOpenedMusic OpenMusicFile(const QString& fileName, std::atomic<int64_t>* busySince, QString* reason);

// "无法打开音乐文件“<file>”：<why>"
QString MusicOpenError(const QString& fileName, const QString& why);

// The file's identity as opened (device, inode, size, modification time):
// a prepared decoder is used only while the file still has it. Empty when
// the file cannot be looked at. May block on a hung network folder.
QByteArray MusicFileIdentity(const QString& fileName);

// Names the editors accept as music: the suffixes of every format played.
const QStringList& MusicFileSuffixes();
bool IsMusicFileName(const QString& path);

// Where the FFmpeg library is looked for: beside the program unless set
// (tests and benchmarks run from the build tree).
void SetDecoderLibraryDir(const QString& dir);
// True once the FFmpeg library has been loaded into this process.
bool IsFfmpegLoaded();

/*
 * Opens a music file for decoding and picks the decoder for it. The file is opened with a raw
 * descriptor wrapped in TWatchedFile, and the open, each read and each seek are bracketed by
 * TBusy, so busySince shows a watchdog how long the current file operation has been running. Sniff
 * reads the first bytes, past any ID3 tag, to choose libmpg123 or FFmpeg; the file's suffix
 * decides only when the bytes are not recognised. The FFmpeg entry point is found under
 * LibraryMutex the first time a non-MPEG file is opened and is kept from then on, so LibraryDir
 * changes where it is looked for only until then. The remaining functions give a file's identity
 * and the suffixes accepted as music.
 */
#include "audio/AudioDecoder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/Mpg123Decoder.h"

namespace {

// Milliseconds on the steady clock, which never steps back when the wall clock is set, so a start
// time stored here can be compared with a later reading.
int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Marks a file operation as under way for the watchdog while it lasts.
class TBusy {
public:
    explicit TBusy(std::atomic<int64_t>* since) : FSince(since)
    {
        // Stores at least 1, because 0 is the value that means no operation is under way; a null
        // pointer makes the guard do nothing.
        if (FSince)
            FSince->store(qMax<int64_t>(1, MonotonicMs()));
    }
    // Runs on every exit from the guarded scope, early returns included, so the marker never stays
    // set after the operation ends.
    ~TBusy()
    {
        if (FSince)
            FSince->store(0);
    }

private:
    std::atomic<int64_t>* FSince;
};

// Owns the descriptor it is given and closes it when destroyed; Size reports the size fstat saw at
// open and does not follow a growing file.
class TWatchedFile final : public TDecoderInput {
public:
    TWatchedFile(int fd, int64_t size, std::atomic<int64_t>* busySince)
        : FFd(fd), FSize(size), FBusySince(busySince)
    {
    }
    ~TWatchedFile() override { ::close(FFd); }

    int64_t Read(void* data, int64_t size) override
    {
        TBusy busy(FBusySince);
        // Retries only a read interrupted by a signal; a short read is returned as it is, and any
        // other failure returns -1 with errno set.
        for (;;) {
            const ssize_t n = ::read(FFd, data, size_t(size));
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }
    int64_t Seek(int64_t offset, int whence) override
    {
        TBusy busy(FBusySince);
        // Returns the new offset or -1, which is how Sniff and OpenMusicFile tell whether a seek
        // landed where asked.
        return ::lseek(FFd, off_t(offset), whence);
    }
    int64_t Size() const override { return FSize; }

private:
    int FFd;
    int64_t FSize;
    std::atomic<int64_t>* FBusySince;
};

enum class TKind { Mpeg, Other, Unknown };

// What the first bytes say; an ID3 tag in front (MP3's usual, but FLAC and
// AAC files carry one too) is looked past.
TKind Sniff(TDecoderInput& in)
{
    // Zeroed so that bytes past a short read compare as zero rather than as leftovers.
    unsigned char b[16] = {};
    if (in.Seek(0, SEEK_SET) != 0)
        return TKind::Unknown;
    int64_t got = in.Read(b, sizeof b);
    // An ID3v2 header is 10 bytes, and bytes 6 to 9 carry the tag size at 7 bits each: with size
    // bytes 00 00 02 01 the tag holds (2 << 7 | 1) = 257 bytes, so the audio starts at 267, or at
    // 277 when bit 0x10 of byte 5 is set and the code adds another 10.
    if (got >= 10 && std::memcmp(b, "ID3", 3) == 0) {
        const int64_t tag = 10 + ((int64_t(b[6] & 0x7F) << 21) | (int64_t(b[7] & 0x7F) << 14)
                                  | (int64_t(b[8] & 0x7F) << 7) | int64_t(b[9] & 0x7F))
                            + ((b[5] & 0x10) ? 10 : 0);
        std::memset(b, 0, sizeof b);
        // If the seek does not land exactly at the end of the tag, got becomes 0 and the file
        // counts as Unknown.
        got = in.Seek(tag, SEEK_SET) == tag ? in.Read(b, sizeof b) : 0;
    }
    if (got < 4)
        return TKind::Unknown;
    // Containers FFmpeg handles, recognised by a four-byte magic at the start or by the ftyp box
    // name at offset 4.
    if (std::memcmp(b, "RIFF", 4) == 0 || std::memcmp(b, "fLaC", 4) == 0 || std::memcmp(b, "OggS", 4) == 0
        || std::memcmp(b, "FORM", 4) == 0 || (got >= 8 && std::memcmp(b + 4, "ftyp", 4) == 0))
        return TKind::Other;
    static const unsigned char asf[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
    if (got >= 8 && std::memcmp(b, asf, sizeof asf) == 0)
        return TKind::Other;
    // An MPEG frame header starts with eleven set sync bits; the two layer bits then separate MPEG
    // audio (layer not 0) from frames whose layer field is 0, which go to FFmpeg.
    if (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0)
        return ((b[1] >> 1) & 3) != 0 ? TKind::Mpeg : TKind::Other;  // layer 0: AAC in ADTS frames
    return TKind::Unknown;
}

bool HasMpegName(const QString& fileName)
{
    // QFileInfo::suffix is the text after the last dot, lower-cased here so that "MP3" and "Mp3"
    // match too.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QStringLiteral("mp3") || suffix == QStringLiteral("mp2") || suffix == QStringLiteral("mpga");
}

// ---- the FFmpeg library, loaded on first use

std::mutex LibraryMutex;
// Set by SetDecoderLibraryDir; while it is empty, the program's folder and then the install folder
// are searched.
QString LibraryDir;
void* LibraryHandle = nullptr;
// Once set, OpenFfmpeg is what every later FfmpegEntry call returns. These globals are written
// under LibraryMutex; FfmpegLoaded is atomic so IsFfmpegLoaded can read it without taking the
// lock.
TOpenFfmpegDecoderFn OpenFfmpeg = nullptr;
std::atomic<bool> FfmpegLoaded{false};

QString ProgramDir()
{
    // The real folder of the running executable, found through the Linux /proc link, so starting
    // the program through a symlink still points at its actual folder.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

// The entry point, or null with the reason.
TOpenFfmpegDecoderFn FfmpegEntry(QString* reason)
{
    std::lock_guard lock(LibraryMutex);
    if (OpenFfmpeg)
        return OpenFfmpeg;
    // Beside the program in a program folder; where the package puts it
    // for an installed program.
    QString path;
    // The first candidate that exists wins; if none exists, path is left as the last one tried,
    // and dlopen's failure message names it.
    for (const QString& dir : LibraryDir.isEmpty() ? QStringList{ProgramDir(), QStringLiteral(TPM_DECODER_INSTALL_DIR)}
                                                   : QStringList{LibraryDir}) {
        path = dir + u'/' + QLatin1String(FfmpegLibraryName);
        if (QFileInfo::exists(path))
            break;
    }
    // Never unloaded: its decoders' code must stay while any of them lives.
    LibraryHandle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    // A failure is not remembered: the next call searches and tries to load again.
    if (!LibraryHandle) {
        *reason = QStringLiteral("无法加载解码库 %1（%2）").arg(path, QString::fromLocal8Bit(dlerror()));
        return nullptr;
    }
    OpenFfmpeg = reinterpret_cast<TOpenFfmpegDecoderFn>(dlsym(LibraryHandle, OpenFfmpegDecoderSymbol));
    if (!OpenFfmpeg) {
        *reason = QStringLiteral("解码库 %1 不完整").arg(path);
        return nullptr;
    }
    FfmpegLoaded = true;
    return OpenFfmpeg;
}

// NotMusic, None and any value not listed reach the general message after the switch, which lists
// the playable formats.
QString ErrorText(TDecodeError error)
{
    switch (error) {
    case TDecodeError::NoAudio:
        return QStringLiteral("文件中没有声音");
    case TDecodeError::Unsupported:
        return QStringLiteral("不支持文件中的音频编码");
    case TDecodeError::ReadFailed:
        return QStringLiteral("无法读取文件");
    case TDecodeError::NotMusic:
    case TDecodeError::None:
        break;
    }
    return QStringLiteral("不是可以播放的音乐文件（可以播放MP3、WAV、FLAC、OGG、Opus、M4A、AAC和WMA）");
}

}  // namespace

QString MusicOpenError(const QString& fileName, const QString& why)
{
    return QStringLiteral("无法打开音乐文件“%1”：%2").arg(fileName, why);
}

TOpenedMusic OpenMusicFile(const QString& fileName, std::atomic<int64_t>* busySince, QString* reason)
{
    // Every failure goes through here, so reason always names the file and the returned
    // TOpenedMusic holds neither an input nor a decoder.
    const auto fail = [&](const QString& why) {
        *reason = MusicOpenError(fileName, why);
        return TOpenedMusic{};
    };
    if (fileName.isEmpty())
        return fail(QStringLiteral("文件不存在"));

    // A FIFO blocks here until someone writes to it, a hung network folder
    // for good: the watchdog gives up on this thread after its limit.
    int fd = -1;
    int openErrno = 0;
    {
        TBusy busy(busySince);
        fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
        // errno is copied at once, inside the guard, before any later call can overwrite it.
        openErrno = errno;
    }
    if (fd < 0) {
        if (openErrno == ENOENT || openErrno == ENOTDIR)
            return fail(QStringLiteral("文件不存在"));
        return fail(QStringLiteral("无法读取文件（%1）").arg(QString::fromLocal8Bit(std::strerror(openErrno))));
    }
    struct stat st {};
    // st starts zeroed, so when fstat itself fails S_ISDIR is false and the non-regular-file
    // message is given; the descriptor is closed by hand here because no TWatchedFile owns it yet.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            return fail(QStringLiteral("这是一个文件夹，不是文件"));
        return fail(QStringLiteral("不是普通文件（可能是管道或设备）"));
    }

    TOpenedMusic music;
    // From here the descriptor belongs to Input, and every later failure closes it by destroying
    // music. Input is declared before Decoder in TOpenedMusic, so the decoder is destroyed before
    // the input it reads through.
    music.Input = std::make_unique<TWatchedFile>(fd, int64_t(st.st_size), busySince);
    const TKind kind = Sniff(*music.Input);
    // The bytes decide when they are recognised, and the MPEG name counts only for Unknown: a file
    // named .mp3 whose bytes say fLaC goes straight to FFmpeg.
    const bool mpeg = kind == TKind::Mpeg || (kind == TKind::Unknown && HasMpegName(fileName));

    TDecodeError error = TDecodeError::None;
    if (mpeg) {
        music.Decoder = OpenMpg123Decoder(*music.Input, &error);
        if (music.Decoder)
            return music;
        // A frame header by chance in front of something else: FFmpeg may
        // know it. A file named as MP3 keeps MP3's own verdict.
        if (HasMpegName(fileName) || error == TDecodeError::ReadFailed)
            return fail(error == TDecodeError::ReadFailed ? ErrorText(error) : QStringLiteral("不是有效的MP3文件"));
    }

    QString loadError;
    const TOpenFfmpegDecoderFn open = FfmpegEntry(&loadError);
    if (!open)
        return fail(loadError);
    // Sniff and libmpg123 have moved the read position, so the input is rewound to its start
    // before FFmpeg gets it.
    if (music.Input->Seek(0, SEEK_SET) != 0)
        return fail(ErrorText(TDecodeError::ReadFailed));
    int code = 0;
    // The library returns a raw pointer, which music.Decoder takes over; on failure it sets an int
    // code, which is read as a TDecodeError.
    music.Decoder.reset(open(music.Input.get(), &code));
    if (!music.Decoder)
        return fail(ErrorText(TDecodeError(code)));
    return music;
}

QByteArray MusicFileIdentity(const QString& fileName)
{
    struct stat st {};
    if (fileName.isEmpty() || ::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return {};
    // The result has the form device:inode:size:seconds.nanoseconds. Device and inode tell which
    // file it is; size and modification time tell whether it has changed since.
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':'
           + QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

const QStringList& MusicFileSuffixes()
{
    // A function-local static, built once on the first call and shared by every caller after that.
    static const QStringList suffixes = {
        QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("ogg"),
        QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("m4a"),  QStringLiteral("aac"),
        QStringLiteral("mp4"), QStringLiteral("wma"), QStringLiteral("mp2"),
    };
    return suffixes;
}

bool IsMusicFileName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    // A-Z folded only, as the old test did: other letters never appear in these suffixes.
    QString suffix = name.mid(dot + 1);
    // Only ASCII A to Z are folded, so "Song.MP3" gives "mp3" and matches. A name ending in a dot
    // gives an empty suffix, which is not in the list, and the dot is looked for in the file name
    // alone, so dots in folder names never count.
    for (QChar& c : suffix)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    return MusicFileSuffixes().contains(suffix);
}

void SetDecoderLibraryDir(const QString& dir)
{
    std::lock_guard lock(LibraryMutex);
    // Takes effect only while the library is not yet loaded, because FfmpegEntry returns the
    // cached entry point before it looks at LibraryDir.
    LibraryDir = dir;
}

bool IsFfmpegLoaded() { return FfmpegLoaded; }

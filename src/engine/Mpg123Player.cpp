#include "engine/Mpg123Player.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QMediaDevices>
#include <QTimer>

#include <cstring>

#include <mpg123.h>

#include "helpers/MessageHelper.h"

namespace {

// How far the decoder may hunt for a frame header before it gives up; keeps
// it from wandering through a large non-MP3 file.
constexpr long ResyncLimitBytes = 4096;

constexpr int FrameBytes = 4;  // 16-bit stereo

[[noreturn]] void RaiseOpenError(const QString& fileName, const QString& reason)
{
    throw EAppError(QStringLiteral("无法打开音乐文件“%1”：%2").arg(fileName, reason));
}

// 65535 is unity; any lower gain scales by gain/65536, close enough and exact
// for the half-way value 32768.
inline int GainFactor(quint16 gain) { return gain == 65535 ? 65536 : int(gain); }

}  // namespace

// ---------------------------------------------------------------------------
// TDecodedStream

TDecodedStream::TDecodedStream(QObject* parent) : QIODevice(parent) {}

TDecodedStream::~TDecodedStream() { CloseFile(); }

void TDecodedStream::OpenFile(const QString& fileName)
{
    CloseFile();

    const QFileInfo info(fileName);
    if (fileName.isEmpty() || !info.exists())
        RaiseOpenError(fileName, QStringLiteral("文件不存在"));
    if (info.isDir())
        RaiseOpenError(fileName, QStringLiteral("这是一个文件夹，不是文件"));
    {
        QFile probe(fileName);
        if (!probe.open(QIODevice::ReadOnly))
            RaiseOpenError(fileName, QStringLiteral("无法读取文件"));
    }

    mpg123_init();  // a no-op on current libraries, needed by old ones
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (!h)
        RaiseOpenError(fileName, QStringLiteral("无法创建解码器（%1）").arg(QString::fromUtf8(mpg123_plain_strerror(err))));

    const auto fail = [&](const QString& reason) {
        mpg123_close(h);
        mpg123_delete(h);
        RaiseOpenError(fileName, reason);
    };
    const QString notMp3 = QStringLiteral("不是有效的MP3文件");

    // Setting the flags replaces the defaults: resampling must be asked for
    // again, or a frame at another rate ends the music there.
    mpg123_param(h, MPG123_FLAGS,
                 MPG123_QUIET | MPG123_FORCE_STEREO | MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0);
    mpg123_param(h, MPG123_RESYNC_LIMIT, ResyncLimitBytes, 0);
    // Only 16-bit signed stereo, at whatever rate the file has.
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(h, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);

    if (mpg123_open(h, QFile::encodeName(fileName).constData()) != MPG123_OK)
        fail(QStringLiteral("无法读取文件"));

    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0)
        fail(notMp3);
    // Pin the first frame's rate: a later frame at another rate is resampled
    // rather than played at the wrong speed.
    mpg123_format_none(h);
    mpg123_format(h, rate, MPG123_STEREO, MPG123_ENC_SIGNED_16);

    // A full scan makes the length exact for VBR files without a length tag.
    if (mpg123_scan(h) != MPG123_OK)
        fail(notMp3);
    const off_t samples = mpg123_length(h);
    if (samples <= 0)
        fail(notMp3);

    FHandle = h;
    FFileKey = FileKeyOf(fileName);
    FRate = rate;
    FLengthSamples = samples;
    FDecodedSamples = 0;
    FDone = false;
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void TDecodedStream::CloseFile()
{
    if (isOpen())
        QIODevice::close();
    if (FHandle) {
        mpg123_close(FHandle);
        mpg123_delete(FHandle);
        FHandle = nullptr;
    }
    FRate = 0;
    FLengthSamples = 0;
    FDecodedSamples = 0;
    FDone = false;
    FFileKey.clear();
    FPrimed.clear();
    FPrimedPos = 0;
}

QString TDecodedStream::FileKeyOf(const QString& fileName)
{
    const QFileInfo info(fileName);
    return info.absoluteFilePath() + u'|' + QString::number(info.size()) + u'|'
           + QString::number(info.lastModified().toMSecsSinceEpoch());
}

void TDecodedStream::Prime(qint64 bytes)
{
    if (!FHandle || FDone || !FPrimed.isEmpty())
        return;
    FPrimed.resize(bytes - bytes % FrameBytes);
    FPrimed.resize(Decode(FPrimed.data(), FPrimed.size()));
    FPrimedPos = 0;
}

qint64 TDecodedStream::LengthMs() const
{
    return FRate > 0 ? FLengthSamples * 1000 / FRate : 0;
}

QAudioFormat TDecodedStream::Format() const
{
    QAudioFormat format;
    format.setSampleRate(int(FRate));
    format.setChannelCount(2);
    format.setChannelConfig(QAudioFormat::ChannelConfigStereo);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

void TDecodedStream::SetGains(quint16 left, quint16 right)
{
    FLeftGain = left;
    FRightGain = right;
}

bool TDecodedStream::atEnd() const { return !FHandle || (FDone && FPrimedPos >= FPrimed.size()); }

qint64 TDecodedStream::bytesAvailable() const
{
    if (atEnd())
        return 0;
    // Decoding is on demand, so there is always at least a frame to give.
    const qint64 left = (FLengthSamples - FDecodedSamples) * FrameBytes + (FPrimed.size() - FPrimedPos);
    return QIODevice::bytesAvailable() + qMax<qint64>(left, 1152 * FrameBytes);
}

qint64 TDecodedStream::readData(char* data, qint64 maxSize)
{
    if (!FHandle)
        return 0;
    const qint64 want = maxSize - maxSize % FrameBytes;
    qint64 got = 0;
    if (FPrimedPos < FPrimed.size()) {
        got = qMin(want, qint64(FPrimed.size()) - FPrimedPos);
        std::memcpy(data, FPrimed.constData() + FPrimedPos, size_t(got));
        FPrimedPos += got;
        if (FPrimedPos >= FPrimed.size()) {
            FPrimed.clear();
            FPrimedPos = 0;
        }
    }
    got += Decode(data + got, want - got);
    ApplyGains(data, got);
    return got;
}

// Decodes into data; counts what was decoded; no gains.
qint64 TDecodedStream::Decode(char* data, qint64 want)
{
    if (FDone)
        return 0;
    qint64 got = 0;
    while (got < want) {
        size_t done = 0;
        const int rc = mpg123_read(FHandle, reinterpret_cast<unsigned char*>(data + got), size_t(want - got), &done);
        got += qint64(done);
        if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT)
            continue;
        // The end, or a broken stream: what was decoded still plays.
        FDone = true;
        break;
    }
    FDecodedSamples += got / FrameBytes;
    return got;
}

qint64 TDecodedStream::writeData(const char*, qint64) { return -1; }

void TDecodedStream::ApplyGains(char* data, qint64 size) const
{
    if (FLeftGain == 65535 && FRightGain == 65535)
        return;
    const int gains[2] = {GainFactor(FLeftGain), GainFactor(FRightGain)};
    const qint64 count = size / 2;
    for (qint64 i = 0; i < count; ++i) {
        qint16 s;
        std::memcpy(&s, data + i * 2, 2);
        s = qint16((int(s) * gains[i & 1]) >> 16);
        std::memcpy(data + i * 2, &s, 2);
    }
}

// ---------------------------------------------------------------------------
// TSinkAudioOutput

TSinkAudioOutput::~TSinkAudioOutput() { Stop(); }

bool TSinkAudioOutput::Start(QIODevice* source, const QAudioFormat& format)
{
    const QAudioDevice device = FDevice.isNull() ? QMediaDevices::defaultAudioOutput() : FDevice;
    if (device.isNull())
        return false;
    FSource = source;
    FSink = new QAudioSink(device, format, this);
    connect(FSink, &QAudioSink::stateChanged, this, &TSinkAudioOutput::SinkStateChanged);
    FPush = FSink->start();
    if (!FPush || FSink->error() != QAudio::NoError || FSink->state() == QAudio::StoppedState) {
        Stop();
        return false;
    }
    // The first samples go out now, the rest as the sink takes them.
    Feed();
    FFeedTimer.setTimerType(Qt::PreciseTimer);
    FFeedTimer.setInterval(10);
    connect(&FFeedTimer, &QTimer::timeout, this, &TSinkAudioOutput::Feed, Qt::UniqueConnection);
    FFeedTimer.start();
    return true;
}

void TSinkAudioOutput::Feed()
{
    if (!FSink || !FPush || FSuspended || FStopping)
        return;
    const int frame = qMax(1, FSink->format().bytesPerFrame());
    qint64 room = FSink->bytesFree();
    while (room >= frame) {
        if (FPending.isEmpty()) {
            if (!FSource || FSource->atEnd()) {
                // Everything is with the sink: the music ends once it has played out.
                FFeedTimer.stop();
                if (!FTailStarted)
                    FinishAfterTail();
                return;
            }
            const qint64 want = qMin<qint64>(room, 65536);
            FPending.resize(want - want % frame);
            const qint64 got = FSource->read(FPending.data(), FPending.size());
            FPending.resize(qMax<qint64>(got, 0));
            if (FPending.isEmpty())
                return;  // nothing now; the next tick looks again
        }
        const qint64 written = FPush->write(FPending.constData(), qMin<qint64>(FPending.size(), room));
        if (written <= 0)
            return;
        FPending.remove(0, written);
        room -= written;
    }
}

void TSinkAudioOutput::Suspend()
{
    if (!FSink)
        return;
    FSuspended = true;
    FFeedTimer.stop();
    FSink->suspend();
}

void TSinkAudioOutput::Resume()
{
    if (!FSink)
        return;
    FSuspended = false;
    FSink->resume();
    if (FFinishOnResume) {
        FFinishOnResume = false;
        FinishAfterTail();
        return;
    }
    if (!FTailStarted) {
        Feed();
        FFeedTimer.start();
    }
}

void TSinkAudioOutput::Stop()
{
    FFeedTimer.stop();
    if (!FSink)
        return;
    FStopping = true;
    FSink->disconnect(this);
    FSink->stop();
    FSink->deleteLater();
    FSink = nullptr;
    FPush = nullptr;
    FSource = nullptr;
    FPending.clear();
}

// The device still holds up to a buffer of sound when the source runs dry;
// the music has ended once that has played out.
void TSinkAudioOutput::FinishAfterTail()
{
    FTailStarted = true;
    const qint64 tailMs = FSink->format().durationForBytes(qint32(FSink->bufferSize())) / 1000;
    QTimer::singleShot(int(qBound(qint64(0), tailMs, qint64(2000))), this, [this] {
        if (!FSink || FStopping)
            return;
        if (FSuspended)
            FFinishOnResume = true;  // paused in the last moments: ends after the resume
        else
            emit Finished();
    });
}

void TSinkAudioOutput::SinkStateChanged()
{
    if (!FSink || FStopping)
        return;
    switch (FSink->state()) {
    case QAudio::IdleState:
        // Ran dry: top it up, or, at the end of the music, let the tail play out.
        Feed();
        break;
    case QAudio::StoppedState:
        if (FSink->error() != QAudio::NoError)
            emit Failed();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// TNullAudioOutput

TNullAudioOutput::TNullAudioOutput(QObject* parent) : TAudioOutput(parent)
{
    FTimer.setInterval(20);
    connect(&FTimer, &QTimer::timeout, this, &TNullAudioOutput::Tick);
}

bool TNullAudioOutput::Start(QIODevice* source, const QAudioFormat& format)
{
    FSource = source;
    FFrameBytes = qMax(1, format.bytesPerFrame());
    FBytesPerSecond = qint64(format.sampleRate()) * FFrameBytes;
    FPlayedMsBefore = 0;
    FTakenBytes = 0;
    FRunning.start();
    FTimer.start();
    return true;
}

void TNullAudioOutput::Suspend()
{
    if (!FTimer.isActive())
        return;
    FPlayedMsBefore += FRunning.elapsed();
    FTimer.stop();
}

void TNullAudioOutput::Resume()
{
    if (FTimer.isActive() || !FSource)
        return;
    FRunning.start();
    FTimer.start();
}

void TNullAudioOutput::Stop()
{
    FTimer.stop();
    FSource = nullptr;
}

void TNullAudioOutput::Tick()
{
    if (!FSource) {
        FTimer.stop();
        return;
    }
    qint64 due = (FPlayedMsBefore + FRunning.elapsed()) * FBytesPerSecond / 1000;
    due -= due % FFrameBytes;
    char scratch[16384];
    const qint64 chunk = sizeof scratch - sizeof scratch % FFrameBytes;
    while (FTakenBytes < due) {
        const qint64 n = FSource->read(scratch, qMin(chunk, due - FTakenBytes));
        if (n <= 0) {
            if (FSource->atEnd()) {
                FTimer.stop();
                emit Finished();
            }
            return;
        }
        FTakenBytes += n;
    }
}

// ---------------------------------------------------------------------------
// TMpg123Player

TMpg123Player::TMpg123Player(QObject* parent)
    : QObject(parent), FOutputFactory([this] { return ChosenSinkOutput(); })
{
}

std::unique_ptr<TAudioOutput> TMpg123Player::ChosenSinkOutput()
{
    const TOutputChoice choice = FOutputChoice ? FOutputChoice() : TOutputChoice{};
    bool missing = false;
    QAudioDevice device = ResolveOutputDevice(choice, &missing);
    if (!missing) {
        FMissingReported = {};  // found again: a later loss is told again
    } else if (!(FMissingReported == choice)) {
        FMissingReported = choice;
        FMissingPending = choice.Description.isEmpty() ? QString::fromUtf8(choice.Id) : choice.Description;
        FHasMissingPending = true;
    }
    return std::make_unique<TSinkAudioOutput>(std::move(device));
}

TMpg123Player::~TMpg123Player()
{
    if (FOutput) {
        FOutput->disconnect(this);
        FOutput->Stop();
        FOutput.reset();
    }
    FStream->CloseFile();
}

void TMpg123Player::SetOutputFactory(TAudioOutputFactory factory) { FOutputFactory = std::move(factory); }

void TMpg123Player::Open()
{
    Close();
    if (IsPrepared(FFileName)) {
        // The closed stream stays alive as the next spare: an output that
        // is still being torn down may point at it.
        FStream.swap(FPrepared);
    } else {
        FStream->OpenFile(FFileName);
    }
    FMode = TPlayerMode::Stopped;
}

bool TMpg123Player::IsPrepared(const QString& fileName) const
{
    return FPrepared && FPrepared->IsFileOpen()
           && FPrepared->FileKey() == TDecodedStream::FileKeyOf(fileName);
}

void TMpg123Player::Prepare(const QString& fileName)
{
    // The sound system's first use costs a connection to the server: made
    // now, not at the bell.
    static const bool devicesKnown = [] {
        QMediaDevices::defaultAudioOutput();
        return true;
    }();
    (void)devicesKnown;
    if (IsPrepared(fileName))
        return;
    if (!FPrepared)
        FPrepared = std::make_unique<TDecodedStream>();
    try {
        FPrepared->OpenFile(fileName);
    } catch (const EAppError&) {
        return;  // Open reports it at the bell
    }
    FPrepared->SetGains(FStream->LeftGain(), FStream->RightGain());
    // A quarter second: more than the sound server asks for at the start.
    FPrepared->Prime(FPrepared->Format().bytesForDuration(250000));
}

void TMpg123Player::Play()
{
    switch (FMode) {
    case TPlayerMode::Closed:
    case TPlayerMode::Playing:
        return;
    case TPlayerMode::Paused:
        Resume();
        return;
    case TPlayerMode::Stopped:
        break;
    }
    // Music that ran out stays at its end: nothing is left to play.
    if (FStream->atEnd())
        return;
    FMode = TPlayerMode::Playing;
    StartOutput();
    // Last, so a handler that opens a box finds the music playing.
    if (FHasMissingPending) {
        FHasMissingPending = false;
        emit OutputDeviceMissing(FMissingPending);
    }
}

void TMpg123Player::Pause()
{
    if (FMode != TPlayerMode::Playing)
        return;
    if (FOutput)
        FOutput->Suspend();
    FMode = TPlayerMode::Paused;
}

void TMpg123Player::Resume()
{
    if (FMode != TPlayerMode::Paused)
        return;
    if (FOutput)
        FOutput->Resume();
    FMode = TPlayerMode::Playing;
}

void TMpg123Player::Close()
{
    if (FMode == TPlayerMode::Closed)
        return;
    DropOutput();
    FStream->CloseFile();
    FSilent = false;
    FMode = TPlayerMode::Closed;
}

qint64 TMpg123Player::Length() const { return FMode == TPlayerMode::Closed ? 0 : FStream->LengthMs(); }

void TMpg123Player::SetChannelGains(quint16 left, quint16 right)
{
    FStream->SetGains(left, right);
    if (FPrepared)
        FPrepared->SetGains(left, right);
}

void TMpg123Player::StartOutput()
{
    DropOutput();
    std::unique_ptr<TAudioOutput> output = FOutputFactory ? FOutputFactory() : nullptr;
    if (output) {
        connect(output.get(), &TAudioOutput::Finished, this, &TMpg123Player::OutputFinished);
        connect(output.get(), &TAudioOutput::Failed, this, &TMpg123Player::OutputFailed);
        if (output->Start(FStream.get(), FStream->Format())) {
            FOutput = std::move(output);
            FSilent = false;
            return;
        }
        output->disconnect(this);
    }
    FallBackToSilence();
}

void TMpg123Player::FallBackToSilence()
{
    DropOutput();
    auto output = std::make_unique<TNullAudioOutput>();
    connect(output.get(), &TAudioOutput::Finished, this, &TMpg123Player::OutputFinished);
    output->Start(FStream.get(), FStream->Format());
    if (FMode == TPlayerMode::Paused)
        output->Suspend();
    FOutput = std::move(output);
    FSilent = true;
    // Last, so a handler that opens a box (and lets timers run) finds the
    // player in a settled state.
    if (!FNoDeviceReported) {
        FNoDeviceReported = true;
        emit NoAudioDevice();
    }
}

void TMpg123Player::OutputFinished()
{
    if (FMode != TPlayerMode::Playing)
        return;
    FMode = TPlayerMode::Stopped;
    DropOutput();
    emit Finished();
}

void TMpg123Player::OutputFailed()
{
    if (FMode != TPlayerMode::Playing && FMode != TPlayerMode::Paused)
        return;
    // Keep the music going from where the device left off.
    FallBackToSilence();
}

// The output may be the sender of the signal being handled, so it is
// deleted once control is back in the event loop.
void TMpg123Player::DropOutput()
{
    if (!FOutput)
        return;
    FOutput->disconnect(this);
    FOutput->Stop();
    // Parented so that it goes with the player should no event loop run again.
    TAudioOutput* const old = FOutput.release();
    old->setParent(this);
    old->deleteLater();
}

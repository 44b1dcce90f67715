#pragma once
// The media player: libmpg123 decodes MP3 files on demand, a Qt audio sink
// pulls the decoded samples; everything runs on the UI thread. Without a
// sound device the music plays silently at real-time pace, so the player's
// modes behave the same either way.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

#include "engine/MediaPlayer.h"
#include "engine/OutputDevice.h"

class QAudioSink;
struct mpg123_handle_struct;

// Decoded samples of one MP3 file as 16-bit signed stereo at the file's own
// rate (mono is duplicated), with the channel gains applied. Sequential and
// read-only; reading decodes as much as asked for.
class TDecodedStream final : public QIODevice {
    Q_OBJECT
public:
    explicit TDecodedStream(QObject* parent = nullptr);
    ~TDecodedStream() override;

    // Closes what is open, then opens and scans the file. Raises EAppError
    // naming the file and the reason when it is missing, unreadable or not MP3.
    void OpenFile(const QString& fileName);
    void CloseFile();
    bool IsFileOpen() const { return FHandle != nullptr; }
    // Decodes up to this many bytes ahead, so the first read costs nothing.
    void Prime(qint64 bytes);
    // The file as it was when opened (name, size, modification time).
    QString FileKey() const { return FFileKey; }
    static QString FileKeyOf(const QString& fileName);

    long SampleRate() const { return FRate; }
    qint64 LengthSamples() const { return FLengthSamples; }
    qint64 LengthMs() const;
    QAudioFormat Format() const;

    // 0..65535 per channel; 65535 leaves the samples as decoded.
    void SetGains(quint16 left, quint16 right);
    quint16 LeftGain() const { return FLeftGain; }
    quint16 RightGain() const { return FRightGain; }

    bool isSequential() const override { return true; }
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    void ApplyGains(char* data, qint64 size) const;
    qint64 Decode(char* data, qint64 maxSize);

    mpg123_handle_struct* FHandle = nullptr;
    QString FFileKey;
    QByteArray FPrimed;  // decoded ahead, gains not yet applied
    qint64 FPrimedPos = 0;
    long FRate = 0;
    qint64 FLengthSamples = 0;
    qint64 FDecodedSamples = 0;
    bool FDone = false;
    quint16 FLeftGain = 65535;
    quint16 FRightGain = 65535;
};

// Where decoded samples go. The output pulls from the source in its own
// rhythm and reports when the source has run dry.
class TAudioOutput : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts pulling; false when this output cannot play at all.
    virtual bool Start(QIODevice* source, const QAudioFormat& format) = 0;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    virtual void Stop() = 0;

signals:
    // Every sample of the source has been taken.
    void Finished();
    // The output broke while playing (device gone).
    void Failed();
};

using TAudioOutputFactory = std::function<std::unique_ptr<TAudioOutput>()>;

// A sound device through QAudioSink (the default one when none is given);
// Start fails without a device.
class TSinkAudioOutput final : public TAudioOutput {
    Q_OBJECT
public:
    explicit TSinkAudioOutput(QAudioDevice device = {}, QObject* parent = nullptr)
        : TAudioOutput(parent), FDevice(std::move(device)) {}
    ~TSinkAudioOutput() override;
    bool Start(QIODevice* source, const QAudioFormat& format) override;
    void Suspend() override;
    void Resume() override;
    void Stop() override;

private:
    void SinkStateChanged();
    void FinishAfterTail();
    // Writes what the sink has room for. The samples are pushed rather than
    // pulled: a pulled sink takes its first samples only at its first period
    // tick, 20 ms after the start, and the bell would sound that much later.
    void Feed();

    QAudioDevice FDevice;
    QAudioSink* FSink = nullptr;
    QIODevice* FPush = nullptr;  // the sink's own input, owned by it
    QPointer<QIODevice> FSource;
    QByteArray FPending;         // read from the source, not yet taken by the sink
    QTimer FFeedTimer;
    bool FTailStarted = false;
    bool FStopping = false;
    bool FSuspended = false;
    bool FFinishOnResume = false;
};

// Takes samples at real-time pace and drops them.
class TNullAudioOutput final : public TAudioOutput {
    Q_OBJECT
public:
    explicit TNullAudioOutput(QObject* parent = nullptr);
    bool Start(QIODevice* source, const QAudioFormat& format) override;
    void Suspend() override;
    void Resume() override;
    void Stop() override;

private:
    void Tick();

    QTimer FTimer;
    QElapsedTimer FRunning;
    QPointer<QIODevice> FSource;
    qint64 FPlayedMsBefore = 0;  // play time before the last resume
    qint64 FTakenBytes = 0;
    qint64 FBytesPerSecond = 0;
    int FFrameBytes = 4;
};

class TMpg123Player final : public QObject, public TMediaPlayer {
    Q_OBJECT
public:
    explicit TMpg123Player(QObject* parent = nullptr);
    ~TMpg123Player() override;

    void SetFileName(const QString& fileName) override { FFileName = fileName; }
    QString FileName() const { return FFileName; }
    TPlayerMode Mode() const override { return FMode; }
    void Open() override;
    void Play() override;
    void Pause() override;
    void Resume() override;
    void Close() override;
    qint64 Length() const override;
    // Opens and decodes the file ahead in a second decoder, without touching
    // what plays; Open of the same unchanged file then takes it over.
    void Prepare(const QString& fileName) override;
    bool IsPrepared(const QString& fileName) const;

    void SetChannelGains(quint16 left, quint16 right);
    quint16 LeftGain() const { return FStream->LeftGain(); }
    quint16 RightGain() const { return FStream->RightGain(); }

    // The outputs Play asks for; the default opens the system's sound device.
    void SetOutputFactory(TAudioOutputFactory factory);
    // True while the music goes to the silent stand-in.
    bool IsSilent() const { return FSilent; }
    // Asked at every start of the music: the output the user chose.
    void SetOutputChoice(std::function<TOutputChoice()> choice) { FOutputChoice = std::move(choice); }

signals:
    // Once per player: the music plays silently for want of a sound device.
    void NoAudioDevice();
    // The open music has played to its end by itself.
    void Finished();
    // Once per choice: the chosen output is not there, the default plays instead.
    void OutputDeviceMissing(const QString& description);

private:
    void StartOutput();
    void FallBackToSilence();
    void OutputFinished();
    void OutputFailed();
    void DropOutput();
    std::unique_ptr<TAudioOutput> ChosenSinkOutput();

    QString FFileName;
    TPlayerMode FMode = TPlayerMode::Closed;
    std::unique_ptr<TDecodedStream> FStream = std::make_unique<TDecodedStream>();
    std::unique_ptr<TDecodedStream> FPrepared;
    TAudioOutputFactory FOutputFactory;
    std::unique_ptr<TAudioOutput> FOutput;
    bool FSilent = false;
    bool FNoDeviceReported = false;
    std::function<TOutputChoice()> FOutputChoice;
    TOutputChoice FMissingReported;  // the missing choice last told about
    QString FMissingPending;         // told once the music has started
    bool FHasMissingPending = false;
};

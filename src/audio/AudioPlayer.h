#pragma once
// The player: TMediaPlayer's commands go to the player's sound thread
// (SoundThread.h), which decodes through libmpg123 or FFmpeg (AudioDecoder.h)
// and plays through the sound server; its events come back here, on the
// thread that made the player, and go on to the listener.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "audio/MediaPlayer.h"
#include "audio/OutputDevice.h"

class TSoundThread;
struct TSoundEvent;

class TAudioPlayer final : public QObject, public TMediaPlayer {
    Q_OBJECT
public:
    explicit TAudioPlayer(QObject* parent = nullptr);
    ~TAudioPlayer() override;

    void SetListener(TMediaPlayerListener* listener) override { FListener = listener; }
    void SetFileName(const QString& fileName) override { FFileName = fileName; }
    QString FileName() const { return FFileName; }
    TPlayerMode Mode() const override { return FMode; }
    void Open() override;
    void Play() override;
    void Pause() override;
    void Resume() override;
    void Close() override;
    void Hold() override;
    void Unhold() override;
    void DropHeld() override;
    bool HasHeld() const override { return FHeld.Id != 0; }
    qint64 Length() const override { return FMode == TPlayerMode::Closed ? 0 : FLength; }
    void Prepare(const QString& fileName) override;
    void FadeOut(int ms) override;
    int LeadMs() const override { return FLeadMs; }

    // A prepared decoder of this file is ready to be taken over.
    bool IsPrepared(const QString& fileName) const;
    // Prepared decoders kept now (ready or still opening).
    int PreparedCount() const { return int(FPrepared.size()); }

    // 0..65535 per channel; 65535 leaves the samples as decoded. Heard from
    // the next samples handed to the sound server on.
    void SetChannelGains(quint16 left, quint16 right);
    quint16 LeftGain() const { return FLeftGain; }
    quint16 RightGain() const { return FRightGain; }

    // Asked at every Play and Prepare: the output the user chose. A Snapcast
    // server is asked for its lead at once.
    void SetOutputChoice(std::function<TOutputChoice()> choice);

    // At most this many prepared decoders are kept (the oldest goes first),
    // none longer than PreparedLifetimeMs unused.
    static constexpr int MaxPrepared = 6;
    static constexpr qint64 PreparedLifetimeMs = 10 * 60 * 1000;

signals:
    // The listener's events, also as signals.
    void Started(qint64 lengthMs);
    void Finished();
    void Failed(const QString& reason);
    // Once per choice: the chosen output is not there, the default plays instead.
    void OutputDeviceMissing(const QString& description);
    // The sound server went away while music played: it goes on silently
    // and is heard again as soon as a server answers.
    void SoundOutputLost();
    // The chosen Snapcast server, or any room of its stream, was not reached
    // at a start: the music plays on the default output. Once, until a bell
    // reaches the rooms again.
    void SnapcastUnreachable(const QString& reason);
    // The music open now plays on the default output instead of in the
    // rooms (every time, for that music alone): why.
    void NotInRooms(const QString& reason);
    // The lead changed.
    void LeadChanged(int ms);

private:
    struct TPrepared {
        quint64 Id = 0;
        QString FileName;
        qint64 LengthMs = -1;
        bool Ready = false;
        qint64 Since = 0;
    };
    void Handle(const TSoundEvent& event);
    void DropPrepared(size_t index);

    std::unique_ptr<TSoundThread> FThread;
    TMediaPlayerListener* FListener = nullptr;
    QString FFileName;
    TPlayerMode FMode = TPlayerMode::Closed;
    qint64 FLength = 0;
    bool FRanOut = false;
    quint64 FOpenId = 0;  // events of other Opens are stale
    quint64 FLastId = 0;  // every Open and Close takes a number never used before
    // The music set aside by Hold, as it was.
    struct {
        quint64 Id = 0;
        TPlayerMode Mode = TPlayerMode::Closed;
        qint64 Length = 0;
        bool RanOut = false;
    } FHeld;
    quint64 FNextPreparedId = 0;
    std::vector<TPrepared> FPrepared;  // in the order asked for
    quint16 FLeftGain = 65535;
    quint16 FRightGain = 65535;
    std::function<TOutputChoice()> FOutputChoice;
    int FLeadMs = 0;
    TOutputChoice Choice() const { return FOutputChoice ? FOutputChoice() : TOutputChoice{}; }
};

#pragma once
// The player's own thread. It holds the connection to the sound server
// (PulseAudio, or PipeWire through its PulseAudio service) and every stream,
// and hands the decoded music over as the server asks for it. The window's
// thread only queues commands here and gets events back, so nothing it does
// (a dialog held open, a large import, a database wait) can starve the sound.
//
// The server is looked for afresh at every start of music: a server that
// came up late, was restarted or moved is found; with none there the start
// fails ("没有可用的声音输出"). A server that goes away while music plays
// leaves that music running silently at its own pace (its end still comes
// on time); the thread tries to reach a server again every second and goes
// on audibly, from where the music is then, once one answers.
//
// A Snapcast stream as the output (Snapcast.h): the thread keeps one TCP
// connection to the stream's source while music plays and mixes every music
// on its way out into it, paced to the clock, a little ahead of what the
// server reads. The rooms hear it a fixed time (the path) later. The player
// starts bells ahead of their seconds by its lead (a whole number of
// seconds, at least the path) and each music is held back by the lead less
// the path, so that it is heard the lead after its Play. A server that
// cannot be reached at a start: the music plays on the default output,
// held back by the whole lead, and the user is told (once, until the server
// is reached again).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/OutputDevice.h"

struct TSoundEvent {
    enum class TKind {
        Opened,         // Id: the Open; LengthMs: the music's exact length
        Started,        // Id: the Open; the music reached the sound server
        Finished,       // Id: the Open; played to its end (or its fade's end)
        Failed,         // Id: the Open; Text: why, in Chinese, naming the file
        Prepared,       // Id: the prepared music; LengthMs
        PrepareFailed,  // Id: the prepared music
        OutputMissing,  // Text: the chosen output that is not there (once per choice)
        OutputLost,     // the server went away while music played
        Lead,           // LengthMs: how long before its second a bell starts now
        Unreachable,    // Text: the Snapcast server (or a room of its stream) was not reached; the default output plays
        NotInRooms,     // Id: the Open; Text: why this music plays on the default output, not in the rooms
    };
    TKind Kind;
    quint64 Id = 0;
    qint64 LengthMs = 0;
    QString Text;
};

class TSoundThread {
public:
    // post is called on the sound thread; it must hand the event over to
    // the thread that wants it.
    using TPost = std::function<void(TSoundEvent)>;
    explicit TSoundThread(TPost post);
    // Stops the music at once and ends the thread.
    ~TSoundThread();
    TSoundThread(const TSoundThread&) = delete;
    TSoundThread& operator=(const TSoundThread&) = delete;

    // Commands: queued, they return at once. Numbers are the caller's.
    // A Snapcast choice also has the server asked afresh (its lead follows).
    void Prepare(quint64 id, const QString& fileName, const TOutputChoice& choice);
    // Asks a Snapcast choice's server for the lead now.
    void Probe(const TOutputChoice& choice);
    void Drop(quint64 id);
    // preparedId 0: nothing prepared for it.
    void Open(quint64 id, const QString& fileName, quint64 preparedId);
    // leadMs: how long before its second the bell was started (0: none).
    void Play(quint64 id, const TOutputChoice& choice, int leadMs = 0);
    void Pause(quint64 id);
    void Resume(quint64 id);
    void Close();
    // Pauses the music open now and sets it aside (a music set aside before
    // is closed); the next Open does not close it.
    void Hold(quint64 id);
    // Closes the music open now and makes the music set aside as id the
    // open one again, paused.
    void Unhold(quint64 id);
    void DropHeld();
    // The music heard at requestedAtMs + ms (monotonic) is the last.
    void FadeOut(quint64 id, int ms, qint64 requestedAtMs);
    // 65535 leaves a channel as decoded.
    void SetGains(quint16 left, quint16 right);

    // A file that gives no answer for this long fails (opening, scanning,
    // or reading on while it plays).
    static constexpr int FileLimitSeconds = 5;
    // Music closed while it sounds fades out over this long.
    static constexpr int CloseFadeMs = 150;
    // What the sound server holds ahead of what is heard.
    static constexpr int BufferMs = 150;
    // How long a sound server may take to accept the connection and a stream.
    static constexpr int ServerLimitMs = 3000;

    // How long a Snapcast connection stays open after the last music.
    static constexpr int SnapcastLingerMs = 3000;
    // A Snapcast probe not done by then is left behind; a source that takes
    // nothing for this long counts as gone.
    static constexpr int ProbeAbandonMs = ServerLimitMs + 500;
    static constexpr int StalledLinkMs = 2000;

    static qint64 MonotonicMs();

    struct TImpl;

private:
    std::unique_ptr<TImpl> d;
};

#pragma once
// Bells in many rooms through a Snapcast server. The program writes paced
// 16-bit PCM into one of the server's TCP sources (a `tcp://` source in
// server mode); the server timestamps what it reads and every room's
// snapclient plays it a fixed time later, all rooms in step.
//
// What the program learns from the server itself:
// - its control interface (JSON-RPC, port 1705) lists the streams: the
//   source's address, sample format, chunk length and codec;
// - its stream port (1704) tells every client the buffer (bufferMs) in the
//   settings it sends after a client's hello. A short-lived client named
//   TimingPlayMusic asks for it and is removed again through the control
//   interface.
// A chunk read from the source at time t is stamped t minus one chunk and
// heard at that stamp plus the buffer, so sound written while the source is
// kept fed is heard PathMs = bufferMs - chunkMs after it was written.

#include <QList>
#include <QString>

#include <cstdint>

struct TSnapcastServer {
    QString Host;                 // name or address
    quint16 ControlPort = 1705;   // JSON-RPC over TCP
    quint16 StreamPort = 1704;    // the clients' port
    bool IsValid() const { return !Host.isEmpty() && ControlPort && StreamPort; }
    // "host" or "host:port" (the control port); the text as the user types it.
    static TSnapcastServer Parse(const QString& text, quint16 streamPort = 1704);
    QString Text() const;  // host:controlport
    bool operator==(const TSnapcastServer&) const = default;
};

inline constexpr quint16 DefaultSnapcastControlPort = 1705;
inline constexpr quint16 DefaultSnapcastStreamPort = 1704;
inline const QString DefaultSnapcastServerText = QStringLiteral("127.0.0.1");

// A room: a client of the server that plays one of its streams.
struct TSnapcastRoom {
    QString Name;  // as the server names it (its host name or ID), cleaned for display
    bool Connected = false;
    bool operator==(const TSnapcastRoom&) const = default;
};

// A stream of the server that this program can feed.
struct TSnapcastStream {
    QString Id;           // the stream's name
    QString SourceHost;   // where its TCP source listens
    quint16 SourcePort = 0;
    int Rate = 48000;
    int Channels = 2;
    int Bits = 16;
    int ChunkMs = 20;
    QString Codec;        // pcm, flac, flac:N, ogg, opus
    QList<TSnapcastRoom> Rooms;  // the clients whose group plays this stream
    bool AnyRoomConnected() const;
    // Frames a connection's total is rounded up to, so that the server's
    // reader and encoder end it empty: the chunk, and FLAC's block.
    int64_t BlockFrames() const;
};

struct TSnapcastInfo {
    bool Ok = false;
    QString Error;  // in Chinese, when not Ok
    TSnapcastStream Stream;
    int BufferMs = 0;
    // How long after it is written sound is heard in the rooms.
    int PathMs() const { return BufferMs - Stream.ChunkMs; }
};

// What the program writes ahead of the server's reads: a chunk and room for
// the thread's own wake-ups.
inline constexpr int SnapcastAheadMs = 60;

// What a server may tell and still be believed. Outside these it counts as
// unreachable: a lying or broken server must not hold a bell back for hours.
inline constexpr int MinSnapcastBufferMs = 10;
inline constexpr int MaxSnapcastBufferMs = 10000;
inline constexpr int MaxSnapcastLeadMs = 10000;
// An exchange never takes in more than this in one line (the control port's
// JSON) or one message (the stream port's), nor more than the total.
inline constexpr qsizetype MaxSnapcastLineBytes = 1024 * 1024;
inline constexpr qsizetype MaxSnapcastMessageBytes = 1024 * 1024;
inline constexpr qsizetype MaxSnapcastExchangeBytes = 8 * 1024 * 1024;

// The player starts a bell this long before its second: the path and what
// is written ahead, rounded up to whole seconds, since bells start at whole
// seconds. A server buffer up to 950 ms (chunks of 20 ms) gives one second.
// 0 when the server is not there.
int SnapcastLeadMs(const TSnapcastInfo& info);

// The streams of the server fed through a TCP source in server mode with
// 16-bit stereo, each with its rooms. The whole exchange ends within limitMs
// (once the server's name is resolved: a name lookup that hangs holds the
// calling thread); error says why none could be read.
QList<TSnapcastStream> SnapcastStreams(const TSnapcastServer& server, int limitMs, QString* error = nullptr);

// The stream, its rooms and the server's buffer, asked afresh; Ok only when
// the buffer and the lead lie within the limits above. The whole exchange
// ends within limitMs (but for the name lookup, as above): call it on a
// thread of its own.
TSnapcastInfo ProbeSnapcast(const TSnapcastServer& server, const QString& streamId, int limitMs);

// Parses a Server.GetStatus answer (exposed for tests). A stream whose name
// holds a control character, or is longer than 100 characters, is left out.
QList<TSnapcastStream> ParseSnapcastStreams(const QByteArray& json, const QString& serverHost);

// The program's own short-lived client, never counted as a room.
inline const QString SnapcastProbeClientId = QStringLiteral("TimingPlayMusic");

// A non-blocking TCP connection to host:port under way; -1 when it cannot
// even be started (error set). Address lookup blocks: use numeric hosts or
// call it off the sound thread.
int StartTcpConnect(const QString& host, quint16 port, QString* error);

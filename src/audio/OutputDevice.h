#pragma once
// Which sound output the music goes to. The choice is kept in the settings
// file as the device's id, with its description as a second way to find it
// again (an id may change when a network or USB device comes back).

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include "audio/Snapcast.h"

// A Snapcast stream is chosen by the id "snapcast:" and the stream's name;
// its server is kept beside it (SnapcastServer, SnapcastStreamPort).
inline const QByteArray SnapcastIdPrefix = QByteArrayLiteral("snapcast:");

struct TOutputChoice {
    TOutputChoice() = default;
    TOutputChoice(QByteArray id, QString description, TSnapcastServer snapcast = {})
        : Id(std::move(id)), Description(std::move(description)), Snapcast(std::move(snapcast))
    {
    }
    QByteArray Id;        // empty: the system's default output
    QString Description;  // as the sound server names the device
    TSnapcastServer Snapcast;  // a Snapcast stream's server
    bool IsDefault() const { return Id.isEmpty() && Description.isEmpty(); }
    bool IsSnapcast() const { return Id.startsWith(SnapcastIdPrefix); }
    QString SnapcastStream() const { return QString::fromUtf8(Id.mid(SnapcastIdPrefix.size())); }
    bool operator==(const TOutputChoice&) const = default;
};

struct TOutputInfo {
    QByteArray Id;
    QString Description;
    QList<TSnapcastRoom> Rooms;  // a Snapcast stream's rooms, as its server lists them
};

// The caption of the default entry in the device list.
inline const QString DefaultOutputCaption = QStringLiteral("系统默认");

// Index in outputs of the chosen device: by id, else by description; -1 when
// neither is there (or the choice is the default).
int FindOutputDevice(const QList<TOutputInfo>& outputs, const TOutputChoice& choice);

// The machine's outputs as the sound server lists them now (its sinks: id
// is the sink's name). Empty when no server answers within half a second.
QList<TOutputInfo> AvailableOutputs();
// A sink as an output: none when its name could break a line of the
// settings file; its description with every control character a blank.
std::optional<TOutputInfo> OutputFromSink(const char* name, const char* description);

// The Snapcast streams of server as outputs, with their rooms; empty when
// it does not answer within SnapcastListLimitMs (error then says why).
// Blocks: the settings dialog asks on a thread of its own.
inline constexpr int SnapcastListLimitMs = 2000;
QList<TOutputInfo> SnapcastOutputs(const TSnapcastServer& server, QString* error = nullptr);
// "Snapcast：<stream>（<server>）"
QString SnapcastOutputDescription(const QString& stream, const TSnapcastServer& server);

// Section Audio, keys OutputDevice (id) and OutputDeviceName (description);
// a Snapcast choice takes its server from SnapcastServer and
// SnapcastStreamPort.
TOutputChoice ReadOutputChoice(const QString& iniFile);
bool WriteOutputChoice(const QString& iniFile, const TOutputChoice& choice, QString* error = nullptr);
// Section Audio, keys SnapcastServer ("host" or "host:control port", by
// default the machine itself) and SnapcastStreamPort (the clients' port).
TSnapcastServer ReadSnapcastServer(const QString& iniFile);
bool WriteSnapcastServer(const QString& iniFile, const QString& text, QString* error = nullptr);

// Section Audio, key FadeOutSeconds: how long music that would go on past
// its plan's end time fades out before it. 0 cuts it; missing or not a
// number: the default; more than the most: the most.
inline constexpr int DefaultFadeOutSeconds = 3;
inline constexpr int MaxFadeOutSeconds = 60;
int ReadFadeOutSeconds(const QString& iniFile);
bool WriteFadeOutSeconds(const QString& iniFile, int seconds, QString* error = nullptr);

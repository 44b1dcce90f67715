/*
 * Lists and remembers the sound output the music goes to. AvailableOutputs opens a short-lived
 * PulseAudio connection, asks it for its sinks and turns each one into a TOutputInfo through
 * OutputFromSink. SnapcastOutputs does the same for the streams of a Snapcast server.
 * FindOutputDevice matches a stored TOutputChoice against such a list, by id first and by
 * description second. The Read and Write pairs keep the choice, the Snapcast server and the
 * fade-out length in the Audio section of the settings file, and they default or clamp any value
 * that does not parse.
 */
#include "audio/OutputDevice.h"

#include <QElapsedTimer>

#include <pulse/pulseaudio.h>

#include "helpers/IniHelper.h"
#include "helpers/TextHelper.h"

namespace {
const QString AudioSection = QStringLiteral("Audio");
const QString IdKey = QStringLiteral("OutputDevice");
const QString NameKey = QStringLiteral("OutputDeviceName");
const QString FadeKey = QStringLiteral("FadeOutSeconds");
const QString SnapcastServerKey = QStringLiteral("SnapcastServer");
const QString SnapcastStreamPortKey = QStringLiteral("SnapcastStreamPort");

// Deadline for the whole listing, from connect to the last sink. Each mainloop poll is cut to
// whatever remains of it.
constexpr int ListLimitMs = 500;

// Shared between AvailableOutputs and SinkListed through the userdata pointer. Done stays false
// until the end marker arrives, so a listing cut short by the deadline is dropped instead of being
// shown half-filled.
struct TListing {
    QList<TOutputInfo> Outputs;
    bool Done = false;
};

// Called once per sink and then once more with eol set. Any nonzero eol, including a negative one
// for a failed query, marks the listing done.
void SinkListed(pa_context*, const pa_sink_info* info, int eol, void* listing)
{
    auto* l = static_cast<TListing*>(listing);
    if (eol)
        l->Done = true;
    else if (info)
        if (const auto o = OutputFromSink(info->name, info->description))
            l->Outputs.append(*o);
}
}  // namespace

std::optional<TOutputInfo> OutputFromSink(const char* name, const char* description)
{
    // A sink's name is what the settings file keeps; a network speaker
    // names itself, so a name that could break a line is not offered.
    const QByteArray id(name ? name : "");
    // A missing name becomes empty and is refused, as is one over 512 bytes. For example, a name
    // holding a newline would split its line in the settings file, so that sink is skipped.
    if (id.isEmpty() || id.size() > 512 || HasControlCharacter(QString::fromUtf8(id)))
        return std::nullopt;
    const QString text = QString::fromUtf8(description ? description : "");
    return TOutputInfo{id, CleanOutsideName(text)};
}

int FindOutputDevice(const QList<TOutputInfo>& outputs, const TOutputChoice& choice)
{
    if (choice.IsDefault())
        return -1;
    // The id wins over the description: when the id is found, descriptions are never compared. A
    // choice that stores only a description goes straight to the second pass.
    if (!choice.Id.isEmpty())
        for (int i = 0; i < outputs.size(); ++i)
            if (outputs[i].Id == choice.Id)
                return i;
    // Falls back to the first output whose description matches exactly, which finds a device that
    // came back under a new id.
    if (!choice.Description.isEmpty())
        for (int i = 0; i < outputs.size(); ++i)
            if (outputs[i].Description == choice.Description)
                return i;
    return -1;
}

// A connection of its own for the settings dialog's list, asked when the
// dialog opens: local servers answer in about a millisecond, and a server
// that hangs holds the window for at most ListLimitMs.
QList<TOutputInfo> AvailableOutputs()
{
    TListing listing;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return {};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "TimingPlayMusic");
    pa_operation* op = nullptr;
    // PA_CONTEXT_NOAUTOSPAWN keeps the dialog from starting a sound server that is not running.
    // When the connect fails, the loop is skipped, Done stays false and the result is empty.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
        QElapsedTimer clock;
        clock.start();
        while (!listing.Done && clock.elapsed() < ListLimitMs) {
            const pa_context_state_t s = pa_context_get_state(context);
            if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED)
                break;
            // The sink query is sent only once the context is READY, and only once, because op is
            // non-null afterwards.
            if (s == PA_CONTEXT_READY && !op)
                op = pa_context_get_sink_info_list(context, &SinkListed, &listing);
            // The poll waits at most the remaining time, given in microseconds. For example, 320
            // ms elapsed leaves 180 ms, which becomes 180000. A negative remainder becomes 0, so
            // the poll returns at once and the loop condition ends the loop.
            const int left = int(ListLimitMs - clock.elapsed());
            if (pa_mainloop_prepare(loop, qMax(0, left) * 1000) < 0 || pa_mainloop_poll(loop) < 0
                || pa_mainloop_dispatch(loop) < 0)
                break;
        }
    }
    // Cleanup runs on every path in this order: the pending operation, then the context, then the
    // loop that the context was built on.
    if (op) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return listing.Done ? listing.Outputs : QList<TOutputInfo>();
}

QString SnapcastOutputDescription(const QString& stream, const TSnapcastServer& server)
{
    return QStringLiteral("Snapcast：%1（%2）").arg(stream, server.Text());
}

QList<TOutputInfo> SnapcastOutputs(const TSnapcastServer& server, QString* error)
{
    QList<TOutputInfo> outputs;
    for (const TSnapcastStream& s : SnapcastStreams(server, SnapcastListLimitMs, error))
        outputs.append({SnapcastIdPrefix + s.Id.toUtf8(), SnapcastOutputDescription(s.Id, server), s.Rooms});
    return outputs;
}

TSnapcastServer ReadSnapcastServer(const QString& iniFile)
{
    QString text = ReadIniString(AudioSection, SnapcastServerKey, QString(), iniFile).trimmed();
    if (text.isEmpty())
        text = DefaultSnapcastServerText;
    bool ok = false;
    // A stream port that is not a number or lies outside 1..65535 (for example 0 or 70000) gives
    // DefaultSnapcastStreamPort. An empty server text gives DefaultSnapcastServerText.
    const uint port = ReadIniString(AudioSection, SnapcastStreamPortKey, QString(), iniFile).trimmed().toUInt(&ok);
    return TSnapcastServer::Parse(text, ok && port > 0 && port <= 65535 ? quint16(port) : DefaultSnapcastStreamPort);
}

bool WriteSnapcastServer(const QString& iniFile, const QString& text, QString* error)
{
    return WriteIniStrings(AudioSection, {{SnapcastServerKey, text.trimmed()}}, iniFile, error);
}

TOutputChoice ReadOutputChoice(const QString& iniFile)
{
    TOutputChoice choice{ReadIniString(AudioSection, IdKey, QString(), iniFile).trimmed().toUtf8(),
                         ReadIniString(AudioSection, NameKey, QString(), iniFile).trimmed(),
                         {}};
    // The server keys are read only for a Snapcast id. Every other choice keeps a
    // default-constructed TSnapcastServer, which operator== also compares.
    if (choice.IsSnapcast())
        choice.Snapcast = ReadSnapcastServer(iniFile);
    return choice;
}

bool WriteOutputChoice(const QString& iniFile, const TOutputChoice& choice, QString* error)
{
    // Both keys in one replacement of the file: never the id of one device
    // beside the name of another.
    return WriteIniStrings(AudioSection, {{IdKey, QString::fromUtf8(choice.Id)}, {NameKey, choice.Description}},
                           iniFile, error);
}

int ReadFadeOutSeconds(const QString& iniFile)
{
    bool ok = false;
    // For example, "-5" or "abc" give the default, "90" gives MaxFadeOutSeconds, and "0" stays 0.
    const int seconds = ReadIniString(AudioSection, FadeKey, QString(), iniFile).trimmed().toInt(&ok);
    if (!ok || seconds < 0)
        return DefaultFadeOutSeconds;
    return qMin(seconds, MaxFadeOutSeconds);
}

bool WriteFadeOutSeconds(const QString& iniFile, int seconds, QString* error)
{
    // The value is clamped before it is written, so whatever is written here reads back unchanged.
    return WriteIniStrings(AudioSection, {{FadeKey, QString::number(qBound(0, seconds, MaxFadeOutSeconds))}}, iniFile,
                           error);
}

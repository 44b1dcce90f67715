/*
 * Probes a music file by opening it in the MP3 decoder and reports whether it exists, whether it
 * decodes, its length in ms or the error text. TMusicLengths runs the probes one at a time on its
 * own pool, caches the results by path and hands them back on its own thread. Clear starts a new
 * generation, so results of earlier probes are not cached.
 */
#include "engine/MusicProbe.h"

#include <QFileInfo>
#include <QMetaObject>

#include "engine/Mpg123Player.h"
#include "helpers/MessageHelper.h"

TMusicProbe ProbeMusicFile(const QString& path)
{
    TMusicProbe p;
    // Judged apart from decoding: a present file that is not MP3 gives Exists true, Decodes false
    // and an Error.
    p.Exists = !path.isEmpty() && QFileInfo(path).isFile();
    try {
        TDecodedStream stream;
        stream.OpenFile(path);
        p.Decodes = true;
        p.LengthMs = stream.LengthMs();
    } catch (const EAppError& e) {
        p.Error = e.Message();
    } catch (const std::exception& e) {
        p.Error = ExceptionText(e);
    }
    return p;
}

TMusicLengths::TMusicLengths(QObject* parent) : QObject(parent)
{
    // One file at a time: a folder of bells on a slow disk is read in turn.
    FPool.setMaxThreadCount(1);
}

TMusicLengths::~TMusicLengths() { FPool.waitForDone(); }

std::optional<TMusicProbe> TMusicLengths::Known(const QString& path)
{
    if (const auto it = FKnown.constFind(path); it != FKnown.constEnd())
        return *it;
    // FAsked keeps repeated calls for an unanswered path from starting more probes.
    if (!path.isEmpty() && !FAsked.contains(path)) {
        FAsked.insert(path);
        Start(path, [this](const TMusicProbe&) { emit Changed(); });
    }
    return std::nullopt;
}

std::optional<qint64> TMusicLengths::Length(const QString& path)
{
    const std::optional<TMusicProbe> p = Known(path);
    if (!p || !p->Decodes)
        return std::nullopt;
    return p->LengthMs;
}

void TMusicLengths::Probe(const QString& path, std::function<void(const TMusicProbe&)> done)
{
    FAsked.insert(path);
    Start(path, std::move(done));
}

void TMusicLengths::Clear()
{
    ++FGeneration;
    FKnown.clear();
    FAsked.clear();
}

void TMusicLengths::Start(const QString& path, std::function<void(const TMusicProbe&)> done)
{
    const quint64 generation = FGeneration;
    auto probe = FProbeFile;
    FPool.start([this, path, probe, generation, done = std::move(done)] {
        const TMusicProbe result = probe ? probe(path) : TMusicProbe{};
        // The destructor waits for this worker, so the object is still there.
        QMetaObject::invokeMethod(
            this,
            [this, path, result, generation, done] {
                // After a Clear the result is not cached, but done still receives it.
                if (generation == FGeneration)
                    FKnown.insert(path, result);
                if (done)
                    done(result);
            },
            Qt::QueuedConnection);
    });
}

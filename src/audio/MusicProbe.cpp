/*
 * Finds out whether music files exist and decode, and how long they are, and caches each answer by
 * path. ProbeMusicFile turns away anything that is not a regular file before opening it.
 * TMusicLengths runs probes one after another on a serial worker, stores each answer on its own
 * thread, and emits Changed at most once per timer interval. Clear raises a generation number, so
 * answers from earlier probes are not stored.
 */
#include "audio/MusicProbe.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <atomic>

#include "audio/AudioDecoder.h"
#include "helpers/DetachedWork.h"

TMusicProbe ProbeMusicFile(const QString& path)
{
    TMusicProbe p;
    const QFileInfo info(path);
    p.Exists = !path.isEmpty() && info.isFile();
    // Not a file (a FIFO would hold the open until someone writes to it):
    // told without opening anything.
    if (!p.Exists) {
        p.Error = MusicOpenError(path, path.isEmpty() || !info.exists() ? QStringLiteral("文件不存在")
                                       : info.isDir()                   ? QStringLiteral("这是一个文件夹，不是文件")
                                                                        : QStringLiteral("不是普通文件（可能是管道或设备）"));
        return p;
    }
    // Nothing here reads it, but OpenMusicFile needs somewhere to mark its blocking calls.
    std::atomic<int64_t> busy{0};
    const TOpenedMusic music = OpenMusicFile(path, &busy, &p.Error);
    if (!music.Decoder)
        return p;
    p.Decodes = true;
    // Example: 441000 frames at 44100 Hz gives 10000 ms.
    p.LengthMs = music.Decoder->LengthFrames() * 1000 / music.Decoder->SampleRate();
    return p;
}

// One file at a time: a folder of bells on a slow disk is read in turn.
TMusicLengths::TMusicLengths(QObject* parent) : QObject(parent), FWorker(std::make_unique<TSerialWorker>(this))
{
    FTell.setSingleShot(true);
    FTell.setInterval(TellEveryMs);
    connect(&FTell, &QTimer::timeout, this, &TMusicLengths::Changed);
}

TMusicLengths::~TMusicLengths() = default;

void TMusicLengths::WaitForDone()
{
    FWorker->WaitForDone(60000);
    // Its answers wait as events of this thread.
    QCoreApplication::sendPostedEvents(this);
    // A Changed held back by the timer is emitted now rather than after 200 ms.
    if (FTell.isActive()) {
        FTell.stop();
        emit Changed();
    }
}

std::optional<TMusicProbe> TMusicLengths::Known(const QString& path)
{
    if (const auto it = FKnown.constFind(path); it != FKnown.constEnd())
        return *it;
    // FAsked stops a path from being queued again while its first probe is still pending; an empty
    // path is never probed.
    if (!path.isEmpty() && !FAsked.contains(path)) {
        FAsked.insert(path);
        Start(path, [this](const TMusicProbe&) {
            // Answers landing within 200 ms share one Changed, because the first one starts the
            // timer and the others leave it running.
            if (!FTell.isActive())
                FTell.start();
        });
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
    // Unlike Known, this always queues a new probe, even for a known path, and its answer replaces
    // the cached one.
    FAsked.insert(path);
    Start(path, std::move(done));
}

void TMusicLengths::Clear()
{
    // Probes already queued still call their callbacks, but they carry the old generation and are
    // not cached.
    ++FGeneration;
    FKnown.clear();
    FAsked.clear();
}

void TMusicLengths::Start(const QString& path, std::function<void(const TMusicProbe&)> done)
{
    const quint64 generation = FGeneration;
    // The function is copied, so the worker runs it as it was when the probe was asked and never
    // reads the member.
    auto probe = FProbeFile;
    // The answer runs on this object's thread, and only while it lives.
    FWorker->Run<TMusicProbe>([path, probe] { return probe ? probe(path) : TMusicProbe{}; },
                              [this, path, generation, done = std::move(done)](const TMusicProbe& result) {
                                  if (generation == FGeneration)
                                      FKnown.insert(path, result);
                                  if (done)
                                      done(result);
                              });
}

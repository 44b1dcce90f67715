#pragma once
// Fakes shared by the tests: a settable clock, recorded message boxes, a
// scripted media player, a volume register, and a temporary program folder
// with a keyed schedule database.

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

#include <QHash>

#include <deque>
#include <functional>
#include <optional>
#include <memory>

#include "engine/Clock.h"
#include "audio/MediaPlayer.h"
#include "audio/Volume.h"
#include "helpers/MessageHelper.h"
#include "helpers/DbWriter.h"
#include "helpers/SqliteHelper.h"
#include "model/PlanTypes.h"

// A settable wall clock with a boot clock beside it. Set and AddMSecs are
// time passing (the boot clock moves with the wall clock; never back):
// setting an earlier time is a clock set back. SetWall moves the wall clock
// alone, as a person or the network setting the clock does.
class FakeClock final : public TClock {
public:
    explicit FakeClock(QDateTime t = QDateTime(QDate(2019, 4, 2), QTime(8, 0, 0))) : FNow(std::move(t)) {}
    QDateTime Now() const override { return FNow; }
    qint64 BootMs() const override { return FBootMs; }
    QString BootId() const override { return FBootId; }
    void Set(const QDateTime& t)
    {
        FBootMs += qMax<qint64>(0, FNow.msecsTo(t));
        FNow = t;
    }
    void Set(const QString& text) { Set(QDateTime::fromString(text, TimeFormats::DateTime)); }
    void AddMSecs(qint64 ms) { Set(FNow.addMSecs(ms)); }
    void SetWall(const QDateTime& t) { FNow = t; }
    void MoveWall(qint64 ms) { FNow = FNow.addMSecs(ms); }
    // The machine starts again (a new boot) at wall time t.
    void Reboot(const QDateTime& t)
    {
        FNow = t;
        FBootMs = 20000;
        FBootId = QStringLiteral("boot-%1").arg(++FBoots);
    }

private:
    QDateTime FNow;
    qint64 FBootMs = 10000;
    int FBoots = 1;
    QString FBootId = QStringLiteral("boot-1");
};

// Every box is recorded as "Kind: text"; questions are answered from a queue
// (default answer when empty).
class FakeBoxes final : public TMessageBoxes {
public:
    void Information(const QString& t) override { Shown << QStringLiteral("Information: ") + t; }
    void Error(const QString& t) override { Shown << QStringLiteral("Error: ") + t; }
    void Warning(const QString& t) override { Shown << QStringLiteral("Warning: ") + t; }
    bool Question(const QString& t) override
    {
        Shown << QStringLiteral("Question: ") + t;
        if (OnQuestion)
            OnQuestion();
        if (Answers.empty())
            return DefaultAnswer;
        const bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
    void QuestionWithDetailsAsync(const QString& t, const QString& details, std::function<void(bool)> answer) override
    {
        Details << details;
        QuestionAsync(t, std::move(answer));
    }
    void Plain(const QString& t) override { Shown << QStringLiteral("Plain: ") + t; }
    void StandardError(const QString& t) override { Shown << QStringLiteral("StandardError: ") + t; }

    QStringList Shown;
    QStringList Details;  // of each question asked with details
    std::deque<bool> Answers;
    bool DefaultAnswer = false;
    std::function<void()> OnQuestion;  // runs while a question is "open"
};

// A player that records its calls. Its events come at once, from Play:
// MusicFailed for names in FailingFiles, else MusicStarted with the length
// (LengthMs, or the per-file length), which Length gives from Open on, as
// for music prepared ahead. With Later set, Length is -1 until Tell()
// sends the event, as for music opened at the bell.
class FakePlayer final : public TMediaPlayer {
public:
    void SetListener(TMediaPlayerListener* l) override { Listener = l; }
    void SetFileName(const QString& f) override { FileName = f; Calls << QStringLiteral("SetFileName ") + f; }
    TPlayerMode Mode() const override { return FMode; }
    void Open() override;
    void Play() override;
    void Pause() override { Calls << QStringLiteral("Pause"); if (FMode == TPlayerMode::Playing) FMode = TPlayerMode::Paused; }
    void Resume() override { Calls << QStringLiteral("Resume"); if (FMode == TPlayerMode::Paused) FMode = TPlayerMode::Playing; }
    void Close() override
    {
        Calls << QStringLiteral("Close");
        FMode = TPlayerMode::Closed;
        OpenFile.clear();
        FOpened = FHeld = false;
    }
    void Hold() override;
    void Unhold() override;
    void DropHeld() override
    {
        Calls << QStringLiteral("DropHeld");
        FAside.reset();
    }
    bool HasHeld() const override { return FAside.has_value(); }
    qint64 Length() const override { return FLength; }
    void Prepare(const QString& f) override { Prepared << f; }
    void FadeOut(int ms) override { Calls << QStringLiteral("FadeOut %1").arg(ms); }
    int LeadMs() const override { return Lead; }

    // The music ran out by itself (the player stays open and stopped).
    // Sends the event held back by Later.
    void Tell();
    void FinishPlaying()
    {
        if (FMode != TPlayerMode::Playing)
            return;
        FMode = TPlayerMode::Stopped;
        if (Listener)
            Listener->MusicFinished();
    }

    TMediaPlayerListener* Listener = nullptr;
    QString FileName, OpenFile;
    QStringList Calls;
    QStringList Prepared;  // files opened ahead
    std::function<void(const QString&)> OnOpen;  // told of every Open
    QStringList FailingFiles;
    bool Later = false;
    qint64 LengthMs = 180000;
    int Lead = 0;  // as an output heard later than fed tells it
    QHash<QString, qint64> Lengths;

private:
    TPlayerMode FMode = TPlayerMode::Closed;
    qint64 FLength = 0;
    bool FOpened = false;    // opened, not yet played
    QString FFailure;        // what the open music will fail with
    bool FHeld = false;      // an event held back (Later)
    qint64 FHeldLength = 0;
    // The music set aside by Hold.
    struct TAside {
        TPlayerMode Mode;
        QString File;
        qint64 Length;
    };
    std::optional<TAside> FAside;
};

class FakeVolume final : public TVolume {
public:
    explicit FakeVolume(quint32 v = 0xFFFFFFFFu) : Value(v) {}
    quint32 GetVolume() const override { return Value; }
    void SetVolume(quint32 v) override { Value = v; Writes.push_back(v); }
    quint32 Value;
    std::vector<quint32> Writes;
};

// A temporary program folder: Data/orvel.so links to the keyed engine and
// Data/Data.dll holds the three empty tables.
class TestProgramFolder {
public:
    explicit TestProgramFolder(bool withDatabase = true, const QString& engine = QStringLiteral(TPM_SQLCIPHER_LIB));
    QString Path() const { return FDir.path() + u'/'; }
    QString DataPath(const QString& name) const { return Path() + QStringLiteral("Data/") + name; }
    QString ConfigFile() const { return DataPath(QStringLiteral("Config.ini")); }
    // A bound storage helper over this folder (engine loaded).
    std::unique_ptr<TSqliteHelper> MakeDb(TMessageBoxes& boxes, const QByteArray& key = "Lamp#Row") const;
    // A writer over this folder's database, with its thread running.
    std::unique_ptr<TDbWriter> MakeWriter(const QByteArray& key = "Lamp#Row") const;
    // Creates Data/Data.dll with the schema under the given key.
    void CreateDatabase(const QByteArray& key = "Lamp#Row") const;

private:
    QTemporaryDir FDir;
};

// Waits until the writer has written or held everything handed to it, and
// lets its reports through.
void SettleWrites(TDbWriter& writer);

// Inserts a plan row directly; returns its ID.
qint64 InsertPlan(TSqliteHelper& db, const TPlanRecord& p);
qint64 InsertHoliday(TSqliteHelper& db, const QString& name, const QString& status,
                     const QString& begin, const QString& end);

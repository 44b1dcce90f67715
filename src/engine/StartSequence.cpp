/*
 * Runs the start's reads as a small state machine. Step moves FStage from Journal through State
 * and Lists to Done. Any stage that cannot go on arms the single-shot FRetry, whose timeout calls
 * Step again at the same stage. The writer's Held signal keeps the reason the journal is held, and
 * EarlierBatchesWritten resumes a waiting Journal stage at once instead of after the delay. Start
 * must come first: it sets the engine waiting for its state, and Step calls Resume only once every
 * stage has been read.
 */
#include "engine/StartSequence.h"

#include "engine/ScheduleEngine.h"
#include "helpers/DbWriter.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"
#include "model/PlanTypes.h"

TStartSequence::TStartSequence(TScheduleEngine& engine, TDbWriter& writer, QObject* parent)
    : QObject(parent), FEngine(engine), FWriter(writer)
{
    // Single-shot, so each Wait arms exactly one more Step; Step stops the timer first, so a Step
    // started by a signal leaves no stale retry behind.
    FRetry.setSingleShot(true);
    connect(&FRetry, &QTimer::timeout, this, &TStartSequence::Step);
    // Only the reason is kept; it goes into the journal wait text, and while no hold has been
    // reported that text has no reason in it.
    connect(&FWriter, &TDbWriter::Held, this, [this](const QString&, const QString& reason) { FHeldReason = reason; });
    connect(&FWriter, &TDbWriter::EarlierBatchesWritten, this, [this] {
        // Only the Journal stage waits on the writer; in any other stage this signal is ignored.
        if (FStage == TStage::Journal)
            Step();
    });
}

void TStartSequence::Start()
{
    // Goes back to Journal even after Done, so a restore reads everything again; FFailedText is
    // cleared so the same failure is reported again after that.
    FStage = TStage::Journal;
    FFailedText.clear();
    FEngine.SetWaitingForState(true);
    // The seconds from here on are examined once the start has read what it
    // needs, however long it waits.
    if (!FEngine.StartMoment().isValid())
        FEngine.SetStartMoment(FEngine.Time().Now());
    Step();
}

void TStartSequence::Wait(const QString& why, int ms)
{
    // Waiting is emitted only when the text changes, so a lock retried every RetryMs is announced
    // once, not on each retry.
    if (why != FWaitingText) {
        FWaitingText = why;
        emit Waiting(why);
    }
    FRetry.start(ms);
}

void TStartSequence::Step()
{
    FRetry.stop();
    if (FStage == TStage::Journal) {
        if (!FWriter.EarlierWritten()) {
            // Read before it is in, the queue and the marks would be older
            // than what the earlier run stored: its bells would ring again.
            Wait(FHeldReason.isEmpty()
                     ? QStringLiteral("正在写入上次未写完的运行记录…")
                     : QStringLiteral("正在等待数据文件，以便写入上次未写完的运行记录：%1…").arg(FHeldReason),
                 RetryMs);
            return;
        }
        // The stages fall through within one call: with no throw, the state and the lists are read
        // in the same Step.
        FStage = TStage::State;
    }
    try {
        if (FStage == TStage::State) {
            // A throw leaves FStage where it was, so the retry repeats only the stage that failed;
            // if the lists throw, the next Step starts at Lists, not at State.
            FEngine.ReadState();
            FStage = TStage::Lists;
        }
        if (FStage == TStage::Lists) {
            for (const QString& kind : {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month})
                FEngine.GetPlanList(FEngine.Lists().Plan(kind), kind);
            FEngine.GetHolidayList();
            FStage = TStage::Done;
        }
    } catch (const EDatabaseError& e) {
        // A passing failure (such as a lock) is retried after RetryMs and is never reported
        // through Failed.
        if (IsPassingDatabaseFailure(e.Code)) {
            Wait(QStringLiteral("正在等待数据文件：%1。读取后计划照常播放…").arg(DatabaseErrorReason(e.Code)), RetryMs);
            return;
        }
        // Compared by message, so a damaged file retried every FailedRetryMs reports through
        // Failed once; a different message is reported again.
        if (QString::fromUtf8(e.what()) != FFailedText) {
            FFailedText = QString::fromUtf8(e.what());
            emit Failed(ExceptionText(e));
        }
        Wait(QStringLiteral("无法读取数据文件：%1").arg(DatabaseErrorReason(e.Code)), FailedRetryMs);
        return;
    } catch (const std::exception& e) {
        if (QString::fromUtf8(e.what()) != FFailedText) {
            FFailedText = QString::fromUtf8(e.what());
            emit Failed(ExceptionText(e));
        }
        Wait(QStringLiteral("无法读取数据文件"), FailedRetryMs);
        return;
    }
    FEngine.Resume();
    try {
        // The log read never holds the start back: whether or not it fails, Ready is still emitted
        // and nothing is retried.
        FEngine.GetLogList(true);
    } catch (const EDatabaseError& e) {
        // Locked: today's log comes with the next run's end or its menu.
        if (!IsPassingDatabaseFailure(e.Code))
            emit Failed(ExceptionText(e));
    } catch (const std::exception& e) {
        emit Failed(ExceptionText(e));
    }
    // Cleared so a later Start announces its first wait even if the text is the same; the empty
    // Waiting tells listeners the wait is over.
    FWaitingText.clear();
    emit Waiting(QString());
    emit Ready();
}

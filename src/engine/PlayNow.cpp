// A bell by hand: a plan, whatever its status, or a music file sounds now,
// at the head of the queue; the music that plays waits, paused, and goes on
// after it.

#include <QFileInfo>

#include <algorithm>

#include "engine/Clock.h"
#include "engine/ScheduleEngine.h"

namespace {
// Plan row cells.
enum : size_t { CType = 2, CName = 4, CPlayDate = 5, CBegin = 6, CEnd = 7, CMusic = 8, CLimitBegin = 9, CLimitEnd = 10 };

// Queue row cells; the entry's serial is kept in a cell no column shows.
constexpr int CSerial = 12;
}  // namespace

void TScheduleEngine::PlayNow(const TGridData& plan)
{
    // The plan's window, as long from now; one second at least.
    const QTime b = QTime::fromString(plan.value[CBegin], TimeFormats::Time);
    const QTime e = QTime::fromString(plan.value[CEnd], TimeFormats::Time);
    const int length = b.isValid() && e.isValid() ? std::max(1, b.secsTo(e)) : 1;
    TPlanRecord p;
    p.PlanType = plan.value[CType];
    p.PlanName = plan.value[CName];
    p.PlayDate = plan.value[CPlayDate];
    p.MusicUrl = plan.value[CMusic];
    p.LimitBeginDate = plan.value[CLimitBegin];
    p.LimitEndDate = plan.value[CLimitEnd];
    QueueNow(p, length);
}

void TScheduleEngine::PlayFileNow(const QString& path)
{
    TPlanRecord p;
    p.PlanType = PlanWords::Once;
    p.PlanName = QFileInfo(path).fileName();
    p.PlayDate = FClock.Now().date().toString(TimeFormats::Date);
    p.MusicUrl = path;
    p.LimitBeginDate = p.LimitEndDate = PlanWords::NoLimit;
    // Until the music ends.
    QueueNow(p, 0);
}

void TScheduleEngine::QueueNow(TPlanRecord plan, int seconds)
{
    const QDateTime now = FClock.Now();
    const QTime begin(now.time().hour(), now.time().minute(), now.time().second());
    const QDateTime from(now.date(), begin);
    seconds = std::clamp(seconds, 0, 86400);
    // No plan ID: its end leaves a one-time plan's own status as it was.
    plan.ID.clear();
    plan.Status = PlanWords::Enabled;
    plan.BeginTime = begin.toString(TimeFormats::Time);
    // Music played to its end shows its end once it is known.
    plan.EndTime = seconds ? begin.addSecs(seconds).toString(TimeFormats::Time) : QString();

    // What plays waits, paused (a bell by hand that plays gives way).
    HoldPlaying();

    TQueueEntry entry;
    entry.Serial = FNextSerial++;
    entry.Plan = plan;
    entry.Status = PlanWords::Waiting;
    entry.Date = now.date();
    entry.ByHand = true;
    entry.Until = seconds ? from.addSecs(seconds) : from.addDays(1);
    int number = 1;
    if (!FQueue.empty()) {
        const int headRow = FVSTPlaying->FindRow(CSerial, QString::number(FQueue.front().Serial));
        if (headRow >= 0)
            number = FVSTPlaying->GetNodeOnRow(headRow)->value.ToInt(0);
    }
    FQueue.push_front(entry);
    TGridData row;
    const QString cells[] = {QString(),      plan.ID,       plan.PlanType, entry.Status,  plan.PlanName,
                             plan.PlayDate,  plan.BeginTime, plan.EndTime, plan.MusicUrl, plan.LimitBeginDate,
                             plan.LimitEndDate, LimitDisplayText(plan.LimitBeginDate, plan.LimitEndDate),
                             QString::number(entry.Serial)};
    row.value.SetRange(0, cells);
    FVSTPlaying->InsertNumberedRow(row, std::max(number, 1));
    Persist(QStringLiteral("计划“%1”的排队").arg(plan.PlanName), {});
    // It sounds at once when it is the head.
    tmrCheckPlayingTimer();
}

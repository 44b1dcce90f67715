// A bell by hand: a plan, whatever its status, or a music file joins the
// playing queue now, at its head, or right behind the entry that plays.

#include <QFileInfo>

#include "engine/Clock.h"
#include "engine/ScheduleEngine.h"

namespace {
// Queue row cells (the plan layout).
enum : size_t { CID = 1, CType = 2, CStatus = 3, CName = 4, CPlayDate = 5, CBegin = 6, CEnd = 7, CMusic = 8 };

const QTime LastSecond(23, 59, 59);
}  // namespace

void TScheduleEngine::PlayNow(const TGridData& plan)
{
    // The plan's window, as long from now; one second at least, and within
    // today: the countdown compares times of day.
    const QTime b = QTime::fromString(plan.value[CBegin], TimeFormats::Time);
    const QTime e = QTime::fromString(plan.value[CEnd], TimeFormats::Time);
    const int length = b.isValid() && e.isValid() ? std::max(1, b.secsTo(e)) : 1;
    TGridData row;
    for (size_t c = CType; c <= 10; ++c)
        row.value[c] = plan.value[c];
    QueueNow(row, length);
}

void TScheduleEngine::PlayFileNow(const QString& path)
{
    TGridData row;
    row.value[CType] = PlanWords::Once;
    row.value[CName] = QFileInfo(path).fileName();
    row.value[CPlayDate] = FClock.Now().date().toString(TimeFormats::Date);
    row.value[CMusic] = path;
    row.value[9] = PlanWords::NoLimit;
    row.value[10] = PlanWords::NoLimit;
    // Until the music ends (or the day does).
    QueueNow(row, 86400);
}

void TScheduleEngine::QueueNow(TGridData row, int seconds)
{
    const QTime now = FClock.Now().time();
    const QTime begin(now.hour(), now.minute(), now.second());
    const QTime end = begin.secsTo(LastSecond) <= seconds ? LastSecond : begin.addSecs(seconds);
    // No plan ID: its end leaves a one-time plan's own status as it was.
    row.value[CID] = QString();
    row.value[CStatus] = PlanWords::Waiting;
    row.value[CBegin] = begin.toString(TimeFormats::Time);
    row.value[CEnd] = end.toString(TimeFormats::Time);
    row.value[11] = LimitDisplayText(row.value[9], row.value[10]);

    // Numbered as the place it takes: before the head, or after the one that plays.
    const PGridData head = FVSTPlaying->GetNodeOnRow(0);
    int number = 1;
    if (head)
        number = head->value.ToInt(0) + (head->value[CStatus] == PlanWords::Playing ? 1 : 0);
    FVSTPlaying->InsertNumberedRow(row, std::max(number, 1));
    // It sounds at once when it is the head.
    tmrCheckPlayingTimer();
}

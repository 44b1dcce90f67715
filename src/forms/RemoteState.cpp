// What the page shows, written on the window's thread: the state (the
// clock, the queue, today's timetable and log) and the plans.

#include "forms/RemoteShared.h"

#include <QLocale>

#include <set>

#include "engine/Clock.h"
#include "engine/DayPlan.h"
#include "audio/MusicProbe.h"
#include "engine/NextPlay.h"
#include "engine/ScheduleEngine.h"
#include "forms/MainFrm.h"
#include "forms/RemoteJson.h"
#include "model/TypedTime.h"

// Builds the whole state document in one pass, field by field, through TJson's Open, Key, Field
// and Close. Only the "today" part is cached between calls; the clock, next bell, shown labels,
// buttons, queue and log are read fresh each time.
QByteArray TRemoteControl::StateJson()
{
    TScheduleEngine& e = FWindow.Engine();
    const QDateTime now = FClock.Now();
    TJson j;
    j.Open('{');
    j.Field("now", now.toString(TimeFormats::DateTime));
    // The weekday name always comes from the Chinese locale, whatever the system locale is.
    // dayOfWeek gives 1 to 7, which is the range dayName takes.
    j.Field("weekday", QLocale(QLocale::Chinese, QLocale::China).dayName(now.date().dayOfWeek()));
    j.Key("next");
    // With no next bell, "next" is written as JSON null rather than as an empty object.
    if (FWindow.NextPlay().HasNextBell()) {
        j.Open('{');
        j.Field("name", FWindow.NextPlay().NextBellName());
        j.Field("time", FWindow.NextPlay().NextBellTime());
        j.Close('}');
    } else {
        j.Null();
    }
    j.Key("shown");
    j.Open('{');
    // These are the label texts and button states as the engine's display holds them, so the page
    // repeats the window's own wording.
    j.Field("planEnd", e.Display().lblRemainingPlan);
    j.Field("length", e.Display().lblAllTime);
    j.Field("remaining", e.Display().lblRemainingTime);
    j.Close('}');
    j.Key("buttons");
    j.Open('{');
    j.Field("play", e.Display().btnPlayEnabled);
    j.Field("pause", e.Display().btnPauseEnabled);
    j.Field("stop", e.Display().btnStopEnabled);
    j.Close('}');

    j.Key("queue");
    j.Open('[');
    for (const TQueueEntry& q : e.Queue()) {
        j.Open('{');
        j.Field("kind", q.Plan.PlanType);
        j.Field("name", q.Plan.PlanName);
        j.Field("status", q.Status);
        j.Field("begin", q.Begin().toString(TimeFormats::DateTime));
        j.Field("end", q.End().toString(TimeFormats::DateTime));
        j.Field("music", q.Plan.MusicUrl);
        j.Close('}');
    }
    j.Close(']');

    // Today's timetable, as the day view draws it.
    const qint64 today = now.date().toJulianDay();
    // The day plan is rebuilt only when it has been marked dirty or the Julian day has changed.
    // For example, the first call after midnight gets a new day number and so rebuilds the plan
    // even though nothing was marked dirty.
    if (FDayDirty || FDayCacheDay != today) {
        TMusicLengths& lengths = FWindow.MusicLengths();
        // Merges the once, day, week and month lists with the holiday list's no-play days for this
        // day number. Music lengths are looked up through the window's length store.
        const TDayPlan plan =
            BuildDayPlan({e.Lists().Once(), e.Lists().Day(), e.Lists().Week(), e.Lists().Month()}, NoPlayDaysOf(*e.Lists().Holiday()), today,
                         [&lengths](const QString& p) { return lengths.Length(p); });
        TJson d;
        d.Open('{');
        d.Field("date", now.date().toString(TimeFormats::Date));
        d.Field("starts", plan.StartCount());
        d.Field("collisions", plan.CollisionCount());
        d.Key("entries");
        d.Open('[');
        for (size_t i = 0; i < plan.Entries.size(); ++i) {
            const TDayEntry& x = plan.Entries[i];
            d.Open('{');
            d.Field("kind", x.Kind);
            d.Field("id", x.ID);
            d.Field("name", x.Name);
            d.Field("music", x.Music);
            d.Field("begin", TypedTime::Text(x.Begin));
            // Any end above 86399 is written as 86399, so an entry that runs past that value is
            // shown at the cap.
            d.Field("end", TypedTime::Text(std::min(x.End, 86399)));
            // Only Starts and Disabled have their own words; every other state is written as
            // "noplay".
            d.Field("state", x.State == TDayStart::Starts     ? QStringLiteral("starts")
                             : x.State == TDayStart::Disabled ? QStringLiteral("disabled")
                                                              : QStringLiteral("noplay"));
            d.Field("noPlay", x.NoPlayName);
            d.Field("late", x.Collides());
            d.Field("silent", x.EndPassed);
            d.Field("verdict", plan.Verdict(int(i)));
            d.Close('}');
        }
        d.Close(']');
        d.Close('}');
        FDayCache = d.Out;
        FDayCacheDay = today;
        FDayDirty = false;
    }
    j.Key("today");
    // The cached text is inserted as it is, so a cached day costs no rebuilding.
    j.Raw(FDayCache);

    // Today's log, newest first, as the window's log shows it (its reason
    // column, where the log has one).
    j.Key("log");
    j.Open('[');
    const QString day = now.date().toString(TimeFormats::Date);
    TVirtualTreeAdapter* log = e.Lists().Log();
    // If more than one column caption contains the word, the last one wins. With no match,
    // reasonCell stays -1 and each reason is written as an empty string.
    int reasonCell = -1;
    for (int c = 0; c < int(log->Columns().size()); ++c)
        if (log->Columns()[size_t(c)].Caption.contains(QStringLiteral("原因")))
            reasonCell = c;
    int shown = 0;
    // Rows are matched to today by the date prefix of column 2. Rows from other days are skipped
    // and do not count toward the cap of 300 rows written.
    for (int row = 0; row < log->RowCount() && shown < 300; ++row) {
        const TGridData& d = *log->GetNodeOnRow(row);
        const QString time = d.value[2];
        if (!time.startsWith(day))
            continue;
        ++shown;
        const QString status = d.value[4];
        j.Open('{');
        j.Field("time", time);
        j.Field("kind", d.value[3]);
        j.Field("status", status);
        j.Field("name", d.value[5]);
        j.Field("begin", d.value[7]);
        j.Field("end", d.value[8]);
        j.Field("music", d.value[9]);
        j.Field("reason", reasonCell >= 0 ? d.value[size_t(reasonCell)] : QString());
        // A row is flagged only when its status is exactly the play-failed word or the missed
        // word.
        j.Field("bad", status == PlanWords::PlayFailed || status == PlanWords::Missed);
        j.Close('}');
    }
    j.Close(']');
    // The plans version is repeated in every state, so a change to it can be seen without fetching
    // PlansJson.
    j.Field("plansVersion", qint64(FPlansVersion));
    j.Close('}');
    return j.Out;
}

// Lists the four plan kinds with each row's cells, then the distinct music paths gathered along
// the way. Producing it clears FPlansDirty.
QByteArray TRemoteControl::PlansJson()
{
    TScheduleEngine& e = FWindow.Engine();
    TJson j;
    j.Open('{');
    j.Field("version", qint64(FPlansVersion));
    j.Key("kinds");
    j.Open('[');
    std::set<QString> music;
    // k runs over the four entries of KindWords, and the kind number written is k itself.
    for (int k = 0; k < 4; ++k) {
        TVirtualTreeAdapter* list = e.Lists().Plan(*KindWords[k]);
        j.Open('{');
        j.Field("kind", k);
        j.Field("word", *KindWords[k]);
        j.Key("plans");
        j.Open('[');
        for (int row = 0; row < list->RowCount(); ++row) {
            const TGridData& d = *list->GetNodeOnRow(row);
            j.Open('{');
            j.Field("id", d.value[1]);
            j.Field("status", d.value[3]);
            j.Field("name", d.value[4]);
            j.Field("playDate", d.value[5]);
            j.Field("begin", d.value[6]);
            j.Field("end", d.value[7]);
            const QString m = d.value[8];
            j.Field("music", m);
            j.Field("limitBegin", d.value[9]);
            j.Field("limitEnd", d.value[10]);
            j.Field("next", d.value[TNextPlayTracker::NextPlayCell]);
            j.Close('}');
            // Once 500 distinct paths are held, further paths are dropped. Duplicates never count,
            // because std::set ignores them.
            if (music.size() < 500)
                music.insert(m);
        }
        j.Close(']');
        j.Close('}');
    }
    j.Close(']');
    j.Key("music");
    j.Open('[');
    // std::set keeps the paths sorted and unique, so the list comes out in that order.
    for (const QString& m : music)
        j.String(m);
    j.Close(']');
    j.Close('}');
    // Cleared only after the whole document has been built.
    FPlansDirty = false;
    return j.Out;
}

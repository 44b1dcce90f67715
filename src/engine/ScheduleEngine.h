#pragma once
// The scheduler without widgets: the seven list models, due-plan detection,
// the playing queue and its playback, and the run log. The main window owns
// one engine, binds its views to the models, drives the operations from its
// timers, buttons and menus, and mirrors the display state into its labels.
//
// The queue, the entry that plays and its end, and what the displays show
// are the engine's own: the window reads them and calls the operations
// below. The queue's list model only shows the queue (a click on its header
// sorts what is shown, never what plays); the log's list model shows the log.

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "audio/MediaPlayer.h"
#include "engine/EngineLists.h"
#include "engine/ScheduleTime.h"
#include "helpers/SqliteHelper.h"
#include "helpers/uVirtualTreeHelper.h"
#include "model/PlanDays.h"
#include "model/PlanTypes.h"

class TDbWriter;
class TClock;
class TVolume;
class TMessageBoxes;

// A duration as "HH:MM:SS" (whole hours, minutes, seconds; two digits at least).
QString MillisecondToHHMMSS(qint64 m);
// How late, in words: "45 秒", "3 分 20 秒", "2 小时 5 分", "3 天".
QString LateText(qint64 seconds);

// When a plan's window closes on a date: its end time that day, or the next
// day when the end is not after the begin.
QDateTime PlanWindowEnd(const QDate& date, const QString& beginTime, const QString& endTime);

// One entry of the playing queue: a plan on one date.
struct TQueueEntry {
    quint64 Serial = 0;  // the entry's identity while it is queued
    TPlanRecord Plan;
    QString Status;  // "等待播放", "正在播放", or "已暂停" while a bell by hand plays
    QDate Date;      // the day of this run
    // A bell by hand: its window ends at Until (music played until it ends:
    // a day on), and its log row has the times it really began and ended.
    bool ByHand = false;
    QDateTime Until;
    QDateTime StartedAt;  // when its music was started; not kept
    QDateTime Begin() const;
    QDateTime End() const;
};

namespace HandBell {
// The queue's status of music paused while a bell by hand plays.
inline const QString Held = QStringLiteral("已暂停");
// The log's reason of a run rung by hand (alone, or before what happened to it).
inline const QString Reason = QStringLiteral("立即播放");
}  // namespace HandBell

namespace RunReasons {
// Why a plan's run does not join the queue (logged "错过播放").
inline const QString SameNameQueued = QStringLiteral("同类型同名的计划还在播放队列中");
}  // namespace RunReasons

// What the window shows of the engine's state, by the controls that show it.
struct TEngineDisplay {
    QString lblRemainingPlan = QStringLiteral("00:00:00");
    QString lblAllTime = QStringLiteral("00:00:00");
    QString lblRemainingTime = QStringLiteral("00:00:00");
    QString lblLogTip;
    bool btnPlayEnabled = false, btnPauseEnabled = false, btnStopEnabled = false;
    bool MusicTimerOn = false;  // tmrMusicPlayTime running
    int trckbrLeftPosition = 0, trckbrRightPosition = 0;
};

// The window's timers, each driving one step of the engine.
enum class TEngineTimer {
    CheckPlan,      // tmrCheckPlan: the due check's pass
    CheckPlaying,   // tmrCheckPlaying: the queue's countdown
    MusicPlayTime,  // tmrMusicPlayTime: the music's time shown
};

// The schedule: finds what is due, keeps the queue, plays it through the
// player, logs every run. The window gives commands, reads the lists and the
// display, and hears what changed through the signals.
class TScheduleEngine : public QObject, private TMediaPlayerListener {
    Q_OBJECT
public:
    TScheduleEngine(TSqliteHelper& db, TDbWriter& writer, TClock& clock, TMediaPlayer& player, TVolume& volume,
                    TMessageBoxes& boxes, QObject* parent = nullptr);
    ~TScheduleEngine() override;

    // ---- lists ----
    TEngineLists& Lists() { return FLists; }
    const TEngineLists& Lists() const { return FLists; }
    // Reads a plan kind's list (or the no-play periods) from the database.
    void GetPlanList(TVirtualTreeAdapter* AFVST, const QString& APlanType);
    void GetHolidayList();

    // ---- start and end of a run ----
    // ReadState, then Resume, as one step.
    void GetOncePlayingList();
    // The moment the process started: its second is examined at the start.
    void SetStartMoment(const QDateTime& t)
    {
        FStartMoment = t;
        FStartBootMs = FClock.BootMs() - (FClock.Wall().Now().toMSecsSinceEpoch() - t.toMSecsSinceEpoch());
    }
    // Stores the last second examined, for the next start (also when it has
    // not changed, with always).
    void SaveState(bool always = false);
    // The time the schedule runs on (the wall clock, unless a jump ahead is doubted).
    TScheduleTime& Time() { return FClock; }
    // One of the window's timers fired.
    void TimerFired(TEngineTimer timer);

    // ---- due-plan detection ----
    // A plan row of a list joins the queue now, as if due this second.
    void AddToPlayingList(TVirtualTreeAdapter* list, int row);
    // Stores a plan's status and shows it in its list (the user's enable and
    // disable: synchronous, a failure shown in a box).
    void SetPlanStatusByID(const QString& APlanType, TVirtualTreeAdapter* AFVST, const QString& AID,
                           const QString& AStatus);
    void SetCatchUpSeconds(int seconds) { FCatchUpSeconds = qMax(0, seconds); }
    // Music that would go on past its plan's end time fades out over this
    // long before it; 0 cuts. Music that ends by itself is never faded.
    void SetFadeOutSeconds(int seconds) { FFadeOutMs = qMax(0, seconds) * 1000; }
    // Music that runs out by itself no later than this after its plan's end
    // time (it started a moment after the plan's second) is not cut: it
    // plays to its last sample.
    static constexpr int EndToleranceMs = 500;
    int CatchUpSeconds() const { return FCatchUpSeconds; }
    // Upkeep that can wait for the bell (the plan index after a list change).
    void FinishPass();
    // Music of a plan due within this many seconds is opened ahead.
    static constexpr int PrepareAheadSeconds = 3;

    // ---- playing queue and playback ----
    const std::deque<TQueueEntry>& Queue() const { return FQueue; }
    void btnPlayClick(int tag);  // 1 play, 2 pause, 3 stop
    // Ends the queue entry on the given row of the queue's list as stopped by
    // the user; nothing without a row.
    void StopQueueRow(int row);
    // "停止所选计划": the selected row of the queue's list.
    void mniStopThisPlanClick();
    void PreviewPlan(TVirtualTreeAdapter* list);
    void InitVolume();
    void trckbrLeftChange(int position);   // 0..255
    void trckbrRightChange(int position);  // 0..255

    // ---- a bell by hand ----
    // The plan in row, whatever its status, sounds now, for as long as its
    // own window from now: music that plays is paused and goes on after it
    // while its own window is open (else it ends then, as at its end time);
    // a bell by hand that plays is ended ("用户终止播放") in its favour. Its
    // run is logged with reason "立即播放" and the times it really began
    // and ended; a one-time plan keeps its own status.
    void PlayNow(const TGridData& plan);
    // A music file, once, the same way, named after the file, until its
    // music ends.
    void PlayFileNow(const QString& path);

    // ---- run log ----
    // Stores one log row for the plan with the outcome, and shows it in
    // today's log.
    void WriteLog(const TPlanRecord& plan, const QString& AStatus, const QString& reason = QString());
    void GetLogList(bool AToday);
    void DeleteAllLog();
    void mniLogClick(const QString& caption);

    // ---- what the window shows ----
    const TEngineDisplay& Display() const { return FDisplay; }

signals:
    void DisplaysChanged();                 // one of the three time labels changed
    void ButtonsChanged();                  // enabled state of play/pause/stop changed
    void MusicTimerChanged(bool on);        // start or stop tmrMusicPlayTime
    void LogTipChanged(const QString& caption);
    void SliderPositionsChanged(int left, int right);
    // A run-log row was handed to the writer (batch: its number there).
    void RunLogged(const TPlanRecord& plan, const QString& status, const QString& createTime, quint64 batch);
    // A run that did not sound (播放失败, 错过播放) and why; failedDays: on
    // how many run days in a row, today's included, the plan has not sounded.
    void RunProblem(const TPlanRecord& plan, const QString& status, const QString& reason,
                    const QString& createTime, int failedDays);
    // What a bell by hand does to the music, for the status line; empty
    // when there is nothing to say.
    void HandBellChanged(const QString& text);
    // The wall clock jumped ahead and is not followed yet (doubting), or is
    // followed again; leadMs: how far it is ahead of the schedule.
    void ClockDoubted(bool doubting, qint64 leadMs);

private:
    // The start's steps, one by one (the start sequence waits out a lock between them).
    friend class TStartSequence;
    // Reads what an earlier run kept: the queue, the occurrences that have
    // run (or were logged), how far the check had come and on which clock.
    // Raises what the database raises; nothing changes then.
    void ReadState();
    // Goes on from what ReadState read: puts back into the queue what was
    // waiting or playing when the program last ended (or died), and has the
    // first pass examine every second since the last one examined then
    // (within a day), the second the process started included. An entry
    // whose window has closed meanwhile is logged "错过播放". After a new
    // boot the seconds before the last CatchUpSeconds are logged only once
    // the clock has kept pace for a while (it may be wrong).
    void Resume();
    // Until Resume: what an earlier run stored has not been read yet, so
    // nothing stores the queue or the check's progress over it.
    void SetWaitingForState(bool waiting) { FWaitingForState = waiting; }
    const QDateTime& StartMoment() const { return FStartMoment; }

    TEngineLists FLists;
    // The engine's own names for its lists.
    TVirtualTreeAdapter* const FVSTOnce;
    TVirtualTreeAdapter* const FVSTDay;
    TVirtualTreeAdapter* const FVSTWeek;
    TVirtualTreeAdapter* const FVSTMonth;
    TVirtualTreeAdapter* const FVSTHoliday;
    TVirtualTreeAdapter* const FVSTPlaying;
    TVirtualTreeAdapter* const FVSTLog;

    // ---- the timers' steps ----
    // One pass: examines every second since the last pass up to now (the
    // clock is read once), so a late pass still finds the plans of the seconds
    // in between. A plan found more than CatchUpSeconds after its second, or
    // after its end time, does not play and is logged "错过播放". A plan joins
    // at most once per date and begin second, also when the clock is set back.
    void tmrCheckPlanTimer();
    void tmrCheckPlayingTimer();
    void tmrMusicPlayTimeTimer();
    bool IsHolidayToday();
    // The current second only, one kind each.
    void CheckOncePlans();
    void CheckDayPlans();
    void CheckWeekPlans();
    void CheckMonthPlans();
    void PlayMusic();
    void PauseMusic();
    void StopMusic();
    // The player's events (it listens from its construction on). The music
    // has run out by itself: a preview hands the displays and buttons back
    // to what they showed before it.
    void MusicStarted(qint64 lengthMs) override;
    void MusicFinished() override;
    void MusicFailed(const QString& reason) override;

    // The plan columns of tb_Plan, in the order of cells 1 to 10.
    static constexpr const char* PlanFields[] = {
        "ID", "PlanType", "Status", "PlanName", "PlayDate", "BeginTime", "EndTime", "MusicUrl",
        "LimitBeginDate", "LimitEndDate"};
    // Reloads adapter from a result: cell 0 numbers the rows, cells 1.. take
    // the fields; limitTextCell, when given, gets the date-limit display text
    // of the two cells before it. Each row keeps spareBytes of room for a
    // text written into it after the load.
    static void FillRows(TVirtualTreeAdapter* adapter, const class TQueryResult& r,
                         std::span<const char* const> fields, int limitTextCell = -1, size_t spareBytes = 0);

    TSqliteHelper& FDb;
    TDbWriter& FWriter;
    TScheduleTime FClock;
    TMediaPlayer& FPlayer;
    TVolume& FVolume;
    TMessageBoxes& FBoxes;

    // The no-play periods, read once per pass.
    const TNoPlayDays& NoPlayDays();
    std::optional<TNoPlayDays> FNoPlay;

    // Plans by begin second of the day, rebuilt after any change of a plan list.
    struct TIndexEntry {
        int second;           // of the day
        unsigned kind : 2;    // 0 once, 1 day, 2 week, 3 month
        unsigned order : 30;  // place in the lists, kind by kind: the order plans of one second join in
        PGridData data;
    };
    std::vector<TIndexEntry> FIndex;
    bool FIndexDirty = true;
    void RebuildIndex();
    void WatchPlanList(TVirtualTreeAdapter* adapter);
    void WatchHolidayList();
    bool FListsChanged = false;  // a plan or no-play period changed since the last pass

    // The clock bells follow: the wall clock plus the player's lead, so that
    // an output heard later than it is fed (a Snapcast server's rooms) is
    // started, faded and ended that much earlier. Logs keep the wall clock.
    QDateTime BellNow() const;
    enum class TCheckAction { Join, Prepare };
    // Examines one wall-clock second (a local second key) for the kinds in
    // kindMask; returns the number of plans that joined or were missed.
    int ExamineSecond(qint64 second, const QDateTime& now, unsigned kindMask, TCheckAction action);
    // How the plan in row stands on the day, by the rule of when a plan plays.
    TDayStart StartOn(const TGridData& row, qint64 julianDay);
    void CheckKindNow(int kind);
    // A due plan joins the queue, or is logged as missed when found too late;
    // its occurrence's mark is stored with it.
    // missedReason: why it does not play (empty: it joins).
    void JoinPlan(const TPlanRecord& plan, const QDate& date, const QString& missedReason, const QString& mark);
    // Examines a range of seconds as one late pass (from, to].
    void ExamineRange(qint64 from, qint64 to, const QDateTime& now);
    int FCatchUpSeconds = 60;
    qint64 FLastSecond = -1;  // the last second a pass examined
    qint64 FLastBeforeSetBack = -1;  // FLastSecond when the clock was last set back
    bool FDeferOnReturn = false;     // a new boot's clock behind: its correction ends a downtime
    // Occurrences that joined (or were logged) per date and begin second:
    // kind|ID|date|time -> julian day. Stored, so a restart keeps them.
    QHash<QString, qint64> FJoined;
    qint64 FJoinedPrunedDay = -1;
    QString FSavedClock;  // the clock's state as last stored by a pass
    // Days of marks the file keeps; the check holds three in memory.
    static constexpr int MarkKeepDays = 400;
    // Adds the file's marks from that day on (a clock set back across days).
    void LoadMarks(qint64 sinceDay);
    TSqlStatement MarkStatement(const QString& mark, qint64 julianDay) const;
    // After a new boot: seconds of the downtime that are logged only once the
    // clock has kept pace long enough (a clock read wrong at boot looks like
    // downtime); (From, To], local second keys.
    struct TDeferredMiss {
        qint64 From = 0, To = 0;
        qint64 SinceBoot = 0;
        // The late seconds after To examined at once: what plays in them
        // plays, what they would log missed waits with the rest.
        qint64 LateTo = -1;
    };
    std::optional<TDeferredMiss> FDeferred;
    // Marks made while a deferred range waits (the clock may be wrong): mark -> its second.
    QHash<QString, qint64> FProvisionalMarks;
    void DeferredMisses(TScheduleTime::TStep step, bool clockChanged, qint64 now, const QDateTime& clock);
    QString FLastPassClock;  // the clock's state at the last pass
    bool FDoubting = false;
    qint64 FLastDayToLog = std::numeric_limits<qint64>::max();
    bool FWaitingForState = false;
    QDateTime FStartMoment;
    qint64 FStartBootMs = 0;  // the boot clock at FStartMoment
    bool FStartAnchored = false;
    // What ReadState read.
    struct TStoredState {
        std::vector<TQueueEntry> Queue;
        qint64 LastSecond = -1;
        qint64 LastBeforeSetBack = -1;
        QString Clock;
        std::optional<TDeferredMiss> Deferred;
        // One-time plans stored as queued with a date still to come.
        std::vector<TPlanRecord> Early;
    } FStored;
    QStringList FPreparedUrls;  // opened ahead in this pass and the pass before
    std::exception_ptr FPassFailure;

    // A stored date text that is no date is reported once per distinct
    // text, once the plans of the second have been read: a box lets timers
    // run, which may reload the lists under the rows being read.
    void ReportBadDate(QStringView text);
    void ShowBadDates();
    QSet<QString> FReportedBadDates;
    QStringList FBadDatesToShow;

    // ---- the queue ----
    std::deque<TQueueEntry> FQueue;
    quint64 FNextSerial = 1;
    qint64 FSavedSecond = -1;  // the last second examined as last stored
    TQueueEntry* FindEntry(quint64 serial);
    // Appends an entry (unless one of the same kind and name is queued).
    bool Append(const TPlanRecord& plan, const QDate& date, bool byHand = false, const QDateTime& until = {});
    // A bell by hand: the entry goes to the head and starts, for `seconds`
    // from now (0: until its music ends).
    void QueueNow(TPlanRecord plan, int seconds);
    // The entry that plays is set aside for a bell by hand, and brought
    // back after it.
    void HoldPlaying();
    void ResumeHeld();
    // The entry set aside: what the countdown and the displays showed.
    struct THeld {
        quint64 Serial = 0;
        qint64 MusicLeftMs = -1;  // -1: not known
        bool LengthPending = false;
        bool UserPaused = false;  // paused with 暂停: stays paused
        qint64 RemainingSeconds = 0;
        QString Plan, All, Remaining;
        QString Name;
    } FHeld;
    // The entry set aside ends when its window closes meanwhile; it goes on
    // once the bell by hand is over.
    void TendHeld(const QDateTime& now);
    QString FPlayingName;  // the plan whose entry plays, for the reasons of others
    void RemoveEntry(quint64 serial);
    void ShowEntryStatus(const TQueueEntry& entry);
    // Stores statements, with the queue and the last second examined, as one
    // batch of the writer.
    quint64 Persist(const QString& what, std::vector<TSqlStatement> statements);
    std::vector<TSqlStatement> StateStatements() const;
    // The log list switches to today's rows after a run; a file another
    // program holds leaves it as it is.
    void ShowTodayLogAfterRun();
    // Entries that can no longer start: their end has passed while they waited.
    void DropExpiredWaiting(const QDateTime& now);
    // Ends an entry: logs the outcome, stores a one-time plan's status,
    // removes the entry and, with stopMusic, closes the music.
    // reason: why, for the log (a bell by hand gets "立即播放" in front).
    void EndEntry(quint64 serial, const QString& outcome, bool stopMusic, const QString& reason = QString());
    // A plan that will not play on its date: logged "错过播放" with why, a
    // one-time plan's status with it.
    void LogMissed(const TPlanRecord& plan, const QString& reason, std::vector<TSqlStatement> extra = {});
    TSqlStatement StatusStatement(const QString& id, const QString& status) const;
    TSqlStatement LogStatement(const TPlanRecord& plan, const QString& status, const QString& createTime,
                               const QString& reason) const;
    // Run days in a row before today on which the plan did not sound at all
    // (rows by hand left out); 0 when the log cannot be read.
    int FailedDaysBefore(const TPlanRecord& plan, const QString& today);
    QString FFailedDaysOf;
    QHash<QString, int> FFailedDays;
    // The one-time list shows a status the table takes.
    void ShowPlanStatus(TVirtualTreeAdapter* AFVST, const QString& APlanType, const QString& AID,
                        const QString& AStatus);

    // ---- what plays ----
    quint64 FPlayingSerial = 0;  // the entry whose music the countdown follows; 0 for none
    QDateTime FPlayingEnd;       // its end
    qint64 FRemainingSeconds = 0;
    QString FMusicUrl;           // what PlayMusic opens
    // The head's music could not be opened: the next countdown tick ends it.
    bool FHeadOpenFailed = false;
    QString FFailReason;  // why, as the player said
    // Playing music whose length the player has not told yet.
    bool FLengthPending = false;
    int FFadeOutMs = 3000;
    bool FFading = false;  // the music fades to its end time
    // When the music that plays runs out by itself (invalid: not known, or
    // paused); while paused, how much of it is left (-1: not known).
    QDateTime FMusicEndAt;
    qint64 FMusicLeftMs = -1;
    void NoteMusicLength(qint64 lengthMs);
    // Music known to run out by itself by the end time (give or take
    // EndToleranceMs): neither faded nor cut.
    bool EndsByItself() const;
    // When the entry that plays is ended: its end time, or for music that
    // runs out by itself a moment after it, shortly after that music's end
    // (the player tells the end first).
    QDateTime CutMoment() const;
    bool FEntryMusic = false;  // what plays is the playing entry's own music (not a preview)
    void FadeBeforeTheEnd(const QDateTime& now);
    void SetMusicTimer(bool on);
    void SetButtons(bool play, bool pause, bool stop);
    void SetDisplays(const QString& plan, const QString& all, const QString& remaining);
    TEngineDisplay FDisplay;
    // What a preview found when nothing was counting down; held until the
    // preview's music ends, and dropped when other music starts or stops.
    struct TBeforePreview {
        bool Active = false;
        QString Plan, All, Remaining;
        qint64 RemainingSeconds = 0;
        bool Play = false, Pause = false, Stop = false;
    } FBeforePreview;
    // Set while an entry ends or is stopped: a countdown tick nested in a
    // message box of that step (boxes let timers run) ends no entry.
    bool FEndingEntry = false;

    // ---- the log list ----
    // Adds a row that was just written to today's log shown in the list.
    void ShowNewLogRow(const TPlanRecord& plan, const QString& status, const QString& createTime, quint64 batch,
                       const QString& reason);
    // The day whose log the list shows as today's, while it matches the
    // table; empty otherwise (the whole log, or not loaded).
    QString FLogListDay;
    void InsertLogRow(const TGridData& row);
    // Rows handed to the writer and not yet stored.
    struct TUnwrittenLogRow {
        quint64 Batch;
        TGridData Row;
    };
    std::vector<TUnwrittenLogRow> FUnwrittenLogRows;
    // One-time plans' statuses handed to the writer and not yet stored: a
    // reload of the list read before them shows them all the same.
    struct TUnwrittenStatus {
        quint64 Batch;
        QString Id, Status;
    };
    std::vector<TUnwrittenStatus> FUnwrittenStatuses;
    quint64 FLogDeleteBatch = 0;  // the whole log's deletion, not yet stored
    void BatchWritten(quint64 batch, qint64 insertId);
    void BatchDropped(quint64 batch);
    // Persists a one-time plan's status with the statements, and remembers it until stored.
    void NoteStatus(quint64 batch, const QString& id, const QString& status);
};

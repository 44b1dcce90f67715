#pragma once
// The scheduler without widgets: the seven list models, due-plan detection,
// the playing queue and its playback, and the run log. The main window owns
// one engine, binds its views to the models, drives the operations from its
// timers, buttons and menus, and mirrors the display state into its labels.

#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/MediaPlayer.h"
#include "helpers/uVirtualTreeHelper.h"
#include "model/PlanTypes.h"

class TSqliteHelper;
class TClock;
class TVolume;
class TMessageBoxes;

// A duration as "HH:MM:SS" (whole hours, minutes, seconds; two digits at least).
QString MillisecondToHHMMSS(qint64 m);

class TScheduleEngine : public QObject, public TMediaPlayerListener {
    Q_OBJECT
public:
    TScheduleEngine(TSqliteHelper& db, TClock& clock, TMediaPlayer& player, TVolume& volume,
                    TMessageBoxes& boxes, QObject* parent = nullptr);
    ~TScheduleEngine() override;

    // ---- lists (created in this order, all with header-click sorting) ----
    TVirtualTreeAdapter* FVSTOnce;
    TVirtualTreeAdapter* FVSTDay;
    TVirtualTreeAdapter* FVSTWeek;
    TVirtualTreeAdapter* FVSTMonth;
    TVirtualTreeAdapter* FVSTHoliday;
    TVirtualTreeAdapter* FVSTPlaying;
    TVirtualTreeAdapter* FVSTLog;

    void InitPlanColumns(TVirtualTreeAdapter* adapter);
    void InitHolidayColumns();
    void InitLogColumns(TVirtualTreeAdapter* adapter);
    void GetPlanList(TVirtualTreeAdapter* AFVST, const QString& APlanType);
    void GetHolidayList();
    // The adapter of a plan kind word (nullptr for an unknown word).
    TVirtualTreeAdapter* PlanAdapter(const QString& planType) const;

    // ---- due-plan detection ----
    // One pass: examines every second since the last pass up to now (the
    // clock is read once), so a late pass still finds the plans of the seconds
    // in between. A plan found more than CatchUpSeconds after its second does
    // not play and is logged "错过播放". A plan joins at most once per date and
    // begin second, also when the clock is set back.
    void tmrCheckPlanTimer();
    void LoadPlanRow(TVirtualTreeAdapter* adapter, int row);
    bool IsHolidayToday();
    // The current second only, one kind each.
    void CheckOncePlans();
    void CheckDayPlans();
    void CheckWeekPlans();
    void CheckMonthPlans();
    void AddToPlayingList();
    void GetOncePlayingList();
    void SetPlanStatusByID(const QString& APlanType, TVirtualTreeAdapter* AFVST, const QString& AID,
                           const QString& AStatus);
    void SetCatchUpSeconds(int seconds) { FCatchUpSeconds = qMax(0, seconds); }
    // With deferral on, a due one-time plan's "等待播放" is written by
    // FinishPass, which the window calls once the head has started.
    void SetDeferStatusWrites(bool on) { FDeferStatusWrites = on; }
    // The deferred status writes, then upkeep that can wait for the bell.
    void FinishPass();
    int CatchUpSeconds() const { return FCatchUpSeconds; }
    // Music of a plan due within this many seconds is opened ahead.
    static constexpr int PrepareAheadSeconds = 3;

    // ---- playing queue and playback ----
    void tmrCheckPlayingTimer();
    void tmrMusicPlayTimeTimer();
    void PlayMusic();
    void PauseMusic();
    void StopMusic();
    void btnPlayClick(int tag);  // 1 play, 2 pause, 3 stop
    void mniStopThisPlanClick();
    void PreviewPlan(TVirtualTreeAdapter* list);
    // The player's events (it listens from its construction on). The music
    // has run out by itself: a preview hands the displays and buttons back
    // to what they showed before it.
    void MusicStarted(qint64 lengthMs) override;
    void MusicFinished() override;
    void MusicFailed(const QString& reason) override;
    void InitVolume();
    void trckbrLeftChange(int position);   // 0..255
    void trckbrRightChange(int position);  // 0..255

    // ---- a bell by hand ----
    // The plan in row, whatever its status, joins the queue now: at its
    // head, or right behind the entry that plays, for as long as its own
    // window from now. Its run is logged like any; a one-time plan keeps
    // its own status.
    void PlayNow(const TGridData& plan);
    // A music file, once, the same way, named after the file.
    void PlayFileNow(const QString& path);

    // ---- run log ----
    void WriteLog(const QString& AStatus);
    void GetLogList(bool AToday);
    void DeleteAllLog();
    void mniLogClick(const QString& caption);

    // ---- display state the window mirrors ----
    QString lblRemainingPlan = QStringLiteral("00:00:00");
    QString lblAllTime = QStringLiteral("00:00:00");
    QString lblRemainingTime = QStringLiteral("00:00:00");
    QString lblLogTip;
    bool btnPlayEnabled = false;
    bool btnPauseEnabled = false;
    bool btnStopEnabled = false;
    bool MusicTimerOn = false;  // tmrMusicPlayTime running
    int trckbrLeftPosition = 0;
    int trckbrRightPosition = 0;

    // ---- working fields: the current plan ----
    QString FID, FPlanType, FStatus, FPlanName, FPlayDate, FBeginTime, FEndTime, FMusicUrl,
        FLimitBeginDate, FLimitEndDate;
    QString FNowDate, FNowTime, FNowDayNum;
    QString FPlayingPlanType, FPlayingPlanName;

signals:
    void DisplaysChanged();                 // one of the three time labels changed
    void ButtonsChanged();                  // enabled state of play/pause/stop changed
    void MusicTimerChanged(bool on);        // start or stop tmrMusicPlayTime
    void LogTipChanged(const QString& caption);
    void SliderPositionsChanged(int left, int right);

private:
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
    TClock& FClock;
    TMediaPlayer& FPlayer;
    TVolume& FVolume;
    TMessageBoxes& FBoxes;

    // What a second's date means to the plan rules.
    struct TDayInfo {
        qint64 julianDay = -1;
        int key = 0;  // yyyymmdd
        QString text, dayNum;
        QChar weekday;
        int holiday = -1;  // -1 not yet known
    };
    TDayInfo& DayInfo(qint64 julianDay);
    TDayInfo FDay;
    bool IsHoliday(TDayInfo& day);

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

    enum class TCheckAction { Join, Prepare };
    // Examines one wall-clock second (a local second key) for the kinds in
    // kindMask; returns the number of plans that joined or were missed.
    int ExamineSecond(qint64 second, qint64 now, unsigned kindMask, TCheckAction action);
    bool IsDue(const TGridData& row, int kind, TDayInfo& day);
    void CheckKindNow(int kind);
    // A due plan joins the queue, or is logged as missed when found too late.
    void JoinPlan(const TGridData& row, int kind, bool missed);
    int FCatchUpSeconds = 60;
    qint64 FLastSecond = -1;
    // Plans that joined (or were missed) per date and begin second: kind|ID|date|time.
    QHash<QString, qint64> FJoined;  // -> julian day
    qint64 FJoinedPrunedDay = -1;
    QString FPreparedUrl;
    bool FDeferStatusWrites = false;
    QStringList FDeferredWaiting;  // IDs of one-time plans joined in this pass
    bool FMissedLogged = false;
    std::exception_ptr FPassFailure;

    // Day key of a "yyyy-MM-dd" text; a text that is no such date is reported
    // once per distinct text and gives false.
    bool DateKey(const QString& text, int& key);
    bool WithinLimit(const TGridData& row, int dayKey);
    QSet<QString> FReportedBadDates;

    void LoadFields(const TGridData& row);
    void QueueNow(TGridData row, int seconds);
    // Logs the entry with outcome, sets a one-time plan's status, removes the
    // row and, with stopMusic, closes the music.
    void EndEntry(PGridData row, const QString& outcome, bool stopMusic);
    void SetMusicTimer(bool on);
    void SetButtons(bool play, bool pause, bool stop);
    void SetDisplays(const QString& plan, const QString& all, const QString& remaining);
    // The head's music could not be opened: the next countdown tick ends it.
    bool FHeadOpenFailed = false;
    // Playing music whose length the player has not told yet.
    bool FLengthPending = false;
    // What a preview found when nothing was counting down; held until the
    // preview's music ends, and dropped when other music starts or stops.
    struct TBeforePreview {
        bool Active = false;
        QString Plan, All, Remaining;
        bool Play = false, Pause = false, Stop = false;
    } FBeforePreview;
    // Set while an entry ends or is stopped: a countdown tick nested in a
    // message box of that step (boxes let timers run) ends no entry.
    bool FEndingEntry = false;

    // ---- lists changed in place, as a reload would leave them ----
    // A status the table has taken, shown in the plan's row.
    void ShowPlanStatus(TVirtualTreeAdapter* AFVST, const QString& APlanType, const QString& AID,
                        const QString& AStatus);
    // The log row WriteLog added last, while the list does not hold it yet.
    std::optional<TGridData> FNewLogRow;
    // The day whose log the list shows as today's, while it matches the
    // table; empty otherwise (the whole log, or not loaded).
    QString FLogListDay;
};

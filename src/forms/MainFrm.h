#pragma once
// The main window: side column with clock, play controls and the three time
// displays; plan pages, playing queue and run log. The scheduling itself is
// the engine's; the window drives it from its timers, buttons and menus.

#include <QList>
#include <QMainWindow>
#include <QDate>
#include <QPair>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class QMenu;
class QSplitter;
class TListView;
class TVirtualTreeAdapter;
class TScheduleEngine;
class TShutdownCheck;
class TListActions;
class TSqliteHelper;
class TDbWriter;
class TMessageBoxes;
class TClock;
class TMediaPlayer;
class TVolume;
class TCommandRunner;
class TLocaleFormats;
class TUrlOpener;
class TfrmEditOnce;
class TfrmEditDay;
class TfrmEditWeek;
class TfrmEditMonth;
class TfrmEditHoliday;
class TfrmSetting;
class TNextPlayTracker;
class QSystemTrayIcon;
class QAction;
class QDialog;
class TDayView;
class TMusicLengths;
class TBackupService;
class TfrmBackup;
class TfrmPasteTimetable;
class TfrmNotices;
class TStartSequence;
class TMainStart;
class TRemoteControl;

// Everything the window works with that comes from outside it.
struct TMainServices {
    QString ProgramFolder;  // with trailing separator
    QString ProgramFile;
    QString IconFile;
    QString DesktopFolder;
    QString ApplicationsFolder;  // the user's application menu entries; empty: none written
    TSqliteHelper& Db;
    TDbWriter& Writer;  // the schedule's own writes, off the window's thread
    TMessageBoxes& Boxes;
    TClock& Clock;
    TMediaPlayer& Player;
    TVolume& Volume;
    TCommandRunner& Commands;
    TLocaleFormats& Locale;
    TUrlOpener& Urls;
};

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(TMainServices services, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The dialogs are created after the window, in start-up order.
    void SetDialogs(TfrmEditOnce* once, TfrmEditDay* day, TfrmEditWeek* week, TfrmEditMonth* month,
                    TfrmEditHoliday* holiday, TfrmSetting* setting);
    // The editors and the settings dialog are made when first opened: a
    // program left running for weeks may never open one. `makeEditors`
    // makes the editors and hands them to TListActions::SetEditors.
    void SetDialogMakers(std::function<void(TListActions&)> makeEditors,
                         std::function<TfrmSetting*()> makeSetting);

    TScheduleEngine& Engine() { return *FEngine; }
    TShutdownCheck& Shutdown() { return *FShutdown; }
    TListActions& Actions() { return *FListActions; }
    TNextPlayTracker& NextPlay() { return *FNextPlay; }
    // Null before the window is shown.
    TStartSequence* Start() const;
    TMusicLengths& MusicLengths() { return *FMusicLengths; }
    TSqliteHelper& Db() { return FServices.Db; }
    // The web page and the command line.
    TRemoteControl& Remote() { return *FRemote; }
    // Null when the database engine is not bound.
    TBackupService* Backup() const;

    void GetPlanList(TVirtualTreeAdapter* AFVST, const QString& APlanType);
    void GetHolidayList();
    void GetSetting();
    void FormShow();
    void tmrDateTimeTimer();
    void NSettingClick();
    // Shows the window as it was left: maximized unless a normal size was kept.
    void ShowAtStart();
    // F5: the plan and holiday lists again from the database.
    void ReloadLists();
    // Geometry, splitter positions and column widths into section Window.
    void SaveWindowState();
    // Shows the window in front of others (a second start, the tray).
    void BringToFront();
    // What the window keeps for the next start (its state, the queue, the
    // writes still on their way), stored when the run ends: after the close
    // question, or without it when the system ends the program.
    void EndRun();
    // Runs first thing when the run ends (the program arms its exit deadline).
    void SetEnding(std::function<void()> ending) { FEnding = std::move(ending); }
    // The next bell of all plans, as the side column and the tray show it.
    QString NextBellText() const;
    // Shows an error box of timer work also as a tray message (when there is a tray).
    void TrayError(const QString& title, const QString& text);
    bool MinimizeToTray() const { return FMinimizeToTray; }

    // How far into each second the plan check runs.
    static constexpr int CheckPlanDelayMs = 3;
    // The page of the day view, after the five lists.
    static constexpr int DayViewPage = 5;

    // Ctrl+Tab and Ctrl+PgDn (step 1), with Shift or PgUp (step -1): the
    // next page, its list (or the day view) focused.
    void NextPage(int step);
    // The plan of a kind (0 one-time .. 3 monthly) with this ID in its editor.
    void OpenPlan(int kind, const QString& id);
    // "备份与恢复…": the copies of the database, and bringing one back.
    void ShowBackups();
    // "关于…": version, data folder and the licences of what the program uses.
    void ShowAbout();
    // "粘贴作息时间表…": a pasted timetable made into plans.
    void ShowPasteTimetable();
    TfrmPasteTimetable* PasteForm() const { return FPaste; }
    // The plan chosen last in a list or the time table, for the tray's 立即播放.
    void ChoosePlan(int kind, const QString& id, const QString& name);
    void PlayChosenNow();
    TfrmBackup* BackupForm() const { return FBackupForm; }
    // "播放问题": the bells that did not sound, until read (made at the first).
    TfrmNotices* Notices() const { return FNotices; }
    void ShowNotices();
    QDialog* AboutBox() const { return FAbout; }

    // Lists, for tests and wiring.
    TListView* vstOnce = nullptr;
    TListView* vstDay = nullptr;
    TListView* vstWeek = nullptr;
    TListView* vstMonth = nullptr;
    TListView* vstHoliday = nullptr;
    TListView* vstPlaying = nullptr;
    TListView* vstLog = nullptr;
    QTabWidget* pgcPlan = nullptr;
    TDayView* dayView = nullptr;
    QMenu* mnuPlan = nullptr;
    QMenu* mnuView = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mniSetting = nullptr;
    QAction* mniWebSite = nullptr;
    QAction* mniBackup = nullptr;
    QAction* mniAbout = nullptr;
    QAction* mniPasteTimetable = nullptr;
    QAction* mniUndo = nullptr;
    QSplitter* splMain = nullptr;
    QLabel* pnlTime = nullptr;
    QLabel* lblRemainingPlan = nullptr;
    QLabel* lblAllTime = nullptr;
    QLabel* lblRemainingTime = nullptr;
    QLabel* lblLogTip = nullptr;
    QLabel* lblNextPlay = nullptr;
    // Only where the desktop has a tray.
    QSystemTrayIcon* FTray = nullptr;
    QAction* mniTrayPlay = nullptr;
    QAction* mniTrayPause = nullptr;
    QAction* mniTrayStop = nullptr;
    QAction* mniTrayPlayNow = nullptr;
    QAction* mniPlayFile = nullptr;
    QAction* mniTrayNotices = nullptr;
    // The status line's word on a bell by hand.
    QLabel* lblHandBell = nullptr;
    QPushButton* btnPlay = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnStop = nullptr;
    QSlider* trckbrLeft = nullptr;
    QSlider* trckbrRight = nullptr;
    QTimer* tmrDateTime = nullptr;
    QTimer* tmrCheckPlan = nullptr;
    QTimer* tmrCheckPlaying = nullptr;
    QTimer* tmrMusicPlayTime = nullptr;
    QTimer* tmrShutdown = nullptr;

    QString FPrevShortDate;
    QString FPrevTimeFormat;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void BuildLayout();
    void BuildMenus();
    void WireEngine();
    void GetDateTimeFormat();
    void SetDateTimeFormat();
    void CreateDesktopShortcut();
    void SyncDisplays();
    void SyncButtons();
    void btnPlayClick();
    void ArmCheckPlan();
    QWidget* SideColumn();
    void CreateTray();
    void SyncNextBell();
    // Runs one timer's work; errors it shows also go to the tray.
    template <typename F>
    void TimerWork(F&& fn);
    void SetAccessibleNames();
    void RestoreWindowState();
    QString IniFile() const;
    QList<QPair<QString, TListView*>> NamedLists() const;

    TMainServices FServices;
    std::unique_ptr<TScheduleEngine> FEngine;
    std::unique_ptr<TShutdownCheck> FShutdown;
    std::unique_ptr<TListActions> FListActions;
    std::unique_ptr<TNextPlayTracker> FNextPlay;
    std::function<void()> FEnding;
    std::unique_ptr<TMusicLengths> FMusicLengths;
    std::unique_ptr<TMainStart> FMainStart;
    std::unique_ptr<TRemoteControl> FRemote;
    TfrmBackup* FBackupForm = nullptr;
    QDialog* FAbout = nullptr;
    TfrmPasteTimetable* FPaste = nullptr;
    TfrmNotices* FNotices = nullptr;
    void AddNotice(const QString& line);
    void SyncNotices(int unread);
    TfrmSetting* FSetting = nullptr;
    std::function<TfrmSetting*()> FMakeSetting;
    bool FShown = false;
    bool FMinimizeToTray = false;
    bool FInTimerWork = false;
    bool FStartMaximized = true;
    int FStartPage = 0;
    int FChosenKind = -1;
    QString FChosenId;
    // Kept splitter heights, applied once the splitter has the height they add up to.
    QList<int> FPendingSplitter;
};

/*
 * The main window: it builds the schedule engine, timed shutdown, list actions, music lengths,
 * remote control and start sequence from the given services, then lays out a fixed side column
 * (time, next bell, play controls, remaining times) beside a splitter holding the tabbed plan
 * lists, the queue and the log. The engine's signals drive the labels, buttons and sliders. Timers
 * call back into the engine through TimerWork. FormCreate runs in the constructor, and FormShow
 * runs on the first show, where it sets the database timeout, reads the settings and begins the
 * start sequence. Only the start's Ready signal first arms the plan check. Window state is
 * restored at creation, written on tab and sort changes, and saved again when the window closes.
 */
#include "forms/MainFrm.h"
#include "forms/NoticeFrm.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QFileInfo>
#include <QResizeEvent>
#include <QScreen>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/Clock.h"
#include "engine/DatabaseBackup.h"
#include "audio/MusicProbe.h"
#include "engine/NextPlay.h"
#include "audio/OutputDevice.h"
#include "engine/ScheduleEngine.h"
#include "engine/ShutdownCheck.h"
#include "engine/StartSequence.h"
#include "forms/AboutFrm.h"
#include "forms/BackupFrm.h"
#include "forms/DayView.h"
#include "forms/ListActions.h"
#include "forms/MainStart.h"
#include "forms/PasteTimetableFrm.h"
#include "forms/PlanUndo.h"
#include "forms/RemoteControl.h"
#include "forms/SettingFrm.h"
#include "forms/WindowState.h"
#include "helpers/AppSettings.h"
#include "helpers/DbWriter.h"
#include "helpers/IniHelper.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"
#include "helpers/uVirtualTreeView.h"
#include "model/PlanTypes.h"
#include "system/DesktopShortcut.h"
#include "system/LocaleFormats.h"

namespace {
// Title bars, task bars and the tray draw the icon small; the 256-pixel
// picture stays in the desktop entry and is not kept in memory.
QIcon AppIcon()
{
    // The format named: probing would load every image plugin to ask it.
    const QImage full(QStringLiteral(":/app/TimingPlayMusic.png"), "PNG");
    QIcon icon;
    // Only these five sizes are kept, each scaled smoothly from the full picture with its aspect
    // ratio kept; the full image is dropped when the function returns.
    for (const int px : {16, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(full.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return icon;
}

// Why the bells do not follow the clock for now.
QString ClockDoubtText(qint64 leadMs)
{
    // Whole seconds by integer division, and each unit is truncated, not rounded. For example,
    // 5,400,000 ms is 5400 s, which is at least 3600, so it shows "1 小时". Days appear only from
    // two days up, so 100,000 s (about 27.8 h) shows as "27 小时".
    const qint64 s = leadMs / 1000;
    QString lead;
    if (s >= 2 * 86400)
        lead = QStringLiteral("%1 天").arg(s / 86400);
    else if (s >= 3600)
        lead = QStringLiteral("%1 小时").arg(s / 3600);
    else if (s >= 60)
        lead = QStringLiteral("%1 分钟").arg(s / 60);
    else
        lead = QStringLiteral("%1 秒").arg(s);
    // The second figure is the engine's trust delay in whole minutes, so it matches how long the
    // clock must stay steady.
    return QStringLiteral("系统时钟突然快了约 %1，可能有误：计划暂按原来的时间播放；时钟保持 %2 分钟不变后，再按新的时间播放。")
        .arg(lead)
        .arg(TScheduleTime::TrustAfterMs / 60000);
}

// Asked by closeEvent; a "no" ignores the close and the program keeps running.
const QString CloseQuestion = QStringLiteral("是否要关闭软件？\r\r软件关闭期间，所有计划都不会播放，铃声不会响。"
                                             "\r\r选择【是】关闭软件，选择【否】取消操作");

// Tabs that share a narrow window: when they do not all fit, the widest
// (the long one-time caption) gives up the room, its text cut at the end;
// the others keep theirs, and no scroll buttons hide any.
class TFitTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    // The overflow is measured from every tab's natural width against the tab widget's width, with
    // 4 pixels of slack, and only the widest tab shrinks. For example, tabs summing 900 in an
    // 800-wide widget give an overflow of 104, so a 300-wide widest tab becomes 196, but never
    // less than a third of its own width (100 here). On ties, the first widest tab shrinks,
    // because the test is strict.
    QSize tabSizeHint(int index) const override
    {
        // Calls the base class, not this override, both here and in the loop, so the sizes are
        // natural ones and there is no recursion.
        QSize hint = QTabBar::tabSizeHint(index);
        // Without a parent there is no width to fit into, so the natural hint stands.
        const QWidget* pages = parentWidget();
        if (!pages)
            return hint;
        int total = 0, widest = -1, widestWidth = 0;
        for (int i = 0; i < count(); ++i) {
            const int w = QTabBar::tabSizeHint(i).width();
            total += w;
            if (w > widestWidth) {
                widestWidth = w;
                widest = i;
            }
        }
        const int overflow = total - pages->width() + 4;
        if (overflow > 0 && index == widest)
            hint.setWidth(std::max(hint.width() - overflow, hint.width() / 3));
        return hint;
    }
};

class TPlanPages : public QTabWidget {
public:
    explicit TPlanPages(QWidget* parent) : QTabWidget(parent)
    {
        // Installed before any tab is added, so every tab is sized by the fitting bar.
        setTabBar(new TFitTabBar(this));
        setElideMode(Qt::ElideRight);
        // With no scroll buttons, shrinking the widest tab in TFitTabBar is the only way the tabs
        // fit.
        setUsesScrollButtons(false);
    }
};

QLabel* BigTimeLabel(QWidget* parent)
{
    // Shows zeros until SyncDisplays sets the engine's text.
    auto* l = new QLabel(QStringLiteral("00:00:00"), parent);
    l->setAlignment(Qt::AlignCenter);
    QFont f = l->font();
    f.setPointSize(20);
    f.setBold(true);
    l->setFont(f);
    return l;
}

// Wraps one widget in a captioned frame with 6-pixel margins; the side column is built from these.
QGroupBox* Group(const QString& caption, QWidget* content, QWidget* parent)
{
    auto* g = new QGroupBox(caption, parent);
    auto* lay = new QVBoxLayout(g);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->addWidget(content);
    return g;
}

QLabel* TipLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// The tip sits above the body, and only the body stretches, so extra height goes to the list.
QWidget* Panel(QLabel* tip, QWidget* body, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    lay->addWidget(tip);
    lay->addWidget(body, 1);
    return w;
}
}  // namespace

TfrmMain::TfrmMain(TMainServices services, QWidget* parent)
    : QMainWindow(parent), FServices(std::move(services))
{
    setWindowTitle(ProductTitle);
    setWindowIcon(AppIcon());
    // The default size; RestoreWindowState, called from FormCreate, replaces it when a geometry
    // was kept.
    resize(1152, 715);
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate()
{
    // Reads the locale's current short date and time formats and changes them only when they
    // differ from TimeFormats. The old values stay in FPrevShortDate and FPrevTimeFormat.
    GetDateTimeFormat();
    if (FPrevShortDate != TimeFormats::Date || FPrevTimeFormat != TimeFormats::Time)
        SetDateTimeFormat();

    // The engine comes first: the shutdown check, list actions, start sequence, layout and tracker
    // below all take its time, its lists or the engine itself.
    FEngine = std::make_unique<TScheduleEngine>(FServices.Db, FServices.Writer, FServices.Clock, FServices.Player,
                                                FServices.Volume, FServices.Boxes);
    // The timed shutdown follows the schedule's time: a clock set ahead by
    // mistake does not shut the machine down.
    FShutdown = std::make_unique<TShutdownCheck>(FEngine->Time(), FServices.Commands, FServices.Boxes,
                                                 ShutdownProgram(FServices.ProgramFolder));
    // The same catch-up value goes to the engine and the shutdown check; GetSetting repeats this
    // pairing when the settings are read again.
    FEngine->SetCatchUpSeconds(CatchUpSeconds(FServices.ProgramFolder));
    FShutdown->FCatchUpSeconds = FEngine->CatchUpSeconds();
    FListActions = std::make_unique<TListActions>(*FEngine, FServices.Db, FServices.Boxes, FServices.Urls,
                                                  WebSiteAddress(FServices.ProgramFolder));
    FListActions->SetWindow(this);
    FMusicLengths = std::make_unique<TMusicLengths>();
    FRemote = std::make_unique<TRemoteControl>(*this, FServices.Boxes, FServices.Clock, FServices.ProgramFolder);
    FMainStart = std::make_unique<TMainStart>(*FEngine, FServices.Writer, FServices.Db, FServices.Boxes,
                                              FServices.Clock, FServices.ProgramFolder);
    // An empty reason means the start is no longer waiting, so the status bar is cleared.
    connect(FMainStart.get(), &TMainStart::Waiting, this, [this](const QString& why) {
        if (why.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(why);
    });
    // The next-play times are recomputed before the plan check is armed. This is the first arming
    // of tmrCheckPlan; after that, it re-arms itself on each timeout.
    connect(FMainStart.get(), &TMainStart::Ready, this, [this] {
        RunGuarded(FServices.Boxes, [this] { FNextPlay->RecomputeAll(); });
        ArmCheckPlan();
    });
    // Reloads the plan and holiday lists, then the log.
    connect(FMainStart.get(), &TMainStart::ReloadNeeded, this, [this] {
        RunGuarded(FServices.Boxes, [this] {
            ReloadLists();
            FEngine->GetLogList(true);
        });
    });
    connect(FMainStart.get(), &TMainStart::Restored, this, [this] {
        if (FBackupForm)
            FBackupForm->Refresh();
    });
    // The views must exist and be bound to the adapters before the columns are initialised and
    // moved below.
    BuildLayout();
    BuildMenus();

    FEngine->Lists().InitPlanColumns(FEngine->Lists().Once());
    FEngine->Lists().InitPlanColumns(FEngine->Lists().Day());
    FEngine->Lists().InitPlanColumns(FEngine->Lists().Week());
    FEngine->Lists().InitPlanColumns(FEngine->Lists().Month());
    FEngine->Lists().InitPlanColumns(FEngine->Lists().Playing());
    FEngine->Lists().InitHolidayColumns();
    FEngine->Lists().InitLogColumns(FEngine->Lists().Log());
    // Only the plan lists get it: the queue keeps the shared layout.
    for (TVirtualTreeAdapter* a : {FEngine->Lists().Once(), FEngine->Lists().Day(), FEngine->Lists().Week(), FEngine->Lists().Month()})
        TNextPlayTracker::AddColumn(a);
    // Its cell comes last, but it is shown before "播放内容", where a narrow
    // window still shows it without scrolling.
    for (TListView* v : {vstOnce, vstDay, vstWeek, vstMonth}) {
        // Moves the next-play column to visual position 8, ahead of the content column, in the
        // four plan views only.
        v->horizontalHeader()->moveSection(TNextPlayTracker::NextPlayCell, 8);
        // A start that waits or will not sound is told after the time, in red.
        v->SetWarningColumn(TNextPlayTracker::NextPlayCell, int(TNextPlayTracker::TextBytes));
    }
    // Built after the next-play column has been added to each plan adapter; it watches the four
    // plan lists and the holiday list against the schedule's time.
    FNextPlay = std::make_unique<TNextPlayTracker>(
        std::array<TVirtualTreeAdapter*, 4>{FEngine->Lists().Once(), FEngine->Lists().Day(), FEngine->Lists().Week(),
                                            FEngine->Lists().Month()},
        FEngine->Lists().Holiday(), FEngine->Time());
    // Every change of the next bell updates the side label and the tray tooltip.
    connect(FNextPlay.get(), &TNextPlayTracker::NextBellChanged, this, &TfrmMain::SyncNextBell);
    // "下次播放" weighs waits with the music lengths the time table knows.
    FNextPlay->SetMusicLengths([lengths = FMusicLengths.get()](const QString& path) { return lengths->Length(path); });
    connect(FMusicLengths.get(), &TMusicLengths::Changed, FNextPlay.get(),
            [this] { RunGuarded(FServices.Boxes, [this] { FNextPlay->MusicLengthsChanged(); }); });
    // Times are compared as day × 86400 + second. For example, a bell at day 10, second 3600 gives
    // 867600. At second 3597 the right side is 867599, so the moment is quiet. At second 3598 it
    // is 867600, which is not greater, so the reload must wait.
    FListActions->FQuietMoment = [this] {
        // No bell in this second or the next two: room for a long reload.
        const std::optional<TPlayMoment>& bell = FNextPlay->NextBell();
        // With no upcoming bell, any moment is quiet.
        if (!bell)
            return true;
        const TPlayMoment now = TPlayMoment::FromDateTime(FEngine->Time().Now());
        return bell->Day * 86400 + bell->Second > now.Day * 86400 + now.Second + 2;
    };
    SetAccessibleNames();
    // Run after the layout exists, because it sets column widths, geometry, the page and splitter
    // sizes on widgets built above.
    RestoreWindowState();

    CreateTray();
    // Only message boxes of the widget kind also report to the tray; other kinds are left as they
    // are.
    if (auto* boxes = dynamic_cast<TWidgetMessageBoxes*>(&FServices.Boxes))
        boxes->OnShown = [this](const QString& title, const QString& text) { TrayError(title, text); };
    // Connects and starts the timers; see WireEngine for which start now.
    WireEngine();
    RunGuarded(FServices.Boxes, [this] { FEngine->InitVolume(); });
    CreateDesktopShortcut();
    CreateApplicationMenuEntry(FServices.ProgramFile, FServices.IconFile, FServices.ApplicationsFolder);
}

QWidget* TfrmMain::SideColumn()
{
    auto* side = new QWidget(this);
    // The fixed width keeps the side column steady while the splitter and the window resize.
    side->setFixedWidth(219);
    auto* lay = new QVBoxLayout(side);
    lay->setContentsMargins(4, 4, 4, 4);

    pnlTime = new QLabel(side);
    pnlTime->setAlignment(Qt::AlignCenter);
    QFont f = pnlTime->font();
    f.setPointSize(16);
    f.setBold(true);
    pnlTime->setFont(f);
    pnlTime->setMinimumHeight(80);
    lay->addWidget(Group(QStringLiteral("当前时间"), pnlTime, side));

    lblNextPlay = new QLabel(TNextPlayTracker::Never, side);
    lblNextPlay->setAlignment(Qt::AlignCenter);
    lblNextPlay->setWordWrap(true);
    lay->addWidget(Group(TNextPlayTracker::Caption, lblNextPlay, side));

    auto* controls = new QWidget(side);
    auto* cl = new QVBoxLayout(controls);
    cl->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QHBoxLayout;
    btnPlay = new QPushButton(SmallStyleIcon(QStyle::SP_MediaPlay), QStringLiteral("播放"), controls);
    btnPause = new QPushButton(SmallStyleIcon(QStyle::SP_MediaPause), QStringLiteral("暂停"), controls);
    btnStop = new QPushButton(SmallStyleIcon(QStyle::SP_MediaStop), QStringLiteral("停止"), controls);
    // btnPlayClick reads this tag from the sender to tell the three buttons apart.
    btnPlay->setProperty("tag", 1);
    btnPause->setProperty("tag", 2);
    btnStop->setProperty("tag", 3);
    for (QPushButton* b : {btnPlay, btnPause, btnStop}) {
        // Every button starts disabled until the engine's ButtonsChanged says otherwise through
        // SyncButtons.
        b->setEnabled(false);
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, &TfrmMain::btnPlayClick);
    }
    cl->addLayout(buttons);
    // Adds a labelled row with a slider from 0 to 255 and stores the new slider into the member
    // passed by reference.
    auto slider = [&](const QString& label, const QString& hint, QSlider*& out) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(label, controls));
        out = new QSlider(Qt::Horizontal, controls);
        out->setRange(0, 255);
        out->setToolTip(hint);
        row->addWidget(out, 1);
        cl->addLayout(row);
    };
    slider(QStringLiteral("左声道"), QStringLiteral("调整左声道"), trckbrLeft);
    slider(QStringLiteral("右声道"), QStringLiteral("调整右声道"), trckbrRight);
    lay->addWidget(Group(QStringLiteral("播放控制"), controls, side));

    lblRemainingPlan = BigTimeLabel(side);
    lblAllTime = BigTimeLabel(side);
    lblRemainingTime = BigTimeLabel(side);
    lay->addWidget(Group(QStringLiteral("当前计划－结束时间"), lblRemainingPlan, side));
    lay->addWidget(Group(QStringLiteral("当前音乐－持续时间"), lblAllTime, side));
    lay->addWidget(Group(QStringLiteral("当前音乐－剩余时间"), lblRemainingTime, side));
    lay->addStretch(1);
    return side;
}

void TfrmMain::BuildLayout()
{
    auto* central = new QWidget(this);
    auto* h = new QHBoxLayout(central);
    h->setContentsMargins(4, 4, 4, 4);
    h->addWidget(SideColumn());

    // Three panes, top to bottom: plans, the running queue, the log.
    auto* split = new QSplitter(Qt::Vertical, central);
    splMain = split;
    split->setHandleWidth(10);
    // No pane can be dragged shut, so each list stays reachable.
    split->setChildrenCollapsible(false);

    pgcPlan = new TPlanPages(split);
    // Each view is created with its parent and bound to its engine adapter; the adapters keep the
    // data, the views only show it.
    auto list = [&](QWidget* parent, TVirtualTreeAdapter* adapter) {
        auto* v = new TListView(parent);
        v->Bind(adapter);
        return v;
    };
    vstOnce = list(pgcPlan, FEngine->Lists().Once());
    vstDay = list(pgcPlan, FEngine->Lists().Day());
    vstWeek = list(pgcPlan, FEngine->Lists().Week());
    vstMonth = list(pgcPlan, FEngine->Lists().Month());
    vstHoliday = list(pgcPlan, FEngine->Lists().Holiday());
    pgcPlan->addTab(vstOnce, QStringLiteral("【一次性定时播放(不受节假日禁播影响)】"));
    pgcPlan->addTab(vstDay, QStringLiteral("【每天定时播放】"));
    pgcPlan->addTab(vstWeek, QStringLiteral("【每周定时播放】"));
    pgcPlan->addTab(vstMonth, QStringLiteral("【每月定时播放】"));
    pgcPlan->addTab(vstHoliday, QStringLiteral("〖节假日禁播〗"));
    // The time table reads the same four plan lists and the holiday list, and uses the shared
    // music lengths to place waits.
    dayView = new TDayView({FEngine->Lists().Once(), FEngine->Lists().Day(), FEngine->Lists().Week(), FEngine->Lists().Month()},
                           FEngine->Lists().Holiday(), FEngine->Time(), FMusicLengths.get(), pgcPlan);
    pgcPlan->addTab(dayView, QStringLiteral("【时间表】"));
    connect(dayView, &TDayView::OpenPlan, this, &TfrmMain::OpenPlan);
    // A row below zero means no row; otherwise the row indexes the chart plan's entries, and its
    // plan becomes the tray's chosen plan.
    connect(dayView->chart, &TDayChart::CurrentRowChanged, this, [this](int row) {
        if (row < 0)
            return;
        const TDayEntry& e = dayView->chart->Plan().Entries[size_t(row)];
        ChoosePlan(e.Kind, e.ID, e.Name);
    });
    // Kept as soon as it changes: an unattended machine is seldom closed.
    connect(pgcPlan, &QTabWidget::currentChanged, this, [this](int page) {
        if (FShown)
            WriteWindowPage(IniFile(), page);
    });
    split->addWidget(Panel(TipLabel(QStringLiteral("↓ 播放计划 (编辑: 请在列表框中点击鼠标右键或双击)"), split),
                           pgcPlan, split));

    vstPlaying = list(split, FEngine->Lists().Playing());
    split->addWidget(Panel(TipLabel(QStringLiteral("↓ 正在执行的计划 (停止: 请在列表框中点击鼠标右键)"), split),
                           vstPlaying, split));

    vstLog = list(split, FEngine->Lists().Log());
    // Paths are cut in the middle, so the file name shows.
    for (TListView* v : {vstOnce, vstDay, vstWeek, vstMonth, vstPlaying})
        v->SetMiddleElideColumn(8);
    vstLog->SetMiddleElideColumn(9);
    lblLogTip = TipLabel(QStringLiteral("↓ 今天运行日志 (筛选: 请在列表框中点击鼠标右键)"), split);
    split->addWidget(Panel(lblLogTip, vstLog, split));
    // A taller window shows more plans first; the queue rarely holds more
    // than a few entries.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 0);
    split->setStretchFactor(2, 1);
    split->setSizes({298, 250, 132});
    // Lets eventFilter apply kept splitter heights once the splitter reaches its kept height.
    split->installEventFilter(this);
    // A drag by the user wins over heights still waiting to be applied.
    connect(split, &QSplitter::splitterMoved, this, [this] { FPendingSplitter.clear(); });

    h->addWidget(split, 1);
    setCentralWidget(central);

    // The clock display ticks every second on a default timer; the three timers below that drive
    // bells use precise timing.
    tmrDateTime = new QTimer(this);
    tmrDateTime->setInterval(1000);
    tmrCheckPlan = new QTimer(this);
    tmrCheckPlaying = new QTimer(this);
    tmrMusicPlayTime = new QTimer(this);
    tmrShutdown = new QTimer(this);
    // The plan check runs just after each wall-clock second begins, so a bell
    // starts at its second; it is re-armed after every run.
    tmrCheckPlan->setSingleShot(true);
    tmrCheckPlan->setTimerType(Qt::PreciseTimer);
    // The queue is checked three times a second, independently of the second-aligned plan check.
    tmrCheckPlaying->setInterval(333);
    tmrCheckPlaying->setTimerType(Qt::PreciseTimer);
    for (QTimer* t : {tmrMusicPlayTime, tmrShutdown}) {
        t->setInterval(1000);
        t->setTimerType(Qt::PreciseTimer);
    }
}

void TfrmMain::ReloadLists()
{
    // Music files may have changed as well.
    FMusicLengths->Clear();
    GetPlanList(FEngine->Lists().Once(), PlanWords::Once);
    GetPlanList(FEngine->Lists().Day(), PlanWords::Day);
    GetPlanList(FEngine->Lists().Week(), PlanWords::Week);
    GetPlanList(FEngine->Lists().Month(), PlanWords::Month);
    GetHolidayList();
}

// What a screen reader says for each control: the caption beside it.
void TfrmMain::SetAccessibleNames()
{
    // The first five lists reuse their tab captions, so a screen reader says what the tab shows.
    const QList<QPair<TListView*, QString>> lists = {
        {vstOnce, pgcPlan->tabText(0)},   {vstDay, pgcPlan->tabText(1)},
        {vstWeek, pgcPlan->tabText(2)},   {vstMonth, pgcPlan->tabText(3)},
        {vstHoliday, pgcPlan->tabText(4)}, {vstPlaying, QStringLiteral("正在执行的计划")},
        {vstLog, QStringLiteral("运行日志")}};
    for (const auto& [view, name] : lists)
        view->setAccessibleName(name);
    pgcPlan->setAccessibleName(QStringLiteral("播放计划"));
    pnlTime->setAccessibleName(QStringLiteral("当前时间"));
    lblRemainingPlan->setAccessibleName(QStringLiteral("当前计划－结束时间"));
    lblAllTime->setAccessibleName(QStringLiteral("当前音乐－持续时间"));
    lblRemainingTime->setAccessibleName(QStringLiteral("当前音乐－剩余时间"));
    btnPlay->setAccessibleName(QStringLiteral("播放"));
    btnPause->setAccessibleName(QStringLiteral("暂停"));
    btnStop->setAccessibleName(QStringLiteral("停止"));
    trckbrLeft->setAccessibleName(QStringLiteral("左声道"));
    trckbrRight->setAccessibleName(QStringLiteral("右声道"));
    splMain->setAccessibleName(QStringLiteral("计划、执行队列与日志的分隔"));
}

QString TfrmMain::IniFile() const { return ResolveIniFile(FServices.ProgramFolder, ConfigIniFile); }

// These names are the keys under which column widths and sort orders are kept, both when read and
// when written.
QList<QPair<QString, TListView*>> TfrmMain::NamedLists() const
{
    return {{QStringLiteral("Once"), vstOnce},       {QStringLiteral("Day"), vstDay},
            {QStringLiteral("Week"), vstWeek},       {QStringLiteral("Month"), vstMonth},
            {QStringLiteral("Holiday"), vstHoliday}, {QStringLiteral("Playing"), vstPlaying},
            {QStringLiteral("Log"), vstLog}};
}

// The kept widths are applied only where they exist, are positive and belong to a visible column;
// hidden columns are saved as 0 and so are skipped.
void TfrmMain::RestoreWindowState()
{
    const TWindowState state = ReadWindowState(IniFile());
    for (const auto& [name, view] : NamedLists()) {
        const QList<int> widths = state.Columns.value(name);
        // A list that has gained columns since keeps their own widths.
        for (int i = 0; i < widths.size() && i < view->model()->columnCount(); ++i)
            if (widths[i] > 0 && !view->isColumnHidden(i))
                view->setColumnWidth(i, widths[i]);
    }
    // A null geometry means nothing was kept; then the window starts maximized (see below).
    if (!state.Geometry.isNull()) {
        // The screen under the kept centre is used, then the primary screen. With neither, the
        // kept geometry is used unfitted.
        const QScreen* screen = QGuiApplication::screenAt(state.Geometry.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        // Both the kept and the set geometry leave out the window frame, so
        // the window does not creep by a title bar at every start.
        setGeometry(screen ? FitInside(state.Geometry, screen->availableGeometry()) : state.Geometry);
    }
    FStartMaximized = state.Maximized || state.Geometry.isNull();
    // An out-of-range page leaves FStartPage as it was.
    if (state.Page >= 0 && state.Page < pgcPlan->count())
        FStartPage = state.Page;
    // Heights apply only when their count matches the panes. They are also kept pending, because a
    // maximized window reaches its final height only after showing.
    if (state.Splitter.size() == splMain->count()) {
        splMain->setSizes(state.Splitter);
        FPendingSplitter = state.Splitter;
    }
    // Each list sorted as it was left; a header click is kept at once.
    for (const auto& [name, view] : NamedLists()) {
        // The second value of a kept sort is the descending flag, 1 or 0, as written below.
        if (const auto sort = state.Sort.constFind(name); sort != state.Sort.cend())
            view->Adapter()->SetSort(sort->first, sort->second ? Qt::DescendingOrder : Qt::AscendingOrder);
        // Connected after SetSort, so restoring a sort does not write it straight back.
        connect(view->Adapter(), &TVirtualTreeAdapter::SortChanged, this,
                [this, name = name](int column, Qt::SortOrder order) {
                    WriteWindowSort(IniFile(), name, column, order == Qt::DescendingOrder ? 1 : 0);
                });
    }
}

void TfrmMain::SaveWindowState()
{
    TWindowState state;
    // The normal geometry is used when valid, so a maximized window keeps the size it returns to.
    const QRect normal = normalGeometry();
    state.Geometry = normal.isValid() ? normal : geometry();
    state.Maximized = isMaximized();
    state.Splitter = splMain->sizes();
    state.Page = pgcPlan->currentIndex();
    for (const auto& [name, view] : NamedLists()) {
        QList<int> widths;
        for (int i = 0; i < view->model()->columnCount(); ++i)
            widths << (view->isColumnHidden(i) ? 0 : view->columnWidth(i));
        state.Columns.insert(name, widths);
    }
    WriteWindowState(IniFile(), state);
}

void TfrmMain::ShowAtStart()
{
    // FStartMaximized was set in RestoreWindowState: maximized when left so or when no geometry
    // was kept.
    if (FStartMaximized)
        showMaximized();
    else
        show();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // The kept heights fit once the splitter has the height it had when they
    // were kept; a maximized window gets there only after it is shown.
    if (watched == splMain && event->type() == QEvent::Resize && !FPendingSplitter.isEmpty()) {
        // For example, kept heights of 298, 250 and 132 total 680; with a handle width of 10 and
        // three panes, the handles add 20, so they apply when the splitter reaches 700 pixels
        // tall.
        int total = 0;
        for (int h : FPendingSplitter)
            total += h;
        const int handles = splMain->handleWidth() * (splMain->count() - 1);
        if (static_cast<QResizeEvent*>(event)->size().height() == total + handles) {
            const QList<int> sizes = FPendingSplitter;
            // Cleared first, so the heights apply only once.
            FPendingSplitter.clear();
            // Queued, so the sizes are set after this resize has been handled, not during it.
            QMetaObject::invokeMethod(this, [this, sizes] { splMain->setSizes(sizes); }, Qt::QueuedConnection);
        }
    }
    // The event always passes on; the filter only watches.
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::WireEngine()
{
    TScheduleEngine* e = FEngine.get();
    TMessageBoxes& boxes = FServices.Boxes;
    connect(tmrDateTime, &QTimer::timeout, this, [this] { tmrDateTimeTimer(); });
    // Each tick runs the plan check, then the queue check, then the engine's end of pass, each in
    // its own TimerWork call.
    connect(tmrCheckPlan, &QTimer::timeout, this, [this, e] {
        TimerWork([e] { e->TimerFired(TEngineTimer::CheckPlan); });
        // A plan that joined an idle queue starts in this same tick.
        TimerWork([e] { e->TimerFired(TEngineTimer::CheckPlaying); });
        TimerWork([e] { e->FinishPass(); });
        // Re-armed after the work, from the time at that moment, so the next run again lands just
        // after a second begins.
        ArmCheckPlan();
    });
    connect(tmrCheckPlaying, &QTimer::timeout, this, [this, e] { TimerWork([e] { e->TimerFired(TEngineTimer::CheckPlaying); }); });
    connect(tmrMusicPlayTime, &QTimer::timeout, this,
            [this, e] { TimerWork([e] { e->TimerFired(TEngineTimer::MusicPlayTime); }); });
    connect(tmrShutdown, &QTimer::timeout, this, [this] { TimerWork([this] { FShutdown->tmrShutdownTimer(); }); });

    connect(e, &TScheduleEngine::DisplaysChanged, this, &TfrmMain::SyncDisplays);
    connect(e, &TScheduleEngine::ButtonsChanged, this, &TfrmMain::SyncButtons);
    // Stopping and starting only on a real change keeps an active timer's one-second phase.
    connect(e, &TScheduleEngine::MusicTimerChanged, this, [this](bool on) {
        // Switching on a running timer keeps its phase.
        if (!on)
            tmrMusicPlayTime->stop();
        else if (!tmrMusicPlayTime->isActive())
            tmrMusicPlayTime->start();
    });
    connect(e, &TScheduleEngine::LogTipChanged, lblLogTip, &QLabel::setText);
    connect(e, &TScheduleEngine::RunProblem, this,
            [this](const TPlanRecord& plan, const QString& status, const QString& reason, const QString& time,
                   int failedDays) {
                // Each run problem becomes one line in the notices.
                AddNotice(NoticeLine(time, plan.PlanType, plan.PlanName, status, reason, failedDays));
            });
    // A permanent widget, so it stays on the status bar beside the temporary messages below.
    lblHandBell = new QLabel(this);
    lblHandBell->setObjectName(QStringLiteral("lblHandBell"));
    statusBar()->addPermanentWidget(lblHandBell);
    connect(e, &TScheduleEngine::HandBellChanged, lblHandBell, &QLabel::setText);
    // Doubt shows the explanation; the end of doubt clears the status bar.
    connect(e, &TScheduleEngine::ClockDoubted, this, [this](bool doubting, qint64 leadMs) {
        if (doubting)
            statusBar()->showMessage(ClockDoubtText(leadMs));
        else
            statusBar()->clearMessage();
    });
    connect(e, &TScheduleEngine::SliderPositionsChanged, this, [this](int left, int right) {
        // Signals are blocked while the engine moves the sliders, so its own values are not sent
        // back as user changes.
        const QSignalBlocker bl(trckbrLeft), br(trckbrRight);
        trckbrLeft->setValue(left);
        trckbrRight->setValue(right);
    });
    // Only user moves reach the engine, because engine-driven moves are blocked above.
    connect(trckbrLeft, &QSlider::valueChanged, this,
            [e, &boxes](int p) { RunGuarded(boxes, [&] { e->trckbrLeftChange(p); }); });
    connect(trckbrRight, &QSlider::valueChanged, this,
            [e, &boxes](int p) { RunGuarded(boxes, [&] { e->trckbrRightChange(p); }); });

    // Started here: the clock, the queue check and the shutdown check. The plan check waits for
    // the start's Ready.
    tmrDateTime->start();
    // The plan check starts once the start has read what it needs (FormShow).
    tmrCheckPlaying->start();
    tmrShutdown->start();
    // Called once now, so the clock and next bell show at once rather than after the first second.
    tmrDateTimeTimer();
}

template <typename F>
void TfrmMain::TimerWork(F&& fn)
{
    // The earlier value is restored, not cleared, so a nested call leaves the flag set until the
    // outermost call ends.
    const bool outer = FInTimerWork;
    FInTimerWork = true;
    RunGuarded(FServices.Boxes, std::forward<F>(fn));
    FInTimerWork = outer;
}

// For example, at 250 ms into a second the single shot waits 750 ms plus CheckPlanDelayMs. The
// schedule's time is used, not the wall clock service.
void TfrmMain::ArmCheckPlan()
{
    // A few ms into the next second: the clock text has surely turned by then.
    const int msec = FEngine->Time().Now().time().msec();
    tmrCheckPlan->start(1000 - msec + CheckPlanDelayMs);
}

void TfrmMain::SetDialogs(TfrmEditOnce* once, TfrmEditDay* day, TfrmEditWeek* week, TfrmEditMonth* month,
                          TfrmEditHoliday* holiday, TfrmSetting* setting)
{
    // The editors go to the list actions; the setting window is kept here for NSettingClick.
    FListActions->SetEditors(once, day, week, month, holiday);
    FSetting = setting;
}

void TfrmMain::SetDialogMakers(std::function<void(TListActions&)> makeEditors,
                               std::function<TfrmSetting*()> makeSetting)
{
    // The maker is wrapped so it receives the list actions, on which it can call SetEditors.
    FListActions->SetEditorMaker([this, make = std::move(makeEditors)] { make(*FListActions); });
    // Used once by NSettingClick when the setting window is first needed.
    FMakeSetting = std::move(makeSetting);
}

void TfrmMain::SyncDisplays()
{
    lblRemainingPlan->setText(FEngine->Display().lblRemainingPlan);
    lblAllTime->setText(FEngine->Display().lblAllTime);
    lblRemainingTime->setText(FEngine->Display().lblRemainingTime);
}

void TfrmMain::SyncButtons()
{
    // The tray items mirror the buttons only once the tray exists.
    btnPlay->setEnabled(FEngine->Display().btnPlayEnabled);
    btnPause->setEnabled(FEngine->Display().btnPauseEnabled);
    btnStop->setEnabled(FEngine->Display().btnStopEnabled);
    if (FTray) {
        mniTrayPlay->setEnabled(FEngine->Display().btnPlayEnabled);
        mniTrayPause->setEnabled(FEngine->Display().btnPauseEnabled);
        mniTrayStop->setEnabled(FEngine->Display().btnStopEnabled);
    }
}

void TfrmMain::btnPlayClick()
{
    // The tag is 1, 2 or 3 from the side buttons; with no sender it is 0.
    const int tag = sender() ? sender()->property("tag").toInt() : 0;
    RunGuarded(FServices.Boxes, [&] { FEngine->btnPlayClick(tag); });
}

void TfrmMain::tmrDateTimeTimer()
{
    const QDateTime now = FServices.Clock.Now();
    // Date on the first line, and time on the second line in the program's own format.
    pnlTime->setText(now.toString(QStringLiteral("yyyy年MM月dd日")) + u'\n' + now.toString(TimeFormats::Time));
    // Midnight, or the next bell has gone by.
    RunGuarded(FServices.Boxes, [this] { FNextPlay->Tick(); });
    RunGuarded(FServices.Boxes, [this] { dayView->Tick(); });
    // Tells the start which date is now showing.
    FMainStart->DateSeen(now.date());
}

// A one-line form for the tray tooltip; the side label puts the name and time on two lines.
QString TfrmMain::NextBellText() const
{
    if (!FNextPlay->HasNextBell())
        return TNextPlayTracker::Caption + QStringLiteral(": ") + TNextPlayTracker::Never;
    return TNextPlayTracker::Caption + QStringLiteral(": ") + FNextPlay->NextBellName() + u' ' +
           FNextPlay->NextBellTime();
}

void TfrmMain::SyncNextBell()
{
    lblNextPlay->setText(FNextPlay->HasNextBell() ? FNextPlay->NextBellName() + u'\n' + FNextPlay->NextBellTime()
                                                  : TNextPlayTracker::Never);
    if (FTray) {
        // Unread notices are counted only when the notice window exists, and are added to the
        // tooltip only when there are any.
        const int unread = FNotices ? FNotices->Unread() : 0;
        FTray->setToolTip(ProductTitle + u'\n' + NextBellText() +
                          (unread ? QStringLiteral("\n%1 条播放问题未读").arg(unread) : QString()));
    }
}

void TfrmMain::GetPlanList(TVirtualTreeAdapter* AFVST, const QString& APlanType)
{
    FEngine->GetPlanList(AFVST, APlanType);
}

void TfrmMain::GetHolidayList() { FEngine->GetHolidayList(); }

// Re-reads the shutdown, catch-up, fade-out and tray settings from the settings file, and
// re-applies the remote page.
void TfrmMain::GetSetting()
{
    const QString ini = ResolveIniFile(FServices.ProgramFolder, ConfigIniFile);
    FShutdown->GetSetting(ini);
    const int catchUp = CatchUpSeconds(FServices.ProgramFolder);
    FShutdown->FCatchUpSeconds = catchUp;
    FEngine->SetCatchUpSeconds(catchUp);
    FEngine->SetFadeOutSeconds(ReadFadeOutSeconds(ini));
    // Read as false when the key is missing.
    FMinimizeToTray = ReadIniBool(QStringLiteral("Main"), MinimizeToTrayKey, false, ini);
    // The web page: started, restarted or stopped as the settings now say.
    FRemote->Apply();
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FShown is set before FormShow, so a later hide and show does not run the start again.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TfrmMain::FormShow()
{
    // The window's statements wait no more than a moment for a lock; the
    // start waits as long as it must, by trying again, not by blocking.
    FServices.Db.SetBusyTimeout(WindowBusyTimeoutMs);
    // The page shown when the program was left.
    pgcPlan->setCurrentIndex(FStartPage);
    // The shutdown settings come from the settings file, not the database: a
    // damaged or locked database must not leave the timed shutdown off.
    RunGuarded(FServices.Boxes, [this] { GetSetting(); });
    // The keyboard starts in the plan list, where its keys work, not on a
    // volume slider that an arrow key would move.
    NextPage(0);
    FMainStart->Begin();
}

// The double modulo also wraps negative steps: with 6 tabs on page 0, a step of −1 gives (−1 % 6 +
// 6) % 6 = 5, the last tab.
void TfrmMain::NextPage(int step)
{
    const int n = pgcPlan->count();
    pgcPlan->setCurrentIndex(((pgcPlan->currentIndex() + step) % n + n) % n);
    QWidget* page = pgcPlan->currentWidget();
    // The time table page gives the keyboard to its chart.
    if (page == dayView)
        page = dayView->chart;
    page->setFocus(Qt::TabFocusReason);
}

// Kinds 0 to 3 index the four plan lists. The ID is looked up in column 1, and a plan not found
// does nothing.
void TfrmMain::OpenPlan(int kind, const QString& id)
{
    if (kind < 0 || kind > 3)
        return;
    TVirtualTreeAdapter* list = FEngine->Lists().Plans()[size_t(kind)];
    const int row = list->FindRow(1, id);
    if (row < 0)
        return;
    list->SetFocusedRow(row);
    // The row is focused first because EditFocused acts on the focused row.
    RunGuarded(FServices.Boxes, [&] { FListActions->EditFocused(list); });
}

// Only the ID and kind are kept, not the row; the tray item names the plan.
void TfrmMain::ChoosePlan(int kind, const QString& id, const QString& name)
{
    FChosenKind = kind;
    FChosenId = id;
    if (mniTrayPlayNow) {
        mniTrayPlayNow->setText(QStringLiteral("立即播放“%1”").arg(name));
        mniTrayPlayNow->setEnabled(true);
    }
}

void TfrmMain::PlayChosenNow()
{
    if (FChosenKind < 0 || FChosenKind > 3)
        return;
    // Found again by its ID: the list may have been reloaded since.
    TVirtualTreeAdapter* list = FEngine->Lists().Plans()[size_t(FChosenKind)];
    const int row = list->FindRow(1, FChosenId);
    // A plan since deleted is not found, and nothing plays.
    if (row >= 0)
        FEngine->PlayNow(*list->GetNodeOnRow(row));
}

void TfrmMain::ShowBackups()
{
    if (!FBackupForm) {
        // Without a backup service no window is made, and nothing is shown.
        if (!FMainStart->Backup())
            return;
        // Made once and then reused; its restore choice goes to the start sequence.
        FBackupForm = new TfrmBackup(*FMainStart->Backup(), FServices.Boxes, FServices.ProgramFolder, FServices.Clock,
                                     this);
        connect(FBackupForm, &TfrmBackup::RestoreChosen, FMainStart.get(), &TMainStart::RestoreBackup);
    }
    FBackupForm->show();
    FBackupForm->raise();
    FBackupForm->activateWindow();
}

void TfrmMain::ShowPasteTimetable()
{
    if (!FPaste) {
        FPaste = new TfrmPasteTimetable(*FEngine, FServices.Db, FServices.Boxes, FServices.Clock, FMusicLengths.get(),
                                        this);
        // The kind is used as a tab index, so plan kinds 0 to 3 must stay in the tab order.
        connect(FPaste, &TfrmPasteTimetable::PlansAdded, this, [this](int kind, int) {
            // The new plans in their list, which has the keyboard again.
            activateWindow();
            pgcPlan->setCurrentIndex(kind);
            NextPage(0);
        });
    }
    // A weekly timetable unless a daily or one-time page is shown.
    const int page = pgcPlan->currentIndex();
    // Pages 0 and 1 pass through; any other, such as the monthly page 3, becomes 2.
    FPaste->Open(page == 0 || page == 1 ? page : 2);
}

void TfrmMain::ShowAbout()
{
    if (!FAbout)
        FAbout = new TfrmAbout(FServices.ProgramFolder, FServices.Db.EngineVersion(), this);
    FAbout->show();
    FAbout->raise();
    FAbout->activateWindow();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Only a "yes" ends the run; otherwise the close is ignored.
    if (FServices.Boxes.Question(CloseQuestion)) {
        EndRun();
        event->accept();
    } else {
        event->ignore();
    }
}

void TfrmMain::EndRun()
{
    // Exchanged with null, so the ending callback runs at most once even if EndRun is called
    // again.
    if (FEnding)
        std::exchange(FEnding, nullptr)();
    SaveWindowState();
    // The next start goes on from here; what cannot be written now waits
    // in the journal. A start still waiting has nothing new to store.
    if (FMainStart->Done())
        RunGuarded(FServices.Boxes, [this] { FEngine->SaveState(); });
    // Kept first (in the journal, safe whatever comes), then written while
    // the time to end allows.
    FServices.Writer.WaitKept(1000);
    // First up to 1000 ms for kept, then up to 800 ms for settled, so the end is bounded at about
    // 1.8 seconds.
    FServices.Writer.WaitSettled(800);
}

void TfrmMain::BringToFront()
{
    // Clears the minimized flag and keeps any other state, such as maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TfrmMain::NSettingClick()
{
    // The maker is used once and then cleared; if it returns null, nothing is shown.
    if (!FSetting && FMakeSetting)
        FSetting = std::exchange(FMakeSetting, nullptr)();
    if (!FSetting)
        return;
    // The callbacks are set on every open, so they point at this window.
    FSetting->FShowBackups = [this] { ShowBackups(); };
    FSetting->FRemoteStatus = [this] { return FRemote->StatusText(); };
    FSetting->show();
    FSetting->raise();
    FSetting->activateWindow();
}

void TfrmMain::GetDateTimeFormat()
{
    FPrevShortDate = FServices.Locale.ShortDateFormat();
    FPrevTimeFormat = FServices.Locale.TimeFormat();
}

void TfrmMain::SetDateTimeFormat() { FServices.Locale.SetFormats(TimeFormats::Date, TimeFormats::Time); }

void TfrmMain::CreateDesktopShortcut()
{
    QString error;
    // The error box appears only when creation fails with a reason; a failure without one is
    // silent.
    if (!::CreateDesktopShortcut(FServices.ProgramFile, FServices.IconFile, FServices.DesktopFolder, &error)
        && !error.isEmpty())
        FServices.Boxes.Error(QStringLiteral("写入桌面快捷方式失败：%1\r\r原因：%2\r\r原有的快捷方式保持原样。")
                                  .arg(QDir(FServices.DesktopFolder).filePath(DesktopShortcutFileName()), error));
}

TStartSequence* TfrmMain::Start() const { return FMainStart->Sequence(); }

// Can be null; ShowBackups checks for that.
TBackupService* TfrmMain::Backup() const { return FMainStart->Backup(); }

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
    for (const int px : {16, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(full.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return icon;
}

// Why the bells do not follow the clock for now.
QString ClockDoubtText(qint64 leadMs)
{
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
    return QStringLiteral("系统时钟突然快了约 %1，可能有误：计划暂按原来的时间播放；时钟保持 %2 分钟不变后，再按新的时间播放。")
        .arg(lead)
        .arg(TScheduleTime::TrustAfterMs / 60000);
}

const QString CloseQuestion = QStringLiteral("是否要关闭软件？\r\r软件关闭期间，所有计划都不会播放，铃声不会响。"
                                             "\r\r选择【是】关闭软件，选择【否】取消操作");

// Tabs that share a narrow window: when they do not all fit, the widest
// (the long one-time caption) gives up the room, its text cut at the end;
// the others keep theirs, and no scroll buttons hide any.
class TFitTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override
    {
        QSize hint = QTabBar::tabSizeHint(index);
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
        setTabBar(new TFitTabBar(this));
        setElideMode(Qt::ElideRight);
        setUsesScrollButtons(false);
    }
};

QLabel* BigTimeLabel(QWidget* parent)
{
    auto* l = new QLabel(QStringLiteral("00:00:00"), parent);
    l->setAlignment(Qt::AlignCenter);
    QFont f = l->font();
    f.setPointSize(20);
    f.setBold(true);
    l->setFont(f);
    return l;
}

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
    resize(1152, 715);
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate()
{
    GetDateTimeFormat();
    if (FPrevShortDate != TimeFormats::Date || FPrevTimeFormat != TimeFormats::Time)
        SetDateTimeFormat();

    FEngine = std::make_unique<TScheduleEngine>(FServices.Db, FServices.Writer, FServices.Clock, FServices.Player,
                                                FServices.Volume, FServices.Boxes);
    // The timed shutdown follows the schedule's time: a clock set ahead by
    // mistake does not shut the machine down.
    FShutdown = std::make_unique<TShutdownCheck>(FEngine->Time(), FServices.Commands, FServices.Boxes,
                                                 ShutdownProgram(FServices.ProgramFolder));
    FEngine->SetCatchUpSeconds(CatchUpSeconds(FServices.ProgramFolder));
    FShutdown->FCatchUpSeconds = FEngine->CatchUpSeconds();
    FListActions = std::make_unique<TListActions>(*FEngine, FServices.Db, FServices.Boxes, FServices.Urls,
                                                  WebSiteAddress(FServices.ProgramFolder));
    FListActions->SetWindow(this);
    FMusicLengths = std::make_unique<TMusicLengths>();
    FRemote = std::make_unique<TRemoteControl>(*this, FServices.Boxes, FServices.Clock, FServices.ProgramFolder);
    if (FServices.Db.IsLoaded()) {
        FBackup = std::make_unique<TBackupService>(FServices.Db.Files(), FServices.ProgramFolder);
        FBackup->SetKeep(BackupKeepCount(FServices.ProgramFolder));
        connect(FBackup.get(), &TBackupService::DailyDone, this, &TfrmMain::DailyBackupDone);
    }
    BuildLayout();
    BuildMenus();

    FEngine->InitPlanColumns(FEngine->FVSTOnce);
    FEngine->InitPlanColumns(FEngine->FVSTDay);
    FEngine->InitPlanColumns(FEngine->FVSTWeek);
    FEngine->InitPlanColumns(FEngine->FVSTMonth);
    FEngine->InitPlanColumns(FEngine->FVSTPlaying);
    FEngine->InitHolidayColumns();
    FEngine->InitLogColumns(FEngine->FVSTLog);
    // Only the plan lists get it: the queue keeps the shared layout.
    for (TVirtualTreeAdapter* a : {FEngine->FVSTOnce, FEngine->FVSTDay, FEngine->FVSTWeek, FEngine->FVSTMonth})
        TNextPlayTracker::AddColumn(a);
    // Its cell comes last, but it is shown before "播放内容", where a narrow
    // window still shows it without scrolling.
    for (TListView* v : {vstOnce, vstDay, vstWeek, vstMonth}) {
        v->horizontalHeader()->moveSection(TNextPlayTracker::NextPlayCell, 8);
        // A start that waits or will not sound is told after the time, in red.
        v->SetWarningColumn(TNextPlayTracker::NextPlayCell, int(TNextPlayTracker::TextBytes));
    }
    FNextPlay = std::make_unique<TNextPlayTracker>(
        std::array<TVirtualTreeAdapter*, 4>{FEngine->FVSTOnce, FEngine->FVSTDay, FEngine->FVSTWeek,
                                            FEngine->FVSTMonth},
        FEngine->FVSTHoliday, FEngine->Time());
    connect(FNextPlay.get(), &TNextPlayTracker::NextBellChanged, this, &TfrmMain::SyncNextBell);
    // "下次播放" weighs waits with the music lengths the time table knows.
    FNextPlay->SetMusicLengths([lengths = FMusicLengths.get()](const QString& path) { return lengths->Length(path); });
    connect(FMusicLengths.get(), &TMusicLengths::Changed, FNextPlay.get(),
            [this] { RunGuarded(FServices.Boxes, [this] { FNextPlay->MusicLengthsChanged(); }); });
    FListActions->FQuietMoment = [this] {
        // No bell in this second or the next two: room for a long reload.
        const std::optional<TPlayMoment>& bell = FNextPlay->NextBell();
        if (!bell)
            return true;
        const TPlayMoment now = TPlayMoment::FromDateTime(FEngine->Time().Now());
        return bell->Day * 86400 + bell->Second > now.Day * 86400 + now.Second + 2;
    };
    SetAccessibleNames();
    RestoreWindowState();

    CreateTray();
    if (auto* boxes = dynamic_cast<TWidgetMessageBoxes*>(&FServices.Boxes))
        boxes->OnShown = [this](const QString& title, const QString& text) { TrayError(title, text); };
    WireEngine();
    RunGuarded(FServices.Boxes, [this] { FEngine->InitVolume(); });
    CreateDesktopShortcut();
    CreateApplicationMenuEntry(FServices.ProgramFile, FServices.IconFile, FServices.ApplicationsFolder);
}

QWidget* TfrmMain::SideColumn()
{
    auto* side = new QWidget(this);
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
    btnPlay->setProperty("tag", 1);
    btnPause->setProperty("tag", 2);
    btnStop->setProperty("tag", 3);
    for (QPushButton* b : {btnPlay, btnPause, btnStop}) {
        b->setEnabled(false);
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, &TfrmMain::btnPlayClick);
    }
    cl->addLayout(buttons);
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

    auto* split = new QSplitter(Qt::Vertical, central);
    splMain = split;
    split->setHandleWidth(10);
    split->setChildrenCollapsible(false);

    pgcPlan = new TPlanPages(split);
    auto list = [&](QWidget* parent, TVirtualTreeAdapter* adapter) {
        auto* v = new TListView(parent);
        v->Bind(adapter);
        return v;
    };
    vstOnce = list(pgcPlan, FEngine->FVSTOnce);
    vstDay = list(pgcPlan, FEngine->FVSTDay);
    vstWeek = list(pgcPlan, FEngine->FVSTWeek);
    vstMonth = list(pgcPlan, FEngine->FVSTMonth);
    vstHoliday = list(pgcPlan, FEngine->FVSTHoliday);
    pgcPlan->addTab(vstOnce, QStringLiteral("【一次性定时播放(不受节假日禁播影响)】"));
    pgcPlan->addTab(vstDay, QStringLiteral("【每天定时播放】"));
    pgcPlan->addTab(vstWeek, QStringLiteral("【每周定时播放】"));
    pgcPlan->addTab(vstMonth, QStringLiteral("【每月定时播放】"));
    pgcPlan->addTab(vstHoliday, QStringLiteral("〖节假日禁播〗"));
    dayView = new TDayView({FEngine->FVSTOnce, FEngine->FVSTDay, FEngine->FVSTWeek, FEngine->FVSTMonth},
                           FEngine->FVSTHoliday, FEngine->Time(), FMusicLengths.get(), pgcPlan);
    pgcPlan->addTab(dayView, QStringLiteral("【时间表】"));
    connect(dayView, &TDayView::OpenPlan, this, &TfrmMain::OpenPlan);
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

    vstPlaying = list(split, FEngine->FVSTPlaying);
    split->addWidget(Panel(TipLabel(QStringLiteral("↓ 正在执行的计划 (停止: 请在列表框中点击鼠标右键)"), split),
                           vstPlaying, split));

    vstLog = list(split, FEngine->FVSTLog);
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
    split->installEventFilter(this);
    connect(split, &QSplitter::splitterMoved, this, [this] { FPendingSplitter.clear(); });

    h->addWidget(split, 1);
    setCentralWidget(central);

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
    tmrCheckPlaying->setInterval(333);
    tmrCheckPlaying->setTimerType(Qt::PreciseTimer);
    for (QTimer* t : {tmrMusicPlayTime, tmrShutdown}) {
        t->setInterval(1000);
        t->setTimerType(Qt::PreciseTimer);
    }
}

void TfrmMain::BuildMenus()
{
    // Keyboard letters (Alt+letter) on every menu; the items are told apart
    // by their own handlers, not by their captions.
    mnuPlan = menuBar()->addMenu(QStringLiteral("计划(&P)"));
    mnuView = menuBar()->addMenu(QStringLiteral("查看(&V)"));
    mniSetting = menuBar()->addAction(QStringLiteral("系统设置(&S)"));
    connect(mniSetting, &QAction::triggered, this, &TfrmMain::NSettingClick);
    mniWebSite = menuBar()->addAction(QStringLiteral("官方网站(&W)"));
    connect(mniWebSite, &QAction::triggered, this, [this] {
        RunGuarded(FServices.Boxes, [&] { FListActions->mniMenuClick(QStringLiteral("官方网站")); });
    });
    mnuHelp = menuBar()->addMenu(QStringLiteral("帮助(&H)"));

    auto item = [this](QMenu* menu, const QString& caption, auto&& fn, QKeySequence key = {}) {
        QAction* a = menu->addAction(caption);
        if (!key.isEmpty())
            a->setShortcut(key);
        connect(a, &QAction::triggered, this, [this, fn] { RunGuarded(FServices.Boxes, fn); });
        return a;
    };
    mniPlayFile = item(mnuPlan, QStringLiteral("立即播放文件…(&F)"), [this] { FListActions->PlayFile(); });
    mnuPlan->addSeparator();
    mniPasteTimetable = item(mnuPlan, QStringLiteral("粘贴作息时间表…(&T)"), [this] { ShowPasteTimetable(); });
    // The last deletion, change of status or edit of a plan, put back.
    mniUndo = item(mnuPlan, QStringLiteral("撤销(&U)"), [this] { FListActions->UndoLast(); },
                   QKeySequence(Qt::CTRL | Qt::Key_Z));
    const auto undoText = [this] {
        const TPlanUndo& u = FListActions->Undo();
        mniUndo->setEnabled(u.CanUndo());
        mniUndo->setText(u.CanUndo() ? QStringLiteral("撤销：%1(&U)").arg(u.NextText()) : QStringLiteral("撤销(&U)"));
    };
    undoText();
    connect(&FListActions->Undo(), &TPlanUndo::Changed, this, undoText);
    mnuPlan->addSeparator();
    item(mnuPlan, QStringLiteral("导出计划…(&E)"), [this] { FListActions->ExportPlans(); });
    item(mnuPlan, QStringLiteral("导入计划…(&I)"), [this] { FListActions->ImportPlans(); });
    mnuPlan->addSeparator();
    mniBackup = item(mnuPlan, QStringLiteral("备份与恢复…(&B)"), [this] { ShowBackups(); });
    mnuPlan->addSeparator();
    item(mnuPlan, QStringLiteral("退出(&X)"), [this] { close(); });

    item(mnuView, QStringLiteral("时间表(&T)"), [this] { pgcPlan->setCurrentIndex(DayViewPage); NextPage(0); },
         QKeySequence(Qt::CTRL | Qt::Key_T));
    item(mnuView, QStringLiteral("下一页(&N)"), [this] { NextPage(1); }, QKeySequence(Qt::CTRL | Qt::Key_PageDown));
    item(mnuView, QStringLiteral("上一页(&R)"), [this] { NextPage(-1); }, QKeySequence(Qt::CTRL | Qt::Key_PageUp));
    mnuView->addSeparator();
    item(mnuView, QStringLiteral("播放计划(&P)"), [this] { NextPage(0); });
    item(mnuView, QStringLiteral("正在执行的计划(&Q)"), [this] { vstPlaying->setFocus(Qt::ShortcutFocusReason); });
    item(mnuView, QStringLiteral("运行日志(&L)"), [this] { vstLog->setFocus(Qt::ShortcutFocusReason); });
    mnuView->addSeparator();
    // F5: the plan and holiday lists again from the database.
    item(mnuView, QStringLiteral("刷新(&F)"), [this] { ReloadLists(); }, QKeySequence(Qt::Key_F5));
    mniAbout = item(mnuHelp, QStringLiteral("关于(&A)…"), [this] { ShowAbout(); });

    // Ctrl+Tab walks the pages as in any tabbed window, also from inside a list.
    for (const auto& [key, step] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                    std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
                                    std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1}}) {
        auto* a = new QAction(this);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        connect(a, &QAction::triggered, this, [this, step = step] { NextPage(step); });
    }

    // An item runs the same way from the popup and from its key; the keys
    // work while the list has the focus.
    auto popup = [this](TListView* view, QMenu* menu, std::function<void(const QString&)> handler) {
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            connect(a, &QAction::triggered, this, [this, a, handler] {
                RunGuarded(FServices.Boxes, [&] { handler(a->text()); });
            });
            if (!a->shortcuts().isEmpty())
                view->addAction(a);
        }
        // Items for a row are there only with a row chosen, items for all
        // rows only with rows; their keys follow.
        const auto enable = [view, menu] {
            const bool chosen = view->Adapter()->FocusedRow() >= 0;
            const bool rows = view->Adapter()->RowCount() > 0;
            for (QAction* a : menu->actions()) {
                if (TListActions::NeedsChosenRow(a->text()))
                    a->setEnabled(chosen);
                else if (TListActions::NeedsRows(a->text()))
                    a->setEnabled(rows);
            }
        };
        enable();
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, menu, enable);
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, menu, enable);
        connect(view->Adapter(), &QAbstractItemModel::modelReset, menu, enable);
        connect(view->Adapter(), &QAbstractItemModel::rowsInserted, menu, enable);
        connect(view->Adapter(), &QAbstractItemModel::rowsRemoved, menu, enable);
        connect(menu, &QMenu::aboutToShow, menu, enable);
        // Opened without a nested event loop: it waits for nobody.
        connect(view, &QWidget::customContextMenuRequested, this, [view, menu](const QPoint& pos) {
            menu->popup(view->viewport()->mapToGlobal(pos));
        });
    };
    TListActions* a = FListActions.get();
    popup(vstOnce, TListActions::CreatePlanMenu(this), [a](const QString& c) { a->mniOnceClick(c); });
    popup(vstDay, TListActions::CreatePlanMenu(this), [a](const QString& c) { a->mniDayClick(c); });
    popup(vstWeek, TListActions::CreatePlanMenu(this), [a](const QString& c) { a->mniWeekClick(c); });
    popup(vstMonth, TListActions::CreatePlanMenu(this), [a](const QString& c) { a->mniMonthClick(c); });
    popup(vstHoliday, TListActions::CreateHolidayMenu(this), [a](const QString& c) { a->mniHolidayClick(c); });

    auto* pmPlaying = new QMenu(this);
    pmPlaying->addAction(SmallStyleIcon(QStyle::SP_MediaStop), QStringLiteral("停止所选计划"));
    TScheduleEngine* e = FEngine.get();
    popup(vstPlaying, pmPlaying, [e](const QString& c) {
        if (c == QStringLiteral("停止所选计划"))
            e->mniStopThisPlanClick();
    });
    auto* pmLog = new QMenu(this);
    pmLog->addAction(QStringLiteral("显示今天运行日志"));
    pmLog->addAction(QStringLiteral("显示全部运行日志"));
    pmLog->addAction(QStringLiteral("删除全部运行日志"));
    popup(vstLog, pmLog, [e](const QString& c) { e->mniLogClick(c); });

    // The plan chosen last, for the tray's 立即播放.
    const std::pair<TListView*, int> planViews[] = {{vstOnce, 0}, {vstDay, 1}, {vstWeek, 2}, {vstMonth, 3}};
    for (const auto& [v, kind] : planViews) {
        connect(v->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this, v = v, kind = kind](const QModelIndex& current) {
                    if (current.isValid())
                        ChoosePlan(kind, v->Adapter()->GetCell(1, current.row()), v->Adapter()->GetCell(4, current.row()));
                });
    }
    for (TListView* v : {vstOnce, vstDay, vstWeek, vstMonth, vstHoliday}) {
        connect(v, &TListView::RowDoubleClicked, this, [this, v](int) {
            RunGuarded(FServices.Boxes, [&] { FListActions->EditFocused(v->Adapter()); });
        });
    }
}

void TfrmMain::ReloadLists()
{
    // Music files may have changed as well.
    FMusicLengths->Clear();
    GetPlanList(FEngine->FVSTOnce, PlanWords::Once);
    GetPlanList(FEngine->FVSTDay, PlanWords::Day);
    GetPlanList(FEngine->FVSTWeek, PlanWords::Week);
    GetPlanList(FEngine->FVSTMonth, PlanWords::Month);
    GetHolidayList();
}

// What a screen reader says for each control: the caption beside it.
void TfrmMain::SetAccessibleNames()
{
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

QList<QPair<QString, TListView*>> TfrmMain::NamedLists() const
{
    return {{QStringLiteral("Once"), vstOnce},       {QStringLiteral("Day"), vstDay},
            {QStringLiteral("Week"), vstWeek},       {QStringLiteral("Month"), vstMonth},
            {QStringLiteral("Holiday"), vstHoliday}, {QStringLiteral("Playing"), vstPlaying},
            {QStringLiteral("Log"), vstLog}};
}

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
    if (!state.Geometry.isNull()) {
        const QScreen* screen = QGuiApplication::screenAt(state.Geometry.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        // Both the kept and the set geometry leave out the window frame, so
        // the window does not creep by a title bar at every start.
        setGeometry(screen ? FitInside(state.Geometry, screen->availableGeometry()) : state.Geometry);
    }
    FStartMaximized = state.Maximized || state.Geometry.isNull();
    if (state.Page >= 0 && state.Page < pgcPlan->count())
        FStartPage = state.Page;
    if (state.Splitter.size() == splMain->count()) {
        splMain->setSizes(state.Splitter);
        FPendingSplitter = state.Splitter;
    }
    // Each list sorted as it was left; a header click is kept at once.
    for (const auto& [name, view] : NamedLists()) {
        if (const auto sort = state.Sort.constFind(name); sort != state.Sort.cend())
            view->Adapter()->SetSort(sort->first, sort->second ? Qt::DescendingOrder : Qt::AscendingOrder);
        connect(view->Adapter(), &TVirtualTreeAdapter::SortChanged, this,
                [this, name = name](int column, Qt::SortOrder order) {
                    WriteWindowSort(IniFile(), name, column, order == Qt::DescendingOrder ? 1 : 0);
                });
    }
}

void TfrmMain::SaveWindowState()
{
    TWindowState state;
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
        int total = 0;
        for (int h : FPendingSplitter)
            total += h;
        const int handles = splMain->handleWidth() * (splMain->count() - 1);
        if (static_cast<QResizeEvent*>(event)->size().height() == total + handles) {
            const QList<int> sizes = FPendingSplitter;
            FPendingSplitter.clear();
            QMetaObject::invokeMethod(this, [this, sizes] { splMain->setSizes(sizes); }, Qt::QueuedConnection);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::WireEngine()
{
    TScheduleEngine* e = FEngine.get();
    TMessageBoxes& boxes = FServices.Boxes;
    connect(tmrDateTime, &QTimer::timeout, this, [this] { tmrDateTimeTimer(); });
    connect(tmrCheckPlan, &QTimer::timeout, this, [this, e] {
        TimerWork([e] { e->tmrCheckPlanTimer(); });
        // A plan that joined an idle queue starts in this same tick.
        TimerWork([e] { e->tmrCheckPlayingTimer(); });
        TimerWork([e] { e->FinishPass(); });
        ArmCheckPlan();
    });
    connect(tmrCheckPlaying, &QTimer::timeout, this, [this, e] { TimerWork([e] { e->tmrCheckPlayingTimer(); }); });
    connect(tmrMusicPlayTime, &QTimer::timeout, this,
            [this, e] { TimerWork([e] { e->tmrMusicPlayTimeTimer(); }); });
    connect(tmrShutdown, &QTimer::timeout, this, [this] { TimerWork([this] { FShutdown->tmrShutdownTimer(); }); });

    connect(e, &TScheduleEngine::DisplaysChanged, this, &TfrmMain::SyncDisplays);
    connect(e, &TScheduleEngine::ButtonsChanged, this, &TfrmMain::SyncButtons);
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
                AddNotice(NoticeLine(time, plan.PlanType, plan.PlanName, status, reason, failedDays));
            });
    lblHandBell = new QLabel(this);
    lblHandBell->setObjectName(QStringLiteral("lblHandBell"));
    statusBar()->addPermanentWidget(lblHandBell);
    connect(e, &TScheduleEngine::HandBellChanged, lblHandBell, &QLabel::setText);
    connect(e, &TScheduleEngine::ClockDoubted, this, [this](bool doubting, qint64 leadMs) {
        if (doubting)
            statusBar()->showMessage(ClockDoubtText(leadMs));
        else
            statusBar()->clearMessage();
    });
    connect(e, &TScheduleEngine::SliderPositionsChanged, this, [this](int left, int right) {
        const QSignalBlocker bl(trckbrLeft), br(trckbrRight);
        trckbrLeft->setValue(left);
        trckbrRight->setValue(right);
    });
    connect(trckbrLeft, &QSlider::valueChanged, this,
            [e, &boxes](int p) { RunGuarded(boxes, [&] { e->trckbrLeftChange(p); }); });
    connect(trckbrRight, &QSlider::valueChanged, this,
            [e, &boxes](int p) { RunGuarded(boxes, [&] { e->trckbrRightChange(p); }); });

    tmrDateTime->start();
    // The plan check starts once the start has read what it needs (FormShow).
    tmrCheckPlaying->start();
    tmrShutdown->start();
    tmrDateTimeTimer();
}

template <typename F>
void TfrmMain::TimerWork(F&& fn)
{
    const bool outer = FInTimerWork;
    FInTimerWork = true;
    RunGuarded(FServices.Boxes, std::forward<F>(fn));
    FInTimerWork = outer;
}

void TfrmMain::ArmCheckPlan()
{
    // A few ms into the next second: the clock text has surely turned by then.
    const int msec = FEngine->Time().Now().time().msec();
    tmrCheckPlan->start(1000 - msec + CheckPlanDelayMs);
}

void TfrmMain::SetDialogs(TfrmEditOnce* once, TfrmEditDay* day, TfrmEditWeek* week, TfrmEditMonth* month,
                          TfrmEditHoliday* holiday, TfrmSetting* setting)
{
    FListActions->SetEditors(once, day, week, month, holiday);
    FSetting = setting;
}

void TfrmMain::SetDialogMakers(std::function<void(TListActions&)> makeEditors,
                               std::function<TfrmSetting*()> makeSetting)
{
    FListActions->SetEditorMaker([this, make = std::move(makeEditors)] { make(*FListActions); });
    FMakeSetting = std::move(makeSetting);
}

void TfrmMain::SyncDisplays()
{
    lblRemainingPlan->setText(FEngine->lblRemainingPlan());
    lblAllTime->setText(FEngine->lblAllTime());
    lblRemainingTime->setText(FEngine->lblRemainingTime());
}

void TfrmMain::SyncButtons()
{
    btnPlay->setEnabled(FEngine->btnPlayEnabled());
    btnPause->setEnabled(FEngine->btnPauseEnabled());
    btnStop->setEnabled(FEngine->btnStopEnabled());
    if (FTray) {
        mniTrayPlay->setEnabled(FEngine->btnPlayEnabled());
        mniTrayPause->setEnabled(FEngine->btnPauseEnabled());
        mniTrayStop->setEnabled(FEngine->btnStopEnabled());
    }
}

void TfrmMain::btnPlayClick()
{
    const int tag = sender() ? sender()->property("tag").toInt() : 0;
    RunGuarded(FServices.Boxes, [&] { FEngine->btnPlayClick(tag); });
}

void TfrmMain::tmrDateTimeTimer()
{
    const QDateTime now = FServices.Clock.Now();
    pnlTime->setText(now.toString(QStringLiteral("yyyy年MM月dd日")) + u'\n' + now.toString(TimeFormats::Time));
    // Midnight, or the next bell has gone by.
    RunGuarded(FServices.Boxes, [this] { FNextPlay->Tick(); });
    RunGuarded(FServices.Boxes, [this] { dayView->Tick(); });
    // The day's copy of the database, also when the program runs through midnight.
    if (FStartDone && now.date() != FBackupDay)
        StartOfDay();
}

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
        const int unread = FNotices ? FNotices->Unread() : 0;
        FTray->setToolTip(ProductTitle + u'\n' + NextBellText() +
                          (unread ? QStringLiteral("\n%1 条播放问题未读").arg(unread) : QString()));
    }
}

void TfrmMain::CreateTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    FTray = new QSystemTrayIcon(windowIcon(), this);
    FTray->setToolTip(ProductTitle + u'\n' + NextBellText());
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("显示主窗口")), &QAction::triggered, this, &TfrmMain::BringToFront);
    mniTrayNotices = menu->addAction(SmallStyleIcon(QStyle::SP_MessageBoxWarning), QString());
    mniTrayNotices->setVisible(false);
    connect(mniTrayNotices, &QAction::triggered, this, &TfrmMain::ShowNotices);
    menu->addSeparator();
    // A bell by hand from the tray: the plan chosen last, or a file.
    mniTrayPlayNow = menu->addAction(SmallStyleIcon(QStyle::SP_MediaSeekForward), QStringLiteral("立即播放"));
    mniTrayPlayNow->setEnabled(false);
    connect(mniTrayPlayNow, &QAction::triggered, this, [this] { RunGuarded(FServices.Boxes, [this] { PlayChosenNow(); }); });
    connect(menu->addAction(QStringLiteral("立即播放文件…")), &QAction::triggered, this,
            [this] { RunGuarded(FServices.Boxes, [this] { FListActions->PlayFile(); }); });
    menu->addSeparator();
    mniTrayPlay = menu->addAction(SmallStyleIcon(QStyle::SP_MediaPlay), QStringLiteral("播放"));
    mniTrayPause = menu->addAction(SmallStyleIcon(QStyle::SP_MediaPause), QStringLiteral("暂停"));
    mniTrayStop = menu->addAction(SmallStyleIcon(QStyle::SP_MediaStop), QStringLiteral("停止"));
    const int tags[] = {1, 2, 3};
    QAction* actions[] = {mniTrayPlay, mniTrayPause, mniTrayStop};
    for (int i = 0; i < 3; ++i) {
        actions[i]->setEnabled(false);
        connect(actions[i], &QAction::triggered, this,
                [this, tag = tags[i]] { RunGuarded(FServices.Boxes, [&] { FEngine->btnPlayClick(tag); }); });
    }
    menu->addSeparator();
    // Closing asks the closing question, as the window's own close does.
    connect(menu->addAction(QStringLiteral("退出")), &QAction::triggered, this, [this] {
        BringToFront();
        close();
    });
    FTray->setContextMenu(menu);
    connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            BringToFront();
    });
    FTray->show();
}

void TfrmMain::AddNotice(const QString& line)
{
    if (!FNotices) {
        FNotices = new TfrmNotices(this);
        connect(FNotices, &TfrmNotices::UnreadChanged, this, &TfrmMain::SyncNotices);
    }
    const bool first = FNotices->Unread() == 0;
    FNotices->Add(line);
    // The tray tells the first of a run of them; the count says the rest.
    if (first && FTray)
        FTray->showMessage(ProductTitle, line, QSystemTrayIcon::Warning, 15000);
}

void TfrmMain::ShowNotices()
{
    if (!FNotices || FNotices->Unread() == 0)
        return;
    FNotices->show();
    FNotices->raise();
    FNotices->activateWindow();
}

void TfrmMain::SyncNotices(int unread)
{
    if (!FTray)
        return;
    mniTrayNotices->setVisible(unread > 0);
    mniTrayNotices->setText(QStringLiteral("播放问题（%1 条未读）…").arg(unread));
    SyncNextBell();
}

void TfrmMain::TrayError(const QString& title, const QString& text)
{
    // Errors only: not the information and question boxes.
    if (!FTray || !FInTimerWork || title == QStringLiteral("完成") || title == QStringLiteral("确认"))
        return;
    FTray->showMessage(ProductTitle, DisplayText(text), QSystemTrayIcon::Critical, 15000);
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Hidden after the minimize has finished: hiding inside the state change
    // leaves some window managers with a stale taskbar entry.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && FMinimizeToTray && FTray)
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

void TfrmMain::GetPlanList(TVirtualTreeAdapter* AFVST, const QString& APlanType)
{
    FEngine->GetPlanList(AFVST, APlanType);
}

void TfrmMain::GetHolidayList() { FEngine->GetHolidayList(); }

void TfrmMain::GetSetting()
{
    const QString ini = ResolveIniFile(FServices.ProgramFolder, ConfigIniFile);
    FShutdown->GetSetting(ini);
    const int catchUp = CatchUpSeconds(FServices.ProgramFolder);
    FShutdown->FCatchUpSeconds = catchUp;
    FEngine->SetCatchUpSeconds(catchUp);
    FEngine->SetFadeOutSeconds(ReadFadeOutSeconds(ini));
    FMinimizeToTray = ReadIniBool(QStringLiteral("Main"), MinimizeToTrayKey, false, ini);
    // The web page: started, restarted or stopped as the settings now say.
    FRemote->Apply();
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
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
    FStart = std::make_unique<TStartSequence>(*FEngine, FServices.Writer);
    connect(FStart.get(), &TStartSequence::Waiting, this, [this](const QString& why) {
        if (why.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(why);
    });
    connect(FStart.get(), &TStartSequence::Failed, this, [this](const QString& error) {
        FServices.Boxes.StandardError(error);
        // A damaged file is found by the day's check, which offers a copy.
        if (!FStartDone) {
            FStartDone = true;
            StartOfDay();
        }
    });
    connect(FStart.get(), &TStartSequence::Ready, this, [this] {
        RunGuarded(FServices.Boxes, [this] { FNextPlay->RecomputeAll(); });
        ArmCheckPlan();
        if (!FStartDone) {
            FStartDone = true;
            StartOfDay();
        }
    });
    FStart->Start();
}

void TfrmMain::NextPage(int step)
{
    const int n = pgcPlan->count();
    pgcPlan->setCurrentIndex(((pgcPlan->currentIndex() + step) % n + n) % n);
    QWidget* page = pgcPlan->currentWidget();
    if (page == dayView)
        page = dayView->chart;
    page->setFocus(Qt::TabFocusReason);
}

void TfrmMain::OpenPlan(int kind, const QString& id)
{
    static const QString* const kinds[] = {&PlanWords::Once, &PlanWords::Day, &PlanWords::Week, &PlanWords::Month};
    if (kind < 0 || kind > 3)
        return;
    TVirtualTreeAdapter* list = FEngine->PlanAdapter(*kinds[kind]);
    const int row = list->FindRow(1, id);
    if (row < 0)
        return;
    list->SetFocusedRow(row);
    RunGuarded(FServices.Boxes, [&] { FListActions->EditFocused(list); });
}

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
    static const QString* const kinds[] = {&PlanWords::Once, &PlanWords::Day, &PlanWords::Week, &PlanWords::Month};
    if (FChosenKind < 0 || FChosenKind > 3)
        return;
    // Found again by its ID: the list may have been reloaded since.
    TVirtualTreeAdapter* list = FEngine->PlanAdapter(*kinds[FChosenKind]);
    const int row = list->FindRow(1, FChosenId);
    if (row >= 0)
        FEngine->PlayNow(*list->GetNodeOnRow(row));
}

void TfrmMain::StartOfDay()
{
    FBackupDay = FServices.Clock.Now().date();
    if (FBackup)
        FBackup->StartOfDay(FBackupDay);
}

void TfrmMain::DailyBackupDone(const DatabaseBackup::TDailyResult& r)
{
    // A file the engine calls damaged: the newest good copy is offered,
    // without holding the window up for the answer. A busy or unreadable
    // file is healthy: no copy may take its place.
    if (!r.Current.Good() && r.Current.Damaged) {
        if (!r.NewestGood)
            return;
        const TBackupInfo b = *r.NewestGood;
        const QString question = QStringLiteral("数据文件已损坏，无法读取。\r\r是否用最新的完好备份恢复：%1（%2，%3 个计划）？\r\r"
                                                "恢复前，当前的数据文件会先另存一份。")
                                     .arg(b.FileName, b.Date.toString(TimeFormats::Date))
                                     .arg(b.Check.Plans);
        const QString details = QStringLiteral("数据文件：%1\r检查结果：%2\r备份：%3\r当前的数据文件另存到：%4")
                                    .arg(FServices.Db.GetDatabasePath(DataDbFile), r.Current.Problem, b.Path,
                                         DatabaseBackup::Folder(FServices.ProgramFolder));
        QPointer<TfrmMain> self(this);
        FServices.Boxes.QuestionWithDetailsAsync(question, details, [self, path = b.Path](bool yes) {
            if (self && yes)
                self->RestoreBackup(path);
        });
        return;
    }
    if (!r.Error.isEmpty())
        FServices.Boxes.Error(QStringLiteral("今天的数据备份没有完成：%1\r\r计划照常播放，明天再试。").arg(r.Error));
}

void TfrmMain::RestoreBackup(const QString& path)
{
    if (!FBackup)
        return;
    QPointer<TfrmMain> self(this);
    FBackup->Restore(path, FServices.Clock.Now(), [self, path](const DatabaseBackup::TRestoreResult& r) {
        if (!self)
            return;
        if (!r.Error.isEmpty()) {
            self->FServices.Boxes.Error(QStringLiteral("恢复失败：%1").arg(r.Error));
            return;
        }
        RunGuarded(self->FServices.Boxes, [&] { self->ReloadAll(); });
        QString text = QStringLiteral("已从备份 %1 恢复。").arg(QFileInfo(path).fileName());
        if (!r.SavedAs.isEmpty())
            text += QStringLiteral("\r\r恢复前的数据文件已另存为 %1。").arg(r.SavedAs);
        self->FServices.Boxes.Information(text);
        if (self->FBackupForm)
            self->FBackupForm->Refresh();
    });
}

void TfrmMain::ReloadAll()
{
    // A start that could not read the file goes on with the restored one.
    if (FStart && !FStart->Done()) {
        FStart->Start();
        return;
    }
    ReloadLists();
    FEngine->GetLogList(true);
}

void TfrmMain::ShowBackups()
{
    if (!FBackupForm) {
        if (!FBackup)
            return;
        FBackupForm = new TfrmBackup(*FBackup, FServices.Boxes, FServices.ProgramFolder, FServices.Clock, this);
        connect(FBackupForm, &TfrmBackup::RestoreChosen, this, &TfrmMain::RestoreBackup);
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
        connect(FPaste, &TfrmPasteTimetable::PlansAdded, this, [this](int kind, int) {
            // The new plans in their list, which has the keyboard again.
            activateWindow();
            pgcPlan->setCurrentIndex(kind);
            NextPage(0);
        });
    }
    // A weekly timetable unless a daily or one-time page is shown.
    const int page = pgcPlan->currentIndex();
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
    if (FServices.Boxes.Question(CloseQuestion)) {
        EndRun();
        event->accept();
    } else {
        event->ignore();
    }
}

void TfrmMain::EndRun()
{
    if (FEnding)
        std::exchange(FEnding, nullptr)();
    SaveWindowState();
    // The next start goes on from here; what cannot be written now waits
    // in the journal. A start still waiting has nothing new to store.
    if (FStart && FStart->Done())
        RunGuarded(FServices.Boxes, [this] { FEngine->SaveState(); });
    // Kept first (in the journal, safe whatever comes), then written while
    // the time to end allows.
    FServices.Writer.WaitKept(1000);
    FServices.Writer.WaitSettled(800);
}

void TfrmMain::BringToFront()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TfrmMain::NSettingClick()
{
    if (!FSetting && FMakeSetting)
        FSetting = std::exchange(FMakeSetting, nullptr)();
    if (!FSetting)
        return;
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
    if (!::CreateDesktopShortcut(FServices.ProgramFile, FServices.IconFile, FServices.DesktopFolder, &error)
        && !error.isEmpty())
        FServices.Boxes.Error(QStringLiteral("写入桌面快捷方式失败：%1\r\r原因：%2\r\r原有的快捷方式保持原样。")
                                  .arg(QDir(FServices.DesktopFolder).filePath(DesktopShortcutFileName()), error));
}

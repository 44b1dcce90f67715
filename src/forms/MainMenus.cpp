/*
 * Builds the menu bar, the popup menus of the seven lists, the window-wide page keys and the tray
 * icon, and keeps the tray's notice item and messages in step with the notices window. Every
 * handler runs through RunGuarded with the window's message boxes. Popup items hand their caption
 * to a handler in TListActions or the engine, which picks the work by that text, so captions and
 * comparisons must match. BuildMenus dereferences FListActions, FEngine and the list views, so
 * they must exist before it runs. Each tray method checks FTray, which stays null on desktops
 * without a tray.
 */
#include "forms/MainFrm.h"

#include <QAction>
#include <QEvent>
#include <QTabWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include "engine/ScheduleEngine.h"
#include "forms/ListActions.h"
#include "forms/NoticeFrm.h"
#include "forms/PlanUndo.h"
#include "system/DesktopShortcut.h"
#include "helpers/MessageHelper.h"
#include "helpers/uVirtualTreeView.h"

// The window's menus, its tray icon and the notices the tray tells of.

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

    // Adds one item to a menu with an optional shortcut. It captures fn by value, so the handler
    // outlives this local lambda. It returns the action so callers can keep it in a member.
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
    // Sets the undo item's state and caption from the undo stack. It runs once now and again on
    // each Changed signal, so the item follows the stack without polling. With something to undo,
    // the caption reads "撤销：" followed by NextText.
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

    // Switches to the day view page first; NextPage(0) then moves no page and only focuses what
    // the current page shows.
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
        // WindowShortcut lets the keys work from any widget in the window, lists included. Qt may
        // report Shift+Tab as Key_Backtab, so both forms step back by one. Writing step = step
        // copies the structured binding, which a lambda cannot capture directly before C++20.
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
        // The enable step is rerun on every path that can change the answer: selection, current
        // row, a model reset, inserted or removed rows, and just before the menu opens. Using menu
        // as the context object ties these connections to the menu's lifetime.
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
    // Each list gets its own menu instance, so the enable state of its items follows that list
    // alone.
    TListActions* a = FListActions.get();
    popup(vstOnce, TListActions::CreatePlanMenu(this), [a](const QString& c) { a->mniOnceClick(c); });
    popup(vstDay, TListActions::CreatePlanMenu(this), [a](const QString& c) { a->mniDayClick(c); });
    popup(vstWeek, TListActions::CreatePlanMenu(this), [a](const QString& c) { a->mniWeekClick(c); });
    popup(vstMonth, TListActions::CreatePlanMenu(this), [a](const QString& c) { a->mniMonthClick(c); });
    popup(vstHoliday, TListActions::CreateHolidayMenu(this), [a](const QString& c) { a->mniHolidayClick(c); });

    // The handler compares this exact caption, so the two strings must stay identical.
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
        // The row number is ignored, because EditFocused takes the row from the adapter's focus.
        // The holiday list is included here, unlike in the tray choice above.
        connect(v, &TListView::RowDoubleClicked, this, [this, v](int) {
            RunGuarded(FServices.Boxes, [&] { FListActions->EditFocused(v->Adapter()); });
        });
    }
}

void TfrmMain::CreateTray()
{
    // Without a tray, FTray and the mniTray actions stay null, and each tray method in this file
    // returns early.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    FTray = new QSystemTrayIcon(windowIcon(), this);
    // The tooltip has two lines: the product title, then the next bell.
    FTray->setToolTip(ProductTitle + u'\n' + NextBellText());
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("显示主窗口")), &QAction::triggered, this, &TfrmMain::BringToFront);
    // Starts hidden and without text; SyncNotices shows it and fills in the count.
    mniTrayNotices = menu->addAction(SmallStyleIcon(QStyle::SP_MessageBoxWarning), QString());
    mniTrayNotices->setVisible(false);
    connect(mniTrayNotices, &QAction::triggered, this, &TfrmMain::ShowNotices);
    menu->addSeparator();
    // A bell by hand from the tray: the plan chosen last, or a file.
    mniTrayPlayNow = menu->addAction(SmallStyleIcon(QStyle::SP_MediaSeekForward), QStringLiteral("立即播放"));
    // Starts disabled, since no plan has been chosen yet.
    mniTrayPlayNow->setEnabled(false);
    connect(mniTrayPlayNow, &QAction::triggered, this, [this] { RunGuarded(FServices.Boxes, [this] { PlayChosenNow(); }); });
    connect(menu->addAction(QStringLiteral("立即播放文件…")), &QAction::triggered, this,
            [this] { RunGuarded(FServices.Boxes, [this] { FListActions->PlayFile(); }); });
    menu->addSeparator();
    mniTrayPlay = menu->addAction(SmallStyleIcon(QStyle::SP_MediaPlay), QStringLiteral("播放"));
    mniTrayPause = menu->addAction(SmallStyleIcon(QStyle::SP_MediaPause), QStringLiteral("暂停"));
    mniTrayStop = menu->addAction(SmallStyleIcon(QStyle::SP_MediaStop), QStringLiteral("停止"));
    // Tags 1, 2 and 3 go to the engine's btnPlayClick for play, pause and stop. All three items
    // start disabled.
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
        // The window is shown first, so the closing question appears over a visible window even
        // when it was hidden in the tray.
        BringToFront();
        close();
    });
    FTray->setContextMenu(menu);
    connect(FTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // A single click or a double-click brings the window back; the context click is left to
        // the menu.
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
            BringToFront();
    });
    FTray->show();
}

void TfrmMain::AddNotice(const QString& line)
{
    // The notices window is made at the first notice, and its single connection is made along with
    // it.
    if (!FNotices) {
        FNotices = new TfrmNotices(this);
        connect(FNotices, &TfrmNotices::UnreadChanged, this, &TfrmMain::SyncNotices);
    }
    // This is read before Add, so an unread count of 0 marks the first notice of a run. If three
    // bells fail while none are read, only the first shows a tray message (for 15000 ms); the
    // other two only raise the count.
    const bool first = FNotices->Unread() == 0;
    FNotices->Add(line);
    // The tray tells the first of a run of them; the count says the rest.
    if (first && FTray)
        FTray->showMessage(ProductTitle, line, QSystemTrayIcon::Warning, 15000);
}

void TfrmMain::ShowNotices()
{
    // There is nothing to show if the window was never made or everything has been read.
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
    // The item appears only while there are unread notices; with 2 unread, for example, it reads
    // "播放问题（2 条未读）…".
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
    // The base class handles the event first, so isMinimized reflects the new state.
    QMainWindow::changeEvent(event);
    // Hidden after the minimize has finished: hiding inside the state change
    // leaves some window managers with a stale taskbar entry.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && FMinimizeToTray && FTray)
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}


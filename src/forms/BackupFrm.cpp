/*
 * Lists the backup service's copies and acts on them without blocking. Refresh asks the service
 * for the list through a callback, and Show fills the tree from it. Every callback holds a
 * QPointer to the dialog and does nothing once the dialog is gone, because answers can arrive
 * after it has been destroyed. FBackups is kept in the tree's row order, so a row index from the
 * tree is also an index into FBackups. The restore itself is not done here: it is handed on
 * through RestoreChosen. A new keep count is passed to the service only after it has been written
 * to the settings.
 */
#include "forms/BackupFrm.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

#include "engine/Clock.h"
#include "helpers/AppSettings.h"
#include "helpers/MessageHelper.h"

TfrmBackup::TfrmBackup(TBackupService& service, TMessageBoxes& boxes, QString programFolder, const TClock& clock,
                       QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FService(service),
      FBoxes(boxes),
      FProgramFolder(std::move(programFolder)),
      FClock(clock)
{
    setWindowTitle(QStringLiteral("备份与恢复"));
    setModal(false);
    resize(620, 420);
    auto* root = new QVBoxLayout(this);
    lblFolder = new QLabel(QStringLiteral("每天第一次启动和午夜时，数据文件会自动备份到：\n%1")
                               .arg(QDir::toNativeSeparators(DatabaseBackup::Folder(FProgramFolder))),
                           this);
    // Selectable so the folder path can be copied.
    lblFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblFolder->setWordWrap(true);
    root->addWidget(lblFolder);

    auto* listLabel = new QLabel(QStringLiteral("备份(&L):"), this);
    root->addWidget(listLabel);
    lvBackups = new QTreeWidget(this);
    lvBackups->setRootIsDecorated(false);
    lvBackups->setHeaderLabels({QStringLiteral("日期"), QStringLiteral("时间"), QStringLiteral("计划数"),
                                QStringLiteral("大小"), QStringLiteral("状态"), QStringLiteral("文件")});
    lvBackups->setAccessibleName(QStringLiteral("备份"));
    lvBackups->header()->setStretchLastSection(true);
    lvBackups->setColumnWidth(0, 100);
    lvBackups->setColumnWidth(1, 80);
    lvBackups->setColumnWidth(2, 70);
    lvBackups->setColumnWidth(3, 80);
    lvBackups->setColumnWidth(4, 90);
    listLabel->setBuddy(lvBackups);
    root->addWidget(lvBackups, 1);

    auto* keepRow = new QHBoxLayout;
    auto* keepLabel = new QLabel(QStringLiteral("保留最近的份数(&K):"), this);
    seKeep = new QSpinBox(this);
    // One to 365 copies; at least one copy is always kept.
    seKeep->setRange(1, 365);
    // Set before the valueChanged connection below, so this first value does not write the
    // settings.
    seKeep->setValue(FService.Keep());
    seKeep->setAccessibleName(QStringLiteral("保留最近的份数"));
    keepLabel->setBuddy(seKeep);
    keepRow->addWidget(keepLabel);
    keepRow->addWidget(seKeep);
    keepRow->addStretch(1);
    root->addLayout(keepRow);

    lblMsg = new QLabel(QStringLiteral("提示: -"), this);
    lblMsg->setWordWrap(true);
    root->addWidget(lblMsg);

    auto* buttons = new QHBoxLayout;
    btnRestore = new QPushButton(QStringLiteral("恢复(&R)…"), this);
    btnBackupNow = new QPushButton(QStringLiteral("立即备份(&B)"), this);
    btnClose = new QPushButton(QStringLiteral("关闭"), this);
    btnClose->setDefault(true);
    buttons->addWidget(btnRestore);
    buttons->addWidget(btnBackupNow);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    root->addLayout(buttons);

    connect(btnRestore, &QPushButton::clicked, this, [this] { RunGuarded(FBoxes, [this] { btnRestoreClick(); }); });
    connect(btnBackupNow, &QPushButton::clicked, this, [this] { RunGuarded(FBoxes, [this] { btnBackupNowClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(lvBackups, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    // A double-click goes straight to btnRestoreClick, which itself ignores a row that is missing
    // or damaged.
    connect(lvBackups, &QTreeWidget::itemDoubleClicked, this, [this] { btnRestoreClick(); });
    // Also fires when showEvent puts the service's count into the box, writing that count back.
    connect(seKeep, &QSpinBox::valueChanged, this, [this](int keep) {
        QString error;
        if (!WriteBackupKeepCount(FProgramFolder, keep, &error)) {
            // On failure the box shows the new count while the service keeps the old one, until
            // the next change or showing.
            lblMsg->setText(QStringLiteral("提示: 设置保存失败：") + error);
            return;
        }
        FService.SetKeep(keep);
    });
    UpdateButtons();
}

void TfrmBackup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only a show asked for by the program rereads the list; a spontaneous one, such as
    // unminimising, keeps what is shown.
    if (!event->spontaneous()) {
        seKeep->setValue(FService.Keep());
        Refresh();
    }
}

void TfrmBackup::Refresh()
{
    lblMsg->setText(QStringLiteral("提示: 正在读取备份…"));
    // The list arrives later on the worker's callback; the QPointer turns to null if the dialog is
    // destroyed first.
    QPointer<TfrmBackup> self(this);
    FService.List([self](const std::vector<TBackupInfo>& list) {
        if (self)
            self->Show(list);
    });
}

void TfrmBackup::Show(const std::vector<TBackupInfo>& list)
{
    // The copy just made is the one a user looks for next.
    const QString made = std::exchange(FMadeNow, QString());
    // Otherwise the chosen copy is found again by its path, so it stays chosen when rows move (a
    // new copy added above it).
    const QString chosen = made.isEmpty() ? ChosenPath() : made;
    FBackups = list;
    lvBackups->clear();
    const QLocale locale;
    for (const TBackupInfo& b : FBackups) {
        auto* item = new QTreeWidgetItem(lvBackups);
        item->setText(0, b.Date.toString(TimeFormats::Date));
        // A copy with no valid time is labelled 每日.
        item->setText(1, b.Time.isValid() ? b.Time.toString(TimeFormats::Time) : QStringLiteral("每日"));
        // A negative plan count means none is known, so a dash is shown.
        item->setText(2, b.Check.Plans >= 0 ? QString::number(b.Check.Plans) : QStringLiteral("—"));
        item->setText(3, locale.formattedDataSize(b.Size, 1, QLocale::DataSizeTraditionalFormat));
        item->setText(4, b.Check.Good() ? QStringLiteral("完好") : QStringLiteral("已损坏"));
        if (!b.Check.Good()) {
            item->setForeground(4, QColor(255, 0, 0));
            item->setToolTip(4, b.Check.Problem);
        }
        item->setText(5, b.FileName);
        // The path is stored on column 0 under UserRole; this is what ChosenPath reads back.
        item->setData(0, Qt::UserRole, b.Path);
        if (b.Path == chosen)
            lvBackups->setCurrentItem(item);
    }
    // When the chosen path is no longer listed, the first row is chosen.
    if (!lvBackups->currentItem() && lvBackups->topLevelItemCount() > 0)
        lvBackups->setCurrentItem(lvBackups->topLevelItem(0));
    // "已备份为" appears only when the new copy is in the list and ended up chosen; otherwise just the
    // count is shown.
    lblMsg->setText(FBackups.empty() ? QStringLiteral("提示: 还没有备份。")
                    : !made.isEmpty() && ChosenPath() == made
                        ? QStringLiteral("提示: 已备份为 %1，共 %2 份备份。").arg(QFileInfo(made).fileName()).arg(FBackups.size())
                        : QStringLiteral("提示: 共 %1 份备份。").arg(FBackups.size()));
    UpdateButtons();
    emit Listed();
}

QString TfrmBackup::ChosenPath() const
{
    const QTreeWidgetItem* item = lvBackups->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

void TfrmBackup::UpdateButtons()
{
    const int row = lvBackups->currentItem() ? lvBackups->indexOfTopLevelItem(lvBackups->currentItem()) : -1;
    // Enabled only for a row that exists in FBackups and whose check found it whole.
    btnRestore->setEnabled(row >= 0 && row < int(FBackups.size()) && FBackups[size_t(row)].Check.Good());
}

void TfrmBackup::btnRestoreClick()
{
    const int row = lvBackups->currentItem() ? lvBackups->indexOfTopLevelItem(lvBackups->currentItem()) : -1;
    // Checked again here, since a double-click reaches this without the button's state.
    if (row < 0 || row >= int(FBackups.size()) || !FBackups[size_t(row)].Check.Good())
        return;
    // A copy of the entry, and the callback holds only its path, so a Refresh that replaces
    // FBackups during the question changes nothing.
    const TBackupInfo b = FBackups[size_t(row)];
    const QString question =
        QStringLiteral("即将用备份 %1（%2，%3 个计划）替换当前的全部计划、节假日和运行日志。\r\r"
                       "当前的数据文件会先另存为一份备份，可以再恢复回来。\r\r"
                       "选择【是】继续恢复，选择【否】取消操作。")
            .arg(b.FileName, b.Date.toString(TimeFormats::Date))
            .arg(b.Check.Plans);
    QPointer<TfrmBackup> self(this);
    FBoxes.QuestionAsync(question, [self, path = b.Path](bool yes) {
        if (!self || !yes)
            return;
        self->lblMsg->setText(QStringLiteral("提示: 正在恢复…"));
        emit self->RestoreChosen(path);
    });
}

void TfrmBackup::btnBackupNowClick()
{
    lblMsg->setText(QStringLiteral("提示: 正在备份…"));
    // Disabled until the result arrives, so a second backup cannot start meanwhile; it is enabled
    // again on failure as well.
    btnBackupNow->setEnabled(false);
    QPointer<TfrmBackup> self(this);
    FService.BackupNow(FClock.Now(), [self](const DatabaseBackup::TDailyResult& r) {
        if (!self)
            return;
        self->btnBackupNow->setEnabled(true);
        if (!r.Error.isEmpty()) {
            self->lblMsg->setText(QStringLiteral("提示: 备份失败：") + r.Error);
            return;
        }
        // Set before Refresh, so the Show that follows chooses the new copy and names it.
        self->FMadeNow = r.Made;
        self->Refresh();
    });
}

#pragma once
// "备份与恢复": the copies of the database in Data/Backup with their dates,
// plan counts and whether they are whole; a copy made now; bringing one back
// after a question; and how many copies are kept. The list is read on the
// backup worker; the dialog never waits for it.

#include <QDialog>
#include <QString>

#include <vector>

#include "engine/DatabaseBackup.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class TClock;
class TMessageBoxes;

class TfrmBackup : public QDialog {
    Q_OBJECT
public:
    TfrmBackup(TBackupService& service, TMessageBoxes& boxes, QString programFolder, const TClock& clock,
               QWidget* parent = nullptr);

    // Reads the list again (on the worker).
    void Refresh();
    // The copy of the chosen row; empty when none is chosen.
    QString ChosenPath() const;
    const std::vector<TBackupInfo>& Backups() const { return FBackups; }

    // "恢复": after the question, RestoreChosen.
    void btnRestoreClick();
    void btnBackupNowClick();

    QTreeWidget* lvBackups = nullptr;
    QLabel* lblFolder = nullptr;
    QLabel* lblMsg = nullptr;
    QSpinBox* seKeep = nullptr;
    QPushButton* btnRestore = nullptr;
    QPushButton* btnBackupNow = nullptr;
    QPushButton* btnClose = nullptr;

signals:
    void RestoreChosen(const QString& path);
    // A new list has been shown.
    void Listed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Show(const std::vector<TBackupInfo>& list);
    void UpdateButtons();

    TBackupService& FService;
    TMessageBoxes& FBoxes;
    QString FProgramFolder;
    const TClock& FClock;
    std::vector<TBackupInfo> FBackups;
    QString FMadeNow;  // the copy 立即备份 made: chosen once the list shows it
};

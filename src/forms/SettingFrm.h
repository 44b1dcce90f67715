#pragma once
// The settings dialog: autostart at logon and the three shutdown and three
// restart times. Modeless; created once and only shown and hidden, every
// showing reloads the controls from the settings file.

#include <QDialog>
#include <QString>

#include <functional>

#include "engine/Clock.h"
#include "audio/OutputDevice.h"
#include "helpers/MessageHelper.h"

#include <memory>

class TReplyBox;

class QCheckBox;
class QComboBox;
class QLineEdit;
class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QSpinBox;

// Section Main: hide the minimized window to the tray ("-1"/"0", default off).
inline const QString MinimizeToTrayKey = QStringLiteral("MinimizeToTray");

class TfrmSetting : public QDialog {
    Q_OBJECT
public:
    // getSetting reloads the main window's shutdown slots; it runs after every save.
    TfrmSetting(const QString& programFolder, const QString& programFile, TMessageBoxes& boxes, TClock& clock,
                std::function<void()> getSetting, QWidget* parent = nullptr);
    ~TfrmSetting() override;

    // Replaces the autostart folder taken from the program's settings.
    void SetAutostartFolder(const QString& folder) { FAutostartFolder = folder; }
    // The folder the next save registers in.
    QString AutostartFolderInUse() const;

    // The settings file this dialog reads and writes.
    QString IniFile() const;

    // The machine's sound outputs, asked at every showing (tests stand in here).
    std::function<QList<TOutputInfo>()> FListOutputs = AvailableOutputs;
    // A Snapcast server's streams with their rooms, asked at every showing
    // and by 查找, on a thread of its own: the window never waits for a
    // server (tests stand in here).
    std::function<QList<TOutputInfo>(const TSnapcastServer&, QString* error)> FListSnapcast =
        [](const TSnapcastServer& s, QString* error) { return SnapcastOutputs(s, error); };

    void LoadSetting();
    void btnSaveClick();
    void btnResetClick();
    void btnCloseClick();

    void chkShutdown1Click();
    void chkShutdown2Click();
    void chkShutdown3Click();
    void chkRestart1Click();
    void chkRestart2Click();
    void chkRestart3Click();

    QLabel* lbl1 = nullptr;
    QCheckBox* chkAutorun = nullptr;
    QCheckBox* chkMinimizeToTray = nullptr;
    QFrame* sbvl1 = nullptr;
    QCheckBox* chkShutdown1 = nullptr;
    QCheckBox* chkShutdown2 = nullptr;
    QCheckBox* chkShutdown3 = nullptr;
    QTimeEdit* tpShutdown1 = nullptr;
    QTimeEdit* tpShutdown2 = nullptr;
    QTimeEdit* tpShutdown3 = nullptr;
    QFrame* sbvl2 = nullptr;
    QCheckBox* chkRestart1 = nullptr;
    QCheckBox* chkRestart2 = nullptr;
    QCheckBox* chkRestart3 = nullptr;
    QTimeEdit* tpRestart1 = nullptr;
    QTimeEdit* tpRestart2 = nullptr;
    QTimeEdit* tpRestart3 = nullptr;
    QLabel* lblOutputDevice = nullptr;
    QComboBox* cbbOutputDevice = nullptr;
    QLabel* lblSnapcastServer = nullptr;
    QLineEdit* edtSnapcastServer = nullptr;
    QPushButton* btnFindStreams = nullptr;
    // The rooms of the chosen Snapcast stream and whether each is connected.
    QLabel* lblRooms = nullptr;
    // Seconds of fade before the end time, for music that would go on past it.
    QLabel* lblFadeOut = nullptr;
    QSpinBox* speFadeOut = nullptr;
    QLabel* lblMsg = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnReset = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnBackup = nullptr;

    // "备份与恢复…": the main window's backup dialog.
    std::function<void()> FShowBackups;

    // 远程控制: the web page on or off, its port, a new password (kept only
    // as a salted slow hash, made on a worker), plain HTTP on this machine
    // only; under them, where the page is and its certificate's fingerprint.
    QCheckBox* chkRemote = nullptr;
    QSpinBox* spnRemotePort = nullptr;
    QLineEdit* edtRemotePassword = nullptr;
    QCheckBox* chkRemoteLocalHttp = nullptr;
    QLabel* lblRemote = nullptr;
    // What the page's server says about itself (the main window's).
    std::function<QString()> FRemoteStatus;
    // How many times a password is worked on when hashed (tests lower it).
    int FPasswordIterations = 0;
    // A password hash under way (the save waits for it before it applies).
    bool HashingPassword() const { return FHashing; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormKeyDown(QKeyEvent* event, bool* handled);
    // The outputs; a Snapcast server's streams from the server in the field,
    // added when it answers.
    void LoadOutputDevices(const TOutputChoice& chosen);
    // The list from the outputs known now, chosen selected.
    void FillOutputDevices(const TOutputChoice& chosen);
    TOutputChoice ListedChoice() const;
    void ShowRooms();
    // The message of 查找: the streams found (-1: no valid server to ask), or why none.
    void ShowFindResult(int found, const QString& error);
    bool FFindAsked = false;  // the listing under way answers 查找
    // The remote keys; false with the reason when they cannot be kept.
    bool SaveRemote(QString* error);
    void ShowRemoteStatus();
    bool FHashing = false;

    QString FProgramFolder;
    QString FProgramFile;
    TMessageBoxes& FBoxes;
    TClock& FClock;
    std::function<void()> FGetSetting;
    QString FAutostartFolder;
    bool FTabOrderSet = false;

    std::shared_ptr<TReplyBox> FReplies;
    quint64 FListing = 0;  // the Snapcast listing asked last; older answers are dropped
    bool FListingDone = true;
    QString FListingError;
    QList<TOutputInfo> FLocalOutputs;
    QList<TOutputInfo> FSnapcastOutputs;

    // Filled while saving.
    QString FDir;
    QString FKey;
    QString FName;
};

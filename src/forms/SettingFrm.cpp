/*
 * Runs the settings dialog: autostart, tray, timed shutdown and restart, audio output and Snapcast
 * server, fade-out and web remote control. The constructor builds every control as a direct child
 * of the dialog; each non-spontaneous show reloads the ini file into the controls through
 * LoadSetting. btnSaveClick writes the autostart entry, then all main-section keys in one write,
 * then the audio and fade keys only where they differ from the stored ones, then the remote keys
 * through SaveRemote. Snapcast listing and password hashing run on workers through RunDetached and
 * FReplies; FListing discards listing answers that a newer request has superseded.
 */
#include "forms/SettingFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QShowEvent>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "helpers/AppSettings.h"
#include "helpers/DetachedWork.h"
#include "helpers/IniHelper.h"
#include "helpers/InputHelper.h"
#include "helpers/SqliteHelper.h"
#include "system/Autostart.h"
#include "system/DataLocation.h"
#include "system/WebSecurity.h"
#include "forms/RemoteControl.h"

namespace {
// The section that holds the autorun, tray and shutdown/restart keys.
const QString SectionMain = QStringLiteral("Main");
// Here autostart fails when its folder cannot be written, not because
// security software blocks it: the message names the folder and the reason.
QString AutorunFailedText(const QString& folder, const QString& reason)
{
    return QStringLiteral("设置【开机自动启动】失败，无法写入自动启动文件夹：%1\r\r原因：%2").arg(folder, reason);
}
QString ConfigWriteFailedText(const QString& file, const QString& reason)
{
    return QStringLiteral("设置保存失败，无法写入配置文件：%1\r\r原因：%2\r\r文件保持原样。").arg(file, reason);
}

// Sets the enabled state explicitly because setChecked emits toggled only on a real change. A box
// that is already in the right state would otherwise leave its edit's enabled state stale.
void ShowSlot(const TIniTimeSlot& slot, QCheckBox* box, QTimeEdit* edit)
{
    box->setChecked(slot.On);
    edit->setTime(slot.Time);
    edit->setEnabled(box->isChecked());
}
}  // namespace

TfrmSetting::TfrmSetting(const QString& programFolder, const QString& programFile, TMessageBoxes& boxes,
                         TClock& clock, std::function<void()> getSetting, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , FProgramFolder(programFolder)
    , FProgramFile(programFile)
    , FBoxes(boxes)
    , FClock(clock)
    , FGetSetting(std::move(getSetting))
{
    setWindowTitle(QStringLiteral("系统设置"));
    setModal(false);
    setFixedSize(404, 732);
    // One reply box, shared by every worker this dialog starts, carries their results back to this
    // thread.
    FReplies = std::make_shared<TReplyBox>(this);

    // Shows where the Data folder under the program folder is, next to the hint about autostart
    // failures.
    lbl1 = new QLabel(DisplayText(QStringLiteral(
                          "提示: \r\n若设置失败或无效，通常是自动启动文件夹无法写入\r\n"
                          "（没有权限或磁盘已满），或桌面环境未启用自动启动。\r\n")
                          + QStringLiteral("数据文件夹：") + FolderForDisplay(QDir(programFolder).filePath(QStringLiteral("Data")))),
                      this);
    lbl1->setObjectName(QStringLiteral("lbl1"));
    lbl1->setWordWrap(true);

    chkAutorun = new QCheckBox(QStringLiteral("开机自动启动(&A)"), this);
    chkAutorun->setObjectName(QStringLiteral("chkAutorun"));
    chkMinimizeToTray = new QCheckBox(QStringLiteral("最小化到托盘(&M)"), this);
    chkMinimizeToTray->setObjectName(QStringLiteral("chkMinimizeToTray"));

    auto makeLine = [this](const QString& name) {
        auto* line = new QFrame(this);
        line->setObjectName(name);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    // Each time edit starts at 00:00 and disabled, and is enabled later by its box's toggled
    // handler or by ShowSlot.
    auto makeSlot = [this](const QString& caption, const QString& boxName, const QString& editName,
                           QCheckBox*& box, QTimeEdit*& edit) {
        box = new QCheckBox(caption, this);
        box->setObjectName(boxName);
        edit = new QTimeEdit(QTime(0, 0, 0), this);
        edit->setObjectName(editName);
        edit->setDisplayFormat(TimeFormats::Time);
        edit->setEnabled(false);
        edit->setAccessibleName(caption.trimmed());
        SelectSectionOnClick(edit);
    };

    sbvl1 = makeLine(QStringLiteral("sbvl1"));
    makeSlot(QStringLiteral("定时关机1  (24小时制):"), QStringLiteral("chkShutdown1"),
             QStringLiteral("tpShutdown1"), chkShutdown1, tpShutdown1);
    makeSlot(QStringLiteral("定时关机2  (24小时制):"), QStringLiteral("chkShutdown2"),
             QStringLiteral("tpShutdown2"), chkShutdown2, tpShutdown2);
    makeSlot(QStringLiteral("定时关机3  (24小时制):"), QStringLiteral("chkShutdown3"),
             QStringLiteral("tpShutdown3"), chkShutdown3, tpShutdown3);
    sbvl2 = makeLine(QStringLiteral("sbvl2"));
    makeSlot(QStringLiteral("定时重启1  (24小时制):"), QStringLiteral("chkRestart1"),
             QStringLiteral("tpRestart1"), chkRestart1, tpRestart1);
    makeSlot(QStringLiteral("定时重启2  (24小时制):"), QStringLiteral("chkRestart2"),
             QStringLiteral("tpRestart2"), chkRestart2, tpRestart2);
    makeSlot(QStringLiteral("定时重启3  (24小时制):"), QStringLiteral("chkRestart3"),
             QStringLiteral("tpRestart3"), chkRestart3, tpRestart3);

    lblOutputDevice = new QLabel(QStringLiteral("声音输出设备(&O):"), this);
    lblOutputDevice->setObjectName(QStringLiteral("lblOutputDevice"));
    cbbOutputDevice = new QComboBox(this);
    cbbOutputDevice->setObjectName(QStringLiteral("cbbOutputDevice"));
    cbbOutputDevice->setEditable(false);
    cbbOutputDevice->setAccessibleName(QStringLiteral("声音输出设备"));
    cbbOutputDevice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbbOutputDevice->setMinimumContentsLength(16);
    lblOutputDevice->setBuddy(cbbOutputDevice);
    lblSnapcastServer = new QLabel(QStringLiteral("Snapcast 服务器(&N):"), this);
    lblSnapcastServer->setObjectName(QStringLiteral("lblSnapcastServer"));
    edtSnapcastServer = new QLineEdit(this);
    edtSnapcastServer->setObjectName(QStringLiteral("edtSnapcastServer"));
    edtSnapcastServer->setAccessibleName(QStringLiteral("Snapcast 服务器"));
    edtSnapcastServer->setPlaceholderText(DefaultSnapcastServerText);
    lblSnapcastServer->setBuddy(edtSnapcastServer);
    btnFindStreams = new QPushButton(QStringLiteral("查找(&F)"), this);
    btnFindStreams->setObjectName(QStringLiteral("btnFindStreams"));
    // Kept from becoming the default button when it has focus, so Enter stays with the default
    // save button.
    btnFindStreams->setAutoDefault(false);
    lblRooms = new QLabel(this);
    lblRooms->setObjectName(QStringLiteral("lblRooms"));
    lblRooms->setWordWrap(true);
    lblRooms->setTextFormat(Qt::PlainText);
    // Reserves two lines of height so the label does not change size as the room text arrives.
    lblRooms->setMinimumHeight(2 * lblRooms->fontMetrics().lineSpacing());
    lblRooms->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    chkRemote = new QCheckBox(QStringLiteral("网页远程控制(&W)"), this);
    chkRemote->setObjectName(QStringLiteral("chkRemote"));
    auto* lblPort = new QLabel(QStringLiteral("端口:"), this);
    spnRemotePort = new QSpinBox(this);
    spnRemotePort->setObjectName(QStringLiteral("spnRemotePort"));
    // The full TCP port range. 8443 is only the starting value; LoadSetting replaces it with the
    // stored port.
    spnRemotePort->setRange(1, 65535);
    spnRemotePort->setValue(8443);
    spnRemotePort->setAccessibleName(QStringLiteral("网页远程控制 端口"));
    lblPort->setBuddy(spnRemotePort);
    auto* lblPassword = new QLabel(QStringLiteral("密码(&P):"), this);
    edtRemotePassword = new QLineEdit(this);
    edtRemotePassword->setObjectName(QStringLiteral("edtRemotePassword"));
    // The field never shows a stored password. LoadSetting clears it, and an empty field on save
    // means "keep the current hash".
    edtRemotePassword->setEchoMode(QLineEdit::Password);
    edtRemotePassword->setAccessibleName(QStringLiteral("网页远程控制 密码"));
    lblPassword->setBuddy(edtRemotePassword);
    chkRemoteLocalHttp = new QCheckBox(QStringLiteral("只在本机用 HTTP（不加密，只接受 127.0.0.1）"), this);
    chkRemoteLocalHttp->setObjectName(QStringLiteral("chkRemoteLocalHttp"));
    lblRemote = new QLabel(this);
    lblRemote->setObjectName(QStringLiteral("lblRemote"));
    lblRemote->setWordWrap(true);
    lblRemote->setTextFormat(Qt::PlainText);
    // The fingerprint is compared with the browser's, or copied.
    lblRemote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblRemote->setMinimumHeight(3 * lblRemote->fontMetrics().lineSpacing());
    lblRemote->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    lblFadeOut = new QLabel(QStringLiteral("音乐超过结束时间时，提前淡出(&D):"), this);
    lblFadeOut->setObjectName(QStringLiteral("lblFadeOut"));
    speFadeOut = new QSpinBox(this);
    speFadeOut->setObjectName(QStringLiteral("speFadeOut"));
    // 0 means stopping at the end time without any fade, as the tooltip says.
    speFadeOut->setRange(0, MaxFadeOutSeconds);
    speFadeOut->setSuffix(QStringLiteral(" 秒"));
    speFadeOut->setAccessibleName(QStringLiteral("音乐超过结束时间时提前淡出的秒数"));
    speFadeOut->setToolTip(QStringLiteral("音乐比计划的播放时间长时，在结束时间前逐渐变轻，到结束时间正好无声；"
                                          "0 为到时直接停止。自己播完的音乐不淡出。"));
    lblFadeOut->setBuddy(speFadeOut);

    lblMsg = new QLabel(QStringLiteral("提示: -"), this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    QFont bold = lblMsg->font();
    bold.setBold(true);
    lblMsg->setFont(bold);
    // What 查找 found or why not can take two lines.
    lblMsg->setWordWrap(true);

    btnSave = new QPushButton(QStringLiteral("保存(&S)"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    // Enter anywhere in the dialog that no control takes triggers save.
    btnSave->setDefault(true);
    btnReset = new QPushButton(QStringLiteral("全部取消(&R)"), this);
    btnReset->setObjectName(QStringLiteral("btnReset"));
    btnClose = new QPushButton(QStringLiteral("取消"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnBackup = new QPushButton(QStringLiteral("备份与恢复(&B)…"), this);
    btnBackup->setObjectName(QStringLiteral("btnBackup"));
    btnBackup->setAutoDefault(false);

    // Every control is a direct child of the dialog (layouts own no widgets),
    // which is what btnResetClick walks.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbl1);
    layout->addWidget(chkAutorun);
    layout->addWidget(chkMinimizeToTray);
    layout->addWidget(sbvl1);
    // The check box takes the stretch, so the time edit keeps its own width at the right edge.
    auto addRow = [layout](QCheckBox* box, QTimeEdit* edit) {
        auto* row = new QHBoxLayout;
        row->addWidget(box, 1);
        row->addWidget(edit);
        layout->addLayout(row);
    };
    addRow(chkShutdown1, tpShutdown1);
    addRow(chkShutdown2, tpShutdown2);
    addRow(chkShutdown3, tpShutdown3);
    layout->addWidget(sbvl2);
    addRow(chkRestart1, tpRestart1);
    addRow(chkRestart2, tpRestart2);
    addRow(chkRestart3, tpRestart3);
    auto* sbvl3 = makeLine(QStringLiteral("sbvl3"));
    layout->addWidget(sbvl3);
    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(lblOutputDevice);
    deviceRow->addWidget(cbbOutputDevice, 1);
    layout->addLayout(deviceRow);
    auto* snapcastRow = new QHBoxLayout;
    snapcastRow->addWidget(lblSnapcastServer);
    snapcastRow->addWidget(edtSnapcastServer, 1);
    snapcastRow->addWidget(btnFindStreams);
    layout->addLayout(snapcastRow);
    layout->addWidget(lblRooms);
    auto* fadeRow = new QHBoxLayout;
    fadeRow->addWidget(lblFadeOut, 1);
    fadeRow->addWidget(speFadeOut);
    layout->addLayout(fadeRow);
    auto* backupRow = new QHBoxLayout;
    backupRow->addWidget(btnBackup);
    backupRow->addStretch(1);
    layout->addLayout(backupRow);
    layout->addWidget(makeLine(QStringLiteral("sbvl4")));
    auto* remoteRow = new QHBoxLayout;
    remoteRow->addWidget(chkRemote, 1);
    remoteRow->addWidget(lblPort);
    remoteRow->addWidget(spnRemotePort);
    layout->addLayout(remoteRow);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(lblPassword);
    passwordRow->addWidget(edtRemotePassword, 1);
    layout->addLayout(passwordRow);
    layout->addWidget(chkRemoteLocalHttp);
    layout->addWidget(lblRemote);
    layout->addStretch(1);
    layout->addWidget(lblMsg);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnSave);
    buttons->addWidget(btnReset);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);

    // Runs on every change of the checked state, by the user or by the program.
    connect(chkShutdown1, &QCheckBox::toggled, this, [this] { chkShutdown1Click(); });
    connect(chkShutdown2, &QCheckBox::toggled, this, [this] { chkShutdown2Click(); });
    connect(chkShutdown3, &QCheckBox::toggled, this, [this] { chkShutdown3Click(); });
    connect(chkRestart1, &QCheckBox::toggled, this, [this] { chkRestart1Click(); });
    connect(chkRestart2, &QCheckBox::toggled, this, [this] { chkRestart2Click(); });
    connect(chkRestart3, &QCheckBox::toggled, this, [this] { chkRestart3Click(); });

    // A handler's error goes to the standard error box, not through the event loop.
    connect(btnSave, &QPushButton::clicked, this, [this] { RunGuarded(FBoxes, [this] { btnSaveClick(); }); });
    connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    // Another server's streams, keeping the output chosen in the list.
    connect(btnFindStreams, &QPushButton::clicked, this, [this] {
        // Marks this listing as asked for by the user, so its outcome is reported in lblMsg.
        // Listings started by LoadSetting stay silent.
        FFindAsked = true;
        // Passes the current selection, so refilling the list does not lose the device the user
        // picked.
        LoadOutputDevices(ListedChoice());
    });
    // Fires only on user changes. FillOutputDevices blocks this signal and calls ShowRooms itself.
    connect(cbbOutputDevice, &QComboBox::currentIndexChanged, this, [this] { ShowRooms(); });
    connect(btnBackup, &QPushButton::clicked, this, [this] {
        // The backup action is optional; with none set, the button does nothing.
        if (FShowBackups)
            FShowBackups();
    });

    // The dialog sees key presses before its controls do.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

// Closes the reply box that every RunDetached here answers through, as the dialog goes.
TfrmSetting::~TfrmSetting() { FReplies->Close(); }

QString TfrmSetting::AutostartFolderInUse() const
{
    // An autostart folder set on the dialog overrides the one derived from the program folder.
    return FAutostartFolder.isEmpty() ? AutostartFolder(FProgramFolder) : FAutostartFolder;
}

QString TfrmSetting::IniFile() const { return ResolveIniFile(FProgramFolder, ConfigIniFile); }

// Each handler mirrors its box onto its time edit, so a time can only be edited while its slot is
// on.
void TfrmSetting::chkShutdown1Click() { tpShutdown1->setEnabled(chkShutdown1->isChecked()); }
void TfrmSetting::chkShutdown2Click() { tpShutdown2->setEnabled(chkShutdown2->isChecked()); }
void TfrmSetting::chkShutdown3Click() { tpShutdown3->setEnabled(chkShutdown3->isChecked()); }
void TfrmSetting::chkRestart1Click() { tpRestart1->setEnabled(chkRestart1->isChecked()); }
void TfrmSetting::chkRestart2Click() { tpRestart2->setEnabled(chkRestart2->isChecked()); }
void TfrmSetting::chkRestart3Click() { tpRestart3->setEnabled(chkRestart3->isChecked()); }

// Order matters here: the Snapcast field is filled before LoadOutputDevices runs, because that
// function parses the field to choose the server to list.
void TfrmSetting::LoadSetting()
{
    const QString ini = IniFile();
    chkAutorun->setChecked(ReadIniBool(SectionMain, QStringLiteral("Autorun"), false, ini));
    chkMinimizeToTray->setChecked(ReadIniBool(SectionMain, MinimizeToTrayKey, false, ini));
    // A time that is no time shows its slot off, as the main window treats it.
    auto slot = [&](const char* onKey, const char* timeKey) {
        return ReadIniTimeSlot(SectionMain, QLatin1String(onKey), QLatin1String(timeKey), ini);
    };
    ShowSlot(slot("Shutdown1", "ShutTime1"), chkShutdown1, tpShutdown1);
    ShowSlot(slot("Shutdown2", "ShutTime2"), chkShutdown2, tpShutdown2);
    ShowSlot(slot("Shutdown3", "ShutTime3"), chkShutdown3, tpShutdown3);
    ShowSlot(slot("Restart1", "RestTime1"), chkRestart1, tpRestart1);
    ShowSlot(slot("Restart2", "RestTime2"), chkRestart2, tpRestart2);
    ShowSlot(slot("Restart3", "RestTime3"), chkRestart3, tpRestart3);
    const QString server = ReadIniString(QStringLiteral("Audio"), QStringLiteral("SnapcastServer"), QString(), IniFile());
    edtSnapcastServer->setText(server.trimmed());
    speFadeOut->setValue(ReadFadeOutSeconds(ini));
    // Starts a new listing and marks the stored output choice in the list, even if the device is
    // absent.
    LoadOutputDevices(ReadOutputChoice(IniFile()));
    const TRemoteSettings remote = TRemoteSettings::Read(IniFile());
    chkRemote->setChecked(remote.Enabled);
    spnRemotePort->setValue(remote.Port);
    chkRemoteLocalHttp->setChecked(remote.LocalHttp);
    // The placeholder, not the text, tells whether a hash is already stored.
    edtRemotePassword->clear();
    edtRemotePassword->setPlaceholderText(remote.PasswordHash.isEmpty() ? QStringLiteral("请设置密码（至少 8 个字符）")
                                                                        : QStringLiteral("已设置；不修改请留空"));
    ShowRemoteStatus();
}

void TfrmSetting::ShowRemoteStatus()
{
    // With no status source set, the label is cleared.
    lblRemote->setText(FRemoteStatus ? FRemoteStatus() : QString());
}

// Returns false only for a too-short password, a missing first password or a failed synchronous
// write. A new password is handed to a worker, and true is returned at once; the outcome of that
// write shows later in lblMsg. Starting from the stored settings keeps the existing PasswordHash
// when the field is empty.
bool TfrmSetting::SaveRemote(QString* error)
{
    const QString ini = IniFile();
    TRemoteSettings s = TRemoteSettings::Read(ini);
    const TRemoteSettings before = s;
    s.Enabled = chkRemote->isChecked();
    s.Port = spnRemotePort->value();
    s.LocalHttp = chkRemoteLocalHttp->isChecked();
    const QString password = edtRemotePassword->text();
    // An empty field is allowed; a 7-character one is refused. The check applies even when remote
    // control is being turned off.
    if (!password.isEmpty() && password.size() < 8) {
        *error = QStringLiteral("网页远程控制的密码至少要 8 个字符");
        return false;
    }
    // Enabling needs either a stored hash or a new password.
    if (s.Enabled && s.PasswordHash.isEmpty() && password.isEmpty()) {
        *error = QStringLiteral("请先为网页远程控制设置密码");
        return false;
    }
    if (password.isEmpty()) {
        // With no new password and nothing else changed, the file is left untouched.
        if (s.Enabled == before.Enabled && s.Port == before.Port && s.LocalHttp == before.LocalHttp)
            return true;
        return s.Write(ini, error);
    }
    // The slow hash is made on a worker; the keys are written when it is done.
    FHashing = true;
    edtRemotePassword->clear();
    lblMsg->setText(QStringLiteral("提示: 正在保存密码…"));
    // A positive FPasswordIterations overrides the library default.
    const int iterations = FPasswordIterations > 0 ? FPasswordIterations : WebSecurity::DefaultIterations;
    RunDetached<QString>(
        FReplies, [password, iterations] { return WebSecurity::HashPassword(password, iterations); },
        [this, s, ini](const QString& hash) mutable {
            FHashing = false;
            QString why;
            s.PasswordHash = hash;
            // An empty hash counts as a failure, and the keys are not written then.
            if (hash.isEmpty() || !s.Write(ini, &why)) {
                lblMsg->setText(QStringLiteral("提示: 密码保存失败！"));
                FBoxes.Error(ConfigWriteFailedText(ini, hash.isEmpty() ? QStringLiteral("无法生成密码散列") : why));
                return;
            }
            lblMsg->setText(QStringLiteral("提示: 密码已保存。"));
            edtRemotePassword->setPlaceholderText(QStringLiteral("已设置；不修改请留空"));
            // Asks the owner to reread the settings now that the hash is on disk.
            if (FGetSetting)
                FGetSetting();
            ShowRemoteStatus();
        });
    return true;
}

// "系统默认" first, then the outputs there are now. A chosen device that is
// not there stays in the list, marked, so a save does not drop the choice.
void TfrmSetting::LoadOutputDevices(const TOutputChoice& chosen)
{
    // Local outputs are listed synchronously; Snapcast outputs start empty and arrive from the
    // worker.
    FLocalOutputs = FListOutputs ? FListOutputs() : QList<TOutputInfo>{};
    FSnapcastOutputs.clear();
    FListingError.clear();
    const QString serverText = edtSnapcastServer->text().trimmed();
    // An empty field means the default server, and the stream port always comes from the ini file.
    const TSnapcastServer server = TSnapcastServer::Parse(serverText.isEmpty() ? DefaultSnapcastServerText : serverText,
                                                          ReadSnapcastServer(IniFile()).StreamPort);
    // Each call gets a new number; an answer that carries an older number is ignored when it
    // arrives.
    const quint64 listing = ++FListing;
    // With no listing function or an invalid server, nothing is started and the list is complete
    // at once.
    FListingDone = !FListSnapcast || !server.IsValid();
    if (!FListingDone) {
        using TAnswer = std::pair<QList<TOutputInfo>, QString>;
        RunDetached<TAnswer>(
            FReplies,
            [list = FListSnapcast, server] {
                // The listing function reports any error through the second half of the pair.
                TAnswer answer;
                answer.first = list(server, &answer.second);
                return answer;
            },
            [this, listing](const TAnswer& answer) {
                if (listing != FListing)
                    return;  // the field changed since
                // Reads the selection the user may have made since the request, not the choice the
                // call started with, so that selection survives the refill.
                const TOutputChoice current = ListedChoice();
                FListingDone = true;
                FSnapcastOutputs = answer.first;
                FListingError = answer.second;
                FillOutputDevices(current);
                // std::exchange both tests the request flag and clears it, so only one report
                // follows each click on Find.
                if (std::exchange(FFindAsked, false))
                    ShowFindResult(int(answer.first.size()), answer.second);
            });
    } else if (std::exchange(FFindAsked, false)) {
        // -1 tells ShowFindResult that no listing was started.
        ShowFindResult(-1, QString());
    }
    // Fills the list right away with the local outputs. An answer that arrives later fills it
    // again.
    FillOutputDevices(chosen);
}

// found is a count of streams, or -1 when no listing ran. An empty error for 0 streams gets a
// generic reason.
void TfrmSetting::ShowFindResult(int found, const QString& error)
{
    // 查找 says what it found, or why it found nothing.
    const QString serverText = edtSnapcastServer->text().trimmed();
    const QString host = serverText.isEmpty() ? DefaultSnapcastServerText : serverText;
    if (found < 0)
        lblMsg->setText(QStringLiteral("提示: “%1”不是有效的服务器地址（主机名或 IP，可带 :端口）。").arg(host));
    else if (found > 0)
        lblMsg->setText(QStringLiteral("提示: 在 %1 找到 %2 个 Snapcast 音频流，已列在【声音输出设备】中。")
                            .arg(host)
                            .arg(found));
    else
        lblMsg->setText(QStringLiteral("提示: 在 %1 没有找到 Snapcast 音频流：%2")
                            .arg(host, error.isEmpty() ? QStringLiteral("服务器没有可用的 TCP 音频流") : error));
}

void TfrmSetting::FillOutputDevices(const TOutputChoice& chosen)
{
    // Local outputs come first, then Snapcast outputs. Item indexes are shifted by one for the
    // default entry at index 0.
    const QList<TOutputInfo> outputs = FLocalOutputs + FSnapcastOutputs;
    // Blocks currentIndexChanged for the whole refill, so ShowRooms runs once, at the end.
    const QSignalBlocker quiet(cbbOutputDevice);
    cbbOutputDevice->clear();
    // Each item carries an id and description pair; the default entry's pair is an empty id and an
    // empty text.
    cbbOutputDevice->addItem(DefaultOutputCaption, QVariantList{QByteArray(), QString()});
    for (const TOutputInfo& o : outputs)
        cbbOutputDevice->addItem(o.Description, QVariantList{o.Id, o.Description});
    // For example, if the choice matches outputs[2], found is 2 and item 3 is selected.
    const int found = chosen.IsDefault() ? -1 : FindOutputDevice(outputs, chosen);
    if (chosen.IsDefault()) {
        cbbOutputDevice->setCurrentIndex(0);
    } else if (found >= 0) {
        cbbOutputDevice->setCurrentIndex(found + 1);
    } else {
        const QString name = chosen.Description.isEmpty() ? QString::fromUtf8(chosen.Id) : chosen.Description;
        // The missing device keeps its original id and description as data, so saving writes the
        // same choice back.
        cbbOutputDevice->addItem(name + QStringLiteral("（未连接）"), QVariantList{chosen.Id, chosen.Description});
        cbbOutputDevice->setCurrentIndex(cbbOutputDevice->count() - 1);
    }
    ShowRooms();
}

TOutputChoice TfrmSetting::ListedChoice() const
{
    const QVariantList device = cbbOutputDevice->currentData().toList();
    // Any data that is not a two-item pair reads as the default choice.
    return device.size() == 2 ? TOutputChoice{device[0].toByteArray(), device[1].toString(), {}} : TOutputChoice{};
}

// Under the list: the chosen Snapcast stream's rooms, as its server told.
void TfrmSetting::ShowRooms()
{
    const TOutputChoice chosen = ListedChoice();
    // Non-Snapcast outputs have no rooms, so the label is cleared.
    if (!chosen.IsSnapcast()) {
        lblRooms->clear();
        return;
    }
    if (!FListingDone) {
        lblRooms->setText(QStringLiteral("正在询问 Snapcast 服务器……"));
        return;
    }
    // Streams are matched by Id only.
    const auto it = std::find_if(FSnapcastOutputs.begin(), FSnapcastOutputs.end(),
                                 [&](const TOutputInfo& o) { return o.Id == chosen.Id; });
    if (it == FSnapcastOutputs.end()) {
        // A missing stream is blamed on the listing error if there was one; otherwise the server
        // simply lacks it.
        lblRooms->setText(FListingError.isEmpty()
                              ? QStringLiteral("房间：服务器上没有这个流")
                              : QStringLiteral("房间：不知道（%1）").arg(FListingError));
        return;
    }
    if (it->Rooms.isEmpty()) {
        lblRooms->setText(QStringLiteral("房间：没有房间收听这个流"));
        return;
    }
    QStringList rooms;
    for (const TSnapcastRoom& r : it->Rooms)
        rooms << r.Name + (r.Connected ? QStringLiteral("（已连接）") : QStringLiteral("（未连接）"));
    lblRooms->setText(QStringLiteral("房间：") + rooms.join(QStringLiteral("、")));
}

void TfrmSetting::btnSaveClick()
{
    // Sets up the program file, folder and entry name that the autostart helpers use.
    FDir = FProgramFile;
    FKey = AutostartFolderInUse();
    FName = AutostartValueName;

    QString reason;
    if (!chkAutorun->isChecked()) {
        // An entry that stays behind would still start the program at logon
        // while the box says otherwise.
        if (!DeleteRegValue(FKey, FName, &reason) && QFile::exists(AutostartEntryFile(FKey, FName))) {
            FBoxes.Error(AutorunFailedText(FKey, reason));
            chkAutorun->setChecked(true);
        }
    } else if (!WriteRegString(FKey, FName, FDir, &reason)) {
        FBoxes.Error(AutorunFailedText(FKey, reason));
        chkAutorun->setChecked(false);
    }

    auto time = [](QTimeEdit* edit) { return edit->time().toString(TimeFormats::Time); };
    // One replacement of the file for all the keys: a failure leaves the old
    // file whole instead of some keys new and some old.
    const TIniEntries entries = {
        {QStringLiteral("Autorun"), IniBoolText(chkAutorun->isChecked())},
        {QStringLiteral("Shutdown1"), IniBoolText(chkShutdown1->isChecked())},
        {QStringLiteral("Shutdown2"), IniBoolText(chkShutdown2->isChecked())},
        {QStringLiteral("Shutdown3"), IniBoolText(chkShutdown3->isChecked())},
        {QStringLiteral("ShutTime1"), time(tpShutdown1)},
        {QStringLiteral("ShutTime2"), time(tpShutdown2)},
        {QStringLiteral("ShutTime3"), time(tpShutdown3)},
        {QStringLiteral("Restart1"), IniBoolText(chkRestart1->isChecked())},
        {QStringLiteral("Restart2"), IniBoolText(chkRestart2->isChecked())},
        {QStringLiteral("Restart3"), IniBoolText(chkRestart3->isChecked())},
        {QStringLiteral("RestTime1"), time(tpRestart1)},
        {QStringLiteral("RestTime2"), time(tpRestart2)},
        {QStringLiteral("RestTime3"), time(tpRestart3)},
        // After the thirteen keys of the shutdown settings, which keep their order.
        {MinimizeToTrayKey, IniBoolText(chkMinimizeToTray->isChecked())},
    };
    const QString ini = IniFile();
    QString writeError;
    // All fourteen main keys go in one write; the keys after it are written separately.
    bool written = WriteIniStrings(SectionMain, entries, ini, &writeError);
    // Written only when changed: a file that never had a choice keeps the
    // default without a section of its own.
    const TOutputChoice chosen = ListedChoice();
    const QString server = edtSnapcastServer->text().trimmed();
    // Each failure keeps its own reason: the first one is told.
    QString why;
    // Reads the stored value back and writes only on a difference. A failed write records its own
    // reason in why.
    if (server != ReadIniString(QStringLiteral("Audio"), QStringLiteral("SnapcastServer"), QString(), ini).trimmed()
        && !WriteSnapcastServer(ini, server, &why)) {
        written = false;
        if (writeError.isEmpty())
            writeError = why;
    }
    if (speFadeOut->value() != ReadFadeOutSeconds(ini) && !WriteFadeOutSeconds(ini, speFadeOut->value(), &why)) {
        written = false;
        if (writeError.isEmpty())
            writeError = why;
    }
    const TOutputChoice stored = ReadOutputChoice(ini);
    // The output choice is compared by id and description both, so renaming a device alone also
    // rewrites it.
    if ((chosen.Id != stored.Id || chosen.Description != stored.Description) && !WriteOutputChoice(ini, chosen, &why)) {
        written = false;
        if (writeError.isEmpty())
            writeError = why;
    }

    QString remoteError;
    // Runs last. A new password is still being hashed when this returns true.
    if (!SaveRemote(&remoteError)) {
        written = false;
        if (writeError.isEmpty())
            writeError = remoteError;
    }

    const QString now = FClock.Now().time().toString(TimeFormats::Time);
    // A remote-control error takes priority: it replaces both the success and the failure message.
    if (!remoteError.isEmpty()) {
        lblMsg->setText(QStringLiteral("提示: ") + remoteError);
        FBoxes.Error(remoteError);
    } else if (written) {
        lblMsg->setText(QStringLiteral("提示: ") + now + QStringLiteral(" 设置保存成功！"));
    } else {
        lblMsg->setText(QStringLiteral("提示: ") + now + QStringLiteral(" 设置保存失败！"));
        FBoxes.Error(ConfigWriteFailedText(ini, writeError));
    }

    // Called whether or not the writes succeeded, so the owner reloads whatever is now on disk.
    if (FGetSetting)
        FGetSetting();
    ShowRemoteStatus();
}

void TfrmSetting::btnResetClick()
{
    // The shutdown and restart times only: a caretaker clearing them must
    // not lose the start at logon, after which no bell would ring.
    for (QCheckBox* box : {chkShutdown1, chkShutdown2, chkShutdown3, chkRestart1, chkRestart2, chkRestart3})
        box->setChecked(false);
}

// The dialog is not modal; closing only hides it, and the next show reloads the settings.
void TfrmSetting::btnCloseClick() { close(); }

void TfrmSetting::showEvent(QShowEvent* event)
{
    // Only a real showing reloads: the window system also sends show events,
    // e.g. when the minimized dialog is restored, and the user's unsaved
    // changes must survive that.
    if (!event->spontaneous()) {
        lblMsg->setText(QStringLiteral("提示: -"));
        RunGuarded(FBoxes, [this] { LoadSetting(); });
    }
    // The tab order is set once, at the first show, when the layout has placed every control.
    if (!FTabOrderSet) {
        FTabOrderSet = true;
        SetTabOrderByLayout(this);
    }
    QDialog::showEvent(event);
}

// Esc closes the dialog. Other keys go on to the default handling.
void TfrmSetting::FormKeyDown(QKeyEvent* event, bool* handled)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        *handled = true;
    }
}

// Covers keys that reach the dialog itself; eventFilter covers keys sent to its children.
void TfrmSetting::keyPressEvent(QKeyEvent* event)
{
    bool handled = false;
    FormKeyDown(event, &handled);
    if (!handled)
        QDialog::keyPressEvent(event);
}

bool TfrmSetting::eventFilter(QObject* watched, QEvent* event)
{
    // An open drop-down list handles its own keys: Esc closes only the list.
    const auto* w = qobject_cast<QWidget*>(watched);
    // Only widgets inside this window are handled. A drop-down list is a separate window, so its
    // Esc reaches only the list.
    if (event->type() == QEvent::KeyPress && w && w->window() == this) {
        bool handled = false;
        FormKeyDown(static_cast<QKeyEvent*>(event), &handled);
        if (handled)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

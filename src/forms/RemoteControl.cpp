/*
 * Runs the window-thread side of the remote page: it reads and writes the Remote section of the
 * ini, starts or stops the web server to match it, and refreshes the copy of the window's state
 * that the server threads hand out. Apply compares the settings with the last applied key, so
 * saving the same settings again leaves a running server alone, and a new password on its own only
 * ends sessions. The shared block F is held by both the control and the server's handler, so it
 * stays alive on server threads after the control is gone. Refresh runs when a server thread posts
 * it; PlansChanged moves the version that plan requests compare against.
 */
#include "forms/RemoteShared.h"

#include <QDir>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include "engine/Clock.h"
#include "audio/MusicProbe.h"
#include "engine/ScheduleEngine.h"
#include "forms/MainFrm.h"
#include "helpers/IniHelper.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"

namespace {

// The machine's own addresses, for the settings to show where the page is.
QStringList OwnAddresses()
{
    QStringList out;
    ifaddrs* list = nullptr;
    // If the interfaces cannot be listed, the list stays empty and Apply falls back to 127.0.0.1.
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Only entries with an IPv4 address are used; entries with no address and IPv6 entries are
        // skipped.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
        const QString t = QString::fromLatin1(text);
        // Loopback is left out, and an address found on two interfaces is listed only once.
        if (!t.startsWith(QStringLiteral("127.")) && !out.contains(t))
            out << t;
    }
    freeifaddrs(list);
    return out;
}
}  // namespace

// ---- settings

TRemoteSettings TRemoteSettings::Read(const QString& ini)
{
    TRemoteSettings s;
    s.Enabled = ReadIniBool(RemoteSection, QStringLiteral("Enabled"), false, ini);
    bool ok = false;
    // Any text that is not a number from 1 to 65535 gives 8443; for example "0", "70000" and "abc"
    // all do.
    const int port = ReadIniString(RemoteSection, QStringLiteral("Port"), QStringLiteral("8443"), ini).toInt(&ok);
    s.Port = ok && port > 0 && port < 65536 ? port : 8443;
    s.LocalHttp = ReadIniBool(RemoteSection, QStringLiteral("LocalHttp"), false, ini);
    s.PasswordHash = ReadIniString(RemoteSection, QStringLiteral("PasswordHash"), QString(), ini).trimmed();
    s.CertificateFile = ReadIniString(RemoteSection, QStringLiteral("CertificateFile"), QString(), ini).trimmed();
    s.KeyFile = ReadIniString(RemoteSection, QStringLiteral("KeyFile"), QString(), ini).trimmed();
    return s;
}

// The certificate and key names are not among the keys passed, so a Write leaves them as the ini
// holds them.
bool TRemoteSettings::Write(const QString& ini, QString* error) const
{
    return WriteIniStrings(RemoteSection,
                           {{QStringLiteral("Enabled"), IniBoolText(Enabled)},
                            {QStringLiteral("Port"), QString::number(Port)},
                            {QStringLiteral("LocalHttp"), IniBoolText(LocalHttp)},
                            {QStringLiteral("PasswordHash"), PasswordHash}},
                           ini, error);
}

// ---- the control, on the window's thread

TRemoteControl::TRemoteControl(TfrmMain& window, TMessageBoxes& boxes, TClock& clock, QString programFolder,
                               QObject* parent)
    : QObject(parent),
      FWindow(window),
      FBoxes(boxes),
      FClock(clock),
      FProgramFolder(std::move(programFolder)),
      F(std::make_shared<TShared>())
{
    // Post queues calls on Receiver, so it must be set before any server thread runs. The log path
    // is fixed here, from the program folder given at construction.
    F->Receiver = this;
    F->LogFile = ChangeLogFile();
}

TRemoteControl::~TRemoteControl()
{
    {
        std::lock_guard lock(F->Mutex);
        // Receiver is cleared under the mutex, so a Post on a server thread either sees null or
        // has already queued its call. The notify then wakes any WaitState or Call so they can
        // give up.
        F->Receiver = nullptr;
    }
    F->Cv.notify_all();
    if (FServer)
        FServer->Stop();
}

QString TRemoteControl::ChangeLogFile() const
{
    return QDir(FProgramFolder).filePath(QStringLiteral("Data/") + ChangeLogName);
}

WebSecurity::TSessions& TRemoteControl::Sessions() { return F->Sessions; }

WebSecurity::TLoginThrottle& TRemoteControl::Throttle() { return F->Throttle; }

// Returns 0 while no server has ever been created.
unsigned short TRemoteControl::Port() const { return FServer ? FServer->Port() : 0; }

void TRemoteControl::Apply()
{
    const TRemoteSettings s = TRemoteSettings::Read(ResolveIniFile(FProgramFolder, ConfigIniFile));
    // A new password ends every session; the server goes on listening.
    bool passwordChanged = false;
    {
        std::lock_guard lock(F->Mutex);
        // The hash is compared and swapped under the mutex because Login reads it on server
        // threads.
        passwordChanged = F->PasswordHash != s.PasswordHash;
        F->PasswordHash = s.PasswordHash;
    }
    if (passwordChanged)
        F->Sessions.CloseAll();
    // The key joins every setting that decides how the server runs, with 0x1f between fields. The
    // first field is "1" only when the page is enabled and a password is set, so "disabled" and
    // "enabled without a password" give the same first field.
    const QString key = QStringList{s.Enabled && !s.PasswordHash.isEmpty() ? QStringLiteral("1") : QStringLiteral("0"),
                                    QString::number(s.Port), s.LocalHttp ? QStringLiteral("1") : QStringLiteral("0"),
                                    s.CertificateFile, s.KeyFile}
                            .join(QChar(0x1f));
    // Unchanged settings return early while the server runs or while it should be off. If a server
    // failed to start, it is tried again on the next Apply with the same settings.
    if (key == FAppliedKey && (Running() || !s.Enabled))
        return;
    FAppliedKey = key;
    {
        std::lock_guard lock(F->Mutex);
        // Login reads this to decide whether the session cookie gets Secure.
        F->Https = !s.LocalHttp;
    }
    // Another address or certificate: whoever was logged in logs in again.
    F->Sessions.CloseAll();
    if (FServer)
        FServer->Stop();
    FFingerprint.clear();
    if (!s.Enabled) {
        FStatus = QStringLiteral("网页远程控制未开启");
        emit StatusChanged();
        return;
    }
    if (s.PasswordHash.isEmpty()) {
        FStatus = QStringLiteral("网页远程控制没有开启：还没有设置密码");
        emit StatusChanged();
        return;
    }
    // FOptions carries limits and timings set from outside; only the port, the loopback flag and
    // the PEM texts are replaced.
    TWebOptions options = FOptions;
    options.Port = quint16(s.Port);
    options.LoopbackOnly = s.LocalHttp;
    if (!s.LocalHttp) {
        const WebSecurity::TCertificate cert =
            WebSecurity::LoadCertificate(s.CertificateFile, s.KeyFile, QDir(FProgramFolder).filePath(QStringLiteral("Data")));
        if (!cert.IsValid()) {
            FStatus = QStringLiteral("网页远程控制没有开启：%1").arg(cert.Error);
            FBoxes.Error(FStatus);
            emit StatusChanged();
            return;
        }
        options.CertPem = cert.CertPem;
        options.KeyPem = cert.KeyPem;
        // Only HTTPS has a fingerprint; it was cleared above, so an HTTP server shows none.
        FFingerprint = cert.Fingerprint;
    }
    if (!FServer)
        FServer = std::make_unique<TWebServer>();
    QString error;
    // The handler captures its own shared_ptr, so TShared stays alive on server threads even once
    // the control is destroyed.
    std::shared_ptr<TShared> shared = F;
    if (!FServer->Start(options, [shared](const TWebRequest& r) { return shared->Handle(r); }, &error)) {
        FStatus = QStringLiteral("网页远程控制没有开启：端口 %1：%2").arg(s.Port).arg(error);
        FBoxes.Error(FStatus);
        emit StatusChanged();
        return;
    }
    WatchLists();
    // The addresses shown use the port the server reports, not the one from the settings.
    const unsigned short port = FServer->Port();
    QStringList addresses;
    if (s.LocalHttp) {
        addresses << QStringLiteral("http://127.0.0.1:%1/").arg(port);
    } else {
        for (const QString& a : OwnAddresses())
            addresses << QStringLiteral("https://%1:%2/").arg(a).arg(port);
        // If no non-loopback IPv4 address was found, the loopback address is shown instead.
        if (addresses.isEmpty())
            addresses << QStringLiteral("https://127.0.0.1:%1/").arg(port);
    }
    FStatus = QStringLiteral("网页地址：%1").arg(addresses.join(QStringLiteral("  ")));
    if (!FFingerprint.isEmpty())
        FStatus += QStringLiteral("\n证书指纹（SHA-256）：%1").arg(FFingerprint);
    emit StatusChanged();
}

void TRemoteControl::WatchLists()
{
    if (FWatching)
        return;
    FWatching = true;
    TScheduleEngine& e = FWindow.Engine();
    // Any reset, insert, removal or data change in the five lists counts as a plan change.
    for (TVirtualTreeAdapter* a : {e.Lists().Once(), e.Lists().Day(), e.Lists().Week(), e.Lists().Month(), e.Lists().Holiday()}) {
        connect(a, &QAbstractItemModel::modelReset, this, &TRemoteControl::PlansChanged);
        connect(a, &QAbstractItemModel::rowsInserted, this, &TRemoteControl::PlansChanged);
        connect(a, &QAbstractItemModel::rowsRemoved, this, &TRemoteControl::PlansChanged);
        connect(a, &QAbstractItemModel::dataChanged, this, &TRemoteControl::PlansChanged);
    }
    // Music lengths only affect today's timetable, so only the day cache is marked.
    connect(&FWindow.MusicLengths(), &TMusicLengths::Changed, this, [this] { FDayDirty = true; });
}

void TRemoteControl::PlansChanged()
{
    // The version moves only on the first change while FPlansDirty is clear, so a burst of signals
    // costs one step. For example, version 3 followed by ten rowsInserted becomes 4, not 13.
    if (!FPlansDirty)
        F->PlansVersion.store(++FPlansVersion);
    FPlansDirty = true;
    FDayDirty = true;
}

void TRemoteControl::Refresh()
{
    QByteArray state, plans;
    bool wantPlans = false;
    {
        std::lock_guard lock(F->Mutex);
        // Plans are built only when a plans request asked for them and the last build is from an
        // older version.
        wantPlans = F->PlansWanted && F->PlansBuilt != F->PlansVersion.load();
    }
    // The JSON is built outside the mutex, so server threads are not blocked while it is made.
    RunGuarded(FBoxes, [&] {
        state = StateJson();
        if (wantPlans)
            plans = PlansJson();
    });
    std::lock_guard lock(F->Mutex);
    F->State = state;
    F->StateAt = TSteady::now();
    // Clearing StatePending is what the WaitState predicate waits for.
    F->StatePending = false;
    // If the plans come back empty, the previous Plans and PlansWanted are kept.
    if (wantPlans && !plans.isEmpty()) {
        F->Plans = plans;
        // This is the same value stored in PlansVersion, so WaitState's version test now passes.
        F->PlansBuilt = FPlansVersion;
        F->PlansWanted = false;
    }
    F->Cv.notify_all();
}

void TRemoteControl::LogChange(const QString& who, const QString& text)
{
    // Each line is the clock's date and time, who made the change, and the text, separated by two
    // spaces.
    F->AppendLog(QStringLiteral("%1  %2  %3").arg(FClock.Now().toString(TimeFormats::DateTime), who, text));
}

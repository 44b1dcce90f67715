#pragma once
// The bells from another room: the web page (served on threads of its own
// when switched on in 系统设置) and the commands of the command line (through
// the single-instance socket). Both become the commands the window gives,
// run on the window's thread; the page reads what the window shows from a
// copy made there at most once a second, so neither a busy page nor a slow
// or hostile client ever holds a bell up.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "system/WebSecurity.h"
#include "system/WebServer.h"

class TfrmMain;
class TMessageBoxes;
class TClock;

// Section Remote of Config.ini.
struct TRemoteSettings {
    bool Enabled = false;
    int Port = 8443;
    // Plain HTTP on 127.0.0.1 only (behind a proxy of the user's own);
    // otherwise HTTPS on every address.
    bool LocalHttp = false;
    QString PasswordHash;  // WebSecurity::HashPassword's text
    QString CertificateFile, KeyFile;  // empty: the program's own pair
    static TRemoteSettings Read(const QString& iniFile);
    // The keys the settings dialog sets (not the certificate files).
    bool Write(const QString& iniFile, QString* error) const;
};
inline const QString RemoteSection = QStringLiteral("Remote");

// What a command comes to: 0 done, 1 refused (with the reason), 2 the
// request was wrong. Text in words for the user.
struct TRemoteResult {
    TRemoteResult(int code = 0, QString text = {}) : Code(code), Text(std::move(text)) {}
    int Code = 0;
    QString Text;
    QJsonObject Extra;  // for the page: warnings and the like
};

class TRemoteControl : public QObject {
    Q_OBJECT
public:
    TRemoteControl(TfrmMain& window, TMessageBoxes& boxes, TClock& clock, QString programFolder,
                   QObject* parent = nullptr);
    ~TRemoteControl() override;

    // Starts, restarts or stops the page as the settings say (after every save).
    void Apply();
    // Whether the page is served, and what 系统设置 shows about it: the
    // addresses, the certificate's fingerprint, or why it is off.
    bool Running() const { return FServer && FServer->Running(); }
    QString StatusText() const { return FStatus; }
    QString Fingerprint() const { return FFingerprint; }
    unsigned short Port() const;

    // A command by name, on the window's thread: "play", "pause", "stop",
    // "next", "status", "play-now" (args: name, or kind and id),
    // "play-file" (path), "enable", "disable", "delete" (kind, id), "save"
    // (a plan). who: where it came from, for the log of changes. done may be
    // called later (a save waits for its music file to be looked at).
    void Command(const QString& action, const QJsonObject& args, const QString& who,
                 std::function<void(const TRemoteResult&)> done);

    // Where the changes made from outside are logged, one line each.
    QString ChangeLogFile() const;
    static inline const QString ChangeLogName = QStringLiteral("Remote.log");

    // Tests: limits and timings of the server, and the page's sessions.
    TWebOptions FOptions;
    struct TShared;
    WebSecurity::TSessions& Sessions();
    WebSecurity::TLoginThrottle& Throttle();

signals:
    // The page was switched on or off, or failed to start.
    void StatusChanged();

private:
    // The copy of what the window shows, made on the window's thread.
    QByteArray StateJson();
    QByteArray PlansJson();
    void Refresh();
    void WatchLists();
    void PlansChanged();
    void SavePlan(const QJsonObject& args, const QString& who, std::function<void(const TRemoteResult&)> done);
    void LogChange(const QString& who, const QString& text);

    TfrmMain& FWindow;
    TMessageBoxes& FBoxes;
    TClock& FClock;
    QString FProgramFolder;
    std::shared_ptr<TShared> F;
    std::unique_ptr<TWebServer> FServer;
    QString FStatus;
    QString FFingerprint;
    QString FAppliedKey;  // the settings the server runs with
    bool FWatching = false;
    quint64 FPlansVersion = 1;
    bool FPlansDirty = true;
    QByteArray FPlansCache;
    // Today's timetable, made again when the plans, the day or the music lengths change.
    QByteArray FDayCache;
    qint64 FDayCacheDay = -1;
    bool FDayDirty = true;
};

#include "forms/RemoteControl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include "engine/Clock.h"
#include "engine/DayPlan.h"
#include "engine/MusicProbe.h"
#include "engine/NextPlay.h"
#include "engine/PlanTransfer.h"
#include "engine/ScheduleEngine.h"
#include "forms/EditMasterFrm.h"
#include "forms/ListActions.h"
#include "forms/MainFrm.h"
#include "forms/PlanUndo.h"
#include "helpers/IniHelper.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"
#include "helpers/TextHelper.h"
#include "helpers/AppSettings.h"
#include "model/PlanRules.h"
#include "model/PlanTypes.h"
#include "model/TypedTime.h"
#include "system/WebSecurity.h"

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

namespace {

const QString* const KindWords[] = {&PlanWords::Once, &PlanWords::Day, &PlanWords::Week, &PlanWords::Month};
const QByteArray SessionCookie = "tpm_session";

// ---- a small JSON writer: the lists may hold thousands of rows, written on
// the window's thread, so without a document tree in between.
class TJson {
public:
    QByteArray Out;
    void Open(char c) { Comma(); Out.append(c); FFirst = true; }
    void Close(char c) { Out.append(c); FFirst = false; }
    void Key(const char* name)
    {
        Comma();
        Out.append('"').append(name).append("\":");
        FFirst = true;
    }
    void String(QStringView text)
    {
        Comma();
        Escape(text.toUtf8());
    }
    void Bytes(const QByteArray& utf8)
    {
        Comma();
        Escape(utf8);
    }
    void Number(qint64 n)
    {
        Comma();
        Out.append(QByteArray::number(n));
    }
    void Bool(bool b)
    {
        Comma();
        Out.append(b ? "true" : "false");
    }
    void Null()
    {
        Comma();
        Out.append("null");
    }
    void Raw(const QByteArray& json)
    {
        Comma();
        Out.append(json);
    }
    template <typename T>
    void Field(const char* name, const T& value)
    {
        Key(name);
        if constexpr (std::is_same_v<T, bool>)
            Bool(value);
        else if constexpr (std::is_integral_v<T>)
            Number(value);
        else
            String(value);
    }

private:
    bool FFirst = true;
    void Comma()
    {
        if (!FFirst)
            Out.append(',');
        FFirst = false;
    }
    void Escape(const QByteArray& s)
    {
        Out.append('"');
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': Out.append("\\\""); break;
            case '\\': Out.append("\\\\"); break;
            case '\n': Out.append("\\n"); break;
            case '\r': Out.append("\\r"); break;
            case '\t': Out.append("\\t"); break;
            // "</script>" and the like can never close anything.
            case '<': Out.append("\\u003c"); break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof(buf), "\\u%04x", c);
                    Out.append(buf);
                } else {
                    Out.append(ch);
                }
            }
        }
        Out.append('"');
    }
};

QByteArray ErrorJson(const QString& text)
{
    TJson j;
    j.Open('{');
    j.Field("error", text);
    j.Close('}');
    return j.Out;
}

TWebAnswer Json(int status, QByteArray body, QByteArray headers = {})
{
    return TWebAnswer{status, "application/json; charset=utf-8", std::move(headers) + "Cache-Control: no-store\n",
                      std::move(body)};
}

QByteArray CookieValue(const QByteArray& header, const QByteArray& name)
{
    for (const QByteArray& part : header.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.startsWith(name + '='))
            return p.mid(name.size() + 1);
    }
    return {};
}

// The machine's own addresses, for the settings to show where the page is.
QStringList OwnAddresses()
{
    QStringList out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof(text));
        const QString t = QString::fromLatin1(text);
        if (!t.startsWith(QStringLiteral("127.")) && !out.contains(t))
            out << t;
    }
    freeifaddrs(list);
    return out;
}

// Texts from the page: no control characters (a line break would make two
// lines of a log or a list), and not longer than an import allows.
QString CheckedText(const QJsonObject& o, const char* key, const QString& what, QString& error)
{
    const QString text = o.value(QLatin1String(key)).toString();
    if (text.size() > PlanTransfer::MaxFieldChars) {
        error = QStringLiteral("【%1】太长").arg(what);
        return {};
    }
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            error = QStringLiteral("【%1】不能含有换行或控制字符").arg(what);
            return {};
        }
    return text;
}

struct TAsset {
    const char* Path;
    const char* Resource;
    const char* Type;
};
// Everything the page needs comes from here; nothing from elsewhere.
constexpr TAsset Assets[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    {"/icon.png", ":/app/TimingPlayMusic.png", "image/png"},
};

const QByteArray PageHeaders =
    "Content-Security-Policy: default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'\n"
    "X-Content-Type-Options: nosniff\n"
    "Referrer-Policy: no-referrer\n";

}  // namespace

// ---- what the server's threads share with the window's

struct TRemoteControl::TShared {
    std::mutex Mutex;
    std::condition_variable Cv;
    TRemoteControl* Receiver = nullptr;  // null once the control has gone
    bool Https = true;
    QString PasswordHash;
    QString LogFile;

    // The copy of what the window shows.
    QByteArray State;
    TSteady::time_point StateAt{};
    bool StatePending = false;
    QByteArray Plans;
    quint64 PlansBuilt = 0;  // the version Plans shows
    bool PlansWanted = false;
    std::atomic<quint64> PlansVersion{1};

    WebSecurity::TSessions Sessions;
    WebSecurity::TLoginThrottle Throttle;
    // One password check at a time: guesses cost one core at most.
    std::mutex HashMutex;
    std::mutex LogMutex;

    // Runs fn on the window's thread; false when the control has gone.
    template <typename F>
    bool Post(F&& fn)
    {
        // Under the lock: the receiver cannot go between the test and the post.
        if (!Receiver)
            return false;
        QMetaObject::invokeMethod(Receiver, std::forward<F>(fn), Qt::QueuedConnection);
        return true;
    }

    void AppendLog(const QString& line)
    {
        std::lock_guard lock(LogMutex);
        QFile f(LogFile);
        if (LogFile.isEmpty())
            return;
        // A log that has grown large starts afresh, the old one kept once.
        if (f.size() > 1024 * 1024) {
            QFile::remove(LogFile + QStringLiteral(".1"));
            QFile::rename(LogFile, LogFile + QStringLiteral(".1"));
        }
        if (f.open(QIODevice::Append | QIODevice::Text)) {
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            f.write((line + u'\n').toUtf8());
        }
    }

    TWebAnswer Handle(const TWebRequest& r);
    TWebAnswer Login(const TWebRequest& r);
    QByteArray WaitState(bool plans);
    TRemoteResult Call(const QString& action, const QJsonObject& args, const QString& who);
};

QByteArray TRemoteControl::TShared::WaitState(bool plans)
{
    std::unique_lock lock(Mutex);
    const auto fresh = [&] {
        const bool stateFresh = !State.isEmpty() && TSteady::now() - StateAt < 1s;
        return plans ? stateFresh && PlansBuilt == PlansVersion.load() : stateFresh;
    };
    if (!fresh()) {
        if (plans)
            PlansWanted = true;
        if (!StatePending) {
            StatePending = true;
            if (!Post([this] { if (Receiver) Receiver->Refresh(); })) {
                StatePending = false;
                return {};
            }
        }
        Cv.wait_for(lock, 3s, [&] { return !StatePending || !Receiver; });
    }
    return plans ? Plans : State;
}

TRemoteResult TRemoteControl::TShared::Call(const QString& action, const QJsonObject& args, const QString& who)
{
    struct TCall {
        bool Done = false;
        TRemoteResult Result;
    };
    auto call = std::make_shared<TCall>();
    std::unique_lock lock(Mutex);
    const bool posted = Post([this, call, action, args, who] {
        if (!Receiver)
            return;
        Receiver->Command(action, args, who, [this, call](const TRemoteResult& r) {
            std::lock_guard lock(Mutex);
            call->Done = true;
            call->Result = r;
            // What the page shows next is read afresh.
            StateAt = {};
            Cv.notify_all();
        });
    });
    if (!posted)
        return {1, QStringLiteral("程序正在退出")};
    if (!Cv.wait_for(lock, 20s, [&] { return call->Done || !Receiver; }))
        return {1, QStringLiteral("程序忙，请稍后再试")};
    if (!call->Done)
        return {1, QStringLiteral("程序正在退出")};
    return call->Result;
}

TWebAnswer TRemoteControl::TShared::Login(const TWebRequest& r)
{
    const QJsonObject body = QJsonDocument::fromJson(r.Body).object();
    const QString password = body.value(QStringLiteral("password")).toString();
    const auto refuse = [](const WebSecurity::TLoginThrottle::TVerdict& verdict) {
        const QByteArray retry = "Retry-After: " + QByteArray::number(verdict.RetryAfterS) + '\n';
        return Json(429,
                    ErrorJson(verdict.Blocked
                                  ? QStringLiteral("密码错误次数太多，该地址已被封锁，请 %1 分钟后再试").arg((verdict.RetryAfterS + 59) / 60)
                                  : QStringLiteral("请 %1 秒后再试").arg(verdict.RetryAfterS)),
                    retry);
    };
    if (const auto verdict = Throttle.Check(r.Peer); !verdict.Allowed)
        return refuse(verdict);
    QString hash;
    {
        std::lock_guard lock(Mutex);
        hash = PasswordHash;
    }
    bool ok = false;
    bool blocked = false;
    {
        std::lock_guard lock(HashMutex);
        // Tries sent side by side are judged one after the other, each
        // after the failure before it counts.
        if (const auto verdict = Throttle.Check(r.Peer); !verdict.Allowed)
            return refuse(verdict);
        ok = !password.isEmpty() && WebSecurity::VerifyPassword(password, hash);
        if (!ok)
            blocked = Throttle.Failed(r.Peer);
    }
    const QString now = QDateTime::currentDateTime().toString(TimeFormats::DateTime);
    if (!ok) {
        AppendLog(QStringLiteral("%1  %2  登录失败：密码错误%3")
                      .arg(now, r.Peer, blocked ? QStringLiteral("，该地址已被封锁") : QString()));
        return Json(401, ErrorJson(blocked ? QStringLiteral("密码错误次数太多，该地址已被封锁 15 分钟")
                                           : QStringLiteral("密码错误")));
    }
    Throttle.Succeeded(r.Peer);
    const auto [id, csrf] = Sessions.Open(r.Peer);
    if (id.isEmpty())
        return Json(500, ErrorJson(QStringLiteral("无法建立会话")));
    AppendLog(QStringLiteral("%1  %2  登录").arg(now, r.Peer));
    const std::chrono::seconds maxAge = Sessions.MaxAge;
    QByteArray cookie = "Set-Cookie: " + SessionCookie + '=' + id + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                        QByteArray::number(qint64(maxAge.count()));
    if (Https)
        cookie += "; Secure";
    TJson j;
    j.Open('{');
    j.Field("csrf", QString::fromLatin1(csrf));
    j.Close('}');
    return Json(200, j.Out, cookie + '\n');
}

TWebAnswer TRemoteControl::TShared::Handle(const TWebRequest& r)
{
    const QByteArray& path = r.Path;
    if (!path.startsWith("/api/")) {
        if (r.Method != "GET" && r.Method != "HEAD")
            return Json(405, ErrorJson(QStringLiteral("不支持的请求方法")), "Allow: GET\n");
        for (const TAsset& a : Assets)
            if (path == a.Path) {
                QFile f(QString::fromLatin1(a.Resource));
                f.open(QIODevice::ReadOnly);
                return TWebAnswer{200, a.Type, PageHeaders + "Cache-Control: no-cache\n", f.readAll()};
            }
        return TWebAnswer{404, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff\n", "找不到该页面"};
    }
    const bool post = r.Method == "POST";
    if (!post && r.Method != "GET")
        return Json(405, ErrorJson(QStringLiteral("不支持的请求方法")));
    // Only a script of the page itself sends JSON: a form of another site cannot.
    if (post && !r.ContentType.startsWith("application/json"))
        return Json(415, ErrorJson(QStringLiteral("请求格式不对")));
    if (path == "/api/login")
        return post ? Login(r) : Json(405, ErrorJson(QStringLiteral("不支持的请求方法")));

    const QByteArray id = CookieValue(r.Cookie, SessionCookie);
    const std::optional<WebSecurity::TSessions::TSession> session = Sessions.Use(id);
    if (!session)
        return Json(401, ErrorJson(QStringLiteral("请先登录")));
    if (post && !WebSecurity::SameText(r.CsrfToken, session->CsrfToken))
        return Json(403, ErrorJson(QStringLiteral("缺少有效的操作令牌，请重新载入页面")));

    if (path == "/api/session" && !post) {
        TJson j;
        j.Open('{');
        j.Field("csrf", QString::fromLatin1(session->CsrfToken));
        j.Close('}');
        return Json(200, j.Out);
    }
    if (path == "/api/logout" && post) {
        Sessions.Close(id);
        return Json(200, "{}", "Set-Cookie: " + SessionCookie + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0\n");
    }
    if (path == "/api/state" && !post) {
        const QByteArray state = WaitState(false);
        return state.isEmpty() ? Json(503, ErrorJson(QStringLiteral("程序忙，请稍后再试"))) : Json(200, state);
    }
    if (path == "/api/plans" && !post) {
        const QByteArray plans = WaitState(true);
        return plans.isEmpty() ? Json(503, ErrorJson(QStringLiteral("程序忙，请稍后再试"))) : Json(200, plans);
    }
    if (path == "/api/command" && post) {
        const QJsonObject body = QJsonDocument::fromJson(r.Body).object();
        const QString action = body.value(QStringLiteral("action")).toString();
        static const QSet<QString> allowed{QStringLiteral("play"),   QStringLiteral("pause"),
                                           QStringLiteral("stop"),   QStringLiteral("play-now"),
                                           QStringLiteral("enable"), QStringLiteral("disable"),
                                           QStringLiteral("delete"), QStringLiteral("save")};
        if (!allowed.contains(action))
            return Json(400, ErrorJson(QStringLiteral("未知的操作")));
        const TRemoteResult result = Call(action, body, QStringLiteral("网页 ") + r.Peer);
        TJson j;
        j.Open('{');
        j.Field("ok", result.Code == 0);
        j.Field("text", result.Text);
        j.Key("extra");
        j.Raw(QJsonDocument(result.Extra).toJson(QJsonDocument::Compact));
        j.Close('}');
        return Json(result.Code == 2 ? 400 : 200, j.Out);
    }
    return Json(404, ErrorJson(QStringLiteral("找不到该接口")));
}

// ---- settings

TRemoteSettings TRemoteSettings::Read(const QString& ini)
{
    TRemoteSettings s;
    s.Enabled = ReadIniBool(RemoteSection, QStringLiteral("Enabled"), false, ini);
    bool ok = false;
    const int port = ReadIniString(RemoteSection, QStringLiteral("Port"), QStringLiteral("8443"), ini).toInt(&ok);
    s.Port = ok && port > 0 && port < 65536 ? port : 8443;
    s.LocalHttp = ReadIniBool(RemoteSection, QStringLiteral("LocalHttp"), false, ini);
    s.PasswordHash = ReadIniString(RemoteSection, QStringLiteral("PasswordHash"), QString(), ini).trimmed();
    s.CertificateFile = ReadIniString(RemoteSection, QStringLiteral("CertificateFile"), QString(), ini).trimmed();
    s.KeyFile = ReadIniString(RemoteSection, QStringLiteral("KeyFile"), QString(), ini).trimmed();
    return s;
}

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
    F->Receiver = this;
    F->LogFile = ChangeLogFile();
}

TRemoteControl::~TRemoteControl()
{
    {
        std::lock_guard lock(F->Mutex);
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

unsigned short TRemoteControl::Port() const { return FServer ? FServer->Port() : 0; }

void TRemoteControl::Apply()
{
    const TRemoteSettings s = TRemoteSettings::Read(ResolveIniFile(FProgramFolder, ConfigIniFile));
    // A new password ends every session; the server goes on listening.
    bool passwordChanged = false;
    {
        std::lock_guard lock(F->Mutex);
        passwordChanged = F->PasswordHash != s.PasswordHash;
        F->PasswordHash = s.PasswordHash;
    }
    if (passwordChanged)
        F->Sessions.CloseAll();
    const QString key = QStringList{s.Enabled && !s.PasswordHash.isEmpty() ? QStringLiteral("1") : QStringLiteral("0"),
                                    QString::number(s.Port), s.LocalHttp ? QStringLiteral("1") : QStringLiteral("0"),
                                    s.CertificateFile, s.KeyFile}
                            .join(QChar(0x1f));
    if (key == FAppliedKey && (Running() || !s.Enabled))
        return;
    FAppliedKey = key;
    {
        std::lock_guard lock(F->Mutex);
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
        FFingerprint = cert.Fingerprint;
    }
    if (!FServer)
        FServer = std::make_unique<TWebServer>();
    QString error;
    std::shared_ptr<TShared> shared = F;
    if (!FServer->Start(options, [shared](const TWebRequest& r) { return shared->Handle(r); }, &error)) {
        FStatus = QStringLiteral("网页远程控制没有开启：端口 %1：%2").arg(s.Port).arg(error);
        FBoxes.Error(FStatus);
        emit StatusChanged();
        return;
    }
    WatchLists();
    const unsigned short port = FServer->Port();
    QStringList addresses;
    if (s.LocalHttp) {
        addresses << QStringLiteral("http://127.0.0.1:%1/").arg(port);
    } else {
        for (const QString& a : OwnAddresses())
            addresses << QStringLiteral("https://%1:%2/").arg(a).arg(port);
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
    for (TVirtualTreeAdapter* a : {e.FVSTOnce, e.FVSTDay, e.FVSTWeek, e.FVSTMonth, e.FVSTHoliday}) {
        connect(a, &QAbstractItemModel::modelReset, this, &TRemoteControl::PlansChanged);
        connect(a, &QAbstractItemModel::rowsInserted, this, &TRemoteControl::PlansChanged);
        connect(a, &QAbstractItemModel::rowsRemoved, this, &TRemoteControl::PlansChanged);
        connect(a, &QAbstractItemModel::dataChanged, this, &TRemoteControl::PlansChanged);
    }
    connect(&FWindow.MusicLengths(), &TMusicLengths::Changed, this, [this] { FDayDirty = true; });
}

void TRemoteControl::PlansChanged()
{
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
        wantPlans = F->PlansWanted && F->PlansBuilt != F->PlansVersion.load();
    }
    RunGuarded(FBoxes, [&] {
        state = StateJson();
        if (wantPlans)
            plans = PlansJson();
    });
    std::lock_guard lock(F->Mutex);
    F->State = state;
    F->StateAt = TSteady::now();
    F->StatePending = false;
    if (wantPlans && !plans.isEmpty()) {
        F->Plans = plans;
        F->PlansBuilt = FPlansVersion;
        F->PlansWanted = false;
    }
    F->Cv.notify_all();
}

QByteArray TRemoteControl::StateJson()
{
    TScheduleEngine& e = FWindow.Engine();
    const QDateTime now = FClock.Now();
    TJson j;
    j.Open('{');
    j.Field("now", now.toString(TimeFormats::DateTime));
    j.Field("weekday", QLocale(QLocale::Chinese, QLocale::China).dayName(now.date().dayOfWeek()));
    j.Key("next");
    if (FWindow.NextPlay().HasNextBell()) {
        j.Open('{');
        j.Field("name", FWindow.NextPlay().NextBellName());
        j.Field("time", FWindow.NextPlay().NextBellTime());
        j.Close('}');
    } else {
        j.Null();
    }
    j.Key("shown");
    j.Open('{');
    j.Field("planEnd", e.lblRemainingPlan());
    j.Field("length", e.lblAllTime());
    j.Field("remaining", e.lblRemainingTime());
    j.Close('}');
    j.Key("buttons");
    j.Open('{');
    j.Field("play", e.btnPlayEnabled());
    j.Field("pause", e.btnPauseEnabled());
    j.Field("stop", e.btnStopEnabled());
    j.Close('}');

    j.Key("queue");
    j.Open('[');
    for (const TQueueEntry& q : e.Queue()) {
        j.Open('{');
        j.Field("kind", q.Plan.PlanType);
        j.Field("name", q.Plan.PlanName);
        j.Field("status", q.Status);
        j.Field("begin", q.Begin().toString(TimeFormats::DateTime));
        j.Field("end", q.End().toString(TimeFormats::DateTime));
        j.Field("music", q.Plan.MusicUrl);
        j.Close('}');
    }
    j.Close(']');

    // Today's timetable, as the day view draws it.
    const qint64 today = now.date().toJulianDay();
    if (FDayDirty || FDayCacheDay != today) {
        TMusicLengths& lengths = FWindow.MusicLengths();
        const TDayPlan plan =
            BuildDayPlan({e.FVSTOnce, e.FVSTDay, e.FVSTWeek, e.FVSTMonth}, NoPlayDaysOf(*e.FVSTHoliday), today,
                         [&lengths](const QString& p) { return lengths.Length(p); });
        TJson d;
        d.Open('{');
        d.Field("date", now.date().toString(TimeFormats::Date));
        d.Field("starts", plan.StartCount());
        d.Field("collisions", plan.CollisionCount());
        d.Key("entries");
        d.Open('[');
        for (size_t i = 0; i < plan.Entries.size(); ++i) {
            const TDayEntry& x = plan.Entries[i];
            d.Open('{');
            d.Field("kind", x.Kind);
            d.Field("id", x.ID);
            d.Field("name", x.Name);
            d.Field("music", x.Music);
            d.Field("begin", TypedTime::Text(x.Begin));
            d.Field("end", TypedTime::Text(std::min(x.End, 86399)));
            d.Field("state", x.State == TDayStart::Starts     ? QStringLiteral("starts")
                             : x.State == TDayStart::Disabled ? QStringLiteral("disabled")
                                                              : QStringLiteral("noplay"));
            d.Field("noPlay", x.NoPlayName);
            d.Field("late", x.Collides());
            d.Field("silent", x.EndPassed);
            d.Field("verdict", plan.Verdict(int(i)));
            d.Close('}');
        }
        d.Close(']');
        d.Close('}');
        FDayCache = d.Out;
        FDayCacheDay = today;
        FDayDirty = false;
    }
    j.Key("today");
    j.Raw(FDayCache);

    // Today's log, newest first, as the window's log shows it (its reason
    // column, where the log has one).
    j.Key("log");
    j.Open('[');
    const QString day = now.date().toString(TimeFormats::Date);
    TVirtualTreeAdapter* log = e.FVSTLog;
    int reasonCell = -1;
    for (int c = 0; c < int(log->Columns().size()); ++c)
        if (log->Columns()[size_t(c)].Caption.contains(QStringLiteral("原因")))
            reasonCell = c;
    int shown = 0;
    for (int row = 0; row < log->RowCount() && shown < 300; ++row) {
        const TGridData& d = *log->GetNodeOnRow(row);
        const QString time = d.value[2];
        if (!time.startsWith(day))
            continue;
        ++shown;
        const QString status = d.value[4];
        j.Open('{');
        j.Field("time", time);
        j.Field("kind", d.value[3]);
        j.Field("status", status);
        j.Field("name", d.value[5]);
        j.Field("begin", d.value[7]);
        j.Field("end", d.value[8]);
        j.Field("music", d.value[9]);
        j.Field("reason", reasonCell >= 0 ? d.value[size_t(reasonCell)] : QString());
        j.Field("bad", status == PlanWords::PlayFailed || status == PlanWords::Missed);
        j.Close('}');
    }
    j.Close(']');
    j.Field("plansVersion", qint64(FPlansVersion));
    j.Close('}');
    return j.Out;
}

QByteArray TRemoteControl::PlansJson()
{
    TScheduleEngine& e = FWindow.Engine();
    TJson j;
    j.Open('{');
    j.Field("version", qint64(FPlansVersion));
    j.Key("kinds");
    j.Open('[');
    std::set<QString> music;
    for (int k = 0; k < 4; ++k) {
        TVirtualTreeAdapter* list = e.PlanAdapter(*KindWords[k]);
        j.Open('{');
        j.Field("kind", k);
        j.Field("word", *KindWords[k]);
        j.Key("plans");
        j.Open('[');
        for (int row = 0; row < list->RowCount(); ++row) {
            const TGridData& d = *list->GetNodeOnRow(row);
            j.Open('{');
            j.Field("id", d.value[1]);
            j.Field("status", d.value[3]);
            j.Field("name", d.value[4]);
            j.Field("playDate", d.value[5]);
            j.Field("begin", d.value[6]);
            j.Field("end", d.value[7]);
            const QString m = d.value[8];
            j.Field("music", m);
            j.Field("limitBegin", d.value[9]);
            j.Field("limitEnd", d.value[10]);
            j.Field("next", d.value[TNextPlayTracker::NextPlayCell]);
            j.Close('}');
            if (music.size() < 500)
                music.insert(m);
        }
        j.Close(']');
        j.Close('}');
    }
    j.Close(']');
    j.Key("music");
    j.Open('[');
    for (const QString& m : music)
        j.String(m);
    j.Close(']');
    j.Close('}');
    FPlansDirty = false;
    return j.Out;
}

void TRemoteControl::LogChange(const QString& who, const QString& text)
{
    F->AppendLog(QStringLiteral("%1  %2  %3").arg(FClock.Now().toString(TimeFormats::DateTime), who, text));
}

namespace {
// The plan row of a kind with an ID, or of a name in any kind (the command
// line names plans); error when there is none or the name is not one plan's.
PGridData FindPlan(TScheduleEngine& e, const QJsonObject& args, QString& kindWord, QString& error)
{
    const QString id = args.value(QStringLiteral("id")).toVariant().toString();
    const int kind = args.value(QStringLiteral("kind")).toInt(-1);
    if (!id.isEmpty()) {
        if (kind < 0 || kind > 3) {
            error = QStringLiteral("未知的计划类型");
            return nullptr;
        }
        TVirtualTreeAdapter* list = e.PlanAdapter(*KindWords[kind]);
        const int row = list->FindRow(1, id);
        if (row < 0) {
            error = QStringLiteral("计划已不存在（可能刚被删除）");
            return nullptr;
        }
        kindWord = *KindWords[kind];
        return list->GetNodeOnRow(row);
    }
    const QString name = args.value(QStringLiteral("name")).toString().trimmed();
    PGridData found = nullptr;
    QStringList kinds;
    for (int k = 0; k < 4; ++k) {
        TVirtualTreeAdapter* list = e.PlanAdapter(*KindWords[k]);
        const int row = list->FindRow(4, name);
        if (row >= 0) {
            if (!found) {
                found = list->GetNodeOnRow(row);
                kindWord = *KindWords[k];
            }
            kinds << *KindWords[k];
        }
    }
    if (!found)
        error = QStringLiteral("没有名为“%1”的计划").arg(name);
    else if (kinds.size() > 1) {
        error = QStringLiteral("有几个计划都叫“%1”（%2），请在窗口或网页中选择").arg(name, kinds.join(QStringLiteral("、")));
        return nullptr;
    }
    return found;
}
}  // namespace

void TRemoteControl::Command(const QString& action, const QJsonObject& args, const QString& who,
                             std::function<void(const TRemoteResult&)> done)
{
    TRemoteResult r;
    const bool ran = RunGuarded(FBoxes, [&] {
        TScheduleEngine& e = FWindow.Engine();
        if (action == QStringLiteral("status") || action == QStringLiteral("next")) {
            QStringList lines;
            lines << FWindow.NextBellText();
            if (action == QStringLiteral("status")) {
                lines.prepend(QStringLiteral("当前时间: ") + FClock.Now().toString(TimeFormats::DateTime));
                const auto& queue = e.Queue();
                if (queue.empty())
                    lines << QStringLiteral("正在播放: 无");
                for (const TQueueEntry& q : queue)
                    lines << QStringLiteral("%1: %2（%3，%4 - %5）")
                                 .arg(q.Status, q.Plan.PlanName, q.Plan.PlanType,
                                      q.Begin().time().toString(TimeFormats::Time),
                                      q.End().time().toString(TimeFormats::Time));
                if (!queue.empty() && e.btnPlayEnabled() && queue.front().Status == PlanWords::Playing)
                    lines << QStringLiteral("音乐已暂停");
                lines << (Running() ? QStringLiteral("网页远程控制: 已开启") : QStringLiteral("网页远程控制: 未开启"));
            }
            r.Text = lines.join(u'\n');
            return;
        }
        if (action == QStringLiteral("play") || action == QStringLiteral("pause") || action == QStringLiteral("stop")) {
            const int tag = action == QStringLiteral("play") ? 1 : action == QStringLiteral("pause") ? 2 : 3;
            const bool enabled = tag == 1 ? e.btnPlayEnabled() : tag == 2 ? e.btnPauseEnabled() : e.btnStopEnabled();
            if (!enabled) {
                // Paused music is not stopped, as the window's 停止 is off then.
                if (tag == 2 && e.btnPlayEnabled())
                    r.Text = QStringLiteral("音乐已暂停");
                else if (tag == 3 && e.btnPlayEnabled())
                    r = {1, QStringLiteral("音乐已暂停，请先继续播放再停止")};
                else
                    r.Text = tag == 1 ? QStringLiteral("没有暂停的音乐") : QStringLiteral("没有正在播放的音乐");
                return;
            }
            e.btnPlayClick(tag);
            r.Text = tag == 1 ? QStringLiteral("继续播放") : tag == 2 ? QStringLiteral("已暂停") : QStringLiteral("已停止");
            LogChange(who, r.Text);
            return;
        }
        if (action == QStringLiteral("play-file")) {
            const QString path = args.value(QStringLiteral("path")).toString();
            if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
                r = {2, QStringLiteral("请给出音乐文件的完整路径")};
                return;
            }
            e.PlayFileNow(path);
            r.Text = QStringLiteral("“%1”已加入播放队列").arg(QFileInfo(path).fileName());
            LogChange(who, QStringLiteral("立即播放文件 %1").arg(path));
            return;
        }
        QString kindWord, error;
        if (action == QStringLiteral("save")) {
            r.Code = -1;  // answered by SavePlan
            return;
        }
        PGridData plan = FindPlan(e, args, kindWord, error);
        if (!plan) {
            r = {1, error};
            return;
        }
        const QString name = plan->value[4];
        const QString id = plan->value[1];
        const QString times = plan->value[6] + QStringLiteral(" - ") + plan->value[7];
        if (action == QStringLiteral("play-now")) {
            e.PlayNow(*plan);
            r.Text = QStringLiteral("“%1”已加入播放队列").arg(name);
            LogChange(who, QStringLiteral("立即播放“%1”（%2）").arg(name, kindWord));
        } else if (action == QStringLiteral("enable") || action == QStringLiteral("disable")) {
            const QString status = action == QStringLiteral("enable") ? PlanWords::Enabled : PlanWords::Disabled;
            FWindow.Actions().SetPlanStatus(kindWord, id, status);
            TVirtualTreeAdapter* list = e.PlanAdapter(kindWord);
            const int row = list->FindRow(1, id);
            if (row < 0 || list->GetCell(3, row) != status) {
                r = {1, QStringLiteral("“%1”的状态没有保存").arg(name)};
                return;
            }
            r.Text = QStringLiteral("“%1”%2").arg(name, status);
            LogChange(who, QStringLiteral("%1“%2”（%3）").arg(action == QStringLiteral("enable") ? QStringLiteral("启用")
                                                                                              : QStringLiteral("禁用"),
                                                            name, kindWord));
        } else if (action == QStringLiteral("delete")) {
            if (!FWindow.Actions().DeletePlan(kindWord, id)) {
                r = {1, QStringLiteral("“%1”没有删除").arg(name)};
                return;
            }
            r.Text = QStringLiteral("已删除“%1”（可在窗口中用 Ctrl+Z 撤销）").arg(name);
            LogChange(who, QStringLiteral("删除“%1”（%2，%3）").arg(name, kindWord, times));
        } else {
            r = {2, QStringLiteral("未知的操作")};
        }
    });
    if (r.Code == -1) {
        SavePlan(args, who, std::move(done));
        return;
    }
    if (!ran)
        r = {1, QStringLiteral("操作失败")};
    done(r);
}

void TRemoteControl::SavePlan(const QJsonObject& args, const QString& who,
                              std::function<void(const TRemoteResult&)> done)
{
    const QJsonObject p = args.value(QStringLiteral("plan")).toObject();
    const int kind = p.value(QStringLiteral("kind")).toInt(-1);
    const auto refuse = [&done](const QString& text, const QString& field = QString()) {
        TRemoteResult r{2, text};
        if (!field.isEmpty())
            r.Extra.insert(QStringLiteral("field"), field);
        done(r);
    };
    if (kind < 0 || kind > 3)
        return refuse(QStringLiteral("未知的计划类型"));
    const QString kindWord = *KindWords[kind];
    TPlanRecord plan;
    plan.PlanType = kindWord;
    plan.ID = p.value(QStringLiteral("id")).toVariant().toString();
    QString error;
    // The editors' own checks, in the editors' words and order.
    plan.PlanName = TrimInput(CheckedText(p, "name", QStringLiteral("计划名称"), error));
    if (!error.isEmpty())
        return refuse(error, QStringLiteral("name"));
    if (const QString m = PlanRules::PlanName(plan.PlanName); !m.isEmpty())
        return refuse(m, QStringLiteral("name"));
    if (kind == 0) {
        plan.PlayDate = p.value(QStringLiteral("playDate")).toString();
        if (!PlanRules::IsDateText(plan.PlayDate))
            return refuse(QStringLiteral("请选择播放日期"), QStringLiteral("playDate"));
    } else if (kind == 1) {
        plan.PlayDate = PlanWords::EveryDay;
    } else if (kind == 2) {
        std::array<bool, 7> days{};
        const QJsonArray chosen = p.value(QStringLiteral("days")).toArray();
        for (const QJsonValue& v : chosen)
            if (const int d = v.toInt(-1); d >= 1 && d <= 7)
                days[size_t(d - 1)] = true;
        plan.PlayDate = PlanRules::WeekPlayDate(days);
        if (const QString m = PlanRules::WeekDays(plan.PlayDate); !m.isEmpty())
            return refuse(m, QStringLiteral("days"));
    } else {
        const int day = p.value(QStringLiteral("day")).toInt(0);
        if (day < 1 || day > 31)
            return refuse(QStringLiteral("请选择每月的播放日"), QStringLiteral("day"));
        plan.PlayDate = PlanRules::MonthPlayDate(day);
    }
    plan.MusicUrl = TrimInput(CheckedText(p, "music", QStringLiteral("音乐文件"), error));
    if (!error.isEmpty())
        return refuse(error, QStringLiteral("music"));
    if (const QString m = PlanRules::MusicUrl(plan.MusicUrl); !m.isEmpty())
        return refuse(m, QStringLiteral("music"));
    const auto time = [&](const char* key, const QString& what, QString& out) {
        const QString text = p.value(QLatin1String(key)).toString().trimmed();
        const std::optional<int> s = TypedTime::Parse(text);
        if (!s) {
            refuse(text.isEmpty() ? QStringLiteral("请输入【%1】！").arg(what)
                                  : QStringLiteral("“%1”不是时间，【%2】请写成 8:45 或 08:45:00").arg(text.left(40), what),
                   QLatin1String(key));
            return false;
        }
        out = TypedTime::Text(*s);
        return true;
    };
    if (!time("begin", QStringLiteral("开始时间"), plan.BeginTime) || !time("end", QStringLiteral("结束时间"), plan.EndTime))
        return;
    if (const QString m = PlanRules::TimeRange(plan.BeginTime, plan.EndTime); !m.isEmpty())
        return refuse(m, QStringLiteral("end"));
    plan.LimitBeginDate = plan.LimitEndDate = PlanWords::NoLimit;
    if (p.value(QStringLiteral("limit")).toBool()) {
        const QString b = p.value(QStringLiteral("limitBegin")).toString();
        const QString en = p.value(QStringLiteral("limitEnd")).toString();
        if (!PlanRules::IsDateText(b) || !PlanRules::IsDateText(en))
            return refuse(QStringLiteral("请选择限制播放日期"), QStringLiteral("limitBegin"));
        if (const QString m = PlanRules::LimitRange(QDate::fromString(b, TimeFormats::Date),
                                                   QDate::fromString(en, TimeFormats::Date));
            !m.isEmpty())
            return refuse(m, QStringLiteral("limitEnd"));
        plan.LimitBeginDate = b;
        plan.LimitEndDate = en;
    }
    const bool adding = plan.ID.isEmpty();
    TVirtualTreeAdapter* list = FWindow.Engine().PlanAdapter(kindWord);
    if (!adding) {
        const int row = list->FindRow(1, plan.ID);
        if (row < 0)
            return refuse(QStringLiteral("计划已不存在（可能刚被删除）"));
        plan.Status = list->GetCell(3, row);
    }
    const bool confirmed = p.value(QStringLiteral("confirm")).toBool();

    // The music file is looked at on a worker, as the editors do.
    QPointer<TRemoteControl> self(this);
    FWindow.MusicLengths().Probe(plan.MusicUrl, [self, plan, kind, adding, confirmed, who, done](const TMusicProbe& music) {
        if (!self) {
            done({1, QStringLiteral("程序正在退出")});
            return;
        }
        TRemoteResult r;
        const bool ran = RunGuarded(self->FBoxes, [&] {
            TfrmMain& w = self->FWindow;
            TScheduleEngine& e = w.Engine();
            TSqliteHelper& db = w.Db();
            if (adding && PlanNameTaken(db, plan.PlanType, plan.PlanName)) {
                r = {2, PlanRules::PlanExists(plan.PlanName)};
                r.Extra.insert(QStringLiteral("field"), QStringLiteral("name"));
                return;
            }
            bool silent = false;
            const QStringList warnings = TfrmEditMaster::SaveWarnings(e, w.MusicLengths(), self->FClock.Now(), kind,
                                                                      plan, music, silent);
            if (!warnings.isEmpty() && !confirmed) {
                r = {1, warnings.join(QStringLiteral("；"))};
                r.Extra.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
                r.Extra.insert(QStringLiteral("silent"), silent);
                return;
            }
            TVirtualTreeAdapter* list = e.PlanAdapter(plan.PlanType);
            bool ok = false;
            if (adding) {
                ok = db.InsertData(JoinSql({QStringLiteral(" insert into tb_Plan (PlanType, Status, PlanName, PlayDate,"
                                                           " BeginTime, EndTime, MusicUrl, LimitBeginDate, LimitEndDate)"),
                                            QStringLiteral(" values (?,?,?,?,?,?,?,?,?)")}),
                                   {plan.PlanType, PlanWords::Enabled, plan.PlanName, plan.PlayDate, plan.BeginTime,
                                    plan.EndTime, plan.MusicUrl, plan.LimitBeginDate, plan.LimitEndDate});
            } else {
                TPlanUndo& undo = w.Actions().Undo();
                const bool kept = undo.BeforeEdit(plan.PlanType, plan.ID, QStringLiteral("修改“%1”").arg(plan.PlanName));
                ok = db.UpdateData(JoinSql({QStringLiteral(" update tb_Plan set PlanName =?, PlayDate =?, BeginTime =?,"
                                                           " EndTime =?, MusicUrl =?, LimitBeginDate =?, LimitEndDate=?"),
                                            QStringLiteral(" where ID=?")}),
                                   {plan.PlanName, plan.PlayDate, plan.BeginTime, plan.EndTime, plan.MusicUrl,
                                    plan.LimitBeginDate, plan.LimitEndDate, IdParameter(plan.ID)});
                if (!ok && kept)
                    undo.Forget();
            }
            // The list follows the table whatever the outcome.
            e.GetPlanList(list, plan.PlanType);
            if (!ok) {
                r = {1, adding ? QStringLiteral("添加失败！") : QStringLiteral("修改失败！")};
                return;
            }
            r.Text = adding ? QStringLiteral("添加成功！") : QStringLiteral("修改成功！");
            self->LogChange(who, QStringLiteral("%1“%2”（%3，%4，%5 - %6，%7）%8")
                                     .arg(adding ? QStringLiteral("添加") : QStringLiteral("修改"), plan.PlanName,
                                          plan.PlanType, plan.PlayDate, plan.BeginTime, plan.EndTime, plan.MusicUrl,
                                          warnings.isEmpty() ? QString()
                                                             : QStringLiteral("，不顾提示：") + warnings.join(QStringLiteral("；"))));
        });
        if (!ran)
            r = {1, QStringLiteral("保存失败")};
        done(r);
    });
}

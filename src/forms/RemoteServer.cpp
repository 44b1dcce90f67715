// The page's requests, on the server's threads: the files of the page, the
// login, and the API that hands commands to the window's thread.

#include "forms/RemoteShared.h"

#include <QJsonDocument>

#include "engine/Clock.h"
#include "forms/RemoteJson.h"

using namespace std::chrono_literals;

namespace {

// Login sets this cookie, Handle reads it, and logout clears it.
const QByteArray SessionCookie = "tpm_session";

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
    // Every JSON answer gets no-store after any extra headers, so tokens and state are not cached.
    // Each header is one line ending in a newline.
    return TWebAnswer{status, "application/json; charset=utf-8", std::move(headers) + "Cache-Control: no-store\n",
                      std::move(body)};
}

QByteArray CookieValue(const QByteArray& header, const QByteArray& name)
{
    // The header is split on ';' and each part trimmed, so "a=1; tpm_session=xyz" gives "xyz". The
    // first match wins, and a missing cookie gives an empty id.
    for (const QByteArray& part : header.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.startsWith(name + '='))
            return p.mid(name.size() + 1);
    }
    return {};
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

// These headers go only with the page's own files, not with API answers.
const QByteArray PageHeaders =
    "Content-Security-Policy: default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'\n"
    "X-Content-Type-Options: nosniff\n"
    "Referrer-Policy: no-referrer\n";

}  // namespace

// Returns the cached State, or Plans when plans is true, refreshing it through the window's thread
// when it is older than a second or built from an older version. Only one Refresh is queued at a
// time; other requests see StatePending and just wait. The wait ends after three seconds, or
// earlier when Refresh clears StatePending or the control goes. Whatever copy is held is then
// returned; it is empty before the first Refresh, and Handle answers that with 503.
QByteArray TRemoteControl::TShared::WaitState(bool plans)
{
    std::unique_lock lock(Mutex);
    const auto fresh = [&] {
        const bool stateFresh = !State.isEmpty() && TSteady::now() - StateAt < 1s;
        return plans ? stateFresh && PlansBuilt == PlansVersion.load() : stateFresh;
    };
    if (!fresh()) {
        // This tells the queued Refresh to build the plans as well.
        if (plans)
            PlansWanted = true;
        if (!StatePending) {
            StatePending = true;
            if (!Post([this] { if (Receiver) Receiver->Refresh(); })) {
                // Clearing the flag lets a later request try again; the empty answer becomes 503.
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
    // TCall is shared with the queued lambda, so the lambda can still write to it after a
    // timed-out caller has returned.
    struct TCall {
        bool Done = false;
        TRemoteResult Result;
    };
    auto call = std::make_shared<TCall>();
    // The lock is held across Post, as Post needs, and is released only inside wait_for.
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
    // A command that finishes after 20 seconds still sets Done, but nobody reads the result.
    if (!Cv.wait_for(lock, 20s, [&] { return call->Done || !Receiver; }))
        return {1, QStringLiteral("程序忙，请稍后再试")};
    // Woken without a result means Receiver was cleared.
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
    // This first check turns a blocked peer away without queuing behind other password checks.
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
        // An empty password is refused without hashing.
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
    // An empty id from Open means no session was made, so the answer is 500.
    if (id.isEmpty())
        return Json(500, ErrorJson(QStringLiteral("无法建立会话")));
    AppendLog(QStringLiteral("%1  %2  登录").arg(now, r.Peer));
    const std::chrono::seconds maxAge = Sessions.MaxAge;
    // Max-Age comes from Sessions.MaxAge; Secure is added only when LocalHttp is off.
    QByteArray cookie = "Set-Cookie: " + SessionCookie + '=' + id + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                        QByteArray::number(qint64(maxAge.count()));
    if (Https)
        cookie += "; Secure";
    TJson j;
    j.Open('{');
    // The CSRF token goes in the body, not a cookie; the page sends it back with each POST.
    j.Field("csrf", QString::fromLatin1(csrf));
    j.Close('}');
    return Json(200, j.Out, cookie + '\n');
}

TWebAnswer TRemoteControl::TShared::Handle(const TWebRequest& r)
{
    const QByteArray& path = r.Path;
    // Outside /api/, only the fixed asset table is served, by GET or HEAD; any other path gets
    // 404.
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
    // Login is handled before the session check because it is what creates a session.
    if (path == "/api/login")
        return post ? Login(r) : Json(405, ErrorJson(QStringLiteral("不支持的请求方法")));

    const QByteArray id = CookieValue(r.Cookie, SessionCookie);
    const std::optional<WebSecurity::TSessions::TSession> session = Sessions.Use(id);
    // If no session matches the cookie's id, including an empty id, the answer is 401.
    if (!session)
        return Json(401, ErrorJson(QStringLiteral("请先登录")));
    // The token is checked only for POST; a GET here returns data but changes nothing.
    if (post && !WebSecurity::SameText(r.CsrfToken, session->CsrfToken))
        return Json(403, ErrorJson(QStringLiteral("缺少有效的操作令牌，请重新载入页面")));

    // A reloaded page gets its token back here through the cookie alone.
    if (path == "/api/session" && !post) {
        TJson j;
        j.Open('{');
        j.Field("csrf", QString::fromLatin1(session->CsrfToken));
        j.Close('}');
        return Json(200, j.Out);
    }
    if (path == "/api/logout" && post) {
        Sessions.Close(id);
        // Max-Age=0 makes the browser drop the cookie.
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
        // Command also accepts next, status and play-file, but this list keeps them away from the
        // page.
        static const QSet<QString> allowed{QStringLiteral("play"),   QStringLiteral("pause"),
                                           QStringLiteral("stop"),   QStringLiteral("play-now"),
                                           QStringLiteral("enable"), QStringLiteral("disable"),
                                           QStringLiteral("delete"), QStringLiteral("save")};
        if (!allowed.contains(action))
            return Json(400, ErrorJson(QStringLiteral("未知的操作")));
        // The whole body, action key included, becomes the command's args.
        const TRemoteResult result = Call(action, body, QStringLiteral("网页 ") + r.Peer);
        TJson j;
        j.Open('{');
        j.Field("ok", result.Code == 0);
        j.Field("text", result.Text);
        j.Key("extra");
        // Extra is already a JSON object, so it is written compactly and inserted raw.
        j.Raw(QJsonDocument(result.Extra).toJson(QJsonDocument::Compact));
        j.Close('}');
        // Only code 2, a wrong request, gives 400; a refusal is still 200, with ok set to false.
        return Json(result.Code == 2 ? 400 : 200, j.Out);
    }
    return Json(404, ErrorJson(QStringLiteral("找不到该接口")));
}

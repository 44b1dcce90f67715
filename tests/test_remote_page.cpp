// The web page through a real HTTP client over the real server library: the
// login and its cookie, wrong passwords slowed and then blocked, a change
// without its token, an ended session, a body or header too large, a client
// that sends a byte a second, paths outside the page's assets, HTTPS with
// the certificate whose fingerprint 系统设置 shows, plain HTTP on loopback
// only; and the changes it makes, which are the window's own commands,
// logged with their time and address.

#include <atomic>
#include <chrono>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include "audio/MusicProbe.h"
#include "engine/ScheduleEngine.h"
#include "forms/RemoteControl.h"
#include "helpers/IniHelper.h"
#include "support/MainRig.h"
#include "support/PlayerSupport.h"
#include "system/WebSecurity.h"

namespace {

const QString Password = QStringLiteral("铃声-Bell-2024");

struct TReply {
    int Status = 0;  // 0: no HTTP answer
    QByteArray Body;
    QJsonObject Json;
    QList<QNetworkReply::RawHeaderPair> Headers;
    QByteArray Header(const QByteArray& name) const
    {
        for (const auto& [k, v] : Headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

quint16 FreePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// A browser of its own: cookies kept, the server's certificate pinned to
// the fingerprint the settings show.
class TClient {
public:
    TClient(QString base, QString fingerprint) : FBase(std::move(base)), FFingerprint(std::move(fingerprint)) {}

    TReply Get(const QString& path) { return Send("GET", path, {}, {}); }
    TReply Post(const QString& path, const QJsonObject& body, bool withToken = true,
                const QByteArray& type = "application/json")
    {
        return Send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), withToken ? Csrf : QByteArray(),
                    type);
    }
    TReply Send(const QByteArray& method, const QString& path, const QByteArray& body, const QByteArray& token,
                const QByteArray& type = "application/json")
    {
        QNetworkRequest request(QUrl(FBase + path));
        if (!body.isEmpty() || method == "POST")
            request.setHeader(QNetworkRequest::ContentTypeHeader, type);
        if (!token.isEmpty())
            request.setRawHeader("X-CSRF-Token", token);
        QNetworkReply* reply = FManager.sendCustomRequest(request, method, body);
        QObject::connect(reply, &QNetworkReply::sslErrors, reply, [this, reply](const QList<QSslError>&) {
            // Only the certificate the settings name is taken.
            const QString seen = QString::fromLatin1(
                reply->sslConfiguration().peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
            if (!FFingerprint.isEmpty() && seen == FFingerprint)
                reply->ignoreSslErrors();
        });
        WaitFor([reply] { return reply->isFinished(); }, 30000);
        TReply r;
        r.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.Body = reply->readAll();
        r.Json = QJsonDocument::fromJson(r.Body).object();
        r.Headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return r;
    }
    bool Login(const QString& password = Password)
    {
        const TReply r = Post(QStringLiteral("/api/login"), {{QStringLiteral("password"), password}}, false);
        Csrf = r.Json.value(QStringLiteral("csrf")).toString().toLatin1();
        return r.Status == 200 && !Csrf.isEmpty();
    }
    QByteArray Csrf;
    QNetworkAccessManager FManager;

private:
    QString FBase, FFingerprint;
};

struct Rig {
    explicit Rig(bool localHttp = false)
    {
        Port = FreePort();
        const QString ini = main.Folder.ConfigFile();
        WriteIniString(RemoteSection, QStringLiteral("Enabled"), QStringLiteral("-1"), ini);
        WriteIniString(RemoteSection, QStringLiteral("Port"), QString::number(Port), ini);
        WriteIniString(RemoteSection, QStringLiteral("LocalHttp"), localHttp ? QStringLiteral("-1") : QStringLiteral("0"),
                       ini);
        // A low count keeps the test quick; the stored count is the one used.
        WriteIniString(RemoteSection, QStringLiteral("PasswordHash"), WebSecurity::HashPassword(Password, 1000), ini);
        main.Clock.Set(QStringLiteral("2019-04-02 08:00:00"));
        main.Player.LengthMs = 600000;
        Ring = InsertPlan(*main.Db, {{}, PlanWords::Day, PlanWords::Enabled, QStringLiteral("上课铃"),
                                     PlanWords::EveryDay, QStringLiteral("09:00:00"), QStringLiteral("09:00:30"),
                                     QStringLiteral("/music/上课铃.mp3"), PlanWords::NoLimit, PlanWords::NoLimit});
        Remote().FOptions.RequestTimeoutMs = 2000;
        main.Window().FormShow();
        if (!Remote().Running())
            Remote().Apply();
        Base = QStringLiteral("%1://127.0.0.1:%2").arg(localHttp ? QStringLiteral("http") : QStringLiteral("https")).arg(Port);
    }
    TRemoteControl& Remote() { return main.Window().Remote(); }
    std::unique_ptr<TClient> Client() { return std::make_unique<TClient>(Base, Remote().Fingerprint()); }
    QString ChangeLog()
    {
        QFile f(Remote().ChangeLogFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString PlanStatus(qint64 id)
    {
        auto r = main.Db->QueryTable(QStringLiteral("select Status from tb_Plan where ID = ?"), {id});
        return r->RowCount() ? r->Value(0, 0) : QString();
    }

    MainRig main;
    quint16 Port = 0;
    qint64 Ring = 0;
    QString Base;
};

// Bytes on a raw socket, answered or cut: what came back, and whether the
// server closed the connection within timeoutMs.
struct TRaw {
    QByteArray Answer;
    bool Closed = false;
};
TRaw RawExchange(quint16 port, const QList<QByteArray>& pieces, int gapMs, int timeoutMs)
{
    TRaw out;
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(3000))
        return out;
    QElapsedTimer t;
    t.start();
    for (const QByteArray& piece : pieces) {
        if (s.state() != QAbstractSocket::ConnectedState)
            break;
        s.write(piece);
        s.waitForBytesWritten(1000);
        QElapsedTimer gap;
        gap.start();
        while (gap.elapsed() < gapMs && s.state() == QAbstractSocket::ConnectedState) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            s.waitForReadyRead(10);
            out.Answer += s.readAll();
        }
    }
    while (t.elapsed() < timeoutMs && s.state() == QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        s.waitForReadyRead(20);
        out.Answer += s.readAll();
    }
    out.Answer += s.readAll();
    out.Closed = s.state() != QAbstractSocket::ConnectedState;
    return out;
}

}  // namespace

// HTTPS with the program's own certificate, the one whose fingerprint the
// settings show; the cookie is out of scripts' and other sites' reach; the
// page and its data after the login, not before.
TEST(RemotePage, LogsInOverHttpsWithTheCertificateTheSettingsShow)
{
    Rig rig;
    ASSERT_TRUE(rig.Remote().Running()) << rig.Remote().StatusText().toStdString();
    EXPECT_TRUE(rig.Remote().StatusText().contains(rig.Remote().Fingerprint()));
    EXPECT_TRUE(QFile::exists(rig.main.Folder.DataPath(WebSecurity::OwnCertificateFile)));
    EXPECT_EQ(QFile::permissions(rig.main.Folder.DataPath(WebSecurity::OwnKeyFile)) & 0x0077, 0)
        << "the key is the user's only";

    // A certificate other than the one the settings name is refused.
    TClient stranger(rig.Base, QStringLiteral("00:11"));
    EXPECT_EQ(stranger.Get(QStringLiteral("/")).Status, 0);

    auto c = rig.Client();
    const TReply page = c->Get(QStringLiteral("/"));
    EXPECT_EQ(page.Status, 200);
    EXPECT_TRUE(page.Body.contains("青禾定时播放音乐软件"));
    EXPECT_TRUE(page.Header("Content-Security-Policy").contains("default-src 'self'"));
    EXPECT_EQ(c->Get(QStringLiteral("/api/state")).Status, 401) << "nothing before the login";

    const TReply login = c->Post(QStringLiteral("/api/login"), {{QStringLiteral("password"), Password}}, false);
    ASSERT_EQ(login.Status, 200) << login.Body.toStdString();
    const QByteArray cookie = login.Header("Set-Cookie");
    for (const QByteArray& attribute : {"HttpOnly", "SameSite=Strict", "Secure", "Max-Age="})
        EXPECT_TRUE(cookie.contains(attribute)) << cookie.toStdString();
    c->Csrf = login.Json.value(QStringLiteral("csrf")).toString().toLatin1();

    const TReply state = c->Get(QStringLiteral("/api/state"));
    ASSERT_EQ(state.Status, 200);
    EXPECT_EQ(state.Json.value(QStringLiteral("now")).toString(), QStringLiteral("2019-04-02 08:00:00"));
    EXPECT_EQ(state.Json.value(QStringLiteral("next")).toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("上课铃"));
    const QJsonArray today = state.Json.value(QStringLiteral("today")).toObject().value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(today.size(), 1);
    EXPECT_EQ(today[0].toObject().value(QStringLiteral("begin")).toString(), QStringLiteral("09:00:00"));

    const TReply plans = c->Get(QStringLiteral("/api/plans"));
    ASSERT_EQ(plans.Status, 200);
    EXPECT_EQ(plans.Json.value(QStringLiteral("kinds")).toArray()[1].toObject().value(QStringLiteral("plans")).toArray().size(), 1);
    EXPECT_TRUE(rig.ChangeLog().contains(QStringLiteral("127.0.0.1  登录")));

    // Logged out, the cookie is worth nothing.
    EXPECT_EQ(c->Post(QStringLiteral("/api/logout"), {}).Status, 200);
    EXPECT_EQ(c->Get(QStringLiteral("/api/state")).Status, 401);
}

// Each wrong password makes the next try from that address wait longer;
// the fifth blocks it, the right password included, and every failure is
// logged with its address.
TEST(RemotePage, WrongPasswordsAreSlowedThenBlocked)
{
    // The throttle's clock stands still but when the test moves it: a slow
    // machine neither outwaits a wait nor runs into the next one.
    std::atomic<qint64> elapsedMs{0};
    const auto start = std::chrono::steady_clock::now();
    Rig rig;
    ASSERT_TRUE(rig.Remote().Running());
    rig.Remote().Throttle().Clock = [&] { return start + std::chrono::milliseconds(elapsedMs.load()); };
    auto c = rig.Client();
    const auto tryPassword = [&](const QString& p) {
        return c->Post(QStringLiteral("/api/login"), {{QStringLiteral("password"), p}}, false);
    };
    EXPECT_EQ(tryPassword(QStringLiteral("wrong-1")).Status, 401);
    for (int failure = 2; failure <= WebSecurity::TLoginThrottle::BlockAfter; ++failure) {
        TReply r = tryPassword(QStringLiteral("wrong"));
        if (failure > 2) {
            // The try right after a failure is not even looked at.
            EXPECT_EQ(r.Status, 429) << failure;
            const int wait = r.Header("Retry-After").toInt();
            EXPECT_GE(wait, 1);
            elapsedMs += qint64(wait) * 1000 + 100;
            r = tryPassword(QStringLiteral("wrong"));
        }
        EXPECT_EQ(r.Status, 401) << failure << r.Body.toStdString();
        if (failure == WebSecurity::TLoginThrottle::BlockAfter)
            EXPECT_TRUE(r.Json.value(QStringLiteral("error")).toString().contains(QStringLiteral("封锁")));
    }
    const TReply blocked = tryPassword(Password);
    EXPECT_EQ(blocked.Status, 429) << "blocked, even with the right password";
    EXPECT_TRUE(blocked.Json.value(QStringLiteral("error")).toString().contains(QStringLiteral("封锁")));
    EXPECT_GT(blocked.Header("Retry-After").toInt(), 60);
    const QString log = rig.ChangeLog();
    EXPECT_EQ(log.count(QStringLiteral("127.0.0.1  登录失败")), WebSecurity::TLoginThrottle::BlockAfter) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("该地址已被封锁")));
}

// Guesses sent side by side from one address are judged one after the
// other: they cannot all slip in before the first failure counts.
TEST(RemotePage, GuessesSentTogetherAreThrottledOneAfterAnother)
{
    Rig rig(true);
    // A check that takes a while, so that the guesses pile up behind it.
    WriteIniString(RemoteSection, QStringLiteral("PasswordHash"), WebSecurity::HashPassword(Password, 400000),
                   rig.main.Folder.ConfigFile());
    // Six slow checks one after another take their time on a busy machine:
    // the guesses wait, neither cut off nor outwaiting the throttle's clock.
    rig.Remote().FOptions.RequestTimeoutMs = 60000;
    const auto start = std::chrono::steady_clock::now();
    rig.Remote().Throttle().Clock = [start] { return start; };
    rig.Remote().Apply();
    ASSERT_TRUE(rig.Remote().Running());
    TClient c(rig.Base, {});
    std::vector<QNetworkReply*> replies;
    for (int i = 0; i < 6; ++i) {
        QNetworkRequest request(QUrl(rig.Base + QStringLiteral("/api/login")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        replies.push_back(c.FManager.post(request, QByteArray("{\"password\":\"guess-") + QByteArray::number(i) + "\"}"));
    }
    WaitFor([&] { return std::all_of(replies.begin(), replies.end(), [](QNetworkReply* r) { return r->isFinished(); }); },
            30000);
    int checked = 0, held = 0;
    for (QNetworkReply* r : replies) {
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        checked += status == 401;
        held += status == 429;
        r->deleteLater();
    }
    EXPECT_LE(checked, 2) << "one slip is free, the next waits";
    EXPECT_EQ(checked + held, 6);
}

// A change needs the session's token and the page's own JSON: a form or a
// script of another site has neither. With them it is the window's own
// command, logged with its time and address.
TEST(RemotePage, AChangeWithoutItsTokenChangesNothing)
{
    Rig rig;
    ASSERT_TRUE(rig.Remote().Running());
    auto c = rig.Client();
    ASSERT_TRUE(c->Login());
    const QJsonObject disable{{QStringLiteral("action"), QStringLiteral("disable")},
                              {QStringLiteral("kind"), 1},
                              {QStringLiteral("id"), QString::number(rig.Ring)}};
    EXPECT_EQ(c->Post(QStringLiteral("/api/command"), disable, false).Status, 403);
    const QByteArray good = c->Csrf;
    c->Csrf = "not-the-token";
    EXPECT_EQ(c->Post(QStringLiteral("/api/command"), disable).Status, 403);
    c->Csrf = good;
    EXPECT_EQ(c->Post(QStringLiteral("/api/command"), disable, true, "application/x-www-form-urlencoded").Status, 415);
    // Another session's token is not this one's.
    auto other = rig.Client();
    ASSERT_TRUE(other->Login());
    c->Csrf = other->Csrf;
    EXPECT_EQ(c->Post(QStringLiteral("/api/command"), disable).Status, 403);
    c->Csrf = good;
    EXPECT_EQ(rig.PlanStatus(rig.Ring), PlanWords::Enabled);
    EXPECT_FALSE(rig.ChangeLog().contains(QStringLiteral("禁用")));

    const TReply done = c->Post(QStringLiteral("/api/command"), disable);
    EXPECT_EQ(done.Status, 200) << done.Body.toStdString();
    EXPECT_TRUE(done.Json.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(rig.PlanStatus(rig.Ring), PlanWords::Disabled);
    EXPECT_TRUE(rig.ChangeLog().contains(QStringLiteral("2019-04-02 08:00:00  网页 127.0.0.1  禁用“上课铃”")))
        << rig.ChangeLog().toStdString();

    // 立即播放: the bell rings as from the window's list.
    const TReply rung = c->Post(QStringLiteral("/api/command"), {{QStringLiteral("action"), QStringLiteral("play-now")},
                                                                  {QStringLiteral("kind"), 1},
                                                                  {QStringLiteral("id"), QString::number(rig.Ring)}});
    EXPECT_EQ(rung.Status, 200) << rung.Body.toStdString();
    EXPECT_EQ(rig.main.Player.OpenFile, QStringLiteral("/music/上课铃.mp3"));
    EXPECT_TRUE(rig.main.Window().Engine().Display().btnStopEnabled);
    EXPECT_TRUE(rig.ChangeLog().contains(QStringLiteral("网页 127.0.0.1  立即播放“上课铃”")));
}

// A session ends when unused for its time: its cookie and token are then
// worth nothing, and the page asks for the password again.
TEST(RemotePage, AnExpiredSessionMustLogInAgain)
{
    Rig rig;
    ASSERT_TRUE(rig.Remote().Running());
    rig.Remote().Sessions().IdleLimit = std::chrono::seconds(1);
    auto c = rig.Client();
    ASSERT_TRUE(c->Login());
    EXPECT_EQ(c->Get(QStringLiteral("/api/session")).Status, 200);
    QThread::msleep(1600);
    EXPECT_EQ(c->Get(QStringLiteral("/api/state")).Status, 401);
    EXPECT_EQ(c->Post(QStringLiteral("/api/command"), {{QStringLiteral("action"), QStringLiteral("stop")}}).Status, 401);
    // A new password in the settings ends every session at once.
    ASSERT_TRUE(c->Login());
    rig.Remote().Sessions().IdleLimit = std::chrono::seconds(600);
    WriteIniString(RemoteSection, QStringLiteral("PasswordHash"), WebSecurity::HashPassword(QStringLiteral("another-one"), 1000),
                   rig.main.Folder.ConfigFile());
    rig.Remote().Apply();
    EXPECT_EQ(c->Get(QStringLiteral("/api/state")).Status, 401);
}

// Paths are names in a fixed table of the page's assets: nothing else of
// the disk is ever read, however the path is spelled.
TEST(RemotePage, PathsOutsideThePageAssetsAreNotFound)
{
    Rig rig(true);
    ASSERT_TRUE(rig.Remote().Running()) << rig.Remote().StatusText().toStdString();
    auto c = rig.Client();
    ASSERT_TRUE(c->Login());
    for (const char* path : {"/../Data/Config.ini", "/%2e%2e/%2e%2e/etc/passwd", "/Data/Data.dll", "/web/index.html",
                             "/app.js/../../Config.ini", "/Remote.key", "//etc/passwd", "/%00", "/%00/../Remote.key", "/api/../Remote.key"}) {
        // Sent as given, not tidied by the client.
        const TRaw r = RawExchange(rig.Port, {QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"}, 0, 2000);
        const QByteArray status = r.Answer.left(12);
        EXPECT_TRUE(status == "HTTP/1.1 404" || status == "HTTP/1.1 400" || status == "HTTP/1.1 401") << path << ": " << r.Answer.left(80).toStdString();
        EXPECT_FALSE(r.Answer.contains("[Remote]") || r.Answer.contains("PRIVATE KEY") || r.Answer.contains("root:"))
            << path;
    }
    EXPECT_EQ(c->Get(QStringLiteral("/app.css")).Status, 200);
}

// Too much at once is refused before it is taken: a body over the limit,
// headers over theirs.
TEST(RemotePage, AnOversizedBodyOrHeaderIsRefused)
{
    Rig rig(true);
    ASSERT_TRUE(rig.Remote().Running());
    auto c = rig.Client();
    ASSERT_TRUE(c->Login());
    const QByteArray big(int(rig.Remote().FOptions.MaxBodyBytes) + 1, 'x');
    const TRaw body = RawExchange(
        rig.Port,
        {"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
             QByteArray::number(big.size()) + "\r\n\r\n",
         big},
        0, 3000);
    EXPECT_TRUE(body.Answer.startsWith("HTTP/1.1 413")) << body.Answer.left(80).toStdString();
    // Announced small, sent large: cut as it comes.
    const TRaw sneaky = RawExchange(
        rig.Port,
        {"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
         QByteArray::number(big.size(), 16) + "\r\n" + big + "\r\n0\r\n\r\n"},
        0, 3000);
    EXPECT_TRUE(sneaky.Answer.startsWith("HTTP/1.1 413")) << sneaky.Answer.left(80).toStdString();

    const QByteArray header = "X-Filler: " + QByteArray(int(rig.Remote().FOptions.MaxHeaderBytes), 'y') + "\r\n";
    const TRaw headers = RawExchange(rig.Port, {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header + "\r\n"}, 0, 3000);
    EXPECT_FALSE(headers.Answer.startsWith("HTTP/1.1 200")) << headers.Answer.left(80).toStdString();
    EXPECT_TRUE(headers.Closed);
    // The server goes on.
    EXPECT_EQ(c->Get(QStringLiteral("/api/session")).Status, 200);
}

// A client that sends a byte a second keeps no idle timeout from ending it:
// its request has its time, then the connection is cut. Meanwhile others
// are answered and the window's thread is not held.
TEST(RemotePage, AOneByteASecondClientIsCutAndHoldsNobodyUp)
{
    Rig rig(true);
    ASSERT_TRUE(rig.Remote().Running());
    const QByteArray request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: x\r\n\r\n";
    QList<QByteArray> bytes;
    for (char ch : request)
        bytes << QByteArray(1, ch);
    std::atomic<bool> cut{false};
    std::atomic<int> answeredAfterMs{-1};
    QThread* slow = QThread::create([&] {
        QElapsedTimer t;
        t.start();
        const TRaw r = RawExchange(rig.Port, bytes, 1000, 8000);
        cut = r.Closed && r.Answer.isEmpty();
        answeredAfterMs = int(t.elapsed());
    });
    slow->start();
    QThread::msleep(300);
    auto c = rig.Client();
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(c->Login());
    EXPECT_EQ(c->Get(QStringLiteral("/api/state")).Status, 200);
    EXPECT_LT(t.elapsed(), 1500) << "another client is not kept waiting";
    WaitFor([&] { return slow->isFinished(); }, 20000);
    slow->wait();
    delete slow;
    EXPECT_TRUE(cut) << "cut without an answer";
    // Within its time and the watchdog's round, well before the 63 bytes were in.
    EXPECT_LT(answeredAfterMs.load(), int(rig.Remote().FOptions.RequestTimeoutMs) + 2000);
}

// Plain HTTP is served on the loopback address only: no other address of
// the machine answers.
TEST(RemotePage, PlainHttpIsServedOnLoopbackOnly)
{
    Rig rig(true);
    ASSERT_TRUE(rig.Remote().Running());
    EXPECT_TRUE(rig.Remote().StatusText().contains(QStringLiteral("http://127.0.0.1:")));
    EXPECT_TRUE(rig.Remote().Fingerprint().isEmpty());
    QHostAddress other;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            other = a;
    if (other.isNull())
        GTEST_SKIP() << "no address but loopback";
    QTcpSocket s;
    s.connectToHost(other, rig.Port);
    EXPECT_FALSE(s.waitForConnected(2000)) << other.toString().toStdString();
}

// Switched off in the settings, the port is let go at once.
TEST(RemotePage, SwitchedOffThePortIsFree)
{
    Rig rig(true);
    ASSERT_TRUE(rig.Remote().Running());
    WriteIniString(RemoteSection, QStringLiteral("Enabled"), QStringLiteral("0"), rig.main.Folder.ConfigFile());
    rig.Remote().Apply();
    EXPECT_FALSE(rig.Remote().Running());
    {
        QTcpServer again;
        EXPECT_TRUE(again.listen(QHostAddress::LocalHost, rig.Port));
    }
    // Switched on again, and moved to HTTPS, on the same port at once.
    WriteIniString(RemoteSection, QStringLiteral("Enabled"), QStringLiteral("-1"), rig.main.Folder.ConfigFile());
    rig.Remote().Apply();
    EXPECT_TRUE(rig.Remote().Running()) << rig.Remote().StatusText().toStdString();
    WriteIniString(RemoteSection, QStringLiteral("LocalHttp"), QStringLiteral("0"), rig.main.Folder.ConfigFile());
    rig.Remote().Apply();
    ASSERT_TRUE(rig.Remote().Running()) << rig.Remote().StatusText().toStdString();
    TClient c(QStringLiteral("https://127.0.0.1:%1").arg(rig.Port), rig.Remote().Fingerprint());
    EXPECT_TRUE(c.Login());
}

// ---- the pieces the page's safety rests on, with their own clock

TEST(WebSecurity, PasswordsAreKeptAsSaltedSlowHashes)
{
    const QString a = WebSecurity::HashPassword(Password, 2000);
    const QString b = WebSecurity::HashPassword(Password, 2000);
    EXPECT_NE(a, b) << "a salt of its own each time";
    EXPECT_TRUE(a.startsWith(QStringLiteral("pbkdf2-sha256$2000$")));
    EXPECT_FALSE(a.contains(Password));
    EXPECT_TRUE(WebSecurity::VerifyPassword(Password, a));
    EXPECT_FALSE(WebSecurity::VerifyPassword(QStringLiteral("铃声-Bell-2025"), a));
    EXPECT_GE(WebSecurity::DefaultIterations, 600000);
    // Damaged or planted lines never match, and are not worked on.
    for (const QString& bad : {QString(), QStringLiteral("pbkdf2-sha256$0$AAAA$AAAA"), QStringLiteral("plain"),
                               QStringLiteral("pbkdf2-sha256$2000000000$") + a.section(u'$', 2)})
        EXPECT_FALSE(WebSecurity::VerifyPassword(Password, bad)) << bad.toStdString();
}

TEST(WebSecurity, ThrottleSlowsThenBlocksPerAddressAndForgets)
{
    using namespace std::chrono_literals;
    WebSecurity::TLoginThrottle t;
    const auto start = WebSecurity::TSteady::now();
    const QString a = QStringLiteral("192.0.2.1"), b = QStringLiteral("192.0.2.2");
    EXPECT_TRUE(t.Check(a, start).Allowed);
    t.Failed(a, start);
    EXPECT_TRUE(t.Check(a, start).Allowed) << "one slip is free";
    t.Failed(a, start);
    EXPECT_FALSE(t.Check(a, start).Allowed);
    EXPECT_TRUE(t.Check(a, start + 1s).Allowed);
    EXPECT_TRUE(t.Check(b, start).Allowed) << "another address is not slowed";
    t.Failed(a, start + 1s);
    t.Failed(a, start + 3s);
    EXPECT_TRUE(t.Failed(a, start + 7s)) << "the fifth blocks";
    EXPECT_TRUE(t.Check(a, start + 7s + t.BlockFor - 1s).Blocked);
    EXPECT_TRUE(t.Check(a, start + 7s + t.BlockFor + 1s).Allowed);
    // Old failures no longer count.
    t.Failed(b, start);
    t.Failed(b, start);
    EXPECT_TRUE(t.Check(b, start + t.Forget + 1s).Allowed);
}

TEST(WebSecurity, SessionsEndWhenIdleOrOldAndHaveTheirOwnTokens)
{
    using namespace std::chrono_literals;
    WebSecurity::TSessions s;
    const auto start = WebSecurity::TSteady::now();
    const auto [id, csrf] = s.Open(QStringLiteral("192.0.2.1"), start);
    const auto [id2, csrf2] = s.Open(QStringLiteral("192.0.2.1"), start);
    EXPECT_NE(id, id2);
    EXPECT_NE(csrf, csrf2);
    EXPECT_GE(id.size(), 40);
    ASSERT_TRUE(s.Use(id, start + s.IdleLimit - 1s));
    EXPECT_EQ(s.Use(id, start + s.IdleLimit - 1s)->CsrfToken, csrf);
    // Used, it lives on; unused, it ends.
    EXPECT_TRUE(s.Use(id, start + 2 * s.IdleLimit - 2s));
    EXPECT_FALSE(s.Use(id2, start + 2 * s.IdleLimit - 2s));
    // However much it is used, it ends at its greatest age.
    auto t = start;
    while (t < start + s.MaxAge - s.IdleLimit) {
        t += s.IdleLimit - 1s;
        ASSERT_TRUE(s.Use(id, t));
    }
    EXPECT_FALSE(s.Use(id, start + s.MaxAge + 1s));
    EXPECT_FALSE(s.Use(QByteArray(), start));
}

TEST(WebSecurity, AGivenCertificateMustMatchItsKey)
{
    QTemporaryDir dir;
    const WebSecurity::TCertificate own = WebSecurity::LoadCertificate({}, {}, dir.path());
    ASSERT_TRUE(own.IsValid()) << own.Error.toStdString();
    // Made once: the same one at the next start.
    EXPECT_EQ(WebSecurity::LoadCertificate({}, {}, dir.path()).Fingerprint, own.Fingerprint);
    QTemporaryDir other;
    const WebSecurity::TCertificate second = WebSecurity::LoadCertificate({}, {}, other.path());
    const QString cert = dir.filePath(WebSecurity::OwnCertificateFile);
    EXPECT_TRUE(WebSecurity::LoadCertificate(cert, dir.filePath(WebSecurity::OwnKeyFile), other.path()).IsValid());
    const WebSecurity::TCertificate mismatched =
        WebSecurity::LoadCertificate(cert, other.filePath(WebSecurity::OwnKeyFile), other.path());
    EXPECT_FALSE(mismatched.IsValid());
    EXPECT_TRUE(mismatched.Error.contains(QStringLiteral("不匹配")));
    EXPECT_FALSE(WebSecurity::LoadCertificate(cert, {}, other.path()).IsValid());
    EXPECT_FALSE(WebSecurity::LoadCertificate(dir.filePath(QStringLiteral("none.crt")), dir.filePath(WebSecurity::OwnKeyFile),
                                              other.path())
                     .IsValid());
    (void)second;
}

// Plans added, changed and deleted from the page pass the editors' own
// checks and warnings: a refusal names its field, a warning (a wait behind
// another bell, a one-time moment passed) saves only when confirmed; what
// is saved is in the window's list at once and in the log of changes.
TEST(RemotePage, PlansAreAddedChangedAndDeletedWithTheEditorsChecks)
{
    Rig rig(true);
    ASSERT_TRUE(rig.Remote().Running());
    rig.main.Window().MusicLengths().FProbeFile = [](const QString&) { return TMusicProbe{true, true, 20000, {}}; };
    auto c = rig.Client();
    ASSERT_TRUE(c->Login());
    const auto save = [&](QJsonObject plan) {
        return c->Post(QStringLiteral("/api/command"), {{QStringLiteral("action"), QStringLiteral("save")},
                                                        {QStringLiteral("plan"), plan}});
    };
    QJsonObject plan{{QStringLiteral("kind"), 1},           {QStringLiteral("name"), QStringLiteral("午休铃")},
                     {QStringLiteral("music"), QStringLiteral("/music/午休.mp3")},
                     {QStringLiteral("begin"), QStringLiteral("9:00:10")}, {QStringLiteral("end"), QStringLiteral("9:01")}};

    struct TCase {
        const char* Key;
        QJsonValue Value;
        const char* Field;
    };
    for (const TCase& bad : {TCase{"name", QStringLiteral(""), "name"}, TCase{"name", QStringLiteral("a\nb"), "name"},
                             TCase{"begin", QStringLiteral("25:99"), "begin"}, TCase{"end", QStringLiteral("8:00"), "end"},
                             TCase{"music", QStringLiteral(""), "music"}}) {
        QJsonObject p = plan;
        p.insert(QLatin1String(bad.Key), bad.Value);
        const TReply r = save(p);
        EXPECT_EQ(r.Status, 400) << bad.Key;
        EXPECT_EQ(r.Json.value(QStringLiteral("extra")).toObject().value(QStringLiteral("field")).toString(),
                  QLatin1String(bad.Field));
        EXPECT_FALSE(r.Json.value(QStringLiteral("text")).toString().isEmpty());
    }

    // It would wait behind 上课铃: warned first, saved when confirmed.
    TReply r = save(plan);
    EXPECT_EQ(r.Status, 200);
    EXPECT_FALSE(r.Json.value(QStringLiteral("ok")).toBool());
    EXPECT_FALSE(r.Json.value(QStringLiteral("extra")).toObject().value(QStringLiteral("warnings")).toArray().isEmpty())
        << r.Body.toStdString();
    TVirtualTreeAdapter* day = rig.main.Window().Engine().Lists().Day();
    EXPECT_EQ(day->FindRow(4, QStringLiteral("午休铃")), -1);
    plan.insert(QStringLiteral("confirm"), true);
    r = save(plan);
    EXPECT_TRUE(r.Json.value(QStringLiteral("ok")).toBool()) << r.Body.toStdString();
    const int row = day->FindRow(4, QStringLiteral("午休铃"));
    ASSERT_GE(row, 0) << "in the window's list at once";
    const QString id = day->GetCell(1, row);
    EXPECT_EQ(day->GetCell(6, row), QStringLiteral("09:00:10"));
    EXPECT_EQ(save(plan).Status, 400) << "a name taken in its kind";

    // Changed: moved to noon, where nothing waits.
    plan.insert(QStringLiteral("id"), id);
    plan.insert(QStringLiteral("begin"), QStringLiteral("12:00"));
    plan.insert(QStringLiteral("end"), QStringLiteral("12:00:30"));
    plan.remove(QStringLiteral("confirm"));
    r = save(plan);
    EXPECT_TRUE(r.Json.value(QStringLiteral("ok")).toBool()) << r.Body.toStdString();
    EXPECT_EQ(day->GetCell(6, day->FindRow(1, id)), QStringLiteral("12:00:00"));

    // A one-time plan whose moment has passed.
    const TReply past = save({{QStringLiteral("kind"), 0}, {QStringLiteral("name"), QStringLiteral("早操")},
                              {QStringLiteral("playDate"), QStringLiteral("2019-04-02")},
                              {QStringLiteral("music"), QStringLiteral("/music/早操.mp3")},
                              {QStringLiteral("begin"), QStringLiteral("7:00")}, {QStringLiteral("end"), QStringLiteral("7:01")}});
    EXPECT_TRUE(past.Json.value(QStringLiteral("text")).toString().contains(QStringLiteral("已过"))) << past.Body.toStdString();

    r = c->Post(QStringLiteral("/api/command"), {{QStringLiteral("action"), QStringLiteral("delete")},
                                                 {QStringLiteral("kind"), 1},
                                                 {QStringLiteral("id"), id}});
    EXPECT_TRUE(r.Json.value(QStringLiteral("ok")).toBool()) << r.Body.toStdString();
    EXPECT_EQ(day->FindRow(1, id), -1);
    r = c->Post(QStringLiteral("/api/command"), {{QStringLiteral("action"), QStringLiteral("delete")},
                                                 {QStringLiteral("kind"), 1},
                                                 {QStringLiteral("id"), id}});
    EXPECT_FALSE(r.Json.value(QStringLiteral("ok")).toBool()) << "gone already";

    const QString log = rig.ChangeLog();
    for (const QString& change : {QStringLiteral("网页 127.0.0.1  添加“午休铃”"), QStringLiteral("网页 127.0.0.1  修改“午休铃”"),
                                  QStringLiteral("网页 127.0.0.1  删除“午休铃”")})
        EXPECT_TRUE(log.contains(change)) << change.toStdString() << " in " << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("不顾提示"))) << "a warning overridden is logged";
}

// Connections in all and from one address are bounded: one more from an
// address that holds its share is turned away, others are still served.
TEST(RemotePage, ConnectionsFromOneAddressAreBounded)
{
    Rig rig(true);
    rig.Remote().FOptions.MaxPerAddress = 3;
    WriteIniString(RemoteSection, QStringLiteral("Port"), QString::number(FreePort()), rig.main.Folder.ConfigFile());
    rig.Remote().Apply();
    ASSERT_TRUE(rig.Remote().Running());
    const quint16 port = rig.Remote().Port();
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(held.back()->waitForConnected(2000));
    }
    QThread::msleep(200);
    const TRaw extra = RawExchange(port, {"GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"}, 0, 1500);
    EXPECT_TRUE(extra.Closed);
    EXPECT_FALSE(extra.Answer.startsWith("HTTP/1.1 200"));
    held.clear();
    QThread::msleep(300);
    const TRaw after = RawExchange(port, {"GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"}, 0, 1500);
    EXPECT_TRUE(after.Answer.startsWith("HTTP/1.1 200")) << after.Answer.left(60).toStdString();
}

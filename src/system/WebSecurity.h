#pragma once
// What keeps the web page to the people who know its password: the password
// kept only as a salted slow hash, the certificate the page is served with
// (made here at first use unless the user gives one), sessions and their
// change tokens, and the slowing and blocking of wrong passwords per address.
// Everything here may be called from any thread.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace WebSecurity {

// PBKDF2-HMAC-SHA256 with a random 16-byte salt, as
// "pbkdf2-sha256$ITERATIONS$SALT$HASH" (base64). The count is high enough
// that guessing costs a second of a core per thousand-odd guesses.
constexpr int DefaultIterations = 600000;
QString HashPassword(const QString& password, int iterations = DefaultIterations);
// Whether password matches a stored hash; false for a hash that does not read.
bool VerifyPassword(const QString& password, const QString& stored);

// Random bytes from the system's generator, as URL-safe base64 text.
QByteArray RandomToken(int bytes = 32);
// Compares in time that does not depend on where they differ.
bool SameText(const QByteArray& a, const QByteArray& b);

// A certificate and its key in PEM, with the certificate's SHA-256
// fingerprint ("AB:CD:…", as browsers show it).
struct TCertificate {
    QByteArray CertPem, KeyPem;
    QString Fingerprint;
    QString Error;  // why none could be had
    bool IsValid() const { return Error.isEmpty() && !CertPem.isEmpty() && !KeyPem.isEmpty(); }
};
// Reads certFile and keyFile; when both are empty, the program's own pair
// in ownFolder (made there, readable by the user only, when missing).
TCertificate LoadCertificate(const QString& certFile, const QString& keyFile, const QString& ownFolder);
// The fingerprint of a PEM certificate; empty when it does not read.
QString Fingerprint(const QByteArray& certPem);
inline const QString OwnCertificateFile = QStringLiteral("Remote.crt");
inline const QString OwnKeyFile = QStringLiteral("Remote.key");

using TSteady = std::chrono::steady_clock;

// Sessions of people who logged in: a random cookie value each, with its
// own token that every change must carry. A session ends when unused for
// IdleLimit or at MaxAge after its login.
class TSessions {
public:
    struct TSession {
        QByteArray CsrfToken;
        QString Address;
        TSteady::time_point Created, Used;
    };
    std::chrono::seconds IdleLimit{30 * 60};
    std::chrono::seconds MaxAge{12 * 3600};
    static constexpr size_t MaxSessions = 64;

    // A new session: its cookie value and its change token.
    std::pair<QByteArray, QByteArray> Open(const QString& address, TSteady::time_point now = TSteady::now());
    // The session of a cookie value, renewed; none when unknown or expired.
    std::optional<TSession> Use(const QByteArray& id, TSteady::time_point now = TSteady::now());
    void Close(const QByteArray& id);
    void CloseAll();

private:
    std::mutex FMutex;
    std::map<QByteArray, TSession> FSessions;
    void Expire(TSteady::time_point now);
};

// Wrong passwords per address: after the first, each next try must wait
// longer (1, 2, 4 s); the fifth within the window blocks the address.
class TLoginThrottle {
public:
    static constexpr int BlockAfter = 5;
    std::chrono::seconds BlockFor{15 * 60};
    std::chrono::seconds Forget{15 * 60};  // failures older than this no longer count
    static constexpr size_t MaxAddresses = 4096;

    struct TVerdict {
        bool Allowed = true;
        bool Blocked = false;  // blocked, not only slowed
        int RetryAfterS = 0;
    };
    // The clock the waits are measured on; set before the first try (tests
    // hold it still, so that a slow machine does not outwait a wait).
    std::function<TSteady::time_point()> Clock = [] { return TSteady::now(); };
    TVerdict Check(const QString& address) { return Check(address, Clock()); }
    TVerdict Check(const QString& address, TSteady::time_point now);
    // Returns whether this failure blocked the address.
    bool Failed(const QString& address) { return Failed(address, Clock()); }
    bool Failed(const QString& address, TSteady::time_point now);
    void Succeeded(const QString& address);

private:
    struct TEntry {
        int Failures = 0;
        TSteady::time_point Last, NextTry, BlockedUntil;
    };
    std::mutex FMutex;
    std::map<QString, TEntry> FEntries;
};

}  // namespace WebSecurity

/*
 * Builds the web page's protections on OpenSSL: PBKDF2-SHA256 password hashes stored as four
 * dollar-separated fields, and random tokens. A certificate pair is read from user-named files, or
 * read from or made in the program's own folder, then checked by fingerprint and by key match.
 * TSessions keeps sessions in a map keyed by cookie value. TLoginThrottle keeps failure counts per
 * address. Each class guards its map with its own mutex and measures time on the steady clock it
 * is given.
 */
#include "system/WebSecurity.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace WebSecurity {

namespace {
constexpr int SaltBytes = 16;
constexpr int HashBytes = 32;
const QString Scheme = QStringLiteral("pbkdf2-sha256");

// Returns an empty array when OpenSSL fails, and callers treat that as failure; otherwise the
// result is HashBytes long.
QByteArray Pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations)
{
    QByteArray out(HashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), HashBytes,
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return {};
    return out;
}

// Empty when the generator fails, so callers check isEmpty rather than trusting the length.
QByteArray RandomBytes(int n)
{
    QByteArray out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
        return {};
    return out;
}

template <typename T, void (*Free)(T*)>
struct TFree {
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using PX509 = std::unique_ptr<X509, TFree<X509, X509_free>>;
using PBio = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;

// The pointer refers to the BIO's own buffer, so the copy must be taken before the BIO is freed.
QByteArray BioText(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? QByteArray(data, int(n)) : QByteArray();
}

// A self-signed certificate for this machine: an EC P-256 key, ten years.
bool MakeOwn(QByteArray& certPem, QByteArray& keyPem, QString& error)
{
    PKey key(EVP_EC_gen("P-256"));
    PX509 cert(X509_new());
    if (!key || !cert) {
        error = QStringLiteral("无法生成密钥");
        return false;
    }
    X509_set_version(cert.get(), 2);
    const QByteArray serial = RandomBytes(16);
    std::unique_ptr<BIGNUM, TFree<BIGNUM, BN_free>> bn(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.constData()), int(serial.size()), nullptr));
    // Setting bit 0 makes the serial nonzero even if every random byte was zero.
    BN_set_bit(bn.get(), 0);
    BN_clear_bit(bn.get(), 127);  // positive
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    // Valid from one day back, so a client whose clock lags by less than that still accepts it,
    // and valid until 3650 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("TimingPlayMusic"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        error = QStringLiteral("无法签署证书");
        return false;
    }
    PBio c(BIO_new(BIO_s_mem())), k(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(c.get(), cert.get()) ||
        !PEM_write_bio_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        error = QStringLiteral("无法写出证书");
        return false;
    }
    certPem = BioText(c.get());
    keyPem = BioText(k.get());
    return true;
}

bool WriteOwnerOnly(const QString& path, const QByteArray& data, QString& error)
{
    // QSaveFile writes to a temporary file and replaces the target only at commit, so a failure
    // leaves any old file in place; the permissions are set before any data goes in.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) ||
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || f.write(data) != data.size() ||
        !f.commit()) {
        error = QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), f.errorString());
        return false;
    }
    return true;
}

bool ReadSmall(const QString& path, QByteArray& out, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法读取 %1：%2").arg(QDir::toNativeSeparators(path), f.errorString());
        return false;
    }
    out = f.read(256 * 1024);
    return true;
}

// Whether the key belongs to the certificate.
bool KeyMatches(const QByteArray& certPem, const QByteArray& keyPem)
{
    PBio c(BIO_new_mem_buf(certPem.constData(), int(certPem.size())));
    PBio k(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    PX509 cert(PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr));
    PKey key(PEM_read_bio_PrivateKey(k.get(), nullptr, nullptr, nullptr));
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}
}  // namespace

// Returns an empty result on generator or hash failure, so no hash without a salt is ever
// returned. With the defaults, the 16 salt bytes give 24 base64 characters and the 32-byte hash
// gives 44.
QString HashPassword(const QString& password, int iterations)
{
    const QByteArray salt = RandomBytes(SaltBytes);
    const QByteArray hash = Pbkdf2(password.toUtf8(), salt, iterations);
    if (salt.isEmpty() || hash.isEmpty())
        return {};
    return QStringList{Scheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(hash.toBase64())}
        .join(u'$');
}

bool VerifyPassword(const QString& password, const QString& stored)
{
    // Only the four-field shape HashPassword writes, with its scheme name, is accepted; any other
    // shape is a non-match.
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts[0] != Scheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // A count no one would set is a damaged or planted line: not worked on.
    if (!ok || iterations < 1 || iterations > 100000000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // An empty salt, or a hash that is not 32 bytes long, cannot come from HashPassword and is
    // refused before the costly hashing.
    if (salt.isEmpty() || expected.size() != HashBytes)
        return false;
    const QByteArray hash = Pbkdf2(password.toUtf8(), salt, iterations);
    // SameText returns false for an empty hash, so a failed Pbkdf2 never matches.
    return SameText(hash, expected);
}

QByteArray RandomToken(int bytes)
{
    // Empty when the generator fails. 32 bytes give 43 characters, since the trailing padding is
    // dropped.
    return RandomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool SameText(const QByteArray& a, const QByteArray& b)
{
    // Lengths are compared first, as CRYPTO_memcmp needs equal sizes. Two empty arrays count as
    // different, so one missing value never matches another.
    return a.size() == b.size() && !a.isEmpty() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QString Fingerprint(const QByteArray& certPem)
{
    PBio c(BIO_new_mem_buf(certPem.constData(), int(certPem.size())));
    PX509 cert(PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &n) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(n)).toHex(':').toUpper());
}

TCertificate LoadCertificate(const QString& certFile, const QString& keyFile, const QString& ownFolder)
{
    TCertificate c;
    // A user pair needs both paths; giving only one is an error, not a fallback to the program's
    // own pair.
    if (!certFile.isEmpty() || !keyFile.isEmpty()) {
        if (certFile.isEmpty() || keyFile.isEmpty()) {
            c.Error = QStringLiteral("证书文件和私钥文件必须都指定");
            return c;
        }
        if (!ReadSmall(certFile, c.CertPem, c.Error) || !ReadSmall(keyFile, c.KeyPem, c.Error))
            return c;
    } else {
        const QString certPath = QDir(ownFolder).filePath(OwnCertificateFile);
        const QString keyPath = QDir(ownFolder).filePath(OwnKeyFile);
        // An existing own pair is reused as is. Only when either file is missing is a new pair
        // made, and it overwrites the other file.
        if (QFile::exists(certPath) && QFile::exists(keyPath)) {
            if (!ReadSmall(certPath, c.CertPem, c.Error) || !ReadSmall(keyPath, c.KeyPem, c.Error))
                return c;
        } else {
            // The key first: a certificate never stands without its key.
            if (!MakeOwn(c.CertPem, c.KeyPem, c.Error) || !WriteOwnerOnly(keyPath, c.KeyPem, c.Error) ||
                !WriteOwnerOnly(certPath, c.CertPem, c.Error))
                return c;
        }
    }
    // Every path that got this far, user pair or own pair, ends with the same checks. A
    // certificate that does not parse, or a key that belongs to another certificate, sets Error.
    c.Fingerprint = Fingerprint(c.CertPem);
    if (c.Fingerprint.isEmpty())
        c.Error = QStringLiteral("证书无法读取（需要 PEM 格式）");
    else if (!KeyMatches(c.CertPem, c.KeyPem))
        c.Error = QStringLiteral("私钥与证书不匹配（需要 PEM 格式、无口令的私钥）");
    return c;
}

// ---- sessions

std::pair<QByteArray, QByteArray> TSessions::Open(const QString& address, TSteady::time_point now)
{
    std::lock_guard lock(FMutex);
    // Expired sessions are removed first, so they do not count against MaxSessions.
    Expire(now);
    // The oldest goes when there are too many.
    while (FSessions.size() >= MaxSessions) {
        auto oldest = std::min_element(FSessions.begin(), FSessions.end(),
                                       [](const auto& a, const auto& b) { return a.second.Used < b.second.Used; });
        FSessions.erase(oldest);
    }
    QByteArray id = RandomToken(32);
    QByteArray csrf = RandomToken(32);
    // When the generator fails, no session is stored and both returned values are empty.
    if (id.isEmpty() || csrf.isEmpty())
        return {};
    FSessions[id] = TSession{csrf, address, now, now};
    return {id, csrf};
}

std::optional<TSessions::TSession> TSessions::Use(const QByteArray& id, TSteady::time_point now)
{
    std::lock_guard lock(FMutex);
    Expire(now);
    const auto it = FSessions.find(id);
    // An unknown id returns nothing. A known id has its Used time moved to now, so IdleLimit
    // counts from the last use.
    if (id.isEmpty() || it == FSessions.end())
        return std::nullopt;
    it->second.Used = now;
    return it->second;
}

void TSessions::Close(const QByteArray& id)
{
    std::lock_guard lock(FMutex);
    FSessions.erase(id);
}

void TSessions::CloseAll()
{
    std::lock_guard lock(FMutex);
    FSessions.clear();
}

void TSessions::Expire(TSteady::time_point now)
{
    // With the default limits, a session ends 30 minutes after its last use or 12 hours after it
    // opened, whichever comes first.
    for (auto it = FSessions.begin(); it != FSessions.end();)
        if (now - it->second.Used > IdleLimit || now - it->second.Created > MaxAge)
            it = FSessions.erase(it);
        else
            ++it;
}

// ---- wrong passwords

TLoginThrottle::TVerdict TLoginThrottle::Check(const QString& address, TSteady::time_point now)
{
    std::lock_guard lock(FMutex);
    const auto it = FEntries.find(address);
    if (it == FEntries.end())
        return {};
    TEntry& e = it->second;
    // Rounds up: 1.2 s left reads as 2 s, so a client that waits that long is not turned away
    // again.
    const auto seconds = [now](TSteady::time_point until) {
        return int(std::chrono::ceil<std::chrono::seconds>(until - now).count());
    };
    if (e.BlockedUntil > now)
        return {false, true, seconds(e.BlockedUntil)};
    // Reached only once any block has passed. An entry that reached BlockAfter, or whose last
    // failure is older than Forget, is dropped, and the address starts anew.
    if (e.Failures >= BlockAfter || now - e.Last > Forget) {
        FEntries.erase(it);  // the block is over, or the failures are old
        return {};
    }
    if (e.NextTry > now)
        return {false, false, std::max(1, seconds(e.NextTry))};
    return {};
}

bool TLoginThrottle::Failed(const QString& address, TSteady::time_point now)
{
    std::lock_guard lock(FMutex);
    // Room is made only for a new address. If every entry is still blocking, nothing is dropped.
    if (FEntries.size() >= MaxAddresses && !FEntries.count(address)) {
        // Room for a new address: the entry used longest ago goes, unless
        // it blocks (many addresses at once is an attack, not a crowd).
        auto oldest = FEntries.end();
        for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
            if (it->second.BlockedUntil <= now && (oldest == FEntries.end() || it->second.Last < oldest->second.Last))
                oldest = it;
        if (oldest != FEntries.end())
            FEntries.erase(oldest);
    }
    TEntry& e = FEntries[address];
    // When the earlier failures are older than Forget, they are cleared, so this failure counts as
    // the first.
    if (e.Failures > 0 && now - e.Last > Forget)
        e = TEntry{};
    ++e.Failures;
    e.Last = now;
    // The fifth failure within Forget sets a block of BlockFor (15 minutes by default) and reports
    // it. The second to fourth failures only set NextTry: shifts of 0, 1 and 2 give waits of 1, 2
    // and 4 s.
    if (e.Failures >= BlockAfter) {
        e.BlockedUntil = now + BlockFor;
        return true;
    }
    // 1 s after the second, 2 s after the third, 4 s after the fourth.
    if (e.Failures >= 2)
        e.NextTry = now + std::chrono::seconds(1 << (e.Failures - 2));
    return false;
}

void TLoginThrottle::Succeeded(const QString& address)
{
    std::lock_guard lock(FMutex);
    FEntries.erase(address);
}

}  // namespace WebSecurity

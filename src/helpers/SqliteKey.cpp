// The raw key of a keyed file, derived as the engine derives it, once per
// file salt rather than once per statement.

#include "helpers/SqliteEngine.h"

#include <QFile>

// The plain hash calls: the derivation needs nothing of the provider layer.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

QByteArray TSqliteHelper::RawKeyFor(const QString& fullPath)
{
    // A keyed file starts with its 16-byte salt. A new or empty file has none
    // yet; the engine then derives the key itself.
    QFile f(fullPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray salt = f.read(16);
    if (salt.size() != 16)
        return {};
    auto it = FRawKeys.constFind(salt);
    if (it != FRawKeys.constEnd())
        return it.value();
    // The engine's own derivation: PBKDF2-HMAC-SHA1, 64000 rounds, 32 bytes.
    const QByteArray raw = Pbkdf2HmacSha1(FKey, salt, 64000, 32);
    const QByteArray key = "x'" + raw.toHex() + "'";
    FRawKeys.insert(salt, key);
    return key;
}

QByteArray Pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, int rounds, int length)
{
    // The HMAC key pads hashed once; each round then costs two hash blocks,
    // which is what makes the one derivation per start short.
    unsigned char key[SHA_CBLOCK] = {};
    if (password.size() > SHA_CBLOCK)
        SHA1(reinterpret_cast<const unsigned char*>(password.constData()), size_t(password.size()), key);
    else
        std::memcpy(key, password.constData(), size_t(password.size()));
    unsigned char ipad[SHA_CBLOCK], opad[SHA_CBLOCK];
    for (int i = 0; i < SHA_CBLOCK; ++i) {
        ipad[i] = key[i] ^ 0x36;
        opad[i] = key[i] ^ 0x5c;
    }
    SHA_CTX inner0, outer0;
    SHA1_Init(&inner0);
    SHA1_Update(&inner0, ipad, SHA_CBLOCK);
    SHA1_Init(&outer0);
    SHA1_Update(&outer0, opad, SHA_CBLOCK);
    auto hmac = [&](const void* a, size_t na, const void* b, size_t nb, unsigned char* out) {
        unsigned char h[SHA_DIGEST_LENGTH];
        SHA_CTX c = inner0;
        SHA1_Update(&c, a, na);
        if (nb)
            SHA1_Update(&c, b, nb);
        SHA1_Final(h, &c);
        c = outer0;
        SHA1_Update(&c, h, SHA_DIGEST_LENGTH);
        SHA1_Final(out, &c);
    };
    QByteArray out;
    for (quint32 block = 1; out.size() < length; ++block) {
        const unsigned char index[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                        static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        unsigned char u[SHA_DIGEST_LENGTH], t[SHA_DIGEST_LENGTH];
        hmac(salt.constData(), size_t(salt.size()), index, 4, u);
        std::memcpy(t, u, sizeof t);
        for (int r = 1; r < rounds; ++r) {
            hmac(u, sizeof u, nullptr, 0, u);
            for (int k = 0; k < SHA_DIGEST_LENGTH; ++k)
                t[k] ^= u[k];
        }
        out.append(reinterpret_cast<const char*>(t), std::min<qsizetype>(SHA_DIGEST_LENGTH, length - out.size()));
    }
    return out;
}

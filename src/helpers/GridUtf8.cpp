#include "helpers/GridUtf8.h"

#include <QChar>

#include <cstdint>
#include <cstring>

namespace {

// UTF-8 of one code point starting at s[k]; a surrogate without its partner
// gets the three bytes of its own code, so every text comes back as it went in.
// Returns the bytes written to out and sets `units` to the code units used.
int EncodeOne(QStringView s, qsizetype k, char* out, int& units)
{
    const char32_t c = s[k].unicode();
    units = 1;
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (QChar::isHighSurrogate(c) && k + 1 < s.size() && s[k + 1].isLowSurrogate()) {
        const char32_t u = QChar::surrogateToUcs4(char16_t(c), s[k + 1].unicode());
        units = 2;
        out[0] = char(0xF0 | (u >> 18));
        out[1] = char(0x80 | ((u >> 12) & 0x3F));
        out[2] = char(0x80 | ((u >> 6) & 0x3F));
        out[3] = char(0x80 | (u & 0x3F));
        return 4;
    }
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
}

}  // namespace

namespace GridUtf8 {

size_t Utf8Length(QStringView s)
{
    // Three bytes for every unit from U+0800 on, surrogates too; a valid
    // pair takes four, two less than its two units counted so. The loop is
    // kept free of branches so that the compiler can vectorise it.
    const char16_t* p = s.utf16();
    size_t n = size_t(s.size());
    unsigned surrogates = 0;
    for (qsizetype k = 0; k < s.size(); ++k) {
        const unsigned c = p[k];
        n += size_t(c >= 0x80) + size_t(c >= 0x800);
        surrogates |= unsigned(c - 0xD800u < 0x800u);
    }
    if (surrogates) {
        for (qsizetype k = 0; k + 1 < s.size(); ++k) {
            if (s[k].isHighSurrogate() && s[k + 1].isLowSurrogate()) {
                n -= 2;
                ++k;
            }
        }
    }
    return n;
}

char* EncodeUtf8(QStringView s, char* out)
{
    const char16_t* p = s.utf16();
    for (qsizetype k = 0; k < s.size();) {
        // Runs of ASCII four units at a time.
        uint64_t four;
        while (k + 4 <= s.size() && (std::memcpy(&four, p + k, sizeof four), (four & 0xFF80FF80FF80FF80u) == 0)) {
            out[0] = char(p[k]);
            out[1] = char(p[k + 1]);
            out[2] = char(p[k + 2]);
            out[3] = char(p[k + 3]);
            out += 4;
            k += 4;
        }
        if (k == s.size())
            break;
        const char16_t c = p[k];
        if (c < 0x80) {
            *out++ = char(c);
            ++k;
            continue;
        }
        int units;
        out += EncodeOne(s, k, out, units);
        k += units;
    }
    return out;
}

bool ReadsAsQtReadsIt(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return false;
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const auto* const e = p + bytes.size();
    while (p < e) {
        const uchar b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        int more;
        uchar lo = 0x80, hi = 0xBF;  // the second byte's range
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (e - p <= more || p[1] < lo || p[1] > hi)
            return false;
        for (int k = 2; k <= more; ++k)
            if ((p[k] & 0xC0) != 0x80)
                return false;
        p += more + 1;
    }
    return true;
}

qsizetype Utf16Length(const char* p, size_t n)
{
    qsizetype units = 0;
    for (size_t k = 0; k < n; ++k) {
        const auto b = uchar(p[k]);
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}

}  // namespace GridUtf8

#include "helpers/uVirtualTreeHelper.h"

#include "model/PlanTypes.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <mutex>
#include <utility>

bool IsNumericText(const QString& text)
{
    if (text.isEmpty() || text.front() == u'.' || text.back() == u'.')
        return false;
    int points = 0;
    for (QChar c : text) {
        if (c == u'.') {
            if (++points > 1)
                return false;
        } else if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

namespace {
// A number's place in the order: its value rounded to the nearest integer,
// halves down. A key per cell keeps the order transitive (comparing
// differences within 0.5 would make 1.2 = 1.6 = 2.0 but 1.2 < 2.0), while
// 1.2 and 1.4, 2 and 2.5, 3 and 3.5 still compare equal.
double NumberKey(const QString& text) { return std::ceil(text.toDouble() - 0.5); }

int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }
}  // namespace

int CompareCellTexts(const QString& a, const QString& b)
{
    const bool na = IsNumericText(a);
    const bool nb = IsNumericText(b);
    // Numbers before all other texts: a mixed column sorts the same way in
    // whatever order its cells were loaded.
    if (na != nb)
        return na ? -1 : 1;
    if (na)
        return Sign(NumberKey(a) - NumberKey(b));
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'a' && x <= u'z')
            x -= 32;
        if (y >= u'a' && y <= u'z')
            y -= 32;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareCellsForSort(const QString& a, const QString& b)
{
    if (const int c = CompareCellTexts(a, b))
        return c;
    // Cells that compare equal but differ (1.2 and 1.4, "ab" and "AB") go by
    // exact value, then by their code units, so their order does not depend
    // on the load order either.
    if (IsNumericText(a)) {
        if (const int c = Sign(a.toDouble() - b.toDouble()))
            return c;
    }
    const int c = a.compare(b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {
constexpr size_t CellsInBlock = TGridCells::InlineCount;

uint32_t Load32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store32(char* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Block layout: text size, text capacity, the end offset of each cell, then
// the texts. Offsets take one byte while the texts fit it (most plan rows
// do), two while they fit those.
constexpr size_t EndsAt = 8;
size_t OffsetWidth(size_t total) { return total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : 4; }
size_t HeaderSize(size_t total) { return EndsAt + CellsInBlock * OffsetWidth(total); }
uint32_t TotalOf(const char* block) { return Load32(block); }
uint32_t CapacityOf(const char* block) { return Load32(block + 4); }

// Room past the texts that a block keeps when a write shrinks them, rather
// than moving the row: enough for the next-play text to come and go.
constexpr size_t MaxSlack = 32;

uint32_t EndOf(const char* block, size_t i)
{
    switch (OffsetWidth(TotalOf(block))) {
    case 1:
        return uint8_t(block[EndsAt + i]);
    case 2: {
        uint16_t v;
        std::memcpy(&v, block + EndsAt + 2 * i, sizeof v);
        return v;
    }
    default:
        return Load32(block + EndsAt + 4 * i);
    }
}

void LoadEnds(const char* block, uint32_t (&ends)[CellsInBlock])
{
    switch (OffsetWidth(TotalOf(block))) {
    case 1:
        for (size_t i = 0; i < CellsInBlock; ++i)
            ends[i] = uint8_t(block[EndsAt + i]);
        return;
    case 2: {
        uint16_t narrow[CellsInBlock];
        std::memcpy(narrow, block + EndsAt, sizeof narrow);
        std::copy(std::begin(narrow), std::end(narrow), ends);
        return;
    }
    default:
        std::memcpy(ends, block + EndsAt, sizeof ends);
    }
}

void StoreEnds(char* block, size_t total, const uint32_t (&ends)[CellsInBlock])
{
    Store32(block, uint32_t(total));
    switch (OffsetWidth(total)) {
    case 1:
        for (size_t i = 0; i < CellsInBlock; ++i)
            block[EndsAt + i] = char(uint8_t(ends[i]));
        return;
    case 2: {
        uint16_t narrow[CellsInBlock];
        std::copy(std::begin(ends), std::end(ends), narrow);
        std::memcpy(block + EndsAt, narrow, sizeof narrow);
        return;
    }
    default:
        std::memcpy(block + EndsAt, ends, sizeof ends);
    }
}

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

// UTF-8 as the standard has it (no overlong forms, no surrogates, nothing
// past U+10FFFF, no sequence cut short) that does not begin with a byte-order
// mark, which QString::fromUtf8 drops: such bytes decode here exactly as Qt
// decodes them.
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

// Code units of the UTF-8 that EncodeUtf8 wrote.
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
}  // namespace

namespace {
// Slots for rows, handed out and taken back through a free list. A slab is
// never given back: the lists reload all day and take the slots again.
class TRowSlab {
public:
    void* Take()
    {
        std::lock_guard lock(FMutex);
        if (!FFree)
            Grow();
        TSlot* slot = FFree;
        FFree = slot->next;
        return slot;
    }
    void Give(void* p)
    {
        std::lock_guard lock(FMutex);
        auto* slot = static_cast<TSlot*>(p);
        slot->next = FFree;
        FFree = slot;
    }

private:
    union TSlot {
        TSlot* next;
        alignas(TGridData) unsigned char bytes[sizeof(TGridData)];
    };
    void Grow()
    {
        constexpr size_t Count = 256;
        auto* slab = static_cast<TSlot*>(::operator new(sizeof(TSlot) * Count));
        for (size_t i = Count; i-- > 0;) {
            slab[i].next = FFree;
            FFree = &slab[i];
        }
    }
    std::mutex FMutex;
    TSlot* FFree = nullptr;
};

// Address sanitizers see a freed row only when it goes back to the heap.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UseRowSlab = false;
#else
constexpr bool UseRowSlab = true;
#endif

TRowSlab& RowSlab()
{
    // Never destroyed: a row may outlive every static object.
    static auto* slab = new TRowSlab;
    return *slab;
}
}  // namespace

void* TGridData::operator new(size_t size)
{
    if (!UseRowSlab || size != sizeof(TGridData))
        return ::operator new(size);
    return RowSlab().Take();
}

void TGridData::operator delete(void* p, size_t size) noexcept
{
    if (!p)
        return;
    if (!UseRowSlab || size != sizeof(TGridData)) {
        ::operator delete(p);
        return;
    }
    RowSlab().Give(p);
}

namespace {
constexpr char TokenMark = char(0xFF);

struct TCommonTexts {
    std::vector<QString> text;
    std::vector<QByteArray> utf8;
};

const TCommonTexts& CommonTexts()
{
    // Made on first use: the words are themselves initialised at start-up.
    static const TCommonTexts common = [] {
        TCommonTexts c;
        for (const QString* w : {&PlanWords::Once, &PlanWords::Day, &PlanWords::Week, &PlanWords::Month,
                                 &PlanWords::Enabled, &PlanWords::Disabled, &PlanWords::Waiting, &PlanWords::Playing,
                                 &PlanWords::Completed, &PlanWords::StoppedByUser, &PlanWords::PlayFailed,
                                 &PlanWords::Missed, &PlanWords::NoLimit, &PlanWords::EveryDay}) {
            c.text.push_back(*w);
            c.utf8.push_back(w->toUtf8());
        }
        return c;
    }();
    return common;
}

// The index of a common text equal to the given one; -1 for none.
int CommonIndex(QStringView text)
{
    const auto& texts = CommonTexts().text;
    for (size_t k = 0; k < texts.size(); ++k)
        if (texts[k].size() == text.size() && texts[k] == text)
            return int(k);
    return -1;
}

int CommonIndex(QByteArrayView utf8)
{
    const auto& texts = CommonTexts().utf8;
    for (size_t k = 0; k < texts.size(); ++k)
        if (texts[k].size() == utf8.size() && texts[k] == utf8)
            return int(k);
    return -1;
}
}  // namespace

TGridCells::TGridCells(const TGridCells& other)
    : FRest(other.FRest ? std::make_unique<TRest>(*other.FRest) : nullptr)
{
    if (other.FBlock) {
        const uint32_t total = TotalOf(other.FBlock);
        const size_t bytes = HeaderSize(total) + total;
        FBlock = static_cast<char*>(std::malloc(bytes));
        if (!FBlock)
            throw std::bad_alloc();
        std::memcpy(FBlock, other.FBlock, bytes);
        Store32(FBlock + 4, total);
    }
}

TGridCells& TGridCells::operator=(const TGridCells& other)
{
    if (this != &other)
        *this = TGridCells(other);
    return *this;
}

TGridCells::TGridCells(TGridCells&& other) noexcept
    : FBlock(std::exchange(other.FBlock, nullptr)), FRest(std::move(other.FRest))
{
}

TGridCells& TGridCells::operator=(TGridCells&& other) noexcept
{
    if (this != &other) {
        std::free(FBlock);
        FBlock = std::exchange(other.FBlock, nullptr);
        FRest = std::move(other.FRest);
    }
    return *this;
}

TGridCells::~TGridCells() { std::free(FBlock); }

TGridCells::TBytes TGridCells::Stored(size_t i) const
{
    if (!FBlock)
        return {nullptr, 0};
    const uint32_t begin = i == 0 ? 0 : EndOf(FBlock, i - 1);
    const uint32_t end = EndOf(FBlock, i);
    return {FBlock + HeaderSize(TotalOf(FBlock)) + begin, end - begin};
}

TGridCells::TBytes TGridCells::Utf8(size_t i) const
{
    const TBytes stored = Stored(i);
    if (stored.size != 2 || stored.data[0] != TokenMark)
        return stored;
    const QByteArray& text = CommonTexts().utf8[uchar(stored.data[1])];
    return {text.constData(), size_t(text.size())};
}

qsizetype TGridCells::DecodeInto(const char* p, size_t n, char16_t* out)
{
    char16_t* const start = out;
    const char* const e = p + n;
    while (p < e) {
        const auto b = uchar(*p);
        if (b < 0x80) {
            *out++ = b;
            ++p;
        } else if (b < 0xE0) {
            *out++ = char16_t(((b & 0x1F) << 6) | (uchar(p[1]) & 0x3F));
            p += 2;
        } else if (b < 0xF0) {
            *out++ = char16_t(((b & 0x0F) << 12) | ((uchar(p[1]) & 0x3F) << 6) | (uchar(p[2]) & 0x3F));
            p += 3;
        } else {
            const char32_t u = ((b & 0x07) << 18) | ((uchar(p[1]) & 0x3F) << 12) | ((uchar(p[2]) & 0x3F) << 6) |
                               (uchar(p[3]) & 0x3F);
            *out++ = QChar::highSurrogate(u);
            *out++ = QChar::lowSurrogate(u);
            p += 4;
        }
    }
    return out - start;
}

QString TGridCells::Get(size_t i) const
{
    if (i >= InlineCount)
        return FRest ? (*FRest)[i - InlineCount] : QString();
    const auto [p, n] = Utf8(i);
    if (n == 0)
        return {};
    QString s(Utf16Length(p, n), Qt::Uninitialized);
    DecodeInto(p, n, reinterpret_cast<char16_t*>(s.data()));
    return s;
}

bool TGridCells::IsEmpty(size_t i) const
{
    if (i >= InlineCount)
        return !FRest || (*FRest)[i - InlineCount].isEmpty();
    return Utf8(i).size == 0;
}

bool TGridCells::Equals(size_t i, QStringView text) const
{
    if (i >= InlineCount)
        return FRest ? (*FRest)[i - InlineCount] == text : text.isEmpty();
    const auto [p, n] = Utf8(i);
    const auto units = size_t(text.size());
    if (n < units || n > 3 * units)
        return false;
    // Decoded unit by unit as DecodeInto does; the block never holds a
    // surrogate pair as two three-byte halves, so equal units mean equal bytes.
    const auto* b = reinterpret_cast<const uchar*>(p);
    const auto* const e = b + n;
    const char16_t* t = text.utf16();
    const char16_t* const te = t + text.size();
    while (b < e && t < te) {
        const uchar c = *b;
        if (c < 0x80) {
            if (*t++ != c)
                return false;
            ++b;
        } else if (c < 0xE0) {
            if (*t++ != char16_t(((c & 0x1F) << 6) | (b[1] & 0x3F)))
                return false;
            b += 2;
        } else if (c < 0xF0) {
            if (*t++ != char16_t(((c & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F)))
                return false;
            b += 3;
        } else {
            const char32_t u = ((c & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) | (b[3] & 0x3F);
            if (te - t < 2 || t[0] != QChar::highSurrogate(u) || t[1] != QChar::lowSurrogate(u))
                return false;
            t += 2;
            b += 4;
        }
    }
    return b == e && t == te;
}

int TGridCells::ToInt(size_t i) const
{
    if (i < InlineCount) {
        // Row numbers: plain digits need no decoding.
        const auto [p, n] = Utf8(i);
        if (n > 0 && n <= 9 && std::all_of(p, p + n, [](char c) { return c >= '0' && c <= '9'; })) {
            int v = 0;
            for (size_t k = 0; k < n; ++k)
                v = v * 10 + (p[k] - '0');
            return v;
        }
    }
    return Get(i).toInt();
}

void TGridCells::Set(size_t i, const QString& text)
{
    if (i < InlineCount) {
        const TSource source(text);
        Replace(i, 1, &source, 0);
        return;
    }
    if (!FRest) {
        if (text.isEmpty())
            return;
        FRest = std::make_unique<TRest>();
    }
    (*FRest)[i - InlineCount] = text;
}

namespace {
size_t InBlock(size_t first, size_t count)
{
    return first < TGridCells::InlineCount ? std::min(count, TGridCells::InlineCount - first) : 0;
}
}  // namespace

void TGridCells::SetRange(size_t first, std::span<const QString> texts, size_t spare)
{
    const size_t inBlock = InBlock(first, texts.size());
    if (inBlock > 0) {
        TSource sources[InlineCount];
        std::copy_n(texts.begin(), inBlock, sources);
        Replace(first, inBlock, sources, spare);
    }
    for (size_t k = inBlock; k < texts.size(); ++k)
        Set(first + k, texts[k]);
}

void TGridCells::SetRange(size_t first, std::span<const TSource> texts, size_t spare)
{
    const size_t inBlock = InBlock(first, texts.size());
    if (inBlock > 0)
        Replace(first, inBlock, texts.data(), spare);
    for (size_t k = inBlock; k < texts.size(); ++k) {
        const TSource& t = texts[k];
        Set(first + k, t.IsUtf8 ? QString::fromUtf8(t.Bytes) : t.Text.toString());
    }
}

void TGridCells::Replace(size_t first, size_t count, const TSource* sources, size_t spare)
{
    // A text of the size it replaces (the next-play column mostly) is
    // written in place.
    if (count == 1 && FBlock && !sources[0].IsUtf8 && CommonIndex(sources[0].Text) < 0) {
        const TBytes old = Stored(first);
        if (Utf8Length(sources[0].Text) == old.size) {
            EncodeUtf8(sources[0].Text, FBlock + (old.data - FBlock));
            return;
        }
    }
    // Well-formed UTF-8 is the block's own form and is copied as it is;
    // other bytes are read as Qt reads them and encoded like UTF-16.
    QString decoded[InlineCount];
    TSource texts[InlineCount];
    size_t lens[InlineCount];
    int tokens[InlineCount];
    for (size_t k = 0; k < count; ++k) {
        texts[k] = sources[k];
        if (texts[k].IsUtf8 && !ReadsAsQtReadsIt(texts[k].Bytes)) {
            decoded[k] = QString::fromUtf8(texts[k].Bytes);
            texts[k] = TSource(decoded[k]);
        }
        tokens[k] = texts[k].IsUtf8 ? CommonIndex(texts[k].Bytes) : CommonIndex(texts[k].Text);
        lens[k] = tokens[k] >= 0       ? 2
                  : texts[k].IsUtf8 ? size_t(texts[k].Bytes.size())
                                    : Utf8Length(texts[k].Text);
    }
    const auto write = [&texts, &tokens](size_t k, char* out) {
        if (tokens[k] >= 0) {
            out[0] = TokenMark;
            out[1] = char(tokens[k]);
            return out + 2;
        }
        if (!texts[k].IsUtf8)
            return EncodeUtf8(texts[k].Text, out);
        const auto n = size_t(texts[k].Bytes.size());
        if (n > 0)
            std::memcpy(out, texts[k].Bytes.data(), n);
        return out + n;
    };

    uint32_t ends[CellsInBlock] = {};
    const uint32_t total = FBlock ? TotalOf(FBlock) : 0;
    if (FBlock)
        LoadEnds(FBlock, ends);
    const size_t last = first + count - 1;
    const uint32_t oldBegin = first == 0 ? 0 : ends[first - 1];
    const uint32_t oldEnd = ends[last];

    size_t mid = 0;
    uint32_t newEnds[CellsInBlock];
    std::copy(ends, ends + first, newEnds);
    for (size_t k = 0; k < count; ++k) {
        mid += lens[k];
        newEnds[first + k] = uint32_t(oldBegin + mid);
    }
    const size_t newTotal = size_t(total) - (oldEnd - oldBegin) + mid;
    if (newTotal > std::numeric_limits<uint32_t>::max())
        throw std::length_error("row texts too long");
    for (size_t j = last + 1; j < CellsInBlock; ++j)
        newEnds[j] = uint32_t(ends[j] - oldEnd + oldBegin + mid);
    if (newTotal == 0) {
        std::free(std::exchange(FBlock, nullptr));
        return;
    }

    const size_t capacity = FBlock ? CapacityOf(FBlock) : 0;
    if (FBlock && newTotal + spare <= capacity && capacity - newTotal <= std::max(MaxSlack, spare) &&
        OffsetWidth(newTotal) == OffsetWidth(total)) {
        char* text = FBlock + HeaderSize(total);
        std::memmove(text + oldBegin + mid, text + oldEnd, total - oldEnd);
        char* out = text + oldBegin;
        for (size_t k = 0; k < count; ++k)
            out = write(k, out);
        StoreEnds(FBlock, newTotal, newEnds);
        return;
    }

    const size_t header = HeaderSize(newTotal);
    const size_t newCapacity = newTotal + spare;
    char* block = static_cast<char*>(std::malloc(header + newCapacity));
    if (!block)
        throw std::bad_alloc();
    StoreEnds(block, newTotal, newEnds);
    Store32(block + 4, uint32_t(std::min<size_t>(newCapacity, std::numeric_limits<uint32_t>::max())));
    char* out = block + header;
    const char* oldText = FBlock ? FBlock + HeaderSize(total) : nullptr;
    if (oldBegin > 0) {
        std::memcpy(out, oldText, oldBegin);
        out += oldBegin;
    }
    for (size_t k = 0; k < count; ++k)
        out = write(k, out);
    if (total > oldEnd)
        std::memcpy(out, oldText + oldEnd, total - oldEnd);
    std::free(FBlock);
    FBlock = block;
}

TCellText::TCellText(const TGridCells& cells, size_t i)
{
    if (i >= TGridCells::InlineCount) {
        const QString text = cells.Get(i);
        FText.append(reinterpret_cast<const char16_t*>(text.constData()), text.size());
        return;
    }
    const auto [p, n] = cells.Utf8(i);
    FText.resize(qsizetype(n));
    FText.resize(TGridCells::DecodeInto(p, n, FText.data()));
}

TVirtualTreeAdapter::TVirtualTreeAdapter(bool isSort, QObject* parent)
    : QAbstractTableModel(parent), FIsSort(isSort), FSelection(this)
{
}

TVirtualTreeAdapter::~TVirtualTreeAdapter() = default;

void TVirtualTreeAdapter::BeginReset()
{
    if (!FResetting) {
        beginResetModel();
        FResetting = true;
    }
}

void TVirtualTreeAdapter::Clear()
{
    if (InBatch()) {
        BeginReset();
        FRows.clear();
        return;
    }
    beginResetModel();
    FRows.clear();
    endResetModel();
}

void TVirtualTreeAdapter::BeginUpdate() { ++FUpdateDepth; }

void TVirtualTreeAdapter::EndUpdate()
{
    if (FUpdateDepth == 0 || --FUpdateDepth > 0)
        return;
    if (FSortColumn >= 0)
        SortRows();
    if (FResetting) {
        FResetting = false;
        endResetModel();
    }
}

void TVirtualTreeAdapter::AddColumn(const QString& text, int width, bool isVisible)
{
    const int at = int(FColumns.size());
    beginInsertColumns({}, at, at);
    FColumns.push_back({text, width, isVisible});
    endInsertColumns();
    emit ColumnsChanged();
}

void TVirtualTreeAdapter::ClearColumns()
{
    if (FColumns.empty())
        return;
    beginRemoveColumns({}, 0, int(FColumns.size()) - 1);
    FColumns.clear();
    endRemoveColumns();
    emit ColumnsChanged();
}

void TVirtualTreeAdapter::AddRow(int count)
{
    if (count <= 0)
        return;
    const int first = RowCount();
    if (!FResetting)
        beginInsertRows({}, first, first + count - 1);
    FRows.reserve(FRows.size() + size_t(count));
    for (int i = 0; i < count; ++i) {
        auto row = std::make_unique<TGridData>();
        const int n = first + i;
        if (FDataList && n < int(FDataList->size()) && (*FDataList)[size_t(n)])
            *row = *(*FDataList)[size_t(n)];
        FRows.push_back(std::move(row));
    }
    if (!FResetting)
        endInsertRows();
}

void TVirtualTreeAdapter::DeleteRow(int pos)
{
    if (pos < 0 || pos >= RowCount())
        return;
    // The focus goes with its row: left to itself the selection model would
    // hand it to a neighbour, and the next row action would fall on a row
    // the user never chose.
    if (FocusedRow() == pos) {
        FSelection.clearSelection();
        FSelection.clearCurrentIndex();
    }
    if (!FResetting)
        beginRemoveRows({}, pos, pos);
    FRows.erase(FRows.begin() + pos);
    if (!FResetting)
        endRemoveRows();
}

PGridData TVirtualTreeAdapter::GetNodeOnRow(int row) const
{
    if (row < 0 || row >= RowCount())
        return nullptr;
    return FRows[size_t(row)].get();
}

QString TVirtualTreeAdapter::GetCell(int col, int row) const
{
    const TGridData* d = GetNodeOnRow(row);
    if (!d || col < 0 || col >= GridCellCount)
        return {};
    return d->value.Get(size_t(col));
}

void TVirtualTreeAdapter::SetCell(int col, int row, const QString& value)
{
    const PGridData d = GetNodeOnRow(row);
    if (!d || col < 0 || col >= GridCellCount)
        return;
    d->value.Set(size_t(col), value);
    if (!FResetting && col < columnCount()) {
        const QModelIndex i = index(row, col);
        emit dataChanged(i, i);
    }
}

void TVirtualTreeAdapter::CellsChanged(int col)
{
    if (FResetting || RowCount() == 0)
        return;
    if (col < columnCount())
        emit dataChanged(index(0, col), index(RowCount() - 1, col));
    if (col == FSortColumn)
        SortRows();
}

void TVirtualTreeAdapter::HeaderClick(int column)
{
    if (!FIsSort || column < 0 || column >= columnCount())
        return;
    FSortColumn = column;
    FSortDirection = FSortDirection == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    SortRows();
    emit SortChanged(FSortColumn, FSortDirection);
}

void TVirtualTreeAdapter::SetSort(int column, Qt::SortOrder order)
{
    if (!FIsSort || column < 0 || column >= columnCount())
        return;
    FSortColumn = column;
    FSortDirection = order;
    SortRows();
    emit SortChanged(FSortColumn, FSortDirection);
}

void TVirtualTreeAdapter::SortRows()
{
    if (FSortColumn < 0 || FRows.size() < 2)
        return;
    const size_t col = size_t(FSortColumn);
    const bool desc = FSortDirection == Qt::DescendingOrder;
    std::vector<QString> keys;
    keys.reserve(FRows.size());
    for (const auto& r : FRows)
        keys.push_back(r->value.Get(col));
    SortRowsBy(keys, [desc](const QString& x, const QString& y) {
        const int c = CompareCellsForSort(x, y);
        return desc ? c > 0 : c < 0;
    });
}

template <typename Key, typename Less>
void TVirtualTreeAdapter::SortRowsBy(const std::vector<Key>& keys, Less less)
{
    // The rows' keys are decoded once, not at every comparison.
    std::vector<size_t> order(FRows.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return less(keys[x], keys[y]); });
    const auto rearrange = [this, &order] {
        std::vector<std::unique_ptr<TGridData>> sorted;
        sorted.reserve(FRows.size());
        for (size_t k : order)
            sorted.push_back(std::move(FRows[k]));
        FRows = std::move(sorted);
    };
    if (FResetting) {
        rearrange();
        return;
    }
    // Keep the focus and other persistent indexes on their rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    rearrange();
    std::vector<int> where(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        where[order[i]] = int(i);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& idx : from)
        to << index(where[size_t(idx.row())], idx.column());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

TVirtualTreeAdapter::TReloadKey TVirtualTreeAdapter::ReloadKey(const TGridData& d) const
{
    return {FSortColumn >= 0 ? d.value.Get(size_t(FSortColumn)) : QString(), d.value.ToInt(0)};
}

std::vector<TVirtualTreeAdapter::TReloadKey> TVirtualTreeAdapter::ReloadKeys() const
{
    std::vector<TReloadKey> keys;
    keys.reserve(FRows.size());
    for (const auto& r : FRows)
        keys.push_back(ReloadKey(*r));
    return keys;
}

bool TVirtualTreeAdapter::ReloadLess(const TReloadKey& a, const TReloadKey& b) const
{
    if (FSortColumn >= 0) {
        const int c = CompareCellsForSort(a.sortCell, b.sortCell);
        if (c != 0)
            return FSortDirection == Qt::DescendingOrder ? c > 0 : c < 0;
    }
    return a.number < b.number;
}

int TVirtualTreeAdapter::FindRow(int col, const QString& value) const
{
    if (col < 0 || col >= GridCellCount)
        return -1;
    for (int i = 0; i < RowCount(); ++i)
        if (FRows[size_t(i)]->value.Equals(size_t(col), value))
            return i;
    return -1;
}

void TVirtualTreeAdapter::UpdateCell(int row, int col, const QString& value)
{
    if (!GetNodeOnRow(row) || col < 0 || col >= GridCellCount)
        return;
    SetCell(col, row, value);
    // Only the sort column decides a row's place besides its number.
    if (col == FSortColumn)
        PlaceRow(row);
}

void TVirtualTreeAdapter::PlaceRow(int row)
{
    const std::vector<TReloadKey> keys = ReloadKeys();
    const auto less = [this](const TReloadKey& x, const TReloadKey& y) { return ReloadLess(x, y); };
    // Where the row belongs among the others, when they are in reload order;
    // a header click may have left them otherwise (its sort keeps the order
    // of equal rows), and then the whole list is sorted.
    const auto b = keys.begin(), e = keys.end();
    const bool othersInOrder = std::is_sorted(b, b + row, less) && std::is_sorted(b + row + 1, e, less) &&
                               (row == 0 || row + 1 >= RowCount() || !less(keys[size_t(row) + 1], keys[size_t(row) - 1]));
    if (!othersInOrder) {
        SortRowsBy(keys, less);
        return;
    }
    const TReloadKey& moving = keys[size_t(row)];
    int to = row;
    if (row > 0 && less(moving, keys[size_t(row) - 1]))
        to = int(std::upper_bound(b, b + row, moving, less) - b);
    else if (row + 1 < RowCount() && less(keys[size_t(row) + 1], moving))
        to = int(std::lower_bound(b + row + 1, e, moving, less) - b) - 1;
    if (to == row)
        return;
    // Qt counts the destination before the move: below the row it is one more.
    if (!FResetting)
        beginMoveRows({}, row, row, {}, to > row ? to + 1 : to);
    auto taken = std::move(FRows[size_t(row)]);
    FRows.erase(FRows.begin() + row);
    FRows.insert(FRows.begin() + to, std::move(taken));
    if (!FResetting)
        endMoveRows();
}

void TVirtualTreeAdapter::InsertNumberedRow(const TGridData& data, int number)
{
    for (auto& r : FRows) {
        const int n = r->value.ToInt(0);
        if (n >= number)
            r->value.Set(0, QString::number(n + 1));
    }
    if (!FResetting && !FRows.empty())
        emit dataChanged(index(0, 0), index(RowCount() - 1, 0));
    auto row = std::make_unique<TGridData>(data);
    row->value.Set(0, QString::number(number));
    std::vector<TReloadKey> keys = ReloadKeys();
    const TReloadKey key = ReloadKey(*row);
    const auto less = [this](const TReloadKey& x, const TReloadKey& y) { return ReloadLess(x, y); };
    const int at = int(std::upper_bound(keys.begin(), keys.end(), key, less) - keys.begin());
    if (!FResetting)
        beginInsertRows({}, at, at);
    FRows.insert(FRows.begin() + at, std::move(row));
    keys.insert(keys.begin() + at, key);
    if (!FResetting)
        endInsertRows();
    if (!std::is_sorted(keys.begin(), keys.end(), less))
        PlaceRow(at);
}

int TVirtualTreeAdapter::FocusedRow() const
{
    // The current row counts only while it is selected: a list that merely
    // has the keyboard focus (on row 0, nothing chosen) has no row to act on.
    const QModelIndex i = FSelection.currentIndex();
    return i.isValid() && FSelection.isRowSelected(i.row(), {}) ? i.row() : -1;
}

void TVirtualTreeAdapter::SetFocusedRow(int row)
{
    if (row < 0 || row >= RowCount() || columnCount() == 0) {
        FSelection.clearCurrentIndex();
        return;
    }
    FSelection.setCurrentIndex(index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int TVirtualTreeAdapter::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : RowCount();
}

int TVirtualTreeAdapter::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FColumns.size());
}

QVariant TVirtualTreeAdapter::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= RowCount() || index.column() >= GridCellCount)
        return {};
    // A view asks for a dozen roles a cell; only these two decode it.
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole)
        return {};
    const QString text = FRows[size_t(index.row())]->value.Get(size_t(index.column()));
    if (role == Qt::DisplayRole)
        return text;
    auto it = FTextColors.constFind(text);
    if (it != FTextColors.constEnd())
        return it.value();
    return {};
}

QVariant TVirtualTreeAdapter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return FColumns[size_t(section)].Caption;
    return {};
}

// A row's cells (TGridCells): the texts of its first cells in one block,
// the texts most rows repeat as tokens of two bytes, the rest as strings.

#include "helpers/uVirtualTreeHelper.h"

#include "helpers/GridUtf8.h"
#include "model/PlanTypes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

using namespace GridUtf8;

namespace {
// Every offset table, loop and array below has this many slots, so the block always holds offsets
// for all inline cells, even empty ones.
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
// The width is chosen from the block's total text size, so one width serves every offset. For
// example, texts of 200 bytes give 1-byte offsets and a header of 8 + CellsInBlock bytes; 300
// bytes give 2-byte offsets; 70000 give 4.
size_t OffsetWidth(size_t total) { return total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : 4; }
size_t HeaderSize(size_t total) { return EndsAt + CellsInBlock * OffsetWidth(total); }
uint32_t TotalOf(const char* block) { return Load32(block); }
uint32_t CapacityOf(const char* block) { return Load32(block + 4); }

// Room past the texts that a block keeps when a write shrinks them, rather
// than moving the row: enough for the next-play text to come and go.
constexpr size_t MaxSlack = 32;

// The width is worked out again from the stored total at each read. The total and the offsets must
// therefore always be written together, as StoreEnds does.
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

// Widens every offset to 32 bits, so Replace can do its arithmetic without caring which width is
// stored.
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

// Writes the new total first and picks the offset width from it. The capacity at byte 4 is left
// alone; callers that build a new block store it themselves.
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
}  // namespace

namespace {
// 0xFF never occurs in well-formed UTF-8, so a two-byte cell starting with it can only be a token.
// Its second byte indexes the common texts.
constexpr char TokenMark = char(0xFF);

struct TCommonTexts {
    std::vector<QString> text;
    std::vector<QByteArray> utf8;
};

// Holds both forms at the same index, so a QString source and a UTF-8 source can each be matched
// without converting it.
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

// The copy is allocated at exactly header plus texts. Its capacity is therefore reset to the
// total, and the source's slack is not carried over. The cells past the block are copied deeply.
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

// Builds the copy first and then move-assigns it. If the copy throws, this object is left as it
// was.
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

// Frees its own block before taking the other's, so no block is leaked or owned twice.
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

// Returns the raw bytes, which may still be a token. Cell i runs from the end offset of cell i-1
// to its own. For example, ends {3,3,8,...} make cell 1 empty and cell 2 bytes 3 to 8 of the
// texts. With no block, every cell is empty.
TGridCells::TBytes TGridCells::Stored(size_t i) const
{
    if (!FBlock)
        return {nullptr, 0};
    const uint32_t begin = i == 0 ? 0 : EndOf(FBlock, i - 1);
    const uint32_t end = EndOf(FBlock, i);
    return {FBlock + HeaderSize(TotalOf(FBlock)) + begin, end - begin};
}

// Expands a token into the common text's UTF-8; any other bytes are returned as stored.
TGridCells::TBytes TGridCells::Utf8(size_t i) const
{
    const TBytes stored = Stored(i);
    if (stored.size != 2 || stored.data[0] != TokenMark)
        return stored;
    const QByteArray& text = CommonTexts().utf8[uchar(stored.data[1])];
    return {text.constData(), size_t(text.size())};
}

// Reads only lead bytes and relies on Replace keeping the block well-formed. out needs room for n
// units, since UTF-16 never takes more units than UTF-8 takes bytes. Four-byte sequences become a
// surrogate pair. Returns the number of units written.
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

// Cells past the block are kept as QStrings in FRest. Inline cells are decoded into a string sized
// exactly by Utf16Length, so it is never reallocated.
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

// Uses Utf8 rather than Stored, because a token takes two stored bytes yet stands for a text that
// is not empty.
bool TGridCells::IsEmpty(size_t i) const
{
    if (i >= InlineCount)
        return !FRest || (*FRest)[i - InlineCount].isEmpty();
    return Utf8(i).size == 0;
}

// Compares without building a QString. Each UTF-16 unit takes 1 to 3 bytes, and a surrogate pair
// takes 4 bytes for 2 units. So n must lie between units and 3 × units: "ab" against 7 bytes fails
// at once.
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
    // Equal only when both sides end together; a text that is a prefix of the other fails here.
    return b == e && t == te;
}

// At most nine digits, so the value stays below 1,000,000,000 and fits an int. Signs, spaces or
// longer numbers go through QString::toInt, which gives 0 when the text is not a number.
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

// A single inline cell goes through Replace like a range of one, with no spare room.
void TGridCells::Set(size_t i, const QString& text)
{
    if (i < InlineCount) {
        const TSource source(text);
        Replace(i, 1, &source, 0);
        return;
    }
    // Setting an empty text past the block, when no other cell there is set, allocates nothing.
    if (!FRest) {
        if (text.isEmpty())
            return;
        FRest = std::make_unique<TRest>();
    }
    (*FRest)[i - InlineCount] = text;
}

namespace {
// Counts how many of count cells starting at first fall in the block. For example, first =
// InlineCount - 2 and count 5 gives 2; a first at or past InlineCount gives 0.
size_t InBlock(size_t first, size_t count)
{
    return first < TGridCells::InlineCount ? std::min(count, TGridCells::InlineCount - first) : 0;
}
}  // namespace

// The inline part is replaced in one pass, so the block is rebuilt at most once; the rest goes
// cell by cell into FRest.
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

// The fast path leaves the offsets untouched, because the new UTF-8 takes exactly the bytes the
// old cell held. Common texts are excluded because they must be stored as tokens.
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
        // decoded keeps the converted text for the rest of Replace, since texts[k] is rebuilt from
        // it.
        if (texts[k].IsUtf8 && !ReadsAsQtReadsIt(texts[k].Bytes)) {
            decoded[k] = QString::fromUtf8(texts[k].Bytes);
            texts[k] = TSource(decoded[k]);
        }
        tokens[k] = texts[k].IsUtf8 ? CommonIndex(texts[k].Bytes) : CommonIndex(texts[k].Text);
        // A token always takes 2 bytes, whatever the length of its text.
        lens[k] = tokens[k] >= 0       ? 2
                  : texts[k].IsUtf8 ? size_t(texts[k].Bytes.size())
                                    : Utf8Length(texts[k].Text);
    }
    // Writes cell k at out and returns the position just past it, so the cells can be chained.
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

    // With no block, all ends stay zero and every cell reads as empty, so building a first block
    // is an ordinary replace of empty cells.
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
    // A null block is the form for "every inline cell empty", so a block with no text is freed
    // rather than kept.
    if (newTotal == 0) {
        std::free(std::exchange(FBlock, nullptr));
        return;
    }

    const size_t capacity = FBlock ? CapacityOf(FBlock) : 0;
    // The block is reused only when the new texts plus spare fit, the leftover slack stays under
    // max(MaxSlack, spare), and the offset width is unchanged, since the header size depends on
    // it. For example, capacity 100 and spare 0: a new total of 80 is reused, while 60 (slack 40)
    // gets a new block.
    if (FBlock && newTotal + spare <= capacity && capacity - newTotal <= std::max(MaxSlack, spare) &&
        OffsetWidth(newTotal) == OffsetWidth(total)) {
        char* text = FBlock + HeaderSize(total);
        // The tail after the replaced cells moves first, to its new place; the ranges can overlap,
        // hence memmove. The new texts then fill the gap before it.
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

// Decodes straight into FText. It first grows to n, the upper bound on units, then shrinks to the
// count DecodeInto returns.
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

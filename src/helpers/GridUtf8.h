#pragma once
// UTF-8 as the rows' cells keep their texts (TGridCells): written from
// UTF-16 so that every text comes back as it went in, and read back.

#include <QByteArrayView>
#include <QStringView>

#include <cstddef>

namespace GridUtf8 {

// Bytes the UTF-8 of s takes, as EncodeUtf8 writes it.
size_t Utf8Length(QStringView s);
// Writes the UTF-8 of s to out; gives the end of what it wrote.
char* EncodeUtf8(QStringView s, char* out);

// UTF-8 as the standard has it (no overlong forms, no surrogates, nothing
// past U+10FFFF, no sequence cut short) that does not begin with a byte-order
// mark, which QString::fromUtf8 drops: such bytes decode here exactly as Qt
// decodes them.
bool ReadsAsQtReadsIt(QByteArrayView bytes);

// Code units of the UTF-8 that EncodeUtf8 wrote.
qsizetype Utf16Length(const char* p, size_t n);

}  // namespace GridUtf8

/*
 * Helpers that cut text out between markers, trim input, and check or clean names for one-line
 * display; none of them keeps state.
 */
#include "helpers/TextHelper.h"

QStringView TextBetweenView(QStringView text, QStringView startMarker, QStringView endMarker)
{
    const qsizetype start = text.indexOf(startMarker);
    if (start < 0)
        return {};
    const qsizetype from = start + startMarker.size();
    // The end marker is searched from the start of text, not after the start marker. In "a]b[c]"
    // with "[" and "]", the first "]" lies before the start, so the result is empty.
    const qsizetype end = text.indexOf(endMarker);
    if (end < from)
        return {};
    return text.mid(from, end - from);
}

QString TextBetween(const QString& text, const QString& startMarker, const QString& endMarker)
{
    return TextBetweenView(text, startMarker, endMarker).toString();
}

QString TrimInput(const QString& text)
{
    qsizetype b = 0, e = text.size();
    // Every code unit up to the space counts as blank, so tabs and newlines are trimmed but a
    // non-breaking space is not.
    while (b < e && text[b].unicode() <= 32)
        ++b;
    while (e > b && text[e - 1].unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

namespace {
bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}
}  // namespace

bool HasControlCharacter(QStringView text)
{
    for (const QChar c : text)
        if (IsControl(c.unicode()))
            return true;
    return false;
}

QString CleanOutsideName(const QString& text, qsizetype maxChars)
{
    QString s = text.left(maxChars);
    // A cut that ends on a high surrogate drops it, so the kept text never ends in half a pair.
    if (s.size() < text.size() && !s.isEmpty() && s.back().isHighSurrogate())
        s.chop(1);  // not half a character
    for (QChar& c : s)
        if (IsControl(c.unicode()))
            c = u' ';
    return s;
}

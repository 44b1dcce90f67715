/*
 * Reads typed times of day into a second of the day and writes them back. Parse trims the text and
 * folds full-width characters with FoldWidth. It then reads either a bare run of digits, split by
 * its length, or parts joined by one separator. Checked bounds the hours, minutes and seconds
 * before they are summed into seconds. Text turns a second of the day back into zero-padded
 * HH:mm:ss.
 */
#include "model/TypedTime.h"

#include <QList>

namespace TypedTime {

QString FoldWidth(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        // The full-width block U+FF01..U+FF5E lies exactly 0xFEE0 above ASCII '!'..'~', so one
        // subtraction maps each, e.g. full-width '8' (U+FF18) becomes '8' (U+0038).
        if (c >= 0xFF01 && c <= 0xFF5E)
            c = char16_t(c - 0xFEE0);
        else if (c == 0x3000)
            c = u' ';
        else if (c == 0x3002)  // 。 typed for a full stop
            c = u'.';
        else if (c == 0x2010 || c == 0x2011 || c == 0x2012 || c == 0x2013 || c == 0x2014 || c == 0x2015 ||
                 c == 0x2212)
            c = u'-';
        else if (c == 0x301C)  // 〜
            c = u'~';
        out[i] = QChar(c);
    }
    return out;
}

namespace {
bool AllDigits(QStringView t)
{
    if (t.isEmpty())
        return false;
    for (QChar c : t)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Callers pass only digits, at most two at a time from Parse.
int Number(QStringView t)
{
    int v = 0;
    for (QChar c : t)
        v = v * 10 + (c.unicode() - u'0');
    return v;
}

std::optional<int> Checked(int h, int m, int s)
{
    if (h > 23 || m > 59 || s > 59)
        return std::nullopt;
    return h * 3600 + m * 60 + s;
}
}  // namespace

std::optional<int> Parse(QStringView text)
{
    const QString folded = FoldWidth(text.trimmed());
    const QStringView t(folded);
    // Eight characters is the longest accepted form ("08:45:30"), so anything longer is refused
    // before splitting.
    if (t.isEmpty() || t.size() > 8)
        return std::nullopt;
    if (AllDigits(t)) {
        switch (t.size()) {
        case 1:
        case 2:
            return Checked(Number(t), 0, 0);
        case 3:
            // Three digits are a one-digit hour and two minute digits: "845" gives 8*3600 + 45*60
            // = 31500.
            return Checked(Number(t.left(1)), Number(t.mid(1, 2)), 0);
        case 4:
            return Checked(Number(t.left(2)), Number(t.mid(2, 2)), 0);
        case 5:
            return Checked(Number(t.left(1)), Number(t.mid(1, 2)), Number(t.mid(3, 2)));
        case 6:
            return Checked(Number(t.left(2)), Number(t.mid(2, 2)), Number(t.mid(4, 2)));
        default:
            return std::nullopt;
        }
    }
    // One kind of separator throughout: "8:45:30" or "8.45.30", not "8:45.30".
    const QChar sep = t.contains(u':') ? QChar(u':') : QChar(u'.');
    const QList<QStringView> parts = t.split(sep);
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (!AllDigits(parts[i]) || (i == 0 ? parts[i].size() > 2 : parts[i].size() != 2))
            return std::nullopt;
    return Checked(Number(parts[0]), Number(parts[1]), parts.size() == 3 ? Number(parts[2]) : 0);
}

QString Text(int s)
{
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace TypedTime

#include "helpers/TextHelper.h"

QStringView TextBetweenView(QStringView text, QStringView startMarker, QStringView endMarker)
{
    const qsizetype start = text.indexOf(startMarker);
    if (start < 0)
        return {};
    const qsizetype from = start + startMarker.size();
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
    while (b < e && text[b].unicode() <= 32)
        ++b;
    while (e > b && text[e - 1].unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

QString WithoutQuotes(const QString& text)
{
    QString s = text;
    s.remove(u'\'');
    return s;
}

/*
 * Keeps the main window's state in section Window of the given settings file through IniHelper.
 * Reading checks every value: a frame only when all four numbers parse and it is at least 200 by
 * 150, number lists only when every part is a number from 0 to 100000, a sort only with direction
 * 0 or 1. Each writer first compares with what the file holds and skips keys that are unchanged,
 * so WriteWindowState makes at most one WriteIniStrings call. FitInside is plain geometry that
 * keeps a restored window reachable on screen.
 */
#include "forms/WindowState.h"

#include <QStringList>

#include "helpers/IniHelper.h"

namespace {
const QString Section = QStringLiteral("Window");
// The lists whose columns and sort are kept, under keys such as "ColumnsDay" and "SortDay"; a list
// not named here is neither read nor written.
const QStringList ListNames = {QStringLiteral("Once"),    QStringLiteral("Day"),     QStringLiteral("Week"),
                               QStringLiteral("Month"),   QStringLiteral("Holiday"), QStringLiteral("Playing"),
                               QStringLiteral("Log")};

// "a,b,c" of non-negative numbers; empty when any part is not one.
QList<int> Numbers(const QString& text)
{
    QList<int> out;
    if (text.trimmed().isEmpty())
        return out;
    for (const QString& part : text.split(u',')) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        // One bad part drops the whole list: "120,x,80" gives an empty list, which callers treat
        // as nothing kept.
        if (!ok || n < 0 || n > 100000)
            return {};
        out << n;
    }
    return out;
}

QString Text(const QList<int>& numbers)
{
    QStringList parts;
    for (int n : numbers)
        parts << QString::number(n);
    return parts.join(u',');
}

int Number(const QString& key, const QString& iniFile, bool* ok)
{
    const QString text = ReadIniString(Section, key, QString(), iniFile).trimmed();
    // A missing key reads as empty text, and toInt then sets ok to false.
    return text.toInt(ok);
}
}  // namespace

TWindowState ReadWindowState(const QString& iniFile)
{
    TWindowState s;
    bool okL = false, okT = false, okW = false, okH = false;
    const int left = Number(QStringLiteral("Left"), iniFile, &okL);
    const int top = Number(QStringLiteral("Top"), iniFile, &okT);
    const int width = Number(QStringLiteral("Width"), iniFile, &okW);
    const int height = Number(QStringLiteral("Height"), iniFile, &okH);
    if (okL && okT && okW && okH && width >= 200 && height >= 150)
        s.Geometry = QRect(left, top, width, height);
    // Absent from the file, the window opens maximized.
    s.Maximized = ReadIniBool(Section, QStringLiteral("Maximized"), true, iniFile);
    s.Splitter = Numbers(ReadIniString(Section, QStringLiteral("Splitter"), QString(), iniFile));
    bool okPage = false;
    const int page = Number(QStringLiteral("Page"), iniFile, &okPage);
    if (okPage && page >= 0)
        s.Page = page;
    for (const QString& name : ListNames) {
        const QList<int> widths =
            Numbers(ReadIniString(Section, QStringLiteral("Columns") + name, QString(), iniFile));
        if (!widths.isEmpty())
            s.Columns.insert(name, widths);
        const QList<int> sort = Numbers(ReadIniString(Section, QStringLiteral("Sort") + name, QString(), iniFile));
        // "3,1" means column 3, descending; the column cannot be negative because Numbers refuses
        // negative parts.
        if (sort.size() == 2 && sort[1] <= 1)
            s.Sort.insert(name, {sort[0], sort[1]});
    }
    return s;
}

bool WriteWindowState(const QString& iniFile, const TWindowState& state)
{
    TIniEntries entries;
    // Only what changed, in one replacement of the file: a close that
    // changed nothing writes nothing.
    auto write = [&](const QString& key, const QString& value) {
        // Compared as text, so "0100" in the file and "100" differ and the key is written again.
        if (ReadIniString(Section, key, QString(), iniFile) != value)
            entries.append({key, value});
    };
    // A null Geometry leaves the position keys in the file as they are.
    if (!state.Geometry.isNull()) {
        write(QStringLiteral("Left"), QString::number(state.Geometry.left()));
        write(QStringLiteral("Top"), QString::number(state.Geometry.top()));
        write(QStringLiteral("Width"), QString::number(state.Geometry.width()));
        write(QStringLiteral("Height"), QString::number(state.Geometry.height()));
    }
    write(QStringLiteral("Maximized"), IniBoolText(state.Maximized));
    if (!state.Splitter.isEmpty())
        write(QStringLiteral("Splitter"), Text(state.Splitter));
    if (state.Page >= 0)
        write(QStringLiteral("Page"), QString::number(state.Page));
    // Sort is not written here; WriteWindowSort writes it as soon as it changes.
    for (const QString& name : ListNames)
        if (state.Columns.contains(name))
            write(QStringLiteral("Columns") + name, Text(state.Columns.value(name)));
    // Nothing changed: true without touching the file.
    return entries.isEmpty() || WriteIniStrings(Section, entries, iniFile);
}

bool WriteWindowPage(const QString& iniFile, int page)
{
    if (ReadIniString(Section, QStringLiteral("Page"), QString(), iniFile) == QString::number(page))
        return true;
    return WriteIniString(Section, QStringLiteral("Page"), QString::number(page), iniFile);
}

bool WriteWindowSort(const QString& iniFile, const QString& list, int column, int order)
{
    const QString key = QStringLiteral("Sort") + list;
    // The same "column,order" form that Numbers reads back.
    const QString value = QStringLiteral("%1,%2").arg(column).arg(order);
    if (ReadIniString(Section, key, QString(), iniFile) == value)
        return true;
    return WriteIniString(Section, key, value, iniFile);
}

QRect FitInside(const QRect& rect, const QRect& area)
{
    // An empty area leaves the rect unchanged.
    if (area.isEmpty())
        return rect;
    // The size is bounded first, so the moves below always fit: a 400 by 300 rect at x 1800 in a
    // 1920 wide area has right 2199, moves right to 1919, and starts at 1520.
    QRect r(rect.topLeft(), rect.size().boundedTo(area.size()));
    if (r.right() > area.right())
        r.moveRight(area.right());
    if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    if (r.left() < area.left())
        r.moveLeft(area.left());
    if (r.top() < area.top())
        r.moveTop(area.top());
    return r;
}

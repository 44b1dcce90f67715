#pragma once
// The main window's size and place, its splitter positions and the column
// widths of its lists, kept between runs in section Window of the settings
// file. Written when the program closes, read when the window is created.

#include <QHash>
#include <QPair>
#include <QList>
#include <QRect>
#include <QString>

struct TWindowState {
    QRect Geometry;          // the window's normal (not maximized) frame; null when none kept
    bool Maximized = true;   // the program opens maximized unless told otherwise
    QList<int> Splitter;     // panel heights, top to bottom; empty when none kept
    QHash<QString, QList<int>> Columns;  // widths by list, in column order; 0 for a hidden column
    int Page = -1;           // the page of the plan lists shown last; -1 when none kept
    // The column and direction (0 ascending, 1 descending) each list was
    // sorted by with a header click, by list.
    QHash<QString, QPair<int, int>> Sort;
};

TWindowState ReadWindowState(const QString& iniFile);
// Writes the keys that changed, in one replacement of the file; false when
// it could not be written.
bool WriteWindowState(const QString& iniFile, const TWindowState& state);

// Only the page shown last (written as soon as it changes).
bool WriteWindowPage(const QString& iniFile, int page);
// Only a list's sort (written as soon as it changes).
bool WriteWindowSort(const QString& iniFile, const QString& list, int column, int order);

// rect moved and shrunk so that it lies inside area (a window the user can reach).
QRect FitInside(const QRect& rect, const QRect& area);

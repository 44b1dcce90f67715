#pragma once
// A timetable as it is pasted from a spreadsheet, a document or a text file:
// one bell a line, with its begin time, a name, and optionally an end time
// ("08:00-08:45", or a column of its own) and a music file. Tabs, commas,
// blanks and full-width characters all separate; a line that cannot be read
// is kept with the reason, so the user is told which line and why.

#include <QString>

#include <vector>

struct TTimetableLine {
    int LineNo = 0;    // 1 for the first line of the text
    QString Text;      // the line as pasted, trimmed
    int Begin = -1;    // second of the day
    int End = -1;      // second of the day; -1 when the line gives none
    QString Name;      // the line's other words; empty when it has none
    QString Music;     // a music file the line names; empty when none
    QString Error;     // why the line cannot be used; empty when it can
};

// Every line that is not blank, in order.
std::vector<TTimetableLine> ParseTimetable(const QString& text);

#pragma once
// The lists the schedule keeps and the window shows: the four plan kinds,
// the no-play periods, the playing queue and the run log. The engine fills
// them; views and the code that edits plans reach them only through here.

#include <QString>

#include <array>

#include "helpers/uVirtualTreeHelper.h"

class QObject;

class TEngineLists {
public:
    // The lists are owned by owner (as its children), with header-click sorting.
    explicit TEngineLists(QObject* owner);

    TVirtualTreeAdapter* Once() const { return FOnce; }
    TVirtualTreeAdapter* Day() const { return FDay; }
    TVirtualTreeAdapter* Week() const { return FWeek; }
    TVirtualTreeAdapter* Month() const { return FMonth; }
    TVirtualTreeAdapter* Holiday() const { return FHoliday; }
    TVirtualTreeAdapter* Playing() const { return FPlaying; }  // shows the queue
    TVirtualTreeAdapter* Log() const { return FLog; }
    // The four plan lists, kind by kind (once, day, week, month).
    std::array<TVirtualTreeAdapter*, 4> Plans() const { return {FOnce, FDay, FWeek, FMonth}; }
    // The list of a plan kind word (nullptr for an unknown word).
    TVirtualTreeAdapter* Plan(const QString& planType) const;

    // The columns of each list. Plan lists and the queue share one layout;
    // other code reads cells by these indexes.
    static void InitPlanColumns(TVirtualTreeAdapter* adapter);
    void InitHolidayColumns();
    static void InitLogColumns(TVirtualTreeAdapter* adapter);

private:
    TVirtualTreeAdapter* FOnce;
    TVirtualTreeAdapter* FDay;
    TVirtualTreeAdapter* FWeek;
    TVirtualTreeAdapter* FMonth;
    TVirtualTreeAdapter* FHoliday;
    TVirtualTreeAdapter* FPlaying;
    TVirtualTreeAdapter* FLog;
};

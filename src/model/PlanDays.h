#pragma once
// When a plan plays: on which days its kind, its date limit, its status and
// the no-play periods let it start, and at which second of the day. This is
// the one rule: the due check, "下次播放", the time table and the collision
// warnings all ask it, so a new kind of day is taught here and nowhere else.
// It reads the stored texts of a plan and of the no-play periods and knows
// nothing of the lists that show them.

#include <QString>
#include <QStringView>

#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

// "yyyy-MM-dd" as a Julian day and "HH:mm:ss" as a second of the day, in
// exactly those forms; false for any other text.
bool ParseDayText(QStringView text, qint64& julianDay);
bool ParseTimeText(QStringView text, int& secondOfDay);

// Hears each stored date text that is no date (the due check reports them).
using TBadDateText = std::function<void(QStringView text)>;

// The enabled no-play periods as sorted, merged day ranges, and their names.
class TNoPlayDays {
public:
    void Add(qint64 firstDay, qint64 lastDay, const QString& name = QString());
    // A stored period (its status, begin date and end date): added when it
    // is "已启用" and both dates read. badDate hears each date of an enabled
    // period that does not read, the begin first.
    void AddStored(QStringView status, QStringView beginDate, QStringView endDate, const QString& name,
                   const TBadDateText& badDate = {});
    // The first day on or after day that lies in no period.
    qint64 FirstFreeDay(qint64 day) const;
    bool Contains(qint64 day) const { return FirstFreeDay(day) != day; }
    // The name of the first period (in the order added) that holds day.
    QString NameOn(qint64 day) const;

private:
    struct TNamed {
        qint64 First, Last;
        QString Name;
    };
    void Merge() const;
    mutable std::vector<std::pair<qint64, qint64>> FRanges;
    mutable bool FMerged = true;
    std::vector<TNamed> FNamed;  // in the order added
};

// A plan's stored texts that decide when it plays (tb_Plan's columns).
struct TPlanTexts {
    QStringView Kind;  // PlanType
    QStringView Status;
    QStringView PlayDate;
    QStringView Begin;
    QStringView LimitBegin, LimitEnd;
};

// A plan's day rule, read once from its texts: on which days its kind and
// date limit let it start, and at which second of the day.
struct TPlanRule {
    enum TKind : quint8 { Once, Day, Week, Month };
    TKind Kind = Day;
    bool Enabled = false;  // "已启用"
    int Begin = 0;         // second of the day
    qint64 OnceDay = 0;    // one-time: its date
    int WeekMask = 0;      // weekly: bit i for Monday + i
    int MonthDay = 0;      // monthly: the day of the month
    // The date limit, both ends included (one-time plans have none).
    qint64 First = std::numeric_limits<qint64>::min();
    qint64 Last = std::numeric_limits<qint64>::max();

    // None when the kind, begin time, play date or limit do not read (such
    // a plan never plays). badDate hears each limit date that does not read.
    static std::optional<TPlanRule> Read(const TPlanTexts& texts, const TBadDateText& badDate = {});
    // The kind's play date and the date limit allow the day.
    bool Allows(qint64 day) const;
    // The first day on or after day that Allows; none when none comes.
    std::optional<qint64> NextAllowedDay(qint64 day) const;
};

// How a plan stands on one day.
enum class TDayStart : quint8 {
    None,      // its days and limit leave this day out
    Starts,    // it starts at its begin second
    Disabled,  // it would start, but is not "已启用"
    NoPlay,    // it would start, but an enabled no-play period holds the day
};

// Whether the plan starts on day: its kind and limit allow the day, no
// no-play period holds it (one-time plans ignore them), and it is "已启用".
// When it starts, it starts at rule.Begin.
TDayStart PlanOnDay(const TPlanRule& rule, const TNoPlayDays& noPlay, qint64 day);
// The first day on or after day on which PlanOnDay says it starts; none
// when none comes.
std::optional<qint64> NextStartDay(const TPlanRule& rule, const TNoPlayDays& noPlay, qint64 day);

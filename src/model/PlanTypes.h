#pragma once
// Records and the fixed words that are stored in, shown from and compared
// against the schedule tables.

#include <QString>

namespace PlanWords {
// Plan kinds (tb_Plan.PlanType)
inline const QString Once = QStringLiteral("一次性定时播放");
inline const QString Day = QStringLiteral("每天定时播放");
inline const QString Week = QStringLiteral("每周定时播放");
inline const QString Month = QStringLiteral("每月定时播放");

// Statuses
inline const QString Enabled = QStringLiteral("已启用");
inline const QString Disabled = QStringLiteral("已禁用");
inline const QString Waiting = QStringLiteral("等待播放");
inline const QString Playing = QStringLiteral("正在播放");
inline const QString Completed = QStringLiteral("成功完成");
inline const QString StoppedByUser = QStringLiteral("用户终止播放");
// A run whose music could not be opened; kept apart from a real completion.
inline const QString PlayFailed = QStringLiteral("播放失败");
// A plan found too long after its second (the machine slept, the clock
// jumped): it did not play.
inline const QString Missed = QStringLiteral("错过播放");

inline const QString NoLimit = QStringLiteral("无限制");
inline const QString EveryDay = QStringLiteral("每天");
}  // namespace PlanWords

struct TPlanRecord {
    QString ID, PlanType, Status, PlanName, PlayDate, BeginTime, EndTime, MusicUrl,
        LimitBeginDate, LimitEndDate;
};

struct THolidayRecord {
    QString ID, HolidayName, Status, BeginDate, EndDate;
};

struct TLogRecord {
    QString ID, CreateTime, PlanType, Status, PlanName, PlayDate, BeginTime, EndTime, MusicUrl,
        LimitBeginDate, LimitEndDate;
};

// Date-limit display text: "无限制", or begin~end.
inline QString LimitDisplayText(const QString& limitBegin, const QString& limitEnd)
{
    return limitBegin == PlanWords::NoLimit ? PlanWords::NoLimit : limitBegin + u'~' + limitEnd;
}

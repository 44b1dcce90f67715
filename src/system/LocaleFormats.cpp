/*
 * Reports the system locale's short date and time formats until SetFormats records the program's
 * own formats, which then win for both.
 */
#include "system/LocaleFormats.h"

#include <QLocale>

QString TSystemLocaleFormats::ShortDateFormat() const
{
    return FShortDate ? *FShortDate : QLocale::system().dateFormat(QLocale::ShortFormat);
}

QString TSystemLocaleFormats::TimeFormat() const
{
    return FTime ? *FTime : QLocale::system().timeFormat(QLocale::ShortFormat);
}

void TSystemLocaleFormats::SetFormats(const QString& shortDate, const QString& time)
{
    FShortDate = shortDate;
    FTime = time;
}

#include "helpers/FontHelper.h"

#include <QFontInfo>
#include <QStringList>

QFont WithChineseFallback(const QFont& font)
{
    QFont result = font;
    // The resolved family, not the asked one: a family that is not installed
    // would otherwise pass Latin text to the Chinese face too.
    const QString own = QFontInfo(font).family();
    QStringList families{own};
    if (own.compare(PreferredChineseFamily, Qt::CaseInsensitive) != 0)
        families << PreferredChineseFamily;
    result.setFamilies(families);
    return result;
}

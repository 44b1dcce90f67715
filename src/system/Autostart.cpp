#include "system/Autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "system/DesktopShortcut.h"

QString AutostartEntryFile(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name + QStringLiteral(".desktop"));
}

bool WriteRegString(const QString& folder, const QString& name, const QString& programFile)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    using namespace DesktopEntry;
    const QString text = QStringLiteral("[Desktop Entry]\n")
        + QStringLiteral("Type=Application\n")
        + QStringLiteral("Name=") + EscapeValue(ProductTitle) + u'\n'
        + QStringLiteral("Exec=") + ExecValue(programFile) + u'\n'
        + QStringLiteral("Terminal=false\n");
    QSaveFile out(AutostartEntryFile(folder, name));
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(text.toUtf8());
    return out.commit();
}

bool DeleteRegValue(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return false;
    return QFile::remove(AutostartEntryFile(folder, name));
}

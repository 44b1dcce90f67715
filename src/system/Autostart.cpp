/*
 * Writes and removes the XDG autostart entry. AutostartEntryFile names the file, WriteRegString
 * creates the folder and replaces the file with a minimal launcher built from the DesktopEntry
 * escaping helpers, and DeleteRegValue deletes the file.
 */
#include "system/Autostart.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include "helpers/FileHelper.h"
#include "system/DesktopShortcut.h"

QString AutostartEntryFile(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name + QStringLiteral(".desktop"));
}

bool WriteRegString(const QString& folder, const QString& name, const QString& programFile, QString* error)
{
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("no folder");
        return false;
    }
    // errno is cleared so a value left by earlier calls is not reported; if mkpath fails without
    // setting it, the EACCES text is used.
    errno = 0;
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno ? errno : EACCES));
        return false;
    }
    using namespace DesktopEntry;
    const QString text = QStringLiteral("[Desktop Entry]\n")
        + QStringLiteral("Type=Application\n")
        + QStringLiteral("Name=") + EscapeValue(ProductTitle) + u'\n'
        + QStringLiteral("Exec=") + ExecValue(programFile) + u'\n'
        + QStringLiteral("Terminal=false\n");
    return ReplaceFileContent(AutostartEntryFile(folder, name), text.toUtf8(), error);
}

bool DeleteRegValue(const QString& folder, const QString& name, QString* error)
{
    // An empty folder returns false and leaves *error untouched.
    if (folder.isEmpty())
        return false;
    QFile entry(AutostartEntryFile(folder, name));
    if (entry.remove())
        return true;
    if (error)
        *error = entry.errorString();
    return false;
}

#include "system/DataLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "system/DesktopShortcut.h"

namespace {
QString WithSeparator(QString folder)
{
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

// access() asks the kernel: a read-only mount counts as not writable, which
// the permission bits alone would not show.
bool WritableFolder(const QString& folder)
{
    struct stat st{};
    const QByteArray path = QFile::encodeName(folder);
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.constData(), W_OK | X_OK) == 0;
}

QString FolderFailedText(const QString& folder, const char* reason)
{
    return QStringLiteral("无法创建数据文件夹：%1\r\r原因：%2").arg(folder, QString::fromLocal8Bit(reason));
}

QString UserDataHome()
{
    // XDG base directories: a relative path is to be ignored.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (!data.isEmpty() && !QDir::isRelativePath(data))
        return data;
    return QDir::homePath() + QStringLiteral("/.local/share");
}
}  // namespace

TDataLocation FindDataLocation(const QString& programFolder)
{
    const QString program = WithSeparator(programFolder);
    if (WritableFolder(program + QStringLiteral("Data")))
        return {program, true, {}};
    TDataLocation user{WithSeparator(QDir::cleanPath(UserDataHome() + QStringLiteral("/TimingPlayMusic"))), false, {}};
    // A portable folder whose Data has become read-only (a permission
    // changed, a disk remounted) still holds the school's plans.
    if (QFileInfo(program + QStringLiteral("Data/Data.dll")).isFile())
        user.UnwritablePortableData = program + QStringLiteral("Data");
    return user;
}

QString UnwritablePortableDataText(const TDataLocation& location)
{
    if (location.UnwritablePortableData.isEmpty())
        return {};
    return QStringLiteral("程序文件夹中的数据文件夹“%1”有数据库，但程序无法写入这个文件夹。\r\r"
                          "程序没有改用另一个数据文件夹“%2”：那里的计划不是这里的计划。"
                          "请让“%1”可以写入（或者移走其中的 Data.dll）后再启动。")
        .arg(QDir::toNativeSeparators(location.UnwritablePortableData),
             QDir::toNativeSeparators(location.Folder + QStringLiteral("Data")));
}

bool MakeDataFolder(const TDataLocation& location, QString* error)
{
    // Folders that do not exist yet are made one by one with mode 0700, as
    // the XDG base directories ask for; existing ones keep their mode.
    const QString target = QDir::cleanPath(location.Folder + QStringLiteral("Data"));
    QString path;
    for (const QString& part : target.split(u'/')) {
        path += part;
        if (!path.isEmpty() && !QFileInfo(path).isDir()) {
            if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
                if (error)
                    *error = FolderFailedText(path, std::strerror(errno));
                return false;
            }
        }
        path += u'/';
    }
    if (QFileInfo(target).isDir())
        return true;
    if (error)
        *error = FolderFailedText(target, std::strerror(ENOTDIR));
    return false;
}

QString LauncherIcon(const QString& programFolder)
{
    const QString beside = WithSeparator(programFolder) + QStringLiteral("TimingPlayMusic.png");
    return QFileInfo::exists(beside) ? beside : PackageAppId;
}

QString FolderForDisplay(const QString& folder)
{
    const QString home = WithSeparator(QDir::homePath());
    QString shown = QDir::cleanPath(folder);
    if (home != QStringLiteral("/") && WithSeparator(shown).startsWith(home))
        shown = QStringLiteral("~/") + shown.mid(home.size());
    return shown;
}

QString MainWindowTitle(const TDataLocation& location)
{
    if (location.Portable)
        return ProductTitle;
    return ProductTitle + QStringLiteral(" - 数据文件夹：") + FolderForDisplay(location.Folder);
}

bool PackageMenuEntryInstalled()
{
    return !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, PackageAppId + QStringLiteral(".desktop"))
                .isEmpty();
}

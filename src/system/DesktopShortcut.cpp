/*
 * Builds freedesktop desktop entry text and writes it as launchers. The DesktopEntry helpers quote
 * and escape values, and LauncherText assembles one entry from the program file, the icon and
 * optional extra lines. WriteLauncher replaces the file whole and then marks it executable.
 * CreateDesktopShortcut and CreateApplicationMenuEntry share that path and differ in the folder,
 * the file name and the menu lines.
 */
#include "system/DesktopShortcut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "helpers/FileHelper.h"

namespace DesktopEntry {

QString QuoteExecArgument(const QString& arg)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : arg) {
        // These four characters keep a special meaning inside the double quotes of an Exec
        // argument, so each gets a backslash: a$b becomes "a\$b".
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        out += c;
    }
    out += u'"';
    return out;
}

QString EscapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u' ' && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

QString ExecValue(const QString& programFile)
{
    // Quoting comes first and string escaping second, so each backslash added by quoting is
    // doubled again (a $ ends as \\$ in the file); then % becomes %% so nothing like %f is read as
    // a field code.
    QString v = EscapeValue(QuoteExecArgument(programFile));
    v.replace(u'%', QStringLiteral("%%"));
    return v;
}

}  // namespace DesktopEntry

QString DesktopShortcutFileName()
{
    // left(5) keeps "V2019" of the version text.
    return ProductTitle + u' ' + ProductVersionText.left(5) + QStringLiteral(".desktop");
}

namespace {
QString LauncherText(const QString& programFile, const QString& iconFile, const QString& extraLines)
{
    // absolutePath is the folder that holds programFile; the trailing slash is added for the Path
    // key.
    QString workFolder = QFileInfo(programFile).absolutePath();
    if (!workFolder.endsWith(u'/'))
        workFolder += u'/';

    using namespace DesktopEntry;
    const QString text = QStringLiteral("[Desktop Entry]\n")
        + QStringLiteral("Type=Application\n")
        + QStringLiteral("Name=") + EscapeValue(ProductTitle + u' ' + ProductVersionText.left(5)) + u'\n'
        + QStringLiteral("Comment=") + EscapeValue(ProductTitle) + u'\n'
        + QStringLiteral("Exec=") + ExecValue(programFile) + u'\n'
        + QStringLiteral("Path=") + EscapeValue(workFolder) + u'\n'
        + QStringLiteral("Icon=") + EscapeValue(iconFile) + u'\n'
        + QStringLiteral("Terminal=false\n")
        + extraLines;
    return text;
}

// Replaced only by a whole new file, then marked executable: desktops start
// only launchers marked so.
bool WriteLauncher(const QString& fileName, const QString& text, QString* error)
{
    if (!ReplaceFileContent(fileName, text.toUtf8(), error))
        return false;
    QFile launcher(fileName);
    if (launcher.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                | QFileDevice::ExeOther))
        return true;
    if (error)
        *error = launcher.errorString();
    return false;
}
}  // namespace

QString ApplicationMenuFileName() { return QStringLiteral("TimingPlayMusic.desktop"); }

bool CreateApplicationMenuEntry(const QString& programFile, const QString& iconFile,
                                const QString& applicationsFolder)
{
    // Unlike the desktop shortcut, the menu folder is created here, and no error text is kept.
    if (applicationsFolder.isEmpty() || !QDir().mkpath(applicationsFolder))
        return false;
    // The window's class is the program's name: the taskbar puts the running
    // window under this entry's icon.
    const QString extra = QStringLiteral("Categories=AudioVideo;Audio;Player;\n")
        + QStringLiteral("Keywords=music;timer;bell;schedule;定时;播放;\n")
        + QStringLiteral("StartupWMClass=TimingPlayMusic\n");
    return WriteLauncher(QDir(applicationsFolder).filePath(ApplicationMenuFileName()),
                         LauncherText(programFile, iconFile, extra), nullptr);
}

bool CreateDesktopShortcut(const QString& programFile, const QString& iconFile, const QString& desktopFolder,
                           QString* error)
{
    // A desktop folder that does not exist returns false without touching *error.
    if (desktopFolder.isEmpty() || !QFileInfo(desktopFolder).isDir())
        return false;
    return WriteLauncher(QDir(desktopFolder).filePath(DesktopShortcutFileName()),
                         LauncherText(programFile, iconFile, QString()), error);
}

#pragma once
// Desktop entry files (freedesktop.org format): the launcher on the user's
// desktop, and the text helpers the autostart entry shares with it.

#include <QString>

inline const QString ProductTitle = QStringLiteral("青禾定时播放音乐软件");
inline const QString ProductVersionText = QStringLiteral("V2019.04.02");

// "青禾定时播放音乐软件 V2019.desktop"
QString DesktopShortcutFileName();

// Writes (or replaces) the launcher in desktopFolder: runs programFile in the
// program's folder, with the product title as comment and iconFile as icon,
// executable. A missing folder or a failed write gives false; nothing is created
// beyond the one file, and a launcher that was there stays as it was. Only a
// failed write fills *error (when given): a machine without a desktop folder
// has nothing to report.
bool CreateDesktopShortcut(const QString& programFile, const QString& iconFile, const QString& desktopFolder,
                           QString* error = nullptr);

// "TimingPlayMusic.desktop"
QString ApplicationMenuFileName();

// Writes (or replaces) the program's entry in the application menu: the same
// launcher with menu categories, in applicationsFolder (created when missing).
bool CreateApplicationMenuEntry(const QString& programFile, const QString& iconFile,
                                const QString& applicationsFolder);

namespace DesktopEntry {
// One Exec argument: always double-quoted, with " ` $ \ backslash-escaped inside.
QString QuoteExecArgument(const QString& arg);
// A value of type string: backslash, newline, tab and CR escaped, a leading
// blank written as \s.
QString EscapeValue(const QString& value);
// The Exec line's value that runs exactly programFile, without arguments
// (quoted, string-escaped, and % doubled so no field code is read into it).
QString ExecValue(const QString& programFile);
}  // namespace DesktopEntry

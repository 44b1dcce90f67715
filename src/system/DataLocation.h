#pragma once
// Where the program keeps its Data folder (database, settings, lock).
//
// A program folder with a Data folder it may write is a portable program
// folder, carried as a whole: everything stays beside the program. An
// installed program (under /usr/bin, say) has no such folder; each user then
// keeps their own under the XDG data folder.

#include <QString>

// The desktop file and AppStream id of the installed package.
inline const QString PackageAppId = QStringLiteral(TPM_APP_ID);

struct TDataLocation {
    QString Folder;         // holds Data/; with trailing separator
    bool Portable = false;  // the program's own folder
    // The program folder's Data when it holds a database but cannot be
    // written: the program must not run on another folder's data instead
    // without a word (empty otherwise).
    QString UnwritablePortableData;
};

// programFolder is the executable's folder. Not portable: the folder is
// $XDG_DATA_HOME/TimingPlayMusic, or ~/.local/share/TimingPlayMusic when
// XDG_DATA_HOME is unset, empty or relative. Nothing is created.
TDataLocation FindDataLocation(const QString& programFolder);

// What the user is told when the program folder's Data holds a database
// that cannot be written, naming both folders; empty when it does not.
QString UnwritablePortableDataText(const TDataLocation& location);

// Creates the folder's Data folder (and what is missing above it) readable
// by the user alone. False, with *error saying why, when it cannot be made.
bool MakeDataFolder(const TDataLocation& location, QString* error = nullptr);

// The icon the program's launchers name: the picture beside the program
// when there is one, else the installed package's icon by its theme name.
QString LauncherIcon(const QString& programFolder);

// A folder as shown to the user: under the home folder as "~/...".
QString FolderForDisplay(const QString& folder);

// The main window's title: the product title alone for a portable folder,
// else followed by where the data is.
QString MainWindowTitle(const TDataLocation& location);

// True when the package's own application-menu entry is installed: the
// program then writes no second one of its own.
bool PackageMenuEntryInstalled();

#pragma once
// The command-line tools' way into a program folder's database.

#include <QDir>
#include <QString>

#include <cstdio>

#include "helpers/AppSettings.h"
#include "helpers/MessageHelper.h"
#include "helpers/SqliteHelper.h"

// The database of the program folder named on a command line, opened as the
// program opens it: the folder's engine library and key. Messages go to the
// console.
struct TFolderDatabase {
    explicit TFolderDatabase(const char* folderArgument)
        : Folder(QDir(QString::fromLocal8Bit(folderArgument)).absolutePath() + u'/'),
          Db(Folder, Boxes, DatabaseKey(Folder))
    {
    }

    // Binds the folder's engine library; false, said on stderr, when it
    // cannot be loaded.
    bool LoadEngine()
    {
        if (Db.LoadSqliteLibrary(EngineLibraryFile))
            return true;
        std::fprintf(stderr, "cannot load %s\n", qPrintable(Db.GetDatabasePath(EngineLibraryFile)));
        return false;
    }

    const QString Folder;
    TConsoleMessageBoxes Boxes;
    TSqliteHelper Db;
};

// Creates a new schedule database with its three empty tables.
// Usage: tpm-mkdb PROGRAM_FOLDER
// The engine library is the folder's Data/orvel.so; the key is the one the
// program uses. An existing database is never touched.

#include <QCoreApplication>

#include <cstdio>

#include "helpers/DataFiles.h"
#include "helpers/FolderDatabase.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InitCoreResources();
    if (argc != 2) {
        std::fprintf(stderr, "usage: tpm-mkdb PROGRAM_FOLDER\n");
        return 2;
    }
    TFolderDatabase folder(argv[1]);
    TSqliteHelper& db = folder.Db;
    try {
        if (!folder.LoadEngine())
            return 1;
        const QString path = db.GetDatabasePath(DataDbFile);
        if (CreateScheduleDatabase(db))
            std::printf("created %s\n", qPrintable(path));
        else
            std::printf("kept existing %s\n", qPrintable(path));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(ExceptionText(e)));
        return 1;
    }
    return 0;
}

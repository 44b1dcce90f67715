// Runs one statement on a program folder's (or a user's data folder's)
// database, the way the program opens it: engine Data/orvel.so, else the
// system's, and the folder's key. A query prints its rows, cells separated
// by tabs. Used by the installation and package checks.
// Usage: tpm-dbquery PROGRAM_FOLDER SQL

#include <QCoreApplication>

#include <cstdio>

#include "helpers/DataFiles.h"
#include "helpers/FolderDatabase.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InitCoreResources();
    if (argc != 3) {
        std::fprintf(stderr, "usage: tpm-dbquery PROGRAM_FOLDER SQL\n");
        return 2;
    }
    const QString sql = QString::fromUtf8(argv[2]);
    TFolderDatabase folder(argv[1]);
    TSqliteHelper& db = folder.Db;
    try {
        if (!db.LoadSqliteLibrary(EngineLibraryFor(folder.Folder, true))) {
            std::fprintf(stderr, "cannot load the engine of %s\n", qPrintable(folder.Folder));
            return 1;
        }
        if (!sql.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive))
            return db.ExecuteSQL(sql, {}) ? 0 : 1;
        const auto result = db.QueryTable(sql, {});
        for (int r = 0; r < result->RowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < result->ColumnCount(); ++c)
                cells << result->Value(r, c);
            std::printf("%s\n", qPrintable(cells.join(u'\t')));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(ExceptionText(e)));
        return 1;
    }
    return 0;
}

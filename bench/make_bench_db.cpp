// Fills a program folder's Data/Data.dll for the benchmarks.
// Usage: tpm-bench-db FOLDER PLANS LOGS [ONCE_AT MUSIC]...
// FOLDER needs Data/orvel.so; an existing database is replaced. Each
// ONCE_AT ("yyyy-MM-dd HH:mm:ss", or "yyyy-MM-dd HH:mm:ss~HH:mm:ss" with its
// end time) adds an enabled one-time plan playing MUSIC from that second to
// its end time, or to the end of the day.
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#include "BenchDb.h"
#include "helpers/FolderDatabase.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InitCoreResources();
    if (argc < 4 || (argc - 4) % 2 != 0) {
        std::fprintf(stderr, "usage: tpm-bench-db FOLDER PLANS LOGS [ONCE_AT MUSIC]...\n");
        return 2;
    }
    TFolderDatabase folder(argv[1]);
    TSqliteHelper& db = folder.Db;
    try {
        if (!folder.LoadEngine())
            return 1;
        const QString path = db.GetDatabasePath(DataDbFile);
        QFile::remove(path);
        QString script = ScheduleSchemaScript() +
                         BenchDb::FillScript(QDateTime::currentDateTime(), atoi(argv[2]), atoi(argv[3]));
        script.chop(QStringLiteral("commit;\n").size());
        for (int i = 4; i + 1 < argc; i += 2) {
            const QString spec = QString::fromLocal8Bit(argv[i]);
            const QDateTime at = QDateTime::fromString(spec.section(u'~', 0, 0), TimeFormats::DateTime);
            const QString end = spec.contains(u'~') ? spec.section(u'~', 1) : QStringLiteral("23:59:59");
            script += BenchDb::PlanInsert(PlanWords::Once, PlanWords::Enabled, QStringLiteral("铃声 %1").arg(i / 2 - 1),
                                          at.date().toString(TimeFormats::Date), at.time().toString(TimeFormats::Time),
                                          end, QString::fromLocal8Bit(argv[i + 1]), PlanWords::NoLimit,
                                          PlanWords::NoLimit);
        }
        script += QStringLiteral("commit;\n");
        db.ExecScript(path, script);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(ExceptionText(e)));
        return 1;
    }
    return 0;
}

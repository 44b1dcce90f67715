// The schedule database's scripts, kept as resources beside the model.

#include "helpers/SqliteHelper.h"

#include <QFile>

namespace {
// Reads a compiled-in resource as UTF-8 and throws when it cannot be opened, so a script is never
// returned silently empty.
QString Resource(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        throw EAppError(QStringLiteral("Schema resource is missing"));
    return QString::fromUtf8(f.readAll());
}
}  // namespace

QString ScheduleSchemaScript()
{
    // A new schedule file gets its tables and then its indexes from one script.
    return Resource(QStringLiteral(":/model/schema.sql")) + ScheduleIndexScript();
}

QString ScheduleIndexScript() { return Resource(QStringLiteral(":/model/indexes.sql")); }

QString ScheduleUpgradeScript() { return Resource(QStringLiteral(":/model/upgrade.sql")); }

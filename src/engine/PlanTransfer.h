#pragma once
// Plans and no-play periods to and from a CSV file, for moving them to
// another machine or printing a schedule. The file is UTF-8 with a byte
// order mark (spreadsheet programs then show the Chinese text), one header
// row, and every value as it is stored; a text a spreadsheet would take for a
// formula (its first character = + - @, a tab or a carriage return) gets a
// leading apostrophe, as does one that begins with an apostrophe, and an
// import takes one off again. An import checks each row with the editors'
// rules, reads times and dates as spreadsheets rewrite them ("8:00:00",
// "2027/3/5"), and adds all good rows in one transaction.

#include <QString>
#include <QStringList>

#include <vector>

class TSqliteHelper;

// The name tests of the editors: a plan name among the enabled and disabled
// plans of its kind; a period name among all periods.
bool PlanNameTaken(TSqliteHelper& db, const QString& planType, const QString& name);
bool HolidayNameTaken(TSqliteHelper& db, const QString& name);

namespace PlanTransfer {

// The kind column's word for a no-play period row.
inline const QString HolidayKind = QStringLiteral("节假日禁播");
QStringList Header();

struct TExportResult {
    bool Ok = false;
    int Plans = 0;
    int Holidays = 0;
    QString Error;  // why the file could not be written
};
// Reads the tables (errors raise) and writes the file.
TExportResult Export(TSqliteHelper& db, const QString& fileName);

struct TRefusal {
    int Row = 0;  // the file's row number, the header being row 1
    QString Reason;
};

// Limits of what an import reads: the file, and each field of a row.
constexpr qint64 MaxFileBytes = 32 * 1024 * 1024;
constexpr int MaxFieldChars = 4096;

struct TImportResult {
    enum TOutcome { Done, CannotRead, NotUtf8, BadLayout, TooLarge, StoreFailed } Outcome = Done;
    int Plans = 0;
    int Holidays = 0;
    std::vector<TRefusal> Refused;
    // One-time plans whose run status ("等待播放", "成功完成" …) came in as
    // "已启用": a plan is queued and finished only by this machine's runs.
    std::vector<TRefusal> Enabled;
    QString Error;  // for CannotRead and BadLayout
};
// Nothing is stored unless the outcome is Done; StoreFailed has already
// shown the engine's error.
TImportResult Import(TSqliteHelper& db, const QString& fileName);

// The text of the box that reports an import or an export.
QString ImportReport(const TImportResult& r, const QString& fileName);
QString ExportReport(const TExportResult& r, const QString& fileName);

}  // namespace PlanTransfer

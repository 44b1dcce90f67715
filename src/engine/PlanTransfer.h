#pragma once
// Plans and no-play periods to and from a CSV file, for moving them to
// another machine or printing a schedule. The file is UTF-8 with a byte
// order mark (spreadsheet programs then show the Chinese text), one header
// row, and every value as it is stored; a text a spreadsheet would take for a
// formula (its first character = + - @, a tab or a carriage return) gets a
// leading apostrophe, as does one that begins with an apostrophe, and an
// import takes one off again. An import checks each row with the editors'
// rules, reads times and dates as spreadsheets rewrite them ("8:00:00",
// "2027/3/5"), and adds all good rows in one transaction, on a thread and a
// connection of its own.

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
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
    enum TOutcome { Done, CannotRead, NotUtf8, BadLayout, TooLarge, StoreFailed, Cancelled } Outcome = Done;
    int Plans = 0;
    int Holidays = 0;
    std::vector<TRefusal> Refused;
    // One-time plans whose run status ("等待播放", "成功完成" …) came in as
    // "已启用": a plan is queued and finished only by this machine's runs.
    std::vector<TRefusal> Enabled;
    QString Error;  // for CannotRead and BadLayout; for StoreFailed the engine's error
};

// How far an import has come: written by the thread that runs it, read by
// the window; the window sets Cancelled.
struct TImportProgress {
    enum TStage { Reading, Checking, Waiting, Storing, Saving };
    std::atomic<int> Stage{Reading};
    // Bytes read, characters checked or rows stored, of Total.
    std::atomic<qint64> Done{0};
    std::atomic<qint64> Total{0};
    std::atomic<int> Rows{0};  // rows read so far
    // Stop and add nothing. Too late once the stage is Saving.
    std::atomic<bool> Cancelled{false};
};

// Nothing is stored unless the outcome is Done. Reads the file, checks every
// row, then adds the good ones in one transaction on a connection of its
// own; run it off the window's thread (TImportJob).
TImportResult Import(TSqliteHelper& db, const QString& fileName, TImportProgress* progress = nullptr);

// An import on a thread of its own, with a database helper of its own
// (TSqliteHelper::ForWorker). The window looks at Progress() and collects
// the result once Finished().
class TImportJob {
public:
    TImportJob(std::unique_ptr<TSqliteHelper> db, QString fileName);
    // Cancels and waits for the thread a short while; a thread stuck in a
    // read that does not return (a hung network folder) is left to end by
    // itself.
    ~TImportJob();
    TImportJob(const TImportJob&) = delete;
    TImportJob& operator=(const TImportJob&) = delete;

    void Cancel();
    const TImportProgress& Progress() const;
    bool Finished() const;
    // Valid once Finished().
    TImportResult Result() const;
    // Waits up to ms for the end (tests and the program's end).
    bool Wait(int ms) const;

private:
    struct TState;
    std::shared_ptr<TState> F;
};

// The text of the box that reports an import or an export.
QString ImportReport(const TImportResult& r, const QString& fileName);
QString ExportReport(const TExportResult& r, const QString& fileName);

}  // namespace PlanTransfer

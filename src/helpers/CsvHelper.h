#pragma once
// Comma-separated text as RFC 4180 has it: fields with a comma, a quote or a
// line break are quoted, quotes inside doubled, records end with CR LF.

#include <QString>
#include <QStringList>

#include <vector>

// One record, with its CR LF.
QString CsvRecord(const QStringList& fields);

struct TCsvRecord {
    int Number = 0;  // 1 for the first record (a spreadsheet's row number)
    QStringList Fields;
};

// Reads records one at a time, so a long text can be read with progress.
// The same rules as ParseCsv.
class TCsvReader {
public:
    explicit TCsvReader(const QString& text) : FText(text) {}
    // The next record; false at the end or when the text is bad (Failed()).
    bool Next(TCsvRecord& rec);
    bool Failed() const { return FBadRecord > 0; }
    // The number of the record where a quote is left open or stray text
    // follows a closing quote.
    int BadRecord() const { return FBadRecord; }
    // Characters read so far.
    qsizetype Position() const { return FPos; }

private:
    const QString& FText;
    qsizetype FPos = 0;
    int FNumber = 1;
    int FBadRecord = 0;
};

// Splits text into records; a line break ends a record unless quoted, and a
// lone LF counts as well as CR LF. False, with the record number in
// badRecord, when a quote is left open or stray text follows a closing quote.
bool ParseCsv(const QString& text, std::vector<TCsvRecord>& records, int* badRecord = nullptr);

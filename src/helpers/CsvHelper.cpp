/*
 * Writes and reads comma-separated records. CsvRecord quotes a field only when it holds a comma,
 * quote, CR or LF, doubling the quotes inside, and ends the line with CR LF. TCsvReader::Next
 * scans the text from FPos one record at a time, moving FPos and FNumber forward. Once it sets
 * FBadRecord it stops for good. ParseCsv calls Next until it returns false and uses Failed() to
 * tell a bad text from the end.
 */
#include "helpers/CsvHelper.h"

QString CsvRecord(const QStringList& fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += u',';
        const QString& f = fields[i];
        // Example: a"b is written as "a""b", and a field with none of these four characters is
        // written as it is.
        if (f.contains(u',') || f.contains(u'"') || f.contains(u'\r') || f.contains(u'\n')) {
            QString q = f;
            q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            line += u'"' + q + u'"';
        } else {
            line += f;
        }
    }
    line += QStringLiteral("\r\n");
    return line;
}

bool TCsvReader::Next(TCsvRecord& rec)
{
    // After a bad record every later call returns false, so reading cannot go on past the fault.
    if (FBadRecord > 0)
        return false;
    const QString& text = FText;
    const qsizetype n = text.size();
    if (FPos >= n)
        return false;
    rec = TCsvRecord{FNumber, {}};
    QString field;
    bool quoted = false;     // inside a quoted field
    bool wasQuoted = false;  // the current field was quoted and has closed
    bool any = false;        // the current record has begun
    for (qsizetype i = FPos; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                // A doubled quote inside quotes is one literal quote; a lone quote closes the
                // field.
                if (i + 1 < n && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                    wasQuoted = true;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == u',') {
            rec.Fields << field;
            field.clear();
            wasQuoted = false;
            any = true;
        } else if (c == u'\r' || c == u'\n') {
            // CR LF is taken as one break, so no empty record appears between the CR and the LF.
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            rec.Fields << field;
            FPos = i + 1;
            ++FNumber;
            return true;
        } else if (wasQuoted) {
            FBadRecord = FNumber;
            return false;
        } else if (c == u'"' && field.isEmpty()) {
            quoted = true;
            any = true;
        } else {
            field += c;
            any = true;
        }
    }
    FPos = n;
    if (quoted) {
        FBadRecord = FNumber;
        return false;
    }
    // Text that ends right after a line break gives no extra empty record: "a\r\n" yields one
    // record, not two.
    if (!(any || !field.isEmpty() || wasQuoted))
        return false;
    rec.Fields << field;
    ++FNumber;
    return true;
}

bool ParseCsv(const QString& text, std::vector<TCsvRecord>& records, int* badRecord)
{
    records.clear();
    TCsvReader reader(text);
    TCsvRecord rec;
    while (reader.Next(rec))
        records.push_back(std::move(rec));
    // Next returns false both at the end and on a bad record, so Failed() decides which it was.
    if (reader.Failed()) {
        if (badRecord)
            *badRecord = reader.BadRecord();
        return false;
    }
    return true;
}

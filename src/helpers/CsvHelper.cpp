#include "helpers/CsvHelper.h"

QString CsvRecord(const QStringList& fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += u',';
        const QString& f = fields[i];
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

bool ParseCsv(const QString& text, std::vector<TCsvRecord>& records, int* badRecord)
{
    records.clear();
    TCsvRecord rec;
    rec.Number = 1;
    QString field;
    bool quoted = false;     // inside a quoted field
    bool wasQuoted = false;  // the current field was quoted and has closed
    bool any = false;        // the current record has begun
    const qsizetype n = text.size();
    auto endRecord = [&] {
        rec.Fields << field;
        records.push_back(rec);
        rec = TCsvRecord{rec.Number + 1, {}};
        field.clear();
        wasQuoted = false;
        any = false;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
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
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            endRecord();
        } else if (wasQuoted) {
            if (badRecord)
                *badRecord = rec.Number;
            return false;
        } else if (c == u'"' && field.isEmpty()) {
            quoted = true;
            any = true;
        } else {
            field += c;
            any = true;
        }
    }
    if (quoted) {
        if (badRecord)
            *badRecord = rec.Number;
        return false;
    }
    if (any || !field.isEmpty() || wasQuoted)
        endRecord();
    return true;
}

#include "engine/PlanTransfer.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include "helpers/CsvHelper.h"
#include "helpers/FileHelper.h"
#include "helpers/IniHelper.h"
#include "helpers/SqliteHelper.h"
#include "helpers/TextHelper.h"
#include "model/PlanRules.h"
#include "model/PlanTypes.h"

bool PlanNameTaken(TSqliteHelper& db, const QString& planType, const QString& name)
{
    const QString sql = JoinSql({QStringLiteral(" select PlanName "), QStringLiteral(" from tb_Plan "),
                                 QStringLiteral(" where Status in (?,?)"), QStringLiteral(" and PlanName =?"),
                                 QStringLiteral(" and PlanType =?")});
    return db.RecordExists(sql, {PlanWords::Enabled, PlanWords::Disabled, name, planType});
}

bool HolidayNameTaken(TSqliteHelper& db, const QString& name)
{
    const QString sql = JoinSql({QStringLiteral(" select HolidayName "), QStringLiteral(" from tb_Holiday"),
                                 QStringLiteral(" where HolidayName =?")});
    return db.RecordExists(sql, {name});
}

namespace PlanTransfer {

namespace {
// Columns of the file.
enum { ColKind, ColStatus, ColName, ColPlayDate, ColBegin, ColEnd, ColMusic, ColLimitBegin, ColLimitEnd,
       ColBeginDate, ColEndDate, ColumnCount };

const QString Kinds[] = {PlanWords::Once, PlanWords::Day, PlanWords::Week, PlanWords::Month};
const QByteArray Bom("\xEF\xBB\xBF");
// Rows listed by name in the report; the rest are counted.
constexpr size_t ReportedRows = 30;

bool IsRunStatus(const QString& s)
{
    return s == PlanWords::Waiting || s == PlanWords::Playing || s == PlanWords::Completed ||
           s == PlanWords::StoppedByUser || s == PlanWords::PlayFailed || s == PlanWords::Missed;
}

// First characters that make a spreadsheet read a text as a formula; the
// apostrophe itself, so that one put in front can always be taken off.
bool NeedsQuoteMark(const QString& text)
{
    return !text.isEmpty() && QStringLiteral("=+-@\t\r'").contains(text.front());
}

QString ToSheet(const QString& text) { return NeedsQuoteMark(text) ? u'\'' + text : text; }

QString FromSheet(const QString& text)
{
    return text.size() > 1 && text.front() == u'\'' && NeedsQuoteMark(text.mid(1)) ? text.mid(1) : text;
}

// "8:00:00", "8:00" as spreadsheets rewrite a time: "08:00:00". Anything else
// is left for the check to refuse as it is.
QString SheetTime(const QString& text)
{
    if (PlanRules::IsTimeText(text))
        return text;
    const QTime t = ParseTimeOfDay(text);
    return t.isValid() ? t.toString(QStringLiteral("HH:mm:ss")) : text;
}

// "2027/3/5", "2027-3-5", "2027.3.5": "2027-03-05".
QString SheetDate(const QString& text)
{
    if (PlanRules::IsDateText(text))
        return text;
    for (const char* format : {"yyyy/M/d", "yyyy-M-d", "yyyy.M.d"}) {
        const QDate d = QDate::fromString(text.trimmed(), QLatin1String(format));
        if (d.isValid())
            return d.toString(QStringLiteral("yyyy-MM-dd"));
    }
    return text;
}

struct TChecker {
    TSqliteHelper& db;
    // Names taken by earlier good rows of the file: kind + '\n' + name.
    QSet<QString> planNames;
    QSet<QString> holidayNames;

    // The reason a plan row is refused, or empty text; fills the statement.
    // A one-time plan's run status comes in as "已启用" (fromRun then says
    // which it was): only this machine's runs queue or finish a plan.
    QString Plan(QStringList f, TSqlStatement& st, QString* fromRun)
    {
        const QString& kind = f[ColKind];
        QString status = f[ColStatus].isEmpty() ? PlanWords::Enabled : f[ColStatus];
        if (kind == PlanWords::Once && IsRunStatus(status)) {
            *fromRun = status;
            status = PlanWords::Enabled;
        }
        if (status != PlanWords::Enabled && status != PlanWords::Disabled)
            return QStringLiteral("计划状态不对: ") + status;
        for (int c : {ColBegin, ColEnd})
            f[c] = SheetTime(f[c]);
        if (kind == PlanWords::Once)
            f[ColPlayDate] = SheetDate(f[ColPlayDate]);
        for (int c : {ColLimitBegin, ColLimitEnd})
            if (f[c] != PlanWords::NoLimit)
                f[c] = SheetDate(f[c]);
        const QString name = TrimInput(f[ColName]);
        if (QString m = PlanRules::PlanName(name); !m.isEmpty())
            return m;
        if (kind == PlanWords::Week && f[ColPlayDate] == QStringLiteral("周"))
            return PlanRules::WeekDays(QString());
        if (!PlanRules::IsPlayDateOfKind(kind, f[ColPlayDate]))
            return QStringLiteral("播放日期不对: ") + f[ColPlayDate];
        for (int c : {ColBegin, ColEnd})
            if (!PlanRules::IsTimeText(f[c]))
                return QStringLiteral("时间不对: ") + f[c];
        if (QString m = PlanRules::TimeRange(f[ColBegin], f[ColEnd]); !m.isEmpty())
            return m;
        const QString music = TrimInput(f[ColMusic]);
        if (QString m = PlanRules::MusicUrl(music); !m.isEmpty())
            return m;
        const QString& lb = f[ColLimitBegin];
        const QString& le = f[ColLimitEnd];
        const bool noLimit = lb == PlanWords::NoLimit && le == PlanWords::NoLimit;
        if (kind == PlanWords::Once && !noLimit)
            return QStringLiteral("一次性定时播放不能限制播放日期: ") + lb + u'~' + le;
        if (!noLimit) {
            if (!PlanRules::IsDateText(lb) || !PlanRules::IsDateText(le))
                return QStringLiteral("限制播放日期不对: ") + lb + u'~' + le;
            if (QString m = PlanRules::LimitRange(QDate::fromString(lb, QStringLiteral("yyyy-MM-dd")),
                                                  QDate::fromString(le, QStringLiteral("yyyy-MM-dd")));
                !m.isEmpty())
                return m;
        }
        const QString key = kind + u'\n' + name;
        if (planNames.contains(key) || PlanNameTaken(db, kind, name))
            return PlanRules::PlanExists(name);
        planNames.insert(key);
        st.sql = JoinSql({QStringLiteral(" insert into tb_Plan "),
                          QStringLiteral("(PlanType, Status, PlanName, PlayDate, BeginTime, EndTime, MusicUrl, "
                                         "LimitBeginDate, LimitEndDate)"),
                          QStringLiteral(" values (?,?,?,?,?,?,?,?,?)")});
        st.params = {kind, status, name, f[ColPlayDate], f[ColBegin], f[ColEnd], music, lb, le};
        return {};
    }

    QString Holiday(QStringList f, TSqlStatement& st)
    {
        for (int c : {ColBeginDate, ColEndDate})
            f[c] = SheetDate(f[c]);
        const QString status = f[ColStatus].isEmpty() ? PlanWords::Enabled : f[ColStatus];
        if (status != PlanWords::Enabled && status != PlanWords::Disabled)
            return QStringLiteral("状态不对: ") + status;
        const QString name = TrimInput(f[ColName]);
        if (QString m = PlanRules::HolidayName(name); !m.isEmpty())
            return m;
        for (int c : {ColBeginDate, ColEndDate})
            if (!PlanRules::IsDateText(f[c]))
                return QStringLiteral("日期不对: ") + f[c];
        if (QString m = PlanRules::HolidayRange(QDate::fromString(f[ColBeginDate], QStringLiteral("yyyy-MM-dd")),
                                                QDate::fromString(f[ColEndDate], QStringLiteral("yyyy-MM-dd")));
            !m.isEmpty())
            return m;
        if (holidayNames.contains(name) || HolidayNameTaken(db, name))
            return PlanRules::HolidayExists(name);
        holidayNames.insert(name);
        st.sql = JoinSql({QStringLiteral(" insert into tb_Holiday"),
                          QStringLiteral("(HolidayName, Status, BeginDate, EndDate )"),
                          QStringLiteral(" values(?,?,?,?)")});
        st.params = {name, status, f[ColBeginDate], f[ColEndDate]};
        return {};
    }
};
}  // namespace

QStringList Header()
{
    return {QStringLiteral("类型"),         QStringLiteral("状态"),
            QStringLiteral("名称"),         QStringLiteral("播放日期"),
            QStringLiteral("开始时间"),     QStringLiteral("结束时间"),
            QStringLiteral("播放内容"),     QStringLiteral("限制播放日期开始"),
            QStringLiteral("限制播放日期结束"), QStringLiteral("开始日期"),
            QStringLiteral("结束日期")};
}

TExportResult Export(TSqliteHelper& db, const QString& fileName)
{
    TExportResult r;
    QString text = CsvRecord(Header());
    // The kinds in the order of their pages, each as its list shows it.
    for (const QString& kind : Kinds) {
        const TQueryResultPtr q = db.QueryTable(
            JoinSql({QStringLiteral(" select * "), QStringLiteral(" from tb_Plan "),
                     QStringLiteral(" where PlanType =?"), QStringLiteral(" order by PlanName, BeginTime ")}),
            {kind}, DataDbFile);
        const int cols[] = {q->FieldIndex(QStringLiteral("PlanType")),  q->FieldIndex(QStringLiteral("Status")),
                            q->FieldIndex(QStringLiteral("PlanName")),  q->FieldIndex(QStringLiteral("PlayDate")),
                            q->FieldIndex(QStringLiteral("BeginTime")), q->FieldIndex(QStringLiteral("EndTime")),
                            q->FieldIndex(QStringLiteral("MusicUrl")),  q->FieldIndex(QStringLiteral("LimitBeginDate")),
                            q->FieldIndex(QStringLiteral("LimitEndDate"))};
        for (int row = 0; row < q->RowCount(); ++row) {
            QStringList f;
            for (int c : cols)
                f << ToSheet(q->Value(row, c));
            f << QString() << QString();
            text += CsvRecord(f);
            ++r.Plans;
        }
    }
    const TQueryResultPtr h = db.QueryTable(
        JoinSql({QStringLiteral(" select * "), QStringLiteral(" from tb_Holiday "),
                 QStringLiteral(" order by BeginDate asc ")}),
        {}, DataDbFile);
    const int name = h->FieldIndex(QStringLiteral("HolidayName")), status = h->FieldIndex(QStringLiteral("Status")),
              begin = h->FieldIndex(QStringLiteral("BeginDate")), end = h->FieldIndex(QStringLiteral("EndDate"));
    for (int row = 0; row < h->RowCount(); ++row) {
        QStringList f{HolidayKind, h->Value(row, status), ToSheet(h->Value(row, name))};
        for (int c = ColPlayDate; c <= ColLimitEnd; ++c)
            f << QString();
        f << h->Value(row, begin) << h->Value(row, end);
        text += CsvRecord(f);
        ++r.Holidays;
    }

    // Whole or not at all: a full disk must not leave a cut-off file that
    // reads as a good export.
    if (!ReplaceFileContent(fileName, Bom + text.toUtf8(), &r.Error))
        return r;
    r.Ok = true;
    return r;
}

TImportResult Import(TSqliteHelper& db, const QString& fileName)
{
    TImportResult r;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        r.Outcome = TImportResult::CannotRead;
        r.Error = file.errorString();
        return r;
    }
    if (file.size() > MaxFileBytes) {
        r.Outcome = TImportResult::TooLarge;
        r.Error = QStringLiteral("%1 MB").arg(double(file.size()) / (1024 * 1024), 0, 'f', 1);
        return r;
    }
    QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes) {  // grew while it was read
        r.Outcome = TImportResult::TooLarge;
        return r;
    }
    if (bytes.startsWith(Bom))
        bytes.remove(0, Bom.size());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        r.Outcome = TImportResult::NotUtf8;
        return r;
    }
    std::vector<TCsvRecord> records;
    int bad = 0;
    if (!ParseCsv(text, records, &bad)) {
        r.Outcome = TImportResult::BadLayout;
        r.Error = QStringLiteral("第 %1 行的引号不成对").arg(bad);
        return r;
    }
    if (records.empty() || records.front().Fields != Header()) {
        r.Outcome = TImportResult::BadLayout;
        r.Error = QStringLiteral("第 1 行不是计划文件的标题行: ") + Header().join(u',');
        return r;
    }

    TChecker check{db, {}, {}};
    std::vector<TSqlStatement> statements;
    for (size_t i = 1; i < records.size(); ++i) {
        const TCsvRecord& rec = records[i];
        if (std::all_of(rec.Fields.begin(), rec.Fields.end(), [](const QString& f) { return f.isEmpty(); }))
            continue;  // a blank line
        QString reason, fromRun;
        TSqlStatement st;
        QStringList fields;
        for (const QString& f : rec.Fields)
            fields << FromSheet(f);
        const auto tooLong = std::find_if(fields.begin(), fields.end(),
                                          [](const QString& f) { return f.size() > MaxFieldChars; });
        if (fields.size() != ColumnCount)
            reason = QStringLiteral("应有 %1 列，实有 %2 列").arg(int(ColumnCount)).arg(fields.size());
        else if (tooLong != fields.end())
            reason = QStringLiteral("第 %1 列太长（超过 %2 个字符）").arg(int(tooLong - fields.begin()) + 1).arg(MaxFieldChars);
        else if (fields[ColKind] == HolidayKind)
            reason = check.Holiday(fields, st);
        else if (std::find(std::begin(Kinds), std::end(Kinds), fields[ColKind]) != std::end(Kinds))
            reason = check.Plan(fields, st, &fromRun);
        else
            reason = QStringLiteral("类型不对: ") + fields[ColKind];
        if (!reason.isEmpty()) {
            r.Refused.push_back({rec.Number, reason});
            continue;
        }
        if (!fromRun.isEmpty())
            r.Enabled.push_back({rec.Number, fromRun});
        statements.push_back(std::move(st));
        ++(fields[ColKind] == HolidayKind ? r.Holidays : r.Plans);
    }
    if (!db.ExecuteInTransaction(statements)) {
        r.Outcome = TImportResult::StoreFailed;
        r.Plans = r.Holidays = 0;
    }
    return r;
}

QString ImportReport(const TImportResult& r, const QString& fileName)
{
    switch (r.Outcome) {
    case TImportResult::CannotRead:
        return QStringLiteral("导入失败，无法读取文件: ") + fileName + QStringLiteral("\r") + r.Error;
    case TImportResult::NotUtf8:
        return QStringLiteral("导入失败，文件不是 UTF-8 编码: ") + fileName +
               QStringLiteral("\r请在表格程序中另存为“CSV UTF-8”格式后再导入。");
    case TImportResult::BadLayout:
        return QStringLiteral("导入失败，不是本软件导出的计划文件: ") + fileName + QStringLiteral("\r") + r.Error;
    case TImportResult::TooLarge:
        return QStringLiteral("导入失败，文件太大（%1）: ").arg(r.Error.isEmpty() ? QStringLiteral("超过 32 MB") : r.Error) +
               fileName + QStringLiteral("\r计划文件最大 %1 MB。").arg(MaxFileBytes / (1024 * 1024));
    case TImportResult::StoreFailed:
        return QStringLiteral("导入失败，没有添加任何计划。");
    case TImportResult::Done:
        break;
    }
    QString text = QStringLiteral("导入完成: 添加了 %1 个计划、%2 个节假日。").arg(r.Plans).arg(r.Holidays);
    if (!r.Refused.empty()) {
        text += QStringLiteral("\r\r以下 %1 行没有导入:").arg(r.Refused.size());
        for (size_t i = 0; i < r.Refused.size() && i < ReportedRows; ++i)
            text += QStringLiteral("\r第 %1 行: ").arg(r.Refused[i].Row) + r.Refused[i].Reason;
        if (r.Refused.size() > ReportedRows)
            text += QStringLiteral("\r……");
    }
    if (!r.Enabled.empty()) {
        text += QStringLiteral("\r\r以下 %1 个一次性计划的状态按“已启用”导入:").arg(r.Enabled.size());
        for (size_t i = 0; i < r.Enabled.size() && i < ReportedRows; ++i)
            text += QStringLiteral("\r第 %1 行: 原为“%2”").arg(r.Enabled[i].Row).arg(r.Enabled[i].Reason);
        if (r.Enabled.size() > ReportedRows)
            text += QStringLiteral("\r……");
    }
    return text;
}

QString ExportReport(const TExportResult& r, const QString& fileName)
{
    if (!r.Ok)
        return QStringLiteral("导出失败，无法写入文件: ") + fileName + QStringLiteral("\r") + r.Error;
    return QStringLiteral("导出完成: %1 个计划、%2 个节假日已写入\r").arg(r.Plans).arg(r.Holidays) + fileName;
}

}  // namespace PlanTransfer

#include "engine/PlanTransfer.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

bool QuotedForSheet(const QString& text)
{
    return text.size() > 1 && text.front() == u'\'' && NeedsQuoteMark(text.mid(1));
}

QString FromSheet(const QString& text) { return QuotedForSheet(text) ? text.mid(1) : text; }

// A text as it is stored: trimmed like typed input, unless an apostrophe
// kept its first character (a leading tab comes back as it went out).
QString Stored(const QString& text, bool quoted) { return quoted ? text : TrimInput(text); }

// A character no field may hold: a control character other than the tab
// (a NUL, a line break inside a field), DEL, or a Unicode line separator.
bool HasForbiddenCharacter(const QString& text)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
            return true;
    }
    return false;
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

// A row that passed every check but the name test, which is made against
// the database inside the transaction that adds it.
struct TCandidate {
    int Row = 0;
    bool Holiday = false;
    QString Name;
    QString Key;      // what must be unique: kind + '\n' + name for a plan, the name for a period
    QString FromRun;  // a one-time plan's run status that comes in as "已启用"
    TSqlParams Params;
};

const QString PlanInsert = JoinSql({QStringLiteral(" insert into tb_Plan "),
                                    QStringLiteral("(PlanType, Status, PlanName, PlayDate, BeginTime, EndTime, MusicUrl, "
                                                   "LimitBeginDate, LimitEndDate)"),
                                    QStringLiteral(" values (?,?,?,?,?,?,?,?,?)")});
const QString HolidayInsert = JoinSql({QStringLiteral(" insert into tb_Holiday"),
                                       QStringLiteral("(HolidayName, Status, BeginDate, EndDate )"),
                                       QStringLiteral(" values(?,?,?,?)")});

struct TChecker {
    // The reason a plan row is refused, or empty text; fills the candidate.
    // A one-time plan's run status comes in as "已启用" (FromRun then says
    // which it was): only this machine's runs queue or finish a plan.
    static QString Plan(QStringList f, const std::vector<bool>& quoted, TCandidate& c)
    {
        const QString& kind = f[ColKind];
        QString status = f[ColStatus].isEmpty() ? PlanWords::Enabled : f[ColStatus];
        if (kind == PlanWords::Once && IsRunStatus(status)) {
            c.FromRun = status;
            status = PlanWords::Enabled;
        }
        if (status != PlanWords::Enabled && status != PlanWords::Disabled)
            return QStringLiteral("计划状态不对: ") + status;
        for (int col : {ColBegin, ColEnd})
            f[col] = SheetTime(f[col]);
        if (kind == PlanWords::Once)
            f[ColPlayDate] = SheetDate(f[ColPlayDate]);
        for (int col : {ColLimitBegin, ColLimitEnd})
            if (f[col] != PlanWords::NoLimit)
                f[col] = SheetDate(f[col]);
        const QString name = Stored(f[ColName], quoted[ColName]);
        if (QString m = PlanRules::PlanName(name); !m.isEmpty())
            return m;
        if (kind == PlanWords::Week && f[ColPlayDate] == QStringLiteral("周"))
            return PlanRules::WeekDays(QString());
        if (!PlanRules::IsPlayDateOfKind(kind, f[ColPlayDate]))
            return QStringLiteral("播放日期不对: ") + f[ColPlayDate];
        for (int col : {ColBegin, ColEnd})
            if (!PlanRules::IsTimeText(f[col]))
                return QStringLiteral("时间不对: ") + f[col];
        if (QString m = PlanRules::TimeRange(f[ColBegin], f[ColEnd]); !m.isEmpty())
            return m;
        const QString music = Stored(f[ColMusic], quoted[ColMusic]);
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
        c.Name = name;
        c.Key = kind + u'\n' + name;
        c.Params = {kind, status, name, f[ColPlayDate], f[ColBegin], f[ColEnd], music, lb, le};
        return {};
    }

    static QString Holiday(QStringList f, const std::vector<bool>& quoted, TCandidate& c)
    {
        for (int col : {ColBeginDate, ColEndDate})
            f[col] = SheetDate(f[col]);
        const QString status = f[ColStatus].isEmpty() ? PlanWords::Enabled : f[ColStatus];
        if (status != PlanWords::Enabled && status != PlanWords::Disabled)
            return QStringLiteral("状态不对: ") + status;
        const QString name = Stored(f[ColName], quoted[ColName]);
        if (QString m = PlanRules::HolidayName(name); !m.isEmpty())
            return m;
        for (int col : {ColBeginDate, ColEndDate})
            if (!PlanRules::IsDateText(f[col]))
                return QStringLiteral("日期不对: ") + f[col];
        if (QString m = PlanRules::HolidayRange(QDate::fromString(f[ColBeginDate], QStringLiteral("yyyy-MM-dd")),
                                                QDate::fromString(f[ColEndDate], QStringLiteral("yyyy-MM-dd")));
            !m.isEmpty())
            return m;
        c.Holiday = true;
        c.Name = name;
        c.Key = name;
        c.Params = {name, status, f[ColBeginDate], f[ColEndDate]};
        return {};
    }
};

// Rows between two looks at the progress and the cancel flag.
constexpr int RowsPerStep = 256;
constexpr qint64 ReadChunk = 1024 * 1024;

bool CancelledAt(TImportProgress* p) { return p && p->Cancelled.load(std::memory_order_relaxed); }

void Report(TImportProgress* p, TImportProgress::TStage stage, qint64 done, qint64 total)
{
    if (!p)
        return;
    p->Total.store(total, std::memory_order_relaxed);
    p->Done.store(done, std::memory_order_relaxed);
    p->Stage.store(stage);
}

// Adds the candidates that pass the name test, in one transaction: the names
// already stored are read inside it, so nothing added meanwhile by another
// connection slips past the test. False with r.Outcome and r.Error set when
// it is cancelled or fails; r gets the refusals of the name test.
bool Store(TSqliteHelper& db, const std::vector<TCandidate>& candidates, TImportResult& r, TImportProgress* progress)
{
    const auto failed = [&](const QString& error) {
        r.Outcome = TImportResult::StoreFailed;
        r.Error = error;
        return false;
    };
    const auto cancelled = [&] {
        r.Outcome = TImportResult::Cancelled;
        return false;
    };
    // While another program holds the file, the box says so; a cancel ends the wait.
    int stageBeforeWait = TImportProgress::Storing;
    const auto stillWaiting = [&](int) {
        if (progress && progress->Stage != TImportProgress::Waiting) {
            stageBeforeWait = progress->Stage;
            progress->Stage = TImportProgress::Waiting;
        }
        return !CancelledAt(progress);
    };
    const auto waited = [&] {
        if (progress && progress->Stage == TImportProgress::Waiting)
            progress->Stage = stageBeforeWait;
    };
    Report(progress, TImportProgress::Storing, 0, qint64(candidates.size()));
    std::unique_ptr<TSqliteConnection> conn;
    try {
        conn = db.Connect(stillWaiting);
    } catch (const EAppError& e) {
        return CancelledAt(progress) ? cancelled() : failed(e.Message());
    }
    waited();
    // The rows stay in memory until the commit: a page written out early
    // would lock out the window's reads for the rest of the transaction.
    conn->Execute(QStringLiteral("pragma cache_spill = off"));
    if (TRunOutcome begun = conn->Execute(QStringLiteral("begin immediate")); !begun.ok)
        return CancelledAt(progress) ? cancelled() : failed(begun.error);
    waited();

    QSet<QString> plans, holidays;
    try {
        const TQueryResultPtr p = conn->Query(JoinSql({QStringLiteral(" select PlanType, PlanName "),
                                                       QStringLiteral(" from tb_Plan "),
                                                       QStringLiteral(" where Status in (?,?)")}),
                                              {PlanWords::Enabled, PlanWords::Disabled});
        plans.reserve(p->RowCount() + int(candidates.size()));
        for (int i = 0; i < p->RowCount(); ++i)
            plans.insert(p->Value(i, 0) + u'\n' + p->Value(i, 1));
        const TQueryResultPtr h = conn->Query(QStringLiteral(" select HolidayName from tb_Holiday"), {});
        for (int i = 0; i < h->RowCount(); ++i)
            holidays.insert(h->Value(i, 0));
    } catch (const EAppError& e) {
        return failed(e.Message());
    }

    qint64 done = 0;
    for (const TCandidate& c : candidates) {
        if (++done % RowsPerStep == 0) {
            if (CancelledAt(progress))
                return cancelled();  // the connection closes uncommitted: nothing stays
            Report(progress, TImportProgress::Storing, done, qint64(candidates.size()));
        }
        QSet<QString>& taken = c.Holiday ? holidays : plans;
        if (taken.contains(c.Key)) {
            r.Refused.push_back({c.Row, c.Holiday ? PlanRules::HolidayExists(c.Name) : PlanRules::PlanExists(c.Name)});
            continue;
        }
        taken.insert(c.Key);
        if (TRunOutcome out = conn->Execute(c.Holiday ? HolidayInsert : PlanInsert, c.Params); !out.ok)
            return failed(out.error);
        if (!c.FromRun.isEmpty())
            r.Enabled.push_back({c.Row, c.FromRun});
        ++(c.Holiday ? r.Holidays : r.Plans);
    }
    Report(progress, TImportProgress::Saving, done, qint64(candidates.size()));
    // Saving is said before the cancel flag is looked at, and the window sets
    // the flag before it looks at the stage: a cancel either stops the commit
    // or is seen as too late.
    if (progress && progress->Cancelled.load())
        return cancelled();
    // A commit that waits for another program's reads can still be cancelled.
    if (TRunOutcome out = conn->Execute(QStringLiteral("commit")); !out.ok)
        return CancelledAt(progress) ? cancelled() : failed(out.error);
    return true;
}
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
                     QStringLiteral(" where PlanType =?"), QStringLiteral(" order by BeginTime, PlanName ")}),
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

TImportResult Import(TSqliteHelper& db, const QString& fileName, TImportProgress* progress)
{
    TImportResult r;
    const auto cancelled = [&] {
        r = TImportResult{};
        r.Outcome = TImportResult::Cancelled;
        return r;
    };
    Report(progress, TImportProgress::Reading, 0, 0);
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
    QByteArray bytes;
    bytes.reserve(file.size());
    while (bytes.size() <= MaxFileBytes) {
        const QByteArray part = file.read(std::min(ReadChunk, MaxFileBytes + 1 - bytes.size()));
        if (part.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                r.Outcome = TImportResult::CannotRead;
                r.Error = file.errorString();
                return r;
            }
            break;
        }
        bytes += part;
        if (CancelledAt(progress))
            return cancelled();
        Report(progress, TImportProgress::Reading, bytes.size(), file.size());
    }
    file.close();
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
    bytes = QByteArray();

    // Each record is checked as it is read; the file's records are not kept.
    TCsvReader reader(text);
    TCsvRecord rec;
    const bool any = reader.Next(rec);
    if (!any && reader.Failed()) {
        r.Outcome = TImportResult::BadLayout;
        r.Error = QStringLiteral("第 %1 行的引号不成对").arg(reader.BadRecord());
        return r;
    }
    if (!any || rec.Fields != Header()) {
        // A quote left open anywhere is what the file is refused for first.
        while (reader.Next(rec)) {
        }
        r.Outcome = TImportResult::BadLayout;
        r.Error = reader.Failed() ? QStringLiteral("第 %1 行的引号不成对").arg(reader.BadRecord())
                                  : QStringLiteral("第 1 行不是计划文件的标题行: ") + Header().join(u',');
        return r;
    }

    std::vector<TCandidate> candidates;
    while (reader.Next(rec)) {
        if (progress && rec.Number % RowsPerStep == 0) {
            if (CancelledAt(progress))
                return cancelled();
            progress->Rows.store(rec.Number, std::memory_order_relaxed);
            Report(progress, TImportProgress::Checking, reader.Position(), text.size());
        }
        if (std::all_of(rec.Fields.begin(), rec.Fields.end(), [](const QString& f) { return f.isEmpty(); }))
            continue;  // a blank line
        QString reason;
        TCandidate c;
        c.Row = rec.Number;
        QStringList fields;
        std::vector<bool> quoted;
        fields.reserve(rec.Fields.size());
        quoted.reserve(size_t(rec.Fields.size()));
        for (const QString& f : std::as_const(rec.Fields)) {
            quoted.push_back(QuotedForSheet(f));
            fields << FromSheet(f);
        }
        const auto tooLong = std::find_if(fields.begin(), fields.end(),
                                          [](const QString& f) { return f.size() > MaxFieldChars; });
        const auto control = std::find_if(fields.begin(), fields.end(), HasForbiddenCharacter);
        if (fields.size() != ColumnCount)
            reason = QStringLiteral("应有 %1 列，实有 %2 列").arg(int(ColumnCount)).arg(fields.size());
        else if (tooLong != fields.end())
            reason = QStringLiteral("第 %1 列太长（超过 %2 个字符）").arg(int(tooLong - fields.begin()) + 1).arg(MaxFieldChars);
        else if (control != fields.end())
            reason = QStringLiteral("第 %1 列含有换行符或控制字符").arg(int(control - fields.begin()) + 1);
        else if (fields[ColKind] == HolidayKind)
            reason = TChecker::Holiday(fields, quoted, c);
        else if (std::find(std::begin(Kinds), std::end(Kinds), fields[ColKind]) != std::end(Kinds))
            reason = TChecker::Plan(fields, quoted, c);
        else
            reason = QStringLiteral("类型不对: ") + fields[ColKind];
        if (!reason.isEmpty())
            r.Refused.push_back({rec.Number, reason});
        else
            candidates.push_back(std::move(c));
    }
    if (reader.Failed()) {
        r = TImportResult{};
        r.Outcome = TImportResult::BadLayout;
        r.Error = QStringLiteral("第 %1 行的引号不成对").arg(reader.BadRecord());
        return r;
    }
    if (CancelledAt(progress))
        return cancelled();

    if (!candidates.empty() && !Store(db, candidates, r, progress)) {
        const TImportResult::TOutcome outcome = r.Outcome;
        const QString error = r.Error;
        r = TImportResult{};
        r.Outcome = outcome;
        r.Error = error;
        return r;
    }
    // The name test's refusals join the others in the file's order.
    std::stable_sort(r.Refused.begin(), r.Refused.end(),
                     [](const TRefusal& a, const TRefusal& b) { return a.Row < b.Row; });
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
    case TImportResult::Cancelled:
        return QStringLiteral("导入已取消，没有添加任何计划。");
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

struct TImportJob::TState {
    std::unique_ptr<TSqliteHelper> Db;
    QString FileName;
    TImportProgress Progress;
    mutable std::mutex Lock;
    mutable std::condition_variable Done;
    bool Finished = false;
    TImportResult Result;
};

TImportJob::TImportJob(std::unique_ptr<TSqliteHelper> db, QString fileName) : F(std::make_shared<TState>())
{
    F->Db = std::move(db);
    F->FileName = std::move(fileName);
    // The thread keeps the state alive: it may outlive the job (see the destructor).
    std::thread([state = F] {
        TImportResult r;
        try {
            r = Import(*state->Db, state->FileName, &state->Progress);
        } catch (const std::exception& e) {
            r.Outcome = TImportResult::StoreFailed;
            r.Error = ExceptionText(e);
        }
        // Its connection is closed before the window hears of the end.
        state->Db.reset();
        std::lock_guard g(state->Lock);
        state->Result = std::move(r);
        state->Finished = true;
        state->Done.notify_all();
    }).detach();
}

TImportJob::~TImportJob()
{
    Cancel();
    // Reading a file touches no database: a read that hangs is left behind.
    // Past it, a cancel ends the work within milliseconds, or the commit
    // under way finishes.
    if (F->Progress.Stage.load() != TImportProgress::Reading)
        Wait(10000);
}

void TImportJob::Cancel() { F->Progress.Cancelled = true; }

const TImportProgress& TImportJob::Progress() const { return F->Progress; }

bool TImportJob::Finished() const
{
    std::lock_guard g(F->Lock);
    return F->Finished;
}

TImportResult TImportJob::Result() const
{
    std::lock_guard g(F->Lock);
    return F->Result;
}

bool TImportJob::Wait(int ms) const
{
    std::unique_lock g(F->Lock);
    return F->Done.wait_for(g, std::chrono::milliseconds(ms), [this] { return F->Finished; });
}

}  // namespace PlanTransfer

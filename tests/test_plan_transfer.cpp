// Plans and periods to and from CSV: the file's form, a round trip into an
// empty database, each refusal of a bad row, and files that are refused whole.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/PlanTransfer.h"
#include "forms/ListActions.h"
#include "helpers/CsvHelper.h"
#include "support/EngineRig.h"
#include "support/ForeignLock.h"
#include "system/UrlOpener.h"

namespace {

class NoUrls final : public TUrlOpener {
public:
    void Open(const QUrl&, TDone) override {}
};

const QString Header = QStringLiteral(
    "类型,状态,名称,播放日期,开始时间,结束时间,播放内容,限制播放日期开始,限制播放日期结束,开始日期,结束日期");

// An engine over its own database, with the list actions of the window.
struct Machine {
    EngineRig rig;
    NoUrls urls;
    TListActions actions{*rig.engine, *rig.db, rig.nestingBoxes, urls, QString()};
    QString chosen;
    Machine()
    {
        actions.FChooseExportFile = [this] { return chosen; };
        actions.FChooseImportFile = [this] { return chosen; };
    }
    void Export(const QString& file)
    {
        chosen = file;
        actions.mniDayClick(QStringLiteral("导出计划…"));
    }
    // Starts the import and waits for its end (it runs on a thread of its own).
    void Import(const QString& file)
    {
        chosen = file;
        actions.mniHolidayClick(QStringLiteral("导入计划…"));
        WaitImported();
    }
    void WaitImported()
    {
        QElapsedTimer t;
        t.start();
        while (actions.Importing() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(actions.Importing());
        QCoreApplication::processEvents();
        // The progress dialog has gone.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible() && w->windowTitle() == QStringLiteral("导入计划"));
    }
    // Every list's rows, cells 2 on (the ID and row number differ between databases).
    QStringList Lists() const
    {
        QStringList out;
        TScheduleEngine& e = *rig.engine;
        for (TVirtualTreeAdapter* a : {e.Lists().Once(), e.Lists().Day(), e.Lists().Week(), e.Lists().Month(), e.Lists().Holiday()})
            for (int r = 0; r < a->RowCount(); ++r) {
                QStringList cells;
                for (int c = 2; c < 12; ++c)
                    cells << a->GetCell(c, r);
                out << cells.join(u'|');
            }
        return out;
    }
};

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TPlanRecord Plan(const QString& kind, const QString& status, const QString& name, const QString& playDate,
                 const QString& music = QStringLiteral("/music/a.mp3"), const QString& lb = PlanWords::NoLimit,
                 const QString& le = PlanWords::NoLimit)
{
    return {{}, kind, status, name, playDate, QStringLiteral("08:00:00"), QStringLiteral("08:05:00"), music, lb, le};
}

}  // namespace

TEST(Csv, QuotesWhatNeedsQuotingAndReadsItBack)
{
    const QStringList fields{QStringLiteral("plain"), QStringLiteral("a,b"), QStringLiteral("say \"hi\""),
                             QStringLiteral("two\r\nlines"), QString(), QStringLiteral("it's")};
    const QString line = CsvRecord(fields);
    EXPECT_EQ(line, QStringLiteral("plain,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",,it's\r\n"));
    std::vector<TCsvRecord> records;
    ASSERT_TRUE(ParseCsv(line + QStringLiteral("x,y\n"), records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Fields, fields);
    EXPECT_EQ(records[1].Number, 2);
    EXPECT_EQ(records[1].Fields, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    int bad = 0;
    EXPECT_FALSE(ParseCsv(QStringLiteral("a\r\n\"open,b\r\n"), records, &bad));
    EXPECT_EQ(bad, 2);
    EXPECT_FALSE(ParseCsv(QStringLiteral("\"a\"x,b"), records, &bad));
}

// Every character that ends a record or a field is quoted, alone as well as
// in company, and a quote inside an unquoted field is just a character.
TEST(Csv, EachSeparatorAloneIsQuotedAndReadBack)
{
    const QString fields[] = {QStringLiteral("a\rb"), QStringLiteral("a\nb"), QStringLiteral("a,b"),
                              QStringLiteral("a\"b"), QStringLiteral("\r"), QStringLiteral("\"")};
    for (const QString& f : fields) {
        SCOPED_TRACE(f.toStdString());
        const QString line = CsvRecord({f, QStringLiteral("next")});
        EXPECT_TRUE(line.startsWith(u'"'));
        std::vector<TCsvRecord> records;
        ASSERT_TRUE(ParseCsv(line, records));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Fields, (QStringList{f, QStringLiteral("next")}));
    }
    std::vector<TCsvRecord> records;
    ASSERT_TRUE(ParseCsv(QStringLiteral("5\"x,y\r\n"), records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Fields, (QStringList{QStringLiteral("5\"x"), QStringLiteral("y")}));
}

// The report lists up to 30 refused rows by number and counts the rest.
TEST(PlanTransfer, ImportReportListsThirtyRefusedRows)
{
    for (const int refused : {29, 30, 31}) {
        SCOPED_TRACE(refused);
        PlanTransfer::TImportResult r;
        for (int i = 0; i < refused; ++i)
            r.Refused.push_back({i + 2, QStringLiteral("reason")});
        const QString text = PlanTransfer::ImportReport(r, QStringLiteral("f.csv"));
        EXPECT_TRUE(text.contains(QStringLiteral("以下 %1 行没有导入").arg(refused)));
        EXPECT_EQ(text.count(QStringLiteral("\r第 ")), std::min(refused, 30));
        EXPECT_EQ(text.contains(QStringLiteral("……")), refused > 30);
    }
}

TEST(PlanTransfer, RoundTripIntoAnEmptyDatabaseGivesTheSameLists)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plans.csv"));
    Machine a;
    TSqliteHelper& db = *a.rig.db;
    InsertPlan(db, Plan(PlanWords::Once, PlanWords::Enabled, QStringLiteral("考试 \"A\""), QStringLiteral("2019-05-01"),
                        QStringLiteral("/music/a, b.mp3")));
    // Texts a spreadsheet would take for formulas, and apostrophes.
    InsertPlan(db, Plan(PlanWords::Once, PlanWords::Disabled, QStringLiteral("=SUM(A1)"), QStringLiteral("2019-04-01"),
                        QStringLiteral("-/music/-a.mp3")));
    InsertPlan(db, Plan(PlanWords::Once, PlanWords::Enabled, QStringLiteral("it's"), QStringLiteral("2019-04-01")));
    InsertPlan(db, Plan(PlanWords::Once, PlanWords::Enabled, QStringLiteral("'quoted'"), QStringLiteral("2019-04-02")));
    InsertPlan(db, Plan(PlanWords::Once, PlanWords::Enabled, QStringLiteral("@home +1"), QStringLiteral("2019-04-03")));
    InsertPlan(db, Plan(PlanWords::Day, PlanWords::Enabled, QStringLiteral("早操"), PlanWords::EveryDay,
                        QStringLiteral("/音乐/早操.mp3"), QStringLiteral("2019-04-01"), QStringLiteral("2019-06-30")));
    InsertPlan(db, Plan(PlanWords::Day, PlanWords::Disabled, QStringLiteral("午休"), PlanWords::EveryDay));
    InsertPlan(db, Plan(PlanWords::Week, PlanWords::Enabled, QStringLiteral("周会"), QStringLiteral("周一、三、日")));
    InsertPlan(db, Plan(PlanWords::Month, PlanWords::Enabled, QStringLiteral("月考"), QStringLiteral("每月 31 号")));
    InsertHoliday(db, QStringLiteral("国庆"), PlanWords::Enabled, QStringLiteral("2019-10-01"), QStringLiteral("2019-10-07"));
    InsertHoliday(db, QStringLiteral("五一"), PlanWords::Disabled, QStringLiteral("2019-05-01"), QStringLiteral("2019-05-01"));
    a.rig.LoadLists();

    a.Export(file);
    ASSERT_EQ(a.rig.boxes.Shown.size(), 1);
    EXPECT_TRUE(a.rig.boxes.Shown[0].startsWith(QStringLiteral("Information: 导出完成: 9 个计划、2 个节假日已写入")))
        << a.rig.boxes.Shown[0].toStdString();
    const QByteArray bytes = ReadAll(file);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.mid(3).startsWith((Header + QStringLiteral("\r\n")).toUtf8()));
    // Stored words as they are, quoted where they must be.
    EXPECT_TRUE(bytes.contains(QStringLiteral(
        "一次性定时播放,已启用,\"考试 \"\"A\"\"\",2019-05-01,08:00:00,08:05:00,\"/music/a, b.mp3\",无限制,无限制,,\r\n").toUtf8()));
    EXPECT_TRUE(bytes.contains(QStringLiteral("节假日禁播,已禁用,五一,,,,,,,2019-05-01,2019-05-01\r\n").toUtf8()));
    // A formula-like text is written with an apostrophe in front, as is one
    // that begins with an apostrophe; one inside a text is left alone.
    EXPECT_TRUE(bytes.contains("一次性定时播放,已禁用,'=SUM(A1),2019-04-01,08:00:00,08:05:00,'-/music/-a.mp3,"));
    EXPECT_TRUE(bytes.contains(",''quoted',"));
    EXPECT_TRUE(bytes.contains(",'@home +1,"));
    EXPECT_TRUE(bytes.contains(",it's,"));

    Machine b;
    b.Import(file);
    ASSERT_EQ(b.rig.boxes.Shown.size(), 1);
    EXPECT_EQ(b.rig.boxes.Shown[0], QStringLiteral("Information: 导入完成: 添加了 9 个计划、2 个节假日。"));
    EXPECT_EQ(b.Lists(), a.Lists());
    ASSERT_EQ(b.Lists().size(), 11);

    // Exporting the imported lists gives the same file.
    const QString again = dir.filePath(QStringLiteral("again.csv"));
    b.Export(again);
    EXPECT_EQ(ReadAll(again), bytes);
}

TEST(PlanTransfer, BadRowsAreRefusedWithTheirReasonAndGoodRowsAdded)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bad.csv"));
    Machine m;
    InsertPlan(*m.rig.db, Plan(PlanWords::Day, PlanWords::Enabled, QStringLiteral("已有"), PlanWords::EveryDay));
    InsertHoliday(*m.rig.db, QStringLiteral("已有假"), PlanWords::Enabled, QStringLiteral("2019-10-01"),
                  QStringLiteral("2019-10-07"));

    struct Row {
        const char* line;
        const char* reason;  // empty: the row is good
    };
    const Row rows[] = {
        {"每天定时播放,,好的,每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,", ""},
        {"每年定时播放,已启用,x,每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,", "类型不对: 每年定时播放"},
        {"每天定时播放,已启用,x,每天,08:00:00", "应有 11 列，实有 5 列"},
        {"每天定时播放,成功完成,x,每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,", "计划状态不对: 成功完成"},
        {"每天定时播放,已启用,  ,每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,", "请填写计划名称！"},
        {"每周定时播放,已启用,x,周,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,", "请至少选择一天！"},
        {"每周定时播放,已启用,x,周三、一,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,", "播放日期不对: 周三、一"},
        {"每月定时播放,已启用,x,每月 32 号,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,", "播放日期不对: 每月 32 号"},
        {"一次性定时播放,已启用,x,2019-02-30,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,", "播放日期不对: 2019-02-30"},
        {"每天定时播放,已启用,x,每天,8点,08:10:00,/m/a.mp3,无限制,无限制,,", "时间不对: 8点"},
        {"每天定时播放,已启用,x,每天,08:10:00,08:10:00,/m/a.mp3,无限制,无限制,,", "【结束时间】必须大于【开始时间】！"},
        {"每天定时播放,已启用,x,每天,08:00:00,08:10:00, ,无限制,无限制,,", "请输入播放内容！"},
        {"每天定时播放,已启用,x,每天,08:00:00,08:10:00,/m/a.mp3,2019-05-01,无限制,,", "限制播放日期不对: 2019-05-01~无限制"},
        {"每天定时播放,已启用,x,每天,08:00:00,08:10:00,/m/a.mp3,2019-05-02,2019-05-01,,", "必须【开始日期】<=【结束日期】！"},
        {"一次性定时播放,已启用,x,2019-05-01,08:00:00,08:10:00,/m/a.mp3,2019-05-01,2019-05-01,,",
         "一次性定时播放不能限制播放日期: 2019-05-01~2019-05-01"},
        {"每天定时播放,已禁用,已有,每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,", "此计划名称已存在: 已有"},
        {"每天定时播放,已启用,好的,每天,09:00:00,09:10:00,/m/a.mp3,无限制,无限制,,", "此计划名称已存在: 好的"},
        {"每周定时播放,已启用,好的,周六、日,09:00:00,09:10:00,/m/a.mp3,无限制,无限制,,", ""},
        {"一次性定时播放,成功完成,已有,2019-04-01,09:00:00,09:10:00,/m/a.mp3,无限制,无限制,,", ""},
        {"节假日禁播,已启用,,,,,,,,2019-05-01,2019-05-03", "请填写节假日名称！"},
        {"节假日禁播,等待播放,h,,,,,,,2019-05-01,2019-05-03", "状态不对: 等待播放"},
        {"节假日禁播,已启用,h,,,,,,,2019-5-x,2019-05-03", "日期不对: 2019-5-x"},
        {"节假日禁播,已启用,h,,,,,,,2019-05-03,2019-05-01", "【结束日期】不能小于【开始日期】！"},
        {"节假日禁播,已启用,已有假,,,,,,,2019-05-01,2019-05-03", "此节假日名称已存在: 已有假"},
        {"节假日禁播,,劳动节,,,,,,,2019-05-01,2019-05-03", ""},
        {"节假日禁播,已禁用,劳动节,,,,,,,2019-05-04,2019-05-04", "此节假日名称已存在: 劳动节"},
    };
    QString text = Header + QStringLiteral("\r\n\r\n");  // a blank line is passed over silently
    QString expected = QStringLiteral("Information: 导入完成: 添加了 3 个计划、1 个节假日。\r\r以下 %1 行没有导入:");
    int refused = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        text += QString::fromUtf8(rows[i].line) + QStringLiteral("\r\n");
        if (*rows[i].reason) {
            ++refused;
            expected += QStringLiteral("\r第 %1 行: ").arg(int(i) + 3) + QString::fromUtf8(rows[i].reason);
        }
    }
    ASSERT_LE(refused, 30);  // all listed in the box
    expected += QStringLiteral("\r\r以下 1 个一次性计划的状态按“已启用”导入:\r第 21 行: 原为“成功完成”");
    Write(file, text.toUtf8());  // no byte order mark: also read
    m.Import(file);
    ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
    EXPECT_EQ(m.rig.boxes.Shown[0], expected.arg(refused));

    TScheduleEngine& e = *m.rig.engine;
    ASSERT_EQ(e.Lists().Day()->RowCount(), 2);
    EXPECT_EQ(e.Lists().Day()->GetCell(4, 0), QStringLiteral("好的"));
    EXPECT_EQ(e.Lists().Day()->GetCell(3, 0), PlanWords::Enabled);  // empty status: enabled, as the editors add
    EXPECT_EQ(e.Lists().Week()->RowCount(), 1);
    EXPECT_EQ(e.Lists().Once()->GetCell(3, 0), PlanWords::Enabled);
    ASSERT_EQ(e.Lists().Holiday()->RowCount(), 2);
}

// A name that begins with a tab goes out behind an apostrophe, as one that
// begins with "=", and comes back with its tab; a control character in any
// field (a NUL, an escape, a line break inside a quoted field) refuses its
// row with the row and column named. A tab inside a text is kept; one in
// front without the apostrophe is trimmed, as the editors trim.
TEST(PlanTransfer, ALeadingTabComesBackAndControlCharactersAreRefused)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tabs.csv"));
    Machine a;
    InsertPlan(*a.rig.db, Plan(PlanWords::Day, PlanWords::Enabled, QStringLiteral("\t缩进"), PlanWords::EveryDay,
                               QStringLiteral("\t/music/a.mp3")));
    InsertHoliday(*a.rig.db, QStringLiteral("\t假期"), PlanWords::Enabled, QStringLiteral("2019-10-01"),
                  QStringLiteral("2019-10-07"));
    a.rig.LoadLists();
    a.Export(file);
    const QByteArray bytes = ReadAll(file);
    EXPECT_TRUE(bytes.contains(QStringLiteral(",'\t缩进,").toUtf8())) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains(",'\t/music/a.mp3,"));
    Machine b;
    b.Import(file);
    EXPECT_EQ(b.Lists(), a.Lists());
    EXPECT_EQ(b.rig.engine->Lists().Day()->GetCell(4, 0), QStringLiteral("\t缩进"));

    const QString rows = Header + QStringLiteral("\r\n")
                         + QStringLiteral("每天定时播放,已启用,坏") + QChar(0) + QStringLiteral("名,每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,\r\n")
                         + QStringLiteral("每天定时播放,已启用,x,每天,08:00:00,08:10:00,/m/\x1b[2Ja.mp3,无限制,无限制,,\r\n")
                         + QStringLiteral("节假日禁播,已启用,假") + QChar(0x7F) + QStringLiteral(",,,,,,,2019-05-01,2019-05-03\r\n")
                         + QStringLiteral("每天定时播放,已启用,\t前面,每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,\r\n")
                         + QStringLiteral("每天定时播放,已启用,中\t间,每天,09:00:00,09:10:00,/m/a.mp3,无限制,无限制,,\r\n")
                         + QStringLiteral("每天定时播放,已启用,\"两\n行\",每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,\r\n");
    const QString bad = dir.filePath(QStringLiteral("bad.csv"));
    Write(bad, rows.toUtf8());
    Machine m;
    m.Import(bad);
    ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
    const QString report = m.rig.boxes.Shown[0];
    EXPECT_TRUE(report.startsWith(QStringLiteral("Information: 导入完成: 添加了 2 个计划、0 个节假日。"))) << report.toStdString();
    for (const char* refusal : {"第 2 行: 第 3 列含有换行符或控制字符", "第 3 行: 第 7 列含有换行符或控制字符",
                                "第 4 行: 第 3 列含有换行符或控制字符", "第 7 行: 第 3 列含有换行符或控制字符"})
        EXPECT_TRUE(report.contains(QString::fromUtf8(refusal))) << refusal << "\n" << report.toStdString();
    QStringList names;
    for (int r = 0; r < m.rig.engine->Lists().Day()->RowCount(); ++r)
        names << m.rig.engine->Lists().Day()->GetCell(4, r);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("中\t间"), QStringLiteral("前面")}));
}

// A one-time plan's run status says what this machine did with it: in a file
// it comes in as "已启用", and the box says so. It then plays only at its own
// date and time, never at the next start, and no entry is left without an end.
TEST(PlanTransfer, RunStatusesOfOneTimePlansComeInEnabled)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("runs.csv"));
    Machine m;
    m.rig.clock.Set(QStringLiteral("2019-04-02 08:00:00"));
    const QString words[] = {PlanWords::Waiting, PlanWords::Playing, PlanWords::Completed,
                             PlanWords::StoppedByUser, PlanWords::PlayFailed, PlanWords::Missed};
    QString text = Header + QStringLiteral("\r\n");
    int n = 0;
    for (const QString& w : words)
        text += QStringLiteral("一次性定时播放,%1,P%2,2019-04-01,09:00:00,09:10:00,/m/a.mp3,无限制,无限制,,\r\n").arg(w).arg(++n);
    text += QStringLiteral("一次性定时播放,正在播放,Later,2019-04-02,09:00:00,09:10:00,/m/a.mp3,无限制,无限制,,\r\n");
    text += QStringLiteral("每天定时播放,等待播放,D,每天,09:00:00,09:10:00,/m/a.mp3,无限制,无限制,,\r\n");
    Write(file, text.toUtf8());
    m.Import(file);
    ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
    const QString box = m.rig.boxes.Shown[0];
    EXPECT_TRUE(box.startsWith(QStringLiteral("Information: 导入完成: 添加了 7 个计划、0 个节假日。"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("第 9 行: 计划状态不对: 等待播放")));
    EXPECT_TRUE(box.contains(QStringLiteral("以下 7 个一次性计划的状态按“已启用”导入:")));
    EXPECT_TRUE(box.contains(QStringLiteral("第 2 行: 原为“等待播放”")));
    EXPECT_TRUE(box.contains(QStringLiteral("第 8 行: 原为“正在播放”")));
    for (int i = 0; i < m.rig.engine->Lists().Once()->RowCount(); ++i)
        EXPECT_EQ(m.rig.engine->Lists().Once()->GetCell(3, i), PlanWords::Enabled);

    // The next start puts nothing back into the queue; "Later" plays at 09:00 today.
    m.rig.Restart(true);
    EXPECT_TRUE(m.rig.Queue().isEmpty());
    m.rig.clock.Set(QStringLiteral("2019-04-02 08:59:59"));
    m.rig.RunFor(2000);
    EXPECT_EQ(m.rig.Queue(), QStringList{PlanWords::Playing + QStringLiteral(" Later")});
}

// Times and dates as spreadsheets rewrite them; sizes beyond the limits.
TEST(PlanTransfer, SpreadsheetFormsAndLimits)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sheet.csv"));
    Machine m;
    const QString longName(PlanTransfer::MaxFieldChars + 1, u'名');
    const QString atLimit(PlanTransfer::MaxFieldChars, u'名');
    const QString text = Header + QStringLiteral("\r\n") +
                         QStringLiteral("一次性定时播放,已启用,A,2027/3/5,8:00:00,8:10,/m/a.mp3,无限制,无限制,,\r\n"
                                        "每天定时播放,已启用,B,每天,7:05:00,07:06:00,/m/a.mp3,2027/3/1,2027.3.31,,\r\n"
                                        "节假日禁播,已启用,H,,,,,,,2027-5-1,2027/5/3\r\n"
                                        "每天定时播放,已启用,%1,每天,07:05:00,07:06:00,/m/a.mp3,无限制,无限制,,\r\n"
                                        "每天定时播放,已启用,%2,每天,07:05:00,07:06:00,/m/a.mp3,无限制,无限制,,\r\n")
                             .arg(longName, atLimit);
    Write(file, text.toUtf8());
    m.Import(file);
    ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
    EXPECT_EQ(m.rig.boxes.Shown[0],
              QStringLiteral("Information: 导入完成: 添加了 3 个计划、1 个节假日。\r\r以下 1 行没有导入:\r第 5 行: 第 3 列太长（超过 4096 个字符）"));
    const QStringList lists = m.Lists();
    EXPECT_TRUE(lists.contains(QStringLiteral("一次性定时播放|已启用|A|2027-03-05|08:00:00|08:10:00|/m/a.mp3|无限制|无限制|无限制")))
        << lists.join(u'\n').toStdString();
    EXPECT_TRUE(lists.contains(QStringLiteral("每天定时播放|已启用|B|每天|07:05:00|07:06:00|/m/a.mp3|2027-03-01|2027-03-31|2027-03-01~2027-03-31")));
    EXPECT_TRUE(lists.contains(QStringLiteral("已启用|H|2027-05-01|2027-05-03||||||")));

    // A file of exactly the size limit is read: a plan and blank lines.
    QByteArray full = (Header + QStringLiteral("\r\n每天定时播放,已启用,满,每天,09:00:00,09:05:00,/m/a.mp3,无限制,无限制,,\r\n"))
                          .toUtf8();
    const QByteArray blank = QByteArray(4000, ',') + "\r\n";
    while (full.size() + blank.size() <= PlanTransfer::MaxFileBytes)
        full += blank;
    full += QByteArray(PlanTransfer::MaxFileBytes - full.size(), '\n');
    ASSERT_EQ(full.size(), PlanTransfer::MaxFileBytes);
    Write(dir.filePath(QStringLiteral("full.csv")), full);
    full = QByteArray();
    m.rig.boxes.Shown.clear();
    m.Import(dir.filePath(QStringLiteral("full.csv")));
    EXPECT_EQ(m.rig.boxes.Shown, QStringList{QStringLiteral("Information: 导入完成: 添加了 1 个计划、0 个节假日。")});
    EXPECT_TRUE(m.Lists().contains(
        QStringLiteral("每天定时播放|已启用|满|每天|09:00:00|09:05:00|/m/a.mp3|无限制|无限制|无限制")));

    // A file over the size limit is refused whole, before it is read.
    QFile big(dir.filePath(QStringLiteral("big.csv")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(PlanTransfer::MaxFileBytes + 1));
    big.close();
    m.rig.boxes.Shown.clear();
    m.Import(big.fileName());
    ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
    EXPECT_TRUE(m.rig.boxes.Shown[0].startsWith(QStringLiteral("Error: 导入失败，文件太大（32.0 MB）"))) << m.rig.boxes.Shown[0].toStdString();
}

TEST(PlanTransfer, FilesRefusedWholeAddNothing)
{
    QTemporaryDir dir;
    struct Bad {
        const char* what;
        QByteArray bytes;
        const char* start;
    };
    const QString goodRow = QStringLiteral("每天定时播放,已启用,早操,每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,\r\n");
    const Bad files[] = {
        {"GBK, as a spreadsheet saves CSV on a Chinese system",
         QByteArray("\xc0\xe0\xd0\xcd,\xd7\xb4\xcc\xac,\xc3\xfb\xb3\xc6,\xb2\xa5\xb7\xc5\xc8\xd5\xc6\xda,"
                    "\xbf\xaa\xca\xbc\xca\xb1\xbc\xe4,\xbd\xe1\xca\xf8\xca\xb1\xbc\xe4,\xb2\xa5\xb7\xc5\xc4\xda\xc8\xdd,"
                    "\xcf\xde\xd6\xc6\xb2\xa5\xb7\xc5\xc8\xd5\xc6\xda\xbf\xaa\xca\xbc,"
                    "\xcf\xde\xd6\xc6\xb2\xa5\xb7\xc5\xc8\xd5\xc6\xda\xbd\xe1\xca\xf8,\xbf\xaa\xca\xbc\xc8\xd5\xc6\xda,"
                    "\xbd\xe1\xca\xf8\xc8\xd5\xc6\xda\r\n\xc3\xbf\xcc\xec\xb6\xa8\xca\xb1\xb2\xa5\xb7\xc5,"
                    "\xd2\xd1\xc6\xf4\xd3\xc3,\xd4\xe7\xb2\xd9,\xc3\xbf\xcc\xec,08:00:00,08:10:00,/m/a.mp3,"
                    "\xce\xde\xcf\xde\xd6\xc6,\xce\xde\xcf\xde\xd6\xc6,,\r\n"),
         "Error: 导入失败，文件不是 UTF-8 编码: "},
        {"UTF-16 with its byte order mark",
         [&] {
             const QString t = Header + QStringLiteral("\r\n") + goodRow;
             return QByteArray("\xFF\xFE") +
                    QByteArray(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
         }(),
         "Error: 导入失败，文件不是 UTF-8 编码: "},
        {"another header", QStringLiteral("a,b,c\r\n").toUtf8() + goodRow.toUtf8(),
         "Error: 导入失败，不是本软件导出的计划文件: "},
        {"a quote left open", (Header + QStringLiteral("\r\n\"早操,")).toUtf8(),
         "Error: 导入失败，不是本软件导出的计划文件: "},
    };
    for (const Bad& b : files) {
        SCOPED_TRACE(b.what);
        Machine m;
        const QString file = dir.filePath(QStringLiteral("x.csv"));
        Write(file, b.bytes);
        m.Import(file);
        ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
        EXPECT_TRUE(m.rig.boxes.Shown[0].startsWith(QString::fromUtf8(b.start))) << m.rig.boxes.Shown[0].toStdString();
        EXPECT_TRUE(m.rig.boxes.Shown[0].contains(file));
        EXPECT_EQ(m.rig.db->QueryTable(QStringLiteral("select * from tb_Plan"), {})->RowCount(), 0);
    }
    // A file that cannot be read, and a chooser the user cancelled.
    Machine m;
    m.Import(dir.filePath(QStringLiteral("missing.csv")));
    ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
    EXPECT_TRUE(m.rig.boxes.Shown[0].startsWith(QStringLiteral("Error: 导入失败，无法读取文件: ")));
    m.Import(QString());
    EXPECT_EQ(m.rig.boxes.Shown.size(), 1);
}

// A statement that fails inside the batch leaves the tables as they were.
TEST(PlanTransfer, AFailingInsertAddsNothing)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.csv"));
    Machine m;
    // A trigger stands in for a disk that fills up half-way.
    m.rig.db->ExecuteSQL(QStringLiteral("create trigger no_month before insert on tb_Plan when "
                                        "new.PlanType = '每月定时播放' begin select raise(abort, 'disk full'); end"),
                         {});
    Write(file, (Header + QStringLiteral("\r\n每天定时播放,已启用,早操,每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,\r\n"
                                         "每月定时播放,已启用,月考,每月 1 号,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,\r\n"))
                    .toUtf8());
    m.Import(file);
    ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
    EXPECT_TRUE(m.rig.boxes.Shown[0].startsWith(QStringLiteral("Plain: "))) << m.rig.boxes.Shown[0].toStdString();
    EXPECT_TRUE(m.rig.boxes.Shown[0].contains(QStringLiteral("写入数据库失败")));
    EXPECT_FALSE(m.rig.boxes.Shown[0].contains(QStringLiteral("disk full"))) << "no engine text in a box";
    EXPECT_EQ(m.rig.db->QueryTable(QStringLiteral("select * from tb_Plan"), {})->RowCount(), 0);
}

TEST(PlanTransfer, ExportToAFolderThatDoesNotExistIsReported)
{
    Machine m;
    m.Export(QStringLiteral("/nonexistent/folder/plans.csv"));
    ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
    EXPECT_TRUE(m.rig.boxes.Shown[0].startsWith(QStringLiteral("Error: 导出失败，无法写入文件: /nonexistent/folder/plans.csv")));
}

// ---- the import on its worker ----

namespace {

// n daily plans P000000 on; row 2 + brokenAt (a 0-based data row) replaced by `broken`.
QByteArray ManyRows(int n, int brokenAt = -1, const QByteArray& broken = {})
{
    QByteArray bytes = "\xEF\xBB\xBF" + (Header + QStringLiteral("\r\n")).toUtf8();
    bytes.reserve(n * 80);
    for (int i = 0; i < n; ++i) {
        if (i == brokenAt) {
            bytes += broken + "\r\n";
            continue;
        }
        bytes += QStringLiteral("每天定时播放,已启用,P%1,每天,08:00:00,08:10:00,/m/a.mp3,无限制,无限制,,\r\n")
                     .arg(i, 6, 10, QLatin1Char('0'))
                     .toUtf8();
    }
    return bytes;
}

int PlanRows(TSqliteHelper& db) { return db.QueryTable(QStringLiteral("select ID from tb_Plan"), {})->RowCount(); }

// The import's dialog: its text, and its cancel button.
QString DialogText(TListActions& a)
{
    QDialog* d = a.ImportDialog();
    QLabel* label = d ? d->findChild<QLabel*>() : nullptr;
    return label ? label->text() : QString();
}

void Cancel(TListActions& a, bool byButton)
{
    QDialog* d = a.ImportDialog();
    ASSERT_NE(d, nullptr);
    if (!byButton) {
        d->reject();  // Esc, or the window's close button
        return;
    }
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("取消"))
            b->click();
}

// Runs the event loop until the dialog's text starts with `text` (or the import ends).
bool WaitForText(Machine& m, const QString& text)
{
    QElapsedTimer t;
    t.start();
    while (m.actions.Importing() && t.elapsed() < 60000) {
        if (DialogText(m.actions).startsWith(text))
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

}  // namespace

// A file that turns bad half way, or a database that refuses a row half way:
// nothing of it is added, and the box says why.
TEST(ImportWorker, AFileThatFailsHalfWayAddsNothing)
{
    struct Case {
        const char* what;
        QByteArray broken;
        const char* trigger;  // a statement that makes the database refuse, or null
        const char* box;      // how the box begins
    };
    const Case cases[] = {
        {"not UTF-8 half way", QByteArray("\xce\xde\xcf\xde\xd6\xc6,x"), nullptr, "Error: 导入失败，文件不是 UTF-8 编码: "},
        {"a quote left open half way", QByteArray("\"每天定时播放,已启用"), nullptr,
         "Error: 导入失败，不是本软件导出的计划文件: "},
        {"the database refuses a row half way", QByteArray(), 
         "create trigger no_more before insert on tb_Plan when new.PlanName = 'P010000' "
         "begin select raise(abort, 'disk full'); end",
         "Plain: 写入数据库失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("half.csv"));
        Machine m;
        InsertPlan(*m.rig.db, Plan(PlanWords::Day, PlanWords::Enabled, QStringLiteral("已有"), PlanWords::EveryDay));
        m.rig.LoadLists();
        if (c.trigger)
            ASSERT_TRUE(m.rig.db->ExecuteSQL(QString::fromUtf8(c.trigger), {}));
        Write(file, ManyRows(20000, c.trigger ? -1 : 10000, c.broken));
        m.Import(file);
        ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
        EXPECT_TRUE(m.rig.boxes.Shown[0].startsWith(QString::fromUtf8(c.box))) << m.rig.boxes.Shown[0].toStdString();
        if (!c.trigger) {
            EXPECT_TRUE(m.rig.boxes.Shown[0].contains(file));
        }
        if (c.broken.startsWith('"'))
            EXPECT_TRUE(m.rig.boxes.Shown[0].endsWith(QStringLiteral("第 10002 行的引号不成对")))
                << m.rig.boxes.Shown[0].toStdString();
        EXPECT_EQ(PlanRows(*m.rig.db), 1);
        EXPECT_EQ(m.rig.engine->Lists().Day()->RowCount(), 1);
        // Nothing is left locked: the window's own write goes through.
        EXPECT_TRUE(m.rig.db->ExecuteSQL(QStringLiteral("update tb_Plan set Status = Status"), {}));
    }
}

// 取消 (or Esc) while the rows are checked or added: nothing is added, the
// box says so, and the database is free at once.
TEST(ImportWorker, CancelAddsNothingAndSaysSo)
{
    struct Case {
        const char* stage;  // how the dialog's text begins at the cancel
        bool byButton;
    };
    const Case cases[] = {{"正在检查第", true}, {"正在添加", true}, {"正在添加", false}};
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("big.csv"));
    Write(file, ManyRows(100000));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + (c.byButton ? " button" : " Esc"));
        Machine m;
        InsertPlan(*m.rig.db, Plan(PlanWords::Day, PlanWords::Enabled, QStringLiteral("已有"), PlanWords::EveryDay));
        m.rig.LoadLists();
        m.chosen = file;
        m.actions.mniDayClick(QStringLiteral("导入计划…"));
        ASSERT_TRUE(WaitForText(m, QString::fromUtf8(c.stage))) << DialogText(m.actions).toStdString();
        Cancel(m.actions, c.byButton);
        m.WaitImported();
        ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
        EXPECT_EQ(m.rig.boxes.Shown[0], QStringLiteral("Information: 导入已取消，没有添加任何计划。"));
        EXPECT_EQ(PlanRows(*m.rig.db), 1);
        EXPECT_EQ(m.rig.engine->Lists().Day()->RowCount(), 1);
        EXPECT_TRUE(m.rig.db->ExecuteSQL(QStringLiteral("update tb_Plan set Status = Status"), {}));
    }
}

// A file that gives no answer (a FIFO nobody writes, as a hung network folder
// would): the window does not wait for it, and 取消 ends the import at once.
TEST(ImportWorker, AFileThatDoesNotAnswerIsNotWaitedFor)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("plans.csv"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Machine m;
    m.chosen = fifo;
    QElapsedTimer t;
    t.start();
    m.actions.mniDayClick(QStringLiteral("导入计划…"));
    EXPECT_LT(t.elapsed(), 1000) << "the window waited for the file";
    ASSERT_TRUE(m.actions.Importing());
    EXPECT_EQ(DialogText(m.actions), QStringLiteral("正在读取文件…"));
    Cancel(m.actions, true);
    EXPECT_FALSE(m.actions.Importing());
    ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
    EXPECT_EQ(m.rig.boxes.Shown[0], QStringLiteral("Information: 导入已取消，没有添加任何计划。"));
    // The thread left behind ends once the file answers.
    QFile writer(fifo);
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.close();
}

// Another program holds the database while the rows are to be added: the
// import waits (and says so) as long as any write would, then adds them all,
// or adds nothing and says why; 取消 ends the wait.
TEST(ImportWorker, ADatabaseLockedByAnotherConnection)
{
    struct Case {
        const char* what;
        const char* begin;   // the other connection's lock
        int releaseAfterMs;  // -1: held to the end
        bool cancel;
        const char* box;
    };
    const Case cases[] = {
        {"exclusive, let go after a second", "begin exclusive; select count(*) from sqlite_master;", 1000, false,
         "Information: 导入完成: 添加了 3000 个计划、0 个节假日。"},
        {"exclusive, held", "begin exclusive; select count(*) from sqlite_master;", -1, false,
         "Plain: 无法打开数据库文件"},
        {"a writer's lock, held", "begin immediate;", -1, false, "Plain: 写入数据库失败"},
        {"exclusive, cancelled while waiting", "begin exclusive; select count(*) from sqlite_master;", -1, true,
         "Information: 导入已取消，没有添加任何计划。"},
    };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.csv"));
    Write(file, ManyRows(3000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        ForeignLock lock(m.rig.db->GetDatabasePath(DataDbFile), "Lamp#Row", c.begin);
        ASSERT_TRUE(lock.Held());
        m.chosen = file;
        m.actions.mniDayClick(QStringLiteral("导入计划…"));
        ASSERT_TRUE(WaitForText(m, QStringLiteral("数据库文件正被其他程序占用，正在等待…")));
        QElapsedTimer t;
        t.start();
        if (c.cancel)
            Cancel(m.actions, true);
        while (m.actions.Importing() && t.elapsed() < 30000) {
            if (c.releaseAfterMs >= 0 && t.elapsed() >= c.releaseAfterMs)
                lock.Release();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        ASSERT_FALSE(m.actions.Importing());
        if (c.cancel)
            EXPECT_LT(t.elapsed(), 1000) << "the cancel ended the wait";
        lock.Release();
        ASSERT_EQ(m.rig.boxes.Shown.size(), 1);
        const QString box = m.rig.boxes.Shown[0];
        EXPECT_TRUE(box.startsWith(QString::fromUtf8(c.box))) << box.toStdString();
        if (box.startsWith(QStringLiteral("Plain: ")))
            EXPECT_TRUE(box.endsWith(QStringLiteral("数据库文件正被其他程序占用（错误代码 5）"))) << box.toStdString();
        const int added = c.releaseAfterMs >= 0 ? 3000 : 0;
        EXPECT_EQ(PlanRows(*m.rig.db), added);
        EXPECT_EQ(m.rig.engine->Lists().Day()->RowCount(), added);
    }
}

// The lists are read again once, at a moment the window calls quiet (no bell
// in the next seconds); a database locked just then is read a little later.
TEST(ImportWorker, TheListsReloadAtAQuietMomentAndWaitOutALock)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.csv"));
    Write(file, ManyRows(500));
    Machine m;
    m.rig.db->SetBusyTimeout(WindowBusyTimeoutMs);  // as the running window's
    bool quiet = false;
    m.actions.FQuietMoment = [&] { return quiet; };
    m.chosen = file;
    m.actions.mniDayClick(QStringLiteral("导入计划…"));
    ASSERT_TRUE(WaitForText(m, QStringLiteral("正在载入列表…")));
    auto spin = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    spin(300);
    EXPECT_TRUE(m.actions.Importing());
    EXPECT_EQ(PlanRows(*m.rig.db), 500) << "stored before the reload";
    EXPECT_EQ(m.rig.engine->Lists().Day()->RowCount(), 0);
    EXPECT_TRUE(m.rig.boxes.Shown.isEmpty());

    ForeignLock lock(m.rig.db->GetDatabasePath(DataDbFile));
    ASSERT_TRUE(lock.Held());
    quiet = true;
    spin(300);
    EXPECT_TRUE(m.actions.Importing());
    EXPECT_TRUE(m.rig.boxes.Shown.isEmpty()) << m.rig.boxes.Shown.join(u'\n').toStdString();
    lock.Release();
    m.WaitImported();
    EXPECT_EQ(m.rig.engine->Lists().Day()->RowCount(), 500);
    EXPECT_EQ(m.rig.boxes.Shown, QStringList{QStringLiteral("Information: 导入完成: 添加了 500 个计划、0 个节假日。")});
}

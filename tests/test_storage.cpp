// Storage: the keyed database functions.
#include <QFile>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/Fakes.h"

namespace {
// Builds an enabled every-day plan running from 08:00:00 to 08:10:00 with no limits; the leading
// empty braces leave the first member at its default, and only the name differs between tests.
TPlanRecord DayPlan(const QString& name)
{
    return {{}, PlanWords::Day, PlanWords::Enabled, name, PlanWords::EveryDay, QStringLiteral("08:00:00"),
            QStringLiteral("08:10:00"), QStringLiteral("/music/a.mp3"), PlanWords::NoLimit, PlanWords::NoLimit};
}

// Finds a plan by name through a bound parameter; JoinSql puts the pieces together into one
// statement text.
const QString SelectByName = JoinSql({" select * ", " from tb_Plan ", " where PlanName =?"});
}  // namespace

// Quotes, semicolons and comment dashes go in as bound parameters, so they are stored and read
// back as plain text and never run as statements.
TEST(Storage, ValuesWithQuotesRoundTrip)
{
    TestProgramFolder folder;
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    TPlanRecord p = DayPlan(QStringLiteral("O'Neil"));
    p.MusicUrl = QStringLiteral("/music/it's; drop table tb_Plan; --.mp3");
    InsertPlan(*db, p);
    auto r = db->QueryTable(SelectByName, {p.PlanName});
    ASSERT_EQ(r->RowCount(), 1);
    EXPECT_EQ(r->FieldAsString("planname"), p.PlanName);  // column names without regard to case
    EXPECT_EQ(r->FieldAsString("MusicUrl"), p.MusicUrl);
    // The ID comes back filled even though DayPlan leaves it empty, so the insert supplied it.
    EXPECT_FALSE(r->FieldAsString("ID").isEmpty());
    EXPECT_TRUE(boxes.Shown.isEmpty());
}

// Checks that each value reads back as itself, including repeats, empty text, null and multi-byte
// text.
TEST(Storage, ResultValuesKeepNullEmptyRepeatedAndWideTexts)
{
    TestProgramFolder folder;
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    // Repeats near and far apart in a column share bytes; every value still
    // reads back as itself.
    const QStringList texts{QStringLiteral("已启用"), QStringLiteral("已启用"), QString(""), QStringLiteral("a"),
                            QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("已启用"),
                            QStringLiteral("音乐 😀 \u00e9"), QStringLiteral("a")};
    // The ten texts fill the ten placeholders in order, and row 10 gets a literal null. This gives
    // 11 rows with columns n, v, nothing and blank.
    auto r = db->QueryTable(JoinSql({" with t(n, v) as (values (0, ?), (1, ?), (2, ?), (3, ?), (4, ?), (5, ?), "
                                     "(6, ?), (7, ?), (8, ?), (9, ?), (10, null)) ",
                                     " select n, v, null as nothing, '' as blank from t order by n"}),
                            QVariantList(texts.begin(), texts.end()));
    ASSERT_EQ(r->RowCount(), 11);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r->Value(i, 0), QString::number(i));
        if (i < 10) {
            EXPECT_EQ(r->Value(i, 1), texts[i]);
            EXPECT_FALSE(r->Value(i, 1).isNull());
            // Utf8 returns the raw bytes, so the emoji and the accented letter must survive as
            // UTF-8 here as well as through Value.
            EXPECT_EQ(r->Utf8(i, 1), texts[i].toUtf8());
        } else {
            EXPECT_TRUE(r->Value(i, 1).isNull());
            EXPECT_TRUE(r->IsNull(i, 1));
        }
        // Column 2 is null in every row and column 3 is empty text in every row, so IsNull and
        // Value must keep the two apart.
        EXPECT_TRUE(r->IsNull(i, 2));
        EXPECT_TRUE(r->Value(i, 2).isNull());
        // An empty text is not a missing one.
        EXPECT_FALSE(r->IsNull(i, 3));
        EXPECT_FALSE(r->Value(i, 3).isNull());
        EXPECT_TRUE(r->Value(i, 3).isEmpty());
    }
}

// A query that matches nothing gives zero rows and is at Eof at once. Asking for a column the
// result lacks raises EAppError.
TEST(Storage, EmptyResultAndUnknownColumn)
{
    TestProgramFolder folder;
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    auto r = db->QueryTable(SelectByName, {QStringLiteral("nobody")});
    EXPECT_EQ(r->RowCount(), 0);
    EXPECT_TRUE(r->Eof());
    // RecordExists runs the same select and answers false when no row comes back.
    EXPECT_FALSE(db->RecordExists(SelectByName, {QStringLiteral("nobody")}));
    EXPECT_THROW(r->FieldIndex("NoSuchColumn"), EAppError);
}

// Only the first statement of a multi-statement text runs; the second delete would empty the
// table.
TEST(Storage, OnlyTheFirstStatementRuns)
{
    TestProgramFolder folder;
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    InsertPlan(*db, DayPlan("a"));
    // The first statement deletes nothing, so the call reports no success.
    EXPECT_FALSE(db->DeleteData(JoinSql({" delete from tb_Plan where PlanName =?;", " delete from tb_Plan;"}),
                                {QStringLiteral("nobody")}));
    // A delete that matched nothing reports 0 changed rows, not an error.
    EXPECT_EQ(db->LastChangedRows(), 0);
    // The single remaining row shows the trailing unfiltered delete was skipped.
    EXPECT_EQ(db->QueryTable("select * from tb_Plan", {})->RowCount(), 1);
}

// Update and delete return true only when at least one row changed. A missing row is not an error,
// so no box is shown.
TEST(Storage, UpdateOrDeleteThatChangesNoRowFailsSilently)
{
    TestProgramFolder folder;
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    const qint64 id = InsertPlan(*db, DayPlan("a"));
    const QString update = JoinSql({" update tb_Plan set ", " Status =?", " where  ID =?"});
    const QString remove = JoinSql({" delete from tb_Plan ", " where ID =?"});
    // Each case gives a label, the call, the target ID, the expected result and the changed-row
    // count. Order matters: the last delete finds the row the one before it removed.
    struct Case {
        const char* what;
        bool isUpdate;
        qint64 id;
        bool ok;
        int changed;
    } cases[] = {
        {"update of a row that is there", true, id, true, 1},
        {"update of a row that is gone", true, 4711, false, 0},
        {"delete of a row that is gone", false, 4711, false, 0},
        {"delete of a row that is there", false, id, true, 1},
        {"delete of the same row again", false, id, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool ok = c.isUpdate ? db->UpdateData(update, {PlanWords::Disabled, c.id})
                                   : db->DeleteData(remove, {c.id});
        EXPECT_EQ(ok, c.ok);
        // LastChangedRows follows each call: 1 after a hit and 0 after a miss.
        EXPECT_EQ(db->LastChangedRows(), c.changed);
    }
    EXPECT_TRUE(boxes.Shown.isEmpty());
}

// A statement naming an unknown column makes the write return false and sets LastChangedRows to
// -1, not 0. One box reports the failure.
TEST(Storage, StatementErrorShowsOneBoxAndNextCallWorks)
{
    TestProgramFolder folder;
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    EXPECT_FALSE(db->UpdateData(" update tb_Plan set Statuss =?\r\n", {PlanWords::Disabled}));
    EXPECT_EQ(db->LastChangedRows(), -1);
    ASSERT_EQ(boxes.Shown.size(), 1);
    // What failed and why in the user's words: no statement, no English engine text.
    EXPECT_EQ(boxes.Shown[0], QStringLiteral("Plain: 写入数据库失败：数据库中缺少所需的表或列（错误代码 1）"));
    // The next insert works and adds no box, so the failure left the helper usable.
    InsertPlan(*db, DayPlan("after"));
    EXPECT_EQ(boxes.Shown.size(), 1);
}

// A failing query is raised as EAppError carrying its message, unlike a failing write, which shows
// a box.
TEST(Storage, QueryErrorIsRaisedWithTheEngineText)
{
    TestProgramFolder folder;
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    try {
        db->QueryTable(" select * from tb_Nothing \r\n", {});
        FAIL() << "no error";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("读取数据库失败：数据库中缺少所需的表或列（错误代码 1）"));
    }
    EXPECT_TRUE(boxes.Shown.isEmpty());
}

// When the engine library is missing, loading returns false and every later call raises, reads and
// writes alike.
TEST(Storage, MissingEngineLibraryFailsEveryOperation)
{
    TestProgramFolder folder(false, QString());
    FakeBoxes boxes;
    TSqliteHelper db(folder.Path(), boxes, "Lamp#Row");
    EXPECT_FALSE(db.LoadSqliteLibrary(EngineLibraryFile));
    EXPECT_THROW(db.QueryTable("select 1", {}), EAppError);
    EXPECT_THROW(db.InsertData("select 1", {}), EAppError);
}

TEST(Storage, EngineWithoutKeySupportRefusesEveryOpen)
{
    // Skipped when the build names no plain engine library to test with.
    if (QString(TPM_PLAIN_SQLITE_LIB).isEmpty())
        GTEST_SKIP() << "no plain libsqlite3";
    TestProgramFolder folder(false, QStringLiteral(TPM_PLAIN_SQLITE_LIB));
    FakeBoxes boxes;
    TSqliteHelper db(folder.Path(), boxes, "Lamp#Row");
    ASSERT_TRUE(db.LoadSqliteLibrary(EngineLibraryFile));
    try {
        db.QueryTable("select 1", {});
        FAIL() << "no error";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("所用的数据库引擎不支持加密数据库"));
    }
    // Writes raise too against an engine without key support, instead of returning false.
    EXPECT_THROW(db.DeleteData(" delete from tb_Log \r\n", {}), EAppError);
    // The file jobs and the long-held connection refuse it too: a new file
    // made without its key would hold the data in the clear.
    EXPECT_EQ(db.Files().Exec(folder.DataPath(QStringLiteral("New.dll")), QStringLiteral("create table t (x)")),
              QStringLiteral("所用的数据库引擎不支持加密数据库"));
    try {
        // The long-held connection refuses in the same way, even with an empty first argument and
        // a relative path.
        db.Connect({}, QStringLiteral("Data/New.dll"));
        FAIL() << "no error";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("所用的数据库引擎不支持加密数据库"));
    }
}

// Binding stops at the first entry point it cannot find and raises an error naming it.
TEST(Storage, EngineMissingARequiredEntryPointStopsBinding)
{
    // libmpg123 is a real shared library without any sqlite3_* symbol.
    TestProgramFolder folder(false, QString());
    // The link places a real shared library with no sqlite3_* symbols in the data folder, so the
    // load fails on sqlite3_open.
    QFile::link(QStringLiteral("/usr/lib/x86_64-linux-gnu/libmpg123.so.0"),
                folder.DataPath(QStringLiteral("orvel.so")));
    FakeBoxes boxes;
    TSqliteHelper db(folder.Path(), boxes, "Lamp#Row");
    try {
        db.LoadSqliteLibrary(EngineLibraryFile);
        FAIL() << "no error";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("数据库引擎缺少函数“sqlite3_open”，请重新安装本软件。"));
    }
}

// With no database file, the first query raises and the insert returns false. Only the insert
// shows a box, so exactly one appears.
TEST(Storage, MissingDatabaseFileFailsAtTheFirstStatement)
{
    TestProgramFolder folder(false);
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    EXPECT_THROW(db->QueryTable(" select * \r\n from tb_Plan \r\n", {}), EAppError);
    EXPECT_FALSE(db->InsertData("insert into tb_Log (Status) values (?)", {QStringLiteral("x")}));
    EXPECT_EQ(boxes.Shown.size(), 1);
}

// Each call targets a folder that does not exist. Each raises a message that starts with the full
// resolved path and is followed by the reason, and none shows a box.
TEST(Storage, FileThatCannotBeOpenedRaisesFromEveryFunction)
{
    TestProgramFolder folder;
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    const QString missing = QStringLiteral("Data/no such folder/Data.dll");
    // GetDatabasePath turns the relative name into the full path that the message quotes.
    const QString expected = QStringLiteral("无法打开数据库文件“%1”：").arg(db->GetDatabasePath(missing));
    const std::vector<std::function<void()>> calls = {
        [&] { db->QueryTable(" select * \r\n from tb_Plan \r\n", {}, missing); },
        [&] { db->ExecuteSQL(" delete from tb_Log \r\n", {}, missing); },
        [&] { db->InsertData("insert into tb_Log (Status) values (?)", {QStringLiteral("x")}, missing); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        try {
            calls[i]();
            ADD_FAILURE() << "no error";
        } catch (const EAppError& e) {
            EXPECT_TRUE(e.Message().startsWith(expected)) << e.Message().toStdString();
            EXPECT_GT(e.Message().size(), expected.size()) << "the reason follows";
        }
    }
    EXPECT_TRUE(boxes.Shown.isEmpty()) << "opening errors are raised, not shown";
}

// A helper holding a different key cannot read the file: the query raises the damaged-or-wrong-key
// text, and the insert returns false.
TEST(Storage, WrongKeyFails)
{
    TestProgramFolder folder;
    FakeBoxes boxes;
    // The key is passed to MakeDb, so this helper differs from the others only in its key.
    auto db = folder.MakeDb(boxes, "Wrong#Key");
    try {
        db->QueryTable(" select * \r\n from tb_Plan \r\n", {});
        FAIL() << "no error";
    } catch (const EAppError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("数据库文件已损坏，或密钥不对"))) << e.Message().toStdString();
    }
    EXPECT_FALSE(db->InsertData("insert into tb_Log (Status) values (?)", {QStringLiteral("x")}));
}

TEST(Storage, FileReplacedBetweenStatementsIsReadWithItsOwnKey)
{
    // Each statement opens the file again: a database swapped in between
    // (with another salt) is read correctly, and an unkeyed one is refused.
    TestProgramFolder folder;
    FakeBoxes boxes;
    auto db = folder.MakeDb(boxes);
    InsertPlan(*db, DayPlan("first"));
    EXPECT_EQ(db->QueryTable("select * from tb_Plan", {})->RowCount(), 1);

    // This is the main data file's full path, so the file can be deleted and replaced under the
    // same helper.
    const QString path = db->GetDatabasePath(DataDbFile);
    QFile::remove(path);
    // CreateDatabase makes a fresh keyed file. Reading it with the same helper gives 0 rows, and
    // then only the new plan is found.
    folder.CreateDatabase();
    EXPECT_EQ(db->QueryTable("select * from tb_Plan", {})->RowCount(), 0);
    InsertPlan(*db, DayPlan("second"));
    EXPECT_EQ(db->QueryTable("select PlanName from tb_Plan", {})->FieldAsString("PlanName"), "second");

    QFile::remove(path);
    // A schema written by ExecScript with its last argument false gives a file that the next keyed
    // read refuses.
    db->ExecScript(path, ScheduleSchemaScript(), false);
    EXPECT_THROW(db->QueryTable("select * from tb_Plan", {}), EAppError);
}

TEST(Storage, KeyDerivationMatchesPbkdf2)
{
    // Published PBKDF2-HMAC-SHA1 vectors, and a passphrase longer than a hash block.
    const struct {
        // Password and salt are raw bytes, so embedded nul bytes count toward their length.
        QByteArray password, salt;
        // The iteration count and the output length in bytes; a length above 20 needs more than
        // one SHA-1 block of output.
        int rounds, length;
        // An empty hex means there is no published value, and OpenSSL computes the expected bytes.
        QByteArray hex;
    } cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
        {QByteArray(100, 'k'), QByteArray::fromHex("00112233445566778899aabbccddeeff"), 64000, 32, {}},
    };
    for (const auto& c : cases) {
        QByteArray expected = QByteArray::fromHex(c.hex);
        // The buffer is resized first because OpenSSL writes exactly length bytes into it; a
        // return of 1 means success.
        if (c.hex.isEmpty()) {
            expected.resize(c.length);
            ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(c.password.constData(), int(c.password.size()),
                                             reinterpret_cast<const unsigned char*>(c.salt.constData()),
                                             int(c.salt.size()), c.rounds, c.length,
                                             reinterpret_cast<unsigned char*>(expected.data())),
                      1);
        }
        // Comparing hex strings makes failures readable. The 100-byte passphrase is longer than
        // SHA-1's 64-byte block, so HMAC hashes it first, and the nul-byte case shows lengths are
        // passed instead of stopping at a terminator.
        EXPECT_EQ(Pbkdf2HmacSha1(c.password, c.salt, c.rounds, c.length).toHex(), expected.toHex());
    }
}

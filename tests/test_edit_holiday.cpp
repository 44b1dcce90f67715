// The holiday editor: validation, add, change, the duplicate-name rule and
// the dialog keys, against a real database.

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "forms/EditHolidayFrm.h"
#include "support/EditorsFixture.h"

namespace {

// Each test gets a fresh fixture. env is declared before dlg, and members are built in declaration
// order, so the engine, database, message boxes and clock already exist when the dialog is
// constructed from them.
class EditHolidayTest : public ::testing::Test {
protected:
    TEditorsEnv env;
    TfrmEditHoliday dlg{env.Engine, *env.Db, env.Boxes, env.Clock};

    // Sets only the three inputs that pressing OK reads. The add or change mode comes from btnOk's
    // text, which each test sets itself.
    void Fill(const QString& name, QDate begin, QDate end)
    {
        dlg.edtHolidayName->setText(name);
        dlg.deBeginDate->setDate(begin);
        dlg.deEndDate->setDate(end);
    }
};

// The expected 2019-04-02 is the fixture clock's date, so both date fields open on the clock's
// today and not on the machine's.
TEST_F(EditHolidayTest, StartsWithTodayInBothDates)
{
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("编辑：排除节假日"));
    EXPECT_EQ(dlg.deBeginDate->date(), QDate(2019, 4, 2));
    EXPECT_EQ(dlg.deEndDate->date(), QDate(2019, 4, 2));
    EXPECT_EQ(dlg.deBeginDate->displayFormat(), QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(dlg.deEndDate->calendarPopup());
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("提示:-"));
    EXPECT_TRUE(dlg.btnOk->isDefault());
}

TEST_F(EditHolidayTest, ValidationRefusesBlankNamesAndReversedDates)
{
    // The name is tested before the dates. The second case has both a blank name and reversed
    // dates, and only the name message appears.
    struct Case {
        const char* what;
        QString name;
        QDate begin, end;
        QString message;
    } cases[] = {
        {"empty name", QString(), QDate(2019, 5, 1), QDate(2019, 5, 3), QStringLiteral("提示: 请填写节假日名称！")},
        {"blank name, dates reversed too", QStringLiteral(" \t "), QDate(2019, 5, 3), QDate(2019, 5, 1),
         QStringLiteral("提示: 请填写节假日名称！")},
        {"end before begin", QStringLiteral("May"), QDate(2019, 5, 3), QDate(2019, 5, 2),
         QStringLiteral("提示: 【结束日期】不能小于【开始日期】！")},
    };
    // Add and change modes run the same checks. A refused press must leave tb_Holiday empty and
    // open no message box; only the hint line changes.
    for (const QString& mode : {QStringLiteral("添加"), QStringLiteral("修改")}) {
        dlg.btnOk->setText(mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Fill(c.name, c.begin, c.end);
            dlg.btnOk->click();
            EXPECT_EQ(dlg.lblMsg->text(), c.message);
            EXPECT_EQ(env.Count(QStringLiteral("tb_Holiday")), 0);
            EXPECT_TRUE(env.Boxes.Shown.isEmpty());
        }
    }
}

TEST_F(EditHolidayTest, AddStoresTrimmedNameEnabledAndStaysOpenForTheNext)
{
    dlg.btnOk->setText(QStringLiteral("添加"));
    dlg.show();
    // The name is trimmed before it is stored, so "  Labour day  " becomes "Labour day". A range
    // of one day, with begin equal to end, passes the end-before-begin test.
    Fill(QStringLiteral("  Labour day  "), QDate(2019, 5, 1), QDate(2019, 5, 1));  // one day is fine
    dlg.btnOk->click();
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("添加成功！"));
    const QStringList rows = env.HolidayRows();
    ASSERT_EQ(rows.size(), 1);
    // section(u'|', 1) drops the leading ID column, so the comparison does not depend on which ID
    // the database gave.
    EXPECT_EQ(rows[0].section(u'|', 1),
              QStringLiteral("Labour day|已启用|2019-05-01|2019-05-01"));
    // After an add the name is cleared for the next holiday while the dates stay, and the dialog
    // remains open.
    EXPECT_TRUE(dlg.edtHolidayName->text().isEmpty());
    EXPECT_EQ(dlg.deBeginDate->date(), QDate(2019, 5, 1));
    EXPECT_TRUE(dlg.isVisible());
    // The engine's holiday list was reloaded. Column 3 holds the name and column 2 the status
    // text, as the test reads them.
    ASSERT_EQ(env.Engine.Lists().Holiday()->RowCount(), 1);
    EXPECT_EQ(env.Engine.Lists().Holiday()->GetCell(3, 0), QStringLiteral("Labour day"));
    EXPECT_EQ(env.Engine.Lists().Holiday()->GetCell(2, 0), QStringLiteral("已启用"));
    EXPECT_TRUE(env.Boxes.Shown.isEmpty());
}

// Both an enabled and a disabled holiday block the name. The typed name has a leading space, so
// the match is made on the trimmed text. The message shows the name with its apostrophes removed:
// "O'Brien's 已启用" appears as "OBriens 已启用".
TEST_F(EditHolidayTest, AddingAnExistingNameIsRefusedWhateverItsStatus)
{
    for (const QString& status : {QStringLiteral("已启用"), QStringLiteral("已禁用")}) {
        const QString name = QStringLiteral("O'Brien's ") + status;
        InsertHoliday(*env.Db, name, status, QStringLiteral("2019-01-01"), QStringLiteral("2019-01-02"));
        const int before = env.Count(QStringLiteral("tb_Holiday"));
        dlg.btnOk->setText(QStringLiteral("添加"));
        Fill(QStringLiteral(" ") + name, QDate(2019, 6, 1), QDate(2019, 6, 2));
        dlg.btnOk->click();
        EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("此节假日名称已存在: OBriens ") + status);
        EXPECT_EQ(env.Count(QStringLiteral("tb_Holiday")), before);
    }
}

TEST_F(EditHolidayTest, QuoteInANameIsStoredAsTyped)
{
    dlg.btnOk->setText(QStringLiteral("添加"));
    Fill(QStringLiteral("New Year's"), QDate(2019, 12, 31), QDate(2020, 1, 1));
    dlg.btnOk->click();
    // value(0) returns an empty string when no row was written, so a lost insert fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(env.HolidayRows().value(0).section(u'|', 1, 1), QStringLiteral("New Year's"));
}

TEST_F(EditHolidayTest, ChangeKeepsIdAndStatusAcceptsAnotherHolidaysNameAndCloses)
{
    const qint64 other = InsertHoliday(*env.Db, QStringLiteral("Spring"), QStringLiteral("已启用"),
                                       QStringLiteral("2019-02-04"), QStringLiteral("2019-02-10"));
    const qint64 id = InsertHoliday(*env.Db, QStringLiteral("Autumn"), QStringLiteral("已禁用"),
                                    QStringLiteral("2019-10-01"), QStringLiteral("2019-10-07"));
    env.Engine.GetHolidayList();
    TVirtualTreeAdapter* list = env.Engine.Lists().Holiday();
    // The list's order is not assumed. The row is found by comparing column 1, the ID, with the ID
    // that Autumn got.
    const int row = list->GetCell(1, 0) == QString::number(id) ? 0 : 1;
    dlg.InitData(list->GetNodeOnRow(row));
    EXPECT_EQ(dlg.edtHolidayName->text(), QStringLiteral("Autumn"));
    EXPECT_EQ(dlg.deBeginDate->date(), QDate(2019, 10, 1));
    EXPECT_EQ(dlg.deEndDate->date(), QDate(2019, 10, 7));

    dlg.btnOk->setText(QStringLiteral("修改"));
    dlg.show();
    // "Spring" is the other holiday's name, and a change accepts it. The row keeps its own ID and
    // its disabled status.
    Fill(QStringLiteral("Spring"), QDate(2019, 10, 2), QDate(2019, 10, 8));
    dlg.btnOk->click();
    // Unlike an add, a successful change reports in an information box and hides the dialog.
    EXPECT_EQ(env.Boxes.Shown, QStringList{QStringLiteral("Information: 修改成功！")});
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(env.HolidayRows(),
              (QStringList{QStringLiteral("%1|Spring|已启用|2019-02-04|2019-02-10").arg(other),
                           QStringLiteral("%1|Spring|已禁用|2019-10-02|2019-10-08").arg(id)}));
    // The list was reloaded: its rows now show the new dates.
    EXPECT_EQ(list->GetCell(4, 1), QStringLiteral("2019-10-02"));
}

TEST_F(EditHolidayTest, FailedChangeSaysSoAndStaysOpen)
{
    InsertHoliday(*env.Db, QStringLiteral("A"), QStringLiteral("已启用"), QStringLiteral("2019-02-04"),
                  QStringLiteral("2019-02-10"));
    env.Engine.GetHolidayList();
    // The fixture makes the next update of tb_Holiday fail. A plain box carries the statement
    // error, then an information box says the change failed, and the dialog stays open for another
    // try.
    env.FailStatement(QStringLiteral("tb_Holiday"), QStringLiteral("update"));
    dlg.InitData(env.Engine.Lists().Holiday()->GetNodeOnRow(0));
    dlg.btnOk->setText(QStringLiteral("修改"));
    dlg.show();
    dlg.btnOk->click();
    ASSERT_EQ(env.Boxes.Shown.size(), 2);
    EXPECT_TRUE(env.Boxes.Shown[0].startsWith(QStringLiteral("Plain: ")));
    EXPECT_EQ(env.Boxes.Shown[1], QStringLiteral("Information: 修改失败！"));
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(EditHolidayTest, ChangeOfAHolidayDeletedMeanwhileFailsAndReloadsTheList)
{
    const qint64 gone = InsertHoliday(*env.Db, QStringLiteral("A"), QStringLiteral("已启用"),
                                      QStringLiteral("2019-02-04"), QStringLiteral("2019-02-10"));
    env.Engine.GetHolidayList();
    dlg.InitData(env.Engine.Lists().Holiday()->GetNodeOnRow(0));
    dlg.btnOk->setText(QStringLiteral("修改"));
    dlg.show();
    // The row is deleted while the dialog is open, with its ID bound to the ? placeholder.
    ASSERT_TRUE(env.Db->DeleteData(" delete from tb_Holiday where ID =?\r\n", {gone}));
    dlg.btnOk->click();
    // Only the information box appears, with no plain error box as a failing statement gives. The
    // list is read again, so it no longer shows the deleted holiday.
    EXPECT_EQ(env.Boxes.Shown, QStringList{QStringLiteral("Information: 修改失败！")});
    EXPECT_EQ(env.Count(QStringLiteral("tb_Holiday")), 0);
    EXPECT_EQ(env.Engine.Lists().Holiday()->RowCount(), 0) << "the list was reloaded";
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(EditHolidayTest, FailedAddSaysSoAndKeepsTheName)
{
    // A failed add is told on the hint line, not in a box, and the name stays so OK can be pressed
    // again. The only box is the plain one with the statement error.
    env.FailStatement(QStringLiteral("tb_Holiday"), QStringLiteral("insert"));
    dlg.btnOk->setText(QStringLiteral("添加"));
    Fill(QStringLiteral("B"), QDate(2019, 5, 1), QDate(2019, 5, 2));
    dlg.btnOk->click();
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("添加失败！"));
    EXPECT_EQ(dlg.edtHolidayName->text(), QStringLiteral("B"));
    ASSERT_EQ(env.Boxes.Shown.size(), 1);
    EXPECT_TRUE(env.Boxes.Shown[0].startsWith(QStringLiteral("Plain: ")));
}

TEST_F(EditHolidayTest, UnreadableStoredDateRaisesAfterTheNameIsLoaded)
{
    // These are the cells InitData reads for a holiday: 1 the ID, 3 the name, 4 the begin date, 5
    // the end date.
    TGridData row;
    row.value[1] = QStringLiteral("3");
    row.value[3] = QStringLiteral("Broken");
    row.value[4] = QStringLiteral("2019-13-45");
    row.value[5] = QStringLiteral("2019-05-01");
    try {
        dlg.InitData(&row);
        ADD_FAILURE() << "no error raised";
    } catch (const EAppError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("“2019-13-45”不是有效的日期"));
    }
    // The name field was filled before the begin date was parsed, so it keeps the loaded name
    // after the exception.
    EXPECT_EQ(dlg.edtHolidayName->text(), QStringLiteral("Broken"));
}

TEST_F(EditHolidayTest, EscAndCancelCloseWithoutSaving)
{
    // In both modes, Esc in the name field and the Cancel button each hide the dialog without
    // writing anything.
    for (const QString& mode : {QStringLiteral("添加"), QStringLiteral("修改")}) {
        dlg.btnOk->setText(mode);
        Fill(QStringLiteral("Never"), QDate(2019, 5, 1), QDate(2019, 5, 2));
        dlg.show();
        QTest::keyClick(dlg.edtHolidayName, Qt::Key_Escape);
        EXPECT_FALSE(dlg.isVisible());
        dlg.show();
        dlg.btnCancel->click();
        EXPECT_FALSE(dlg.isVisible());
    }
    EXPECT_EQ(env.Count(QStringLiteral("tb_Holiday")), 0);
}

TEST_F(EditHolidayTest, EnterPressesOk)
{
    dlg.btnOk->setText(QStringLiteral("添加"));
    dlg.show();
    Fill(QStringLiteral("Enter"), QDate(2019, 5, 1), QDate(2019, 5, 2));
    // Return in the name field presses btnOk, the default button, so the add happens without a
    // click.
    QTest::keyClick(dlg.edtHolidayName, Qt::Key_Return);
    EXPECT_EQ(dlg.lblMsg->text(), QStringLiteral("添加成功！"));
}

}  // namespace

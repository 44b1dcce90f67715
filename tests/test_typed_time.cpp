// Times typed as people type them: every form the parser reads and the
// texts it refuses; the editors' time fields driven by key events (a slow
// second digit, the arrows, a text that is no time refused on the field);
// the end that follows the begin by the last length or the music's; Alt+D
// in the weekly editor.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "audio/MusicProbe.h"
#include "forms/EditDayFrm.h"
#include "forms/EditWeekFrm.h"
#include "forms/TimeField.h"
#include "model/TypedTime.h"
#include "support/EditorsFixture.h"

namespace {

TEST(TypedTime, EveryFormAndWhatIsRefused)
{
    const struct {
        const char* typed;
        const char* time;  // "" for none
    } cases[] = {
        // With a separator: the hour with one or two digits, then two each.
        {"8:45", "08:45:00"},
        {"08:45", "08:45:00"},
        {"8:45:30", "08:45:30"},
        {"08:45:30", "08:45:30"},
        {"8.45", "08:45:00"},
        {"8.45.30", "08:45:30"},
        {"23:59:59", "23:59:59"},
        {"0:00", "00:00:00"},
        // Digits alone: H, HH, HMM, HHMM, HMMSS, HHMMSS.
        {"8", "08:00:00"},
        {"08", "08:00:00"},
        {"845", "08:45:00"},
        {"0845", "08:45:00"},
        {"1405", "14:05:00"},
        {"84530", "08:45:30"},
        {"084530", "08:45:30"},
        // Full-width digits and colons, the ideographic full stop, blanks around.
        {"０８：４５", "08:45:00"},
        {"8。45", "08:45:00"},
        {" 8:45 ", "08:45:00"},
        {"\u30008:45\u3000", "08:45:00"},
        // Not a time.
        {"", ""},
        {"   ", ""},
        {"24:00", ""},
        {"8:60", ""},
        {"8:45:60", ""},
        {"8:5", ""},
        {"8:455", ""},
        {"123:45", ""},
        {"8:45:3", ""},
        {"8:45.30", ""},
        {"8:45:30:00", ""},
        {"2400", ""},
        {"0860", ""},
        {"1234567", ""},
        {"8h45", ""},
        {"八点", ""},
        {"-8:45", ""},
        {":45", ""},
        {"8:", ""},
    };
    for (const auto& c : cases) {
        const std::optional<int> s = TypedTime::Parse(QString::fromUtf8(c.typed));
        EXPECT_EQ(s ? TypedTime::Text(*s) : QString(), QString::fromUtf8(c.time)) << '"' << c.typed << '"';
    }
}

// The field as a user drives it: the keys go in one by one, as typed.
TEST(TimeField, KeysTypedIntoTheField)
{
    const int pause = QApplication::keyboardInputInterval() + 100;
    const struct {
        const char* what;
        QList<QString> keys;  // each entry typed at once; a pause between entries
        const char* text;     // the field's text afterwards
        const char* time;     // "" when it is no time
    } cases[] = {
        {"quickly", {QStringLiteral("845")}, "845", "08:45:00"},
        {"8, a pause, then 45", {QStringLiteral("8"), QStringLiteral("45")}, "845", "08:45:00"},
        {"0, a pause, then 8", {QStringLiteral("0"), QStringLiteral("8")}, "08", "08:00:00"},
        {"4, a pause, then 5", {QStringLiteral("4"), QStringLiteral("5")}, "45", ""},
        {"with a colon, slowly", {QStringLiteral("8"), QStringLiteral(":"), QStringLiteral("4"), QStringLiteral("5")},
         "8:45", "08:45:00"},
        {"letters are refused at once", {QStringLiteral("8x:4y5")}, "8:45", "08:45:00"},
        {"a fourth part is refused", {QStringLiteral("8:45:30:1")}, "8:45:30", "08:45:30"},
        {"a minute past 59 stays no time", {QStringLiteral("8:61")}, "8:61", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTimeField field;
        field.show();
        field.setFocus();
        field.selectAll();
        for (int i = 0; i < c.keys.size(); ++i) {
            if (i > 0)
                QTest::qWait(pause);
            QTest::keyClicks(&field, c.keys[i]);
        }
        EXPECT_EQ(field.text(), QString::fromUtf8(c.text));
        const std::optional<int> s = field.Seconds();
        EXPECT_EQ(s ? TypedTime::Text(*s) : QString(), QString::fromUtf8(c.time));
        // A text that is no time is marked on the field.
        EXPECT_EQ(field.styleSheet().isEmpty(), s.has_value());
    }
}

TEST(TimeField, ArrowsStepThePartTheCursorIsIn)
{
    TTimeField field;
    field.show();
    field.setText(QStringLiteral("08:59:59"));
    field.selectAll();  // as Tab leaves it: the hour
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(field.text(), QStringLiteral("09:59:59"));
    field.setCursorPosition(4);  // in the minutes
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(field.text(), QStringLiteral("10:00:59"));
    QTest::keyClick(&field, Qt::Key_Down);
    QTest::keyClick(&field, Qt::Key_PageUp);
    EXPECT_EQ(field.text(), QStringLiteral("10:09:59"));
    field.setCursorPosition(7);  // in the seconds
    QTest::keyClick(&field, Qt::Key_Up);
    EXPECT_EQ(field.text(), QStringLiteral("10:10:00"));
    // Typed forms are stepped too, and the day has ends.
    field.setText(QStringLiteral("2350"));
    field.setCursorPosition(2);
    QTest::keyClick(&field, Qt::Key_PageUp);
    EXPECT_EQ(field.text(), QStringLiteral("23:59:59"));
    field.setText(QStringLiteral("0:00"));
    field.setCursorPosition(0);
    QTest::keyClick(&field, Qt::Key_Down);
    EXPECT_EQ(field.text(), QStringLiteral("0:00"));
    // Leaving the field writes the time in full.
    field.setText(QStringLiteral("745"));
    QLineEdit other;
    other.show();
    field.setFocus();
    QApplication::setActiveWindow(&field);
    other.setFocus();
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&field, &out);
    EXPECT_EQ(field.text(), QStringLiteral("07:45:00"));
}

class TypedTimeEditorTest : public ::testing::Test {
protected:
    void Type(TTimeField* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    TEditorsEnv env;  // 2019-04-02 08:00:00
};

// A time that is no time is refused when the plan is confirmed: the message
// names the field and the text, the field has the focus, nothing is written.
TEST_F(TypedTimeEditorTest, ATimeThatIsNoTimeIsRefused)
{
    TfrmEditDay d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(QStringLiteral("添加"));
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    d.edtPlanName->setText(QStringLiteral("午休"));
    d.edtMusicUrl->setText(QStringLiteral("/music/rest.mp3"));
    const struct {
        const char* begin;
        const char* end;
        const char* message;
        bool beginHasFocus;
    } cases[] = {
        {"25:00", "12:10", "提示: 【开始时间】“25:00”不是时间，请输入如 8:45、0845 或 8:45:30 的时间！", true},
        {"12:00", "12:61", "提示: 【结束时间】“12:61”不是时间，请输入如 8:45、0845 或 8:45:30 的时间！", false},
        {"", "12:10", "提示: 请输入【开始时间】！", true},
        {"12:00", "11:59", "提示: 【结束时间】必须大于【开始时间】！", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin);
        Type(d.edtBeginTime, QString::fromUtf8(c.begin));
        Type(d.edtEndTime, QString::fromUtf8(c.end));
        QTest::keyClick(d.edtEndTime, Qt::Key_Return);
        EXPECT_EQ(d.lblMsg->text(), QString::fromUtf8(c.message));
        if (c.message[9] == '\xe3')  // the two "不是时间" and "请输入" messages
            EXPECT_EQ(QApplication::focusWidget(), c.beginHasFocus ? d.edtBeginTime : d.edtEndTime);
        EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 0);
    }
    Type(d.edtBeginTime, QStringLiteral("12"));
    Type(d.edtEndTime, QStringLiteral("12.10"));
    QTest::keyClick(d.edtEndTime, Qt::Key_Return);
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
    EXPECT_EQ(env.PlanRows().value(0).section(u'|', 5, 6), QStringLiteral("12:00:00|12:10:00"));
    d.hide();
}

// The end follows the begin by the plan's last length; for a new plan whose
// music's length is known, by the music's length.
TEST_F(TypedTimeEditorTest, TheEndFollowsTheBegin)
{
    TMusicLengths lengths;
    lengths.FProbeFile = [](const QString& path) {
        TMusicProbe p;
        p.Exists = p.Decodes = true;
        p.LengthMs = path.endsWith(QStringLiteral("bell.mp3")) ? 37400 : -1;
        return p;
    };
    TfrmEditWeek d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.SetMusicLengths(&lengths);
    d.btnOK->setText(QStringLiteral("添加"));
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));

    // A new plan: no length yet, and music of unknown length: the end stays.
    d.edtMusicUrl->setText(QStringLiteral("/music/song.mp3"));
    lengths.WaitForDone();
    QApplication::processEvents();
    Type(d.edtBeginTime, QStringLiteral("7:50"));
    EXPECT_EQ(d.edtEndTime->text(), QStringLiteral("00:00:00"));
    // The bell's 37.4 seconds, whole seconds up: 38.
    d.edtMusicUrl->setText(QStringLiteral("/music/bell.mp3"));
    lengths.WaitForDone();
    QTest::qWait(20);
    EXPECT_EQ(d.edtEndTime->text(), QStringLiteral("07:50:38"));
    Type(d.edtBeginTime, QStringLiteral("800"));
    EXPECT_EQ(d.edtEndTime->text(), QStringLiteral("08:00:38"));
    // A length typed by the user is kept from then on, also across saves.
    Type(d.edtEndTime, QStringLiteral("8:00:40"));
    Type(d.edtBeginTime, QStringLiteral("845"));
    EXPECT_EQ(d.edtEndTime->text(), QStringLiteral("08:45:40"));
    EXPECT_EQ(d.lblPlanLong->text(), QStringLiteral("持续时长: 00:00:40"));
    d.edtPlanName->setText(QStringLiteral("第一节"));
    d.chk1->setChecked(true);
    QTest::keyClick(d.edtBeginTime, Qt::Key_Return);
    ASSERT_EQ(d.lblMsg->text(), QStringLiteral("提示: 添加成功！"));
    Type(d.edtBeginTime, QStringLiteral("0955"));
    EXPECT_EQ(d.edtEndTime->text(), QStringLiteral("09:55:40"));
    // The arrows move the end along too.
    d.edtBeginTime->setCursorPosition(4);
    QTest::keyClick(d.edtBeginTime, Qt::Key_Up);
    EXPECT_EQ(d.edtEndTime->text(), QStringLiteral("09:56:40"));
    // The end never passes midnight: it stays where "23:59", typed on the
    // way, put it, and the duration line shows what is left.
    Type(d.edtBeginTime, QStringLiteral("23:59:30"));
    EXPECT_EQ(d.edtEndTime->text(), QStringLiteral("23:59:40"));
    EXPECT_EQ(d.lblPlanLong->text(), QStringLiteral("持续时长: 00:00:10"));

    // A plan loaded for a change keeps its own length.
    TGridData row;
    row.value[1] = QStringLiteral("1");
    row.value[2] = PlanWords::Week;
    row.value[3] = PlanWords::Enabled;
    row.value[4] = QStringLiteral("大课间");
    row.value[5] = QStringLiteral("周一");
    row.value[6] = QStringLiteral("10:00:00");
    row.value[7] = QStringLiteral("10:25:00");
    row.value[8] = QStringLiteral("/music/bell.mp3");
    row.value[9] = row.value[10] = PlanWords::NoLimit;
    d.InitData(&row);
    d.btnOK->setText(QStringLiteral("修改"));
    Type(d.edtBeginTime, QStringLiteral("10:05"));
    EXPECT_EQ(d.edtEndTime->text(), QStringLiteral("10:30:00"));
    d.hide();
}

// Alt+D reaches the weekdays without ticking one; Space ticks.
TEST_F(TypedTimeEditorTest, AltDMovesToTheWeekdaysWithoutTickingOne)
{
    TfrmEditWeek d(env.Engine, *env.Db, env.Boxes, env.Clock);
    d.btnOK->setText(QStringLiteral("添加"));
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    ASSERT_EQ(QApplication::focusWidget(), d.edtPlanName);
    QTest::keyClick(d.edtPlanName, Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), d.chk1);
    for (QCheckBox* c : {d.chk1, d.chk2, d.chk3, d.chk4, d.chk5, d.chk6, d.chk7})
        EXPECT_FALSE(c->isChecked());
    QTest::keyClick(d.chk1, Qt::Key_Space);
    EXPECT_TRUE(d.chk1->isChecked());
    // From another field as well, and again without ticking.
    d.edtMusicUrl->setFocus();
    QTest::keyClick(d.edtMusicUrl, Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), d.chk1);
    EXPECT_TRUE(d.chk1->isChecked());
    d.hide();
}

}  // namespace

// A timetable pasted as text: the lines as spreadsheets, documents and text
// files give them (separators, full-width characters, ranges, bad lines
// named), and the dialog that makes plans of them: the preview with what
// becomes of each line, the kind and the days, one transaction, a question
// before plans that would never sound.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/MusicProbe.h"
#include "engine/TimetablePaste.h"
#include "forms/PasteTimetableFrm.h"
#include "model/TypedTime.h"
#include "support/EditorsFixture.h"

namespace {

// "08:00:00-08:45:00|第一节|/m/a.mp3" for a line that is read, "!reason" else.
QString Describe(const TTimetableLine& l)
{
    // A line that could not be read shows only its reason after '!'.
    if (!l.Error.isEmpty())
        return u'!' + l.Error;
    // Begin and End are seconds of the day, and End below zero means the line gave no end. For
    // example, 08:00-08:45 with name 第一节 and no music reads "08:00:00-08:45:00|第一节|".
    return TypedTime::Text(l.Begin) + (l.End >= 0 ? u'-' + TypedTime::Text(l.End) : QString()) + u'|' + l.Name +
           u'|' + l.Music;
}

// Each case is a single line. Ranges written with a hyphen, tilde, 至 or en dash, and full-width
// digits, colons and blanks all read the same. The words of a name are joined by one blank with
// commas dropped, and a leading number stays part of the name.
TEST(TimetablePaste, LinesAsTheyArePasted)
{
    const struct {
        const char* what;
        const char* line;
        const char* read;
    } cases[] = {
        {"a spreadsheet's columns", "08:00\t08:45\t第一节", "08:00:00-08:45:00|第一节|"},
        {"a spreadsheet's times with seconds", "8:00:00\t8:45:00\t第一节", "08:00:00-08:45:00|第一节|"},
        {"a column of music files", "08:00\t第一节\t/music/上课铃.mp3", "08:00:00|第一节|/music/上课铃.mp3"},
        {"empty cells between", "08:00\t\t第一节\t", "08:00:00|第一节|"},
        {"a range with a hyphen", "08:00-08:45 第一节", "08:00:00-08:45:00|第一节|"},
        {"a range with blanks", "08:00 - 08:45  第一节", "08:00:00-08:45:00|第一节|"},
        {"a range with a tilde", "8:00~8:45 第一节", "08:00:00-08:45:00|第一节|"},
        {"a range in words", "8:00至8:45 第一节", "08:00:00-08:45:00|第一节|"},
        {"an en dash from a document", "8:00–8:45 第一节", "08:00:00-08:45:00|第一节|"},
        {"full-width colons, hyphen and blank", "０８：００－０８：４５　第一节", "08:00:00-08:45:00|第一节|"},
        {"full-width digits, name first", "第一节　８：００", "08:00:00|第一节|"},
        {"dots for colons", "8.00 早读", "08:00:00|早读|"},
        {"a name of several words", "14:30 Class meeting, Friday", "14:30:00|Class meeting Friday|"},
        {"comma-separated", "08:00,08:45,第一节,/m/bell.mp3", "08:00:00-08:45:00|第一节|/m/bell.mp3"},
        {"full-width commas", "08:00，第一节", "08:00:00|第一节|"},
        {"a numbered line", "1. 早读 7:30", "07:30:00|1. 早读|"},
        {"a number in the name", "第1节 8:00", "08:00:00|第1节|"},
        {"only a time", "15:10", "15:10:00||"},
        {"blanks around", "   07:50   预备铃   ", "07:50:00|预备铃|"},
        {"no time at all", "上午第三节", "!没有时间"},
        {"a header row", "时间\t名称", "!没有时间"},
        {"a minute past 59", "8:61 上课", "!“8:61”不是时间"},
        {"an hour past 23", "24:00 晚自习", "!“24:00”不是时间"},
        {"the end before the begin", "09:00-08:00 倒了", "!结束时间 08:00 不晚于开始时间 09:00"},
        {"the end at the begin", "09:00-09:00 空", "!结束时间 09:00 不晚于开始时间 09:00"},
        {"three times", "08:00 08:45 09:00 多了", "!有 3 个时间，一行只能有开始时间和结束时间"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TTimetableLine> lines = ParseTimetable(QString::fromUtf8(c.line));
        // One line of input always gives exactly one result, read or not, numbered 1.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(Describe(lines[0]), QString::fromUtf8(c.read));
        EXPECT_EQ(lines[0].LineNo, 1);
    }
}

// Lines are numbered as typed: "\r\n" ends one line and a lone "\r" ends another, while blank and
// whitespace-only lines are skipped but still counted. Here the lines are 1 07:50, 2 empty, 3
// 08:00, 4 blanks, 5 no time, 6 08:55, and the final newline adds no entry.
TEST(TimetablePaste, LineNumbersCountBlankLinesAndEveryLineEnd)
{
    const std::vector<TTimetableLine> lines =
        ParseTimetable(QStringLiteral("07:50 预备\r\n\r\n08:00 第一节\r  \n第二节\n08:55 第三节\n"));
    QStringList got;
    for (const TTimetableLine& l : lines)
        got << QString::number(l.LineNo) + u' ' + Describe(l);
    EXPECT_EQ(got, QStringList({"1 07:50:00|预备|", "3 08:00:00|第一节|", "5 !没有时间", "6 08:55:00|第三节|"}));
}

class PasteDialogTest : public ::testing::Test {
protected:
    // Two plans exist beforehand: a daily break from 09:40 to 10:05 and a weekly 周会 on Monday.
    // LoadAllLists makes the engine see both before the dialog checks against them.
    void SetUp() override
    {
        // A break that ends at 10:05; the eye exercises pasted at 09:45
        // wait for it and never sound.
        TPlanRecord p = MakePlan(PlanWords::Day, QStringLiteral("课间操"));
        p.BeginTime = QStringLiteral("09:40:00");
        p.EndTime = QStringLiteral("10:05:00");
        InsertPlan(*env.Db, p);
        TPlanRecord w = MakePlan(PlanWords::Week, QStringLiteral("周会"), PlanWords::Enabled, QStringLiteral("周一"));
        w.BeginTime = QStringLiteral("15:00:00");
        w.EndTime = QStringLiteral("15:01:00");
        InsertPlan(*env.Db, w);
        env.LoadAllLists();
    }
    // Each preview row becomes its cells joined by '|'; every cell is expected to hold an item.
    QStringList Preview()
    {
        QStringList out;
        for (int r = 0; r < d.tblPreview->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < d.tblPreview->columnCount(); ++c)
                cells << d.tblPreview->item(r, c)->text();
            out << cells.join(u'|');
        }
        return out;
    }
    TEditorsEnv env;  // 2019-04-02 (a Tuesday) 08:00:00
    // No music lengths are given, so lines without an end use the length in spnLength.
    TfrmPasteTimetable d{env.Engine, *env.Db, env.Boxes, env.Clock, nullptr};
};

TEST_F(PasteDialogTest, PreviewMarksWaitsSilentBellsAndBadLinesAndAddsTheGoodOnes)
{
    QApplication::clipboard()->setText(QStringLiteral("08:00-08:45\t上课\n"
                                                      "08:55-09:40\t上课\n"
                                                      "09:45\t眼保健操\n"
                                                      "10:10\t第三节\t/music/other.mp3\n"
                                                      "8:61\t坏了\n"
                                                      "15:00\t周会\n"));
    // Open(2) starts on weekly plans (row 6 below clashes with the weekly 周会) and takes the
    // clipboard's six lines into the editor.
    d.Open(2);
    ASSERT_EQ(d.edtText->toPlainText().count(u'\n'), 6);
    d.edtMusicUrl->setText(QStringLiteral("/music/bell.mp3"));
    d.spnLength->setValue(40);
    (void)d.Rows();
    EXPECT_EQ(Preview(),
              QStringList({"1|08:00:00|08:45:00|上课 08:00|/music/bell.mp3|按时播放",
                           "2|08:55:00|09:40:00|上课 08:55|/music/bell.mp3|按时播放",
                           "3|09:45:00|09:45:40|眼保健操|/music/bell.mp3|2019-04-02 起不会播放（等“课间操”）",
                           "4|10:10:00|10:10:40|第三节|/music/other.mp3|按时播放",
                           "5|||8:61\t坏了||不添加：“8:61”不是时间",
                           "6|15:00:00||15:00\t周会||不添加：已有同名的每周定时播放计划"}));
    EXPECT_EQ(d.btnOK->text(), QStringLiteral("添加 4 个计划(&A)"));
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 4 行可以添加，2 行不能添加（见预览）"));

    // The eye exercises would never sound: a question first; no adds nothing.
    env.Boxes.Answers = {false};
    d.btnOK->click();
    ASSERT_EQ(env.Boxes.Shown.size(), 1);
    EXPECT_EQ(env.Boxes.Shown[0],
              QStringLiteral("Question: 以下计划不会播放：\r“眼保健操”：2019-04-02 起不会播放（等“课间操”）\r\r"
                             "仍然添加全部 4 个计划吗？"));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 2);

    // Daily plans, after a yes: the good lines in one go, the bad ones named.
    d.rbDay->setChecked(true);
    env.Boxes.Answers = {true};
    d.btnOK->click();
    ASSERT_EQ(env.Boxes.Shown.size(), 3);
    EXPECT_EQ(env.Boxes.Shown[2], QStringLiteral("Information: 已添加 5 个每天定时播放计划。\r\r以下 1 行没有添加：\r"
                                                 "第 5 行：“8:61”不是时间"));
    QStringList rows = env.PlanRows();
    ASSERT_EQ(rows.size(), 7);
    // section(u'|', 1) drops the first field and compares the rest.
    EXPECT_EQ(rows[2].section(u'|', 1), QStringLiteral("每天定时播放|已启用|上课 08:00|每天|08:00:00|08:45:00|"
                                                        "/music/bell.mp3|无限制|无限制"));
    EXPECT_EQ(rows[6].section(u'|', 1), QStringLiteral("每天定时播放|已启用|周会|每天|15:00:00|15:00:40|"
                                                        "/music/bell.mp3|无限制|无限制"));
    // The daily list now holds the break plus the five added plans.
    EXPECT_EQ(env.Engine.Lists().Day()->RowCount(), 6);
    EXPECT_FALSE(d.isVisible());
}

TEST_F(PasteDialogTest, WeekdaysOneTimeDateAndWhatMustBeGiven)
{
    d.Open(2);
    d.edtText->setPlainText(QStringLiteral("07:30 晨读\n"));
    // No music for a line that names none.
    d.btnOK->click();
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 请输入播放内容！"));
    d.edtMusicUrl->setText(QStringLiteral("/music/bell.mp3"));
    // No weekday ticked.
    for (QCheckBox* c : d.chkDays)
        c->setChecked(false);
    d.btnOK->click();
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 请至少选择一天！"));
    EXPECT_EQ(env.Count(QStringLiteral("tb_Plan")), 2);
    // Monday and Saturday are shown together as 周一、六.
    d.chkDays[0]->setChecked(true);
    d.chkDays[5]->setChecked(true);
    d.btnOK->click();
    EXPECT_EQ(env.PlanRows().last().section(u'|', 1, 5), QStringLiteral("每周定时播放|已启用|晨读|周一、六|07:30:00"));

    // One-time: the date chosen.
    d.Open(0);
    EXPECT_TRUE(d.rbOnce->isChecked());
    d.edtText->setPlainText(QStringLiteral("09:00-11:00 期中考试"));
    d.deDate->setDate(QDate(2019, 4, 20));
    // The exam holds the break's music up until its end has passed.
    env.Boxes.Shown.clear();
    env.Boxes.Answers = {true};
    d.btnOK->click();
    ASSERT_EQ(env.Boxes.Shown.size(), 2);
    EXPECT_EQ(env.Boxes.Shown[0], QStringLiteral("Question: 以下计划不会播放：\r“期中考试”：2019-04-20 起“课间操”不会播放"
                                                 "（等“期中考试”）\r\r仍然添加全部 1 个计划吗？"));
    EXPECT_EQ(env.PlanRows().last().section(u'|', 1, 6),
              QStringLiteral("一次性定时播放|已启用|期中考试|2019-04-20|09:00:00|11:00:00"));
    // Nothing to add.
    d.Open(1);
    d.edtText->setPlainText(QStringLiteral("第三节"));
    d.btnOK->click();
    EXPECT_EQ(d.lblMsg->text(), QStringLiteral("提示: 没有可以添加的行"));
}

// A line without an end plays for the music's length once that is known,
// until the user gives a length of their own.
TEST_F(PasteDialogTest, LinesWithoutAnEndPlayForTheMusicsLength)
{
    // The stub reports every file as present and decodable: 37.4 s for bell.mp3 and 120 s for
    // anything else.
    TMusicLengths lengths;
    lengths.FProbeFile = [](const QString& path) {
        TMusicProbe p;
        p.Exists = p.Decodes = true;
        p.LengthMs = path.endsWith(QStringLiteral("bell.mp3")) ? 37400 : 120000;
        return p;
    };
    TfrmPasteTimetable p(env.Engine, *env.Db, env.Boxes, env.Clock, &lengths);
    p.Open(2);
    p.edtText->setPlainText(QStringLiteral("07:30 晨读"));
    p.edtMusicUrl->setText(QStringLiteral("/music/bell.mp3"));
    (void)p.Rows();
    // The length is probed in the background; waiting and then processing events delivers it to
    // the dialog.
    lengths.WaitForDone();
    QApplication::processEvents();
    ASSERT_EQ(p.Rows().size(), 1u);
    // 37400 ms becomes 38 s, so a part second counts as a whole one: 07:30:00 plus 38 s.
    EXPECT_EQ(p.Rows()[0].End, 7 * 3600 + 30 * 60 + 38);
    EXPECT_EQ(p.spnLength->value(), 38);
    p.spnLength->setValue(90);
    // A length set by hand, 90 s, gives 07:31:30.
    EXPECT_EQ(p.Rows()[0].End, 7 * 3600 + 31 * 60 + 30);
    // The new file is 120 s long, but the length the user chose must not be replaced.
    p.edtMusicUrl->setText(QStringLiteral("/music/song.mp3"));
    (void)p.Rows();
    lengths.WaitForDone();
    QApplication::processEvents();
    EXPECT_EQ(p.Rows()[0].End, 7 * 3600 + 31 * 60 + 30) << "the user's length stays";
}

}  // namespace

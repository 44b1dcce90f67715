// The table model under every list.
#include <gtest/gtest.h>

#include <algorithm>

#include <QSignalSpy>

#include "helpers/uVirtualTreeHelper.h"

namespace {
// A one-column adapter holding the given texts in column 0.
void Fill(TVirtualTreeAdapter& a, const QStringList& texts)
{
    if (a.columnCount() == 0)
        a.AddColumn("c", 50, true);
    a.BeginUpdate();
    a.Clear();
    a.AddRow(int(texts.size()));
    for (int i = 0; i < texts.size(); ++i)
        a.SetCell(0, i, texts[i]);
    a.EndUpdate();
}

QStringList Column(const TVirtualTreeAdapter& a, int col = 0)
{
    QStringList out;
    for (int i = 0; i < a.RowCount(); ++i)
        out << a.GetCell(col, i);
    return out;
}
}  // namespace

TEST(Grid, CellAccessOutsideTheRows)
{
    TVirtualTreeAdapter a(true);
    EXPECT_EQ(a.GetCell(0, 0), "");
    a.DeleteRow(0);
    a.AddRow(0);
    EXPECT_EQ(a.RowCount(), 0);
    a.AddRow(3);
    EXPECT_EQ(a.RowCount(), 3);
    EXPECT_EQ(a.GetCell(5, 2), "");
    a.SetCell(51, 0, "x");
    a.SetCell(0, 3, "x");
    EXPECT_EQ(a.GetCell(51, 0), "");
    EXPECT_EQ(a.GetNodeOnRow(3), nullptr);
    EXPECT_EQ(a.GetNodeOnRow(-1), nullptr);
    a.SetCell(50, 2, "last");  // cells beyond the columns are kept
    EXPECT_EQ(a.GetCell(50, 2), "last");
    a.DeleteRow(0);
    EXPECT_EQ(a.GetCell(50, 1), "last");
}

TEST(Grid, HiddenColumnsHoldData)
{
    TVirtualTreeAdapter a(true);
    a.AddColumn("ID", 80, false);
    a.AddRow(1);
    a.SetCell(0, 0, "17");
    EXPECT_EQ(a.GetCell(0, 0), "17");
    EXPECT_FALSE(a.Columns()[0].Visible);
    EXPECT_EQ(a.Columns()[0].Width, 80);
}

TEST(Grid, Comparison)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"9", "10", -1},     {"100", "10", 1},   {"1.2", "1.4", 0},    {"1.2", "1.8", -1},
        {"2.5", "2", 0},     {"3.5", "3", 0},    {"3.6", "3", 1},    {"4.5", "3", 1},    {"a10", "a9", -1},    {"abc", "ABD", -1},
        {"abc", "ABC", 0},   {"ab", "abc", -1},  {"", "a", -1},        {"1.", "1", 1},
        {"-1", "1", 1},      {"é", "E", 1},      {"已启用", "已禁用", -1},  // U+542F before U+7981
        // Numbers before other texts, so that the order is transitive.
        {"2", "10", -1},     {"10", "1a", -1},   {"1a", "2", 1},       {"9", "", -1},
        {"1.2", "1.6", -1},  {"1.6", "2.0", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareCellTexts(c.a, c.b), c.sign) << c.a << " vs " << c.b;
}

// The same cells sort the same way whatever order they were loaded in, in
// both directions: the comparison is a strict weak ordering.
TEST(Grid, MixedColumnSortsTheSameInEveryLoadOrder)
{
    QStringList cells = {"10", "2", "1a", "B", "b", "1.2", "1.4", ""};
    std::sort(cells.begin(), cells.end());
    const QStringList ascending = {"1.2", "1.4", "2", "10", "", "1a", "B", "b"};
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    int orders = 0;
    do {
        TVirtualTreeAdapter a(true);
        a.AddColumn("c", 50, true);
        Fill(a, cells);
        a.HeaderClick(0);
        ASSERT_EQ(Column(a), descending) << "loaded as " << cells.join(u',').toStdString();
        a.HeaderClick(0);
        ASSERT_EQ(Column(a), ascending) << "loaded as " << cells.join(u',').toStdString();
        ++orders;
    } while (std::next_permutation(cells.begin(), cells.end()));
    EXPECT_EQ(orders, 40320);
}

TEST(Grid, NumericText)
{
    struct Case {
        const char* text;
        bool numeric;
    } cases[] = {{"12", true}, {"1.5", true}, {"1.", false}, {".5", false},
                 {"1.2.3", false}, {"-1", false}, {"", false}, {"1e5", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsNumericText(c.text), c.numeric) << c.text;
}

TEST(Grid, HeaderClicksFlipTheDirection)
{
    TVirtualTreeAdapter a(true);
    a.AddColumn("n", 50, true);
    a.AddColumn("t", 50, true);
    Fill(a, {"10", "9", "100"});
    a.HeaderClick(0);  // first click sorts descending
    EXPECT_EQ(Column(a), QStringList({"100", "10", "9"}));
    a.HeaderClick(0);
    EXPECT_EQ(Column(a), QStringList({"9", "10", "100"}));
    a.HeaderClick(1);  // another column flips too: now descending
    EXPECT_EQ(a.SortDirection(), Qt::DescendingOrder);
    EXPECT_EQ(a.SortColumn(), 1);
}

TEST(Grid, TextSortAndNoSortWithoutFlag)
{
    TVirtualTreeAdapter a(true);
    Fill(a, {"a9", "a10"});
    a.HeaderClick(0);
    a.HeaderClick(0);  // ascending
    EXPECT_EQ(Column(a), QStringList({"a10", "a9"}));

    TVirtualTreeAdapter off(false);
    Fill(off, {"b", "a"});
    off.HeaderClick(0);
    EXPECT_EQ(Column(off), QStringList({"b", "a"}));
}

TEST(Grid, ReloadInABatchComesBackSorted)
{
    TVirtualTreeAdapter a(true);
    Fill(a, {"b", "c", "a"});
    EXPECT_EQ(Column(a), QStringList({"b", "c", "a"}));  // no sort column yet: fill order
    a.HeaderClick(0);
    Fill(a, {"x", "z", "y"});
    EXPECT_EQ(Column(a), QStringList({"z", "y", "x"}));
    // SetCell alone does not re-sort.
    a.SetCell(0, 2, "zz");
    EXPECT_EQ(Column(a), QStringList({"z", "y", "zz"}));
    // Nested batches sort once, at the outermost end.
    a.BeginUpdate();
    a.BeginUpdate();
    a.AddRow(1);
    a.SetCell(0, 3, "a");
    a.EndUpdate();
    EXPECT_EQ(a.GetCell(0, 3), "a");
    a.EndUpdate();
    EXPECT_EQ(Column(a), QStringList({"zz", "z", "y", "a"}));
}

TEST(Grid, FocusFollowsItsRowWhenSortedAndIsLostOnReload)
{
    TVirtualTreeAdapter a(true);
    Fill(a, {"b", "c", "a"});
    a.SetFocusedRow(1);
    ASSERT_EQ(a.FocusedData()->value[0], "c");
    a.HeaderClick(0);  // descending: c b a
    EXPECT_EQ(a.FocusedRow(), 0);
    EXPECT_EQ(a.FocusedData()->value[0], "c");
    a.BeginUpdate();
    a.AddRow(1);
    a.SetCell(0, 3, "d");
    a.EndUpdate();
    EXPECT_EQ(a.FocusedData()->value[0], "c");
    Fill(a, {"b", "c", "a"});
    EXPECT_EQ(a.FocusedRow(), -1);
}

TEST(Grid, DeletingTheFocusedRowLeavesNoFocus)
{
    // A row action must not fall on a neighbour the user never chose.
    struct Case {
        int focused, deleted;
        const char* focusedAfter;  // nullptr: no focused row
    } cases[] = {{1, 1, nullptr}, {0, 0, nullptr}, {2, 2, nullptr}, {2, 0, "c"}, {0, 2, "a"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "focus " << c.focused << " delete " << c.deleted);
        TVirtualTreeAdapter a(true);
        Fill(a, {"a", "b", "c"});
        a.SetFocusedRow(c.focused);
        a.DeleteRow(c.deleted);
        if (c.focusedAfter) {
            ASSERT_NE(a.FocusedData(), nullptr);
            EXPECT_EQ(a.FocusedData()->value[0], c.focusedAfter);
        } else {
            EXPECT_EQ(a.FocusedRow(), -1);
            EXPECT_FALSE(a.SelectionModel()->hasSelection());
        }
    }
}

TEST(Grid, RowPointersStayValidWhileTheRowExists)
{
    TVirtualTreeAdapter a(true);
    Fill(a, {"b", "a"});
    PGridData p = a.GetNodeOnRow(0);
    a.HeaderClick(0);
    a.HeaderClick(0);
    EXPECT_EQ(p->value[0], "b");
    EXPECT_EQ(a.GetNodeOnRow(1), p);
}

TEST(Grid, TextColours)
{
    TVirtualTreeAdapter a(true);
    a.SetTextColors({{"已启用", QColor(0, 128, 0)}});
    Fill(a, {"已启用", "成功完成"});
    EXPECT_EQ(a.data(a.index(0, 0), Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
    EXPECT_FALSE(a.data(a.index(1, 0), Qt::ForegroundRole).isValid());
}

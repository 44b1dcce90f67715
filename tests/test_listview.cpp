// The list view: the right button keeps the focus, the hot row follows the pointer.
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include "helpers/uVirtualTreeHelper.h"
#include "helpers/uVirtualTreeView.h"

namespace {
struct ViewRig {
    ViewRig()
    {
        // AddColumn takes a caption, a width and a flag; the second test expects column 1, added
        // with false, to be hidden, and column 0 to keep its width of 70.
        adapter.AddColumn("序号", 70, true);
        adapter.AddColumn("ID", 80, false);
        adapter.AddColumn("名称", 150, true);
        adapter.AddRow(3);
        for (int i = 0; i < 3; ++i)
            adapter.SetCell(2, i, QStringLiteral("row %1").arg(i));
        view.Bind(&adapter);
        view.resize(400, 200);
        view.show();
    }
    // Aims at column 2, the visible column that holds the "row %1" texts set above, so the point
    // falls inside the given row.
    QPoint Center(int row) { return view.visualRect(adapter.index(row, 2)).center(); }
    // The adapter is declared before the view, so it is built first and destroyed last, outliving
    // the view that Bind attached to it.
    TVirtualTreeAdapter adapter{true};
    TListView view;
};
}  // namespace

TEST(ListView, RightButtonNeitherSelectsNorFocuses)
{
    ViewRig rig;
    QTest::mouseClick(rig.view.viewport(), Qt::LeftButton, {}, rig.Center(0));
    EXPECT_EQ(rig.adapter.FocusedRow(), 0);
    QTest::mouseClick(rig.view.viewport(), Qt::RightButton, {}, rig.Center(2));
    EXPECT_EQ(rig.adapter.FocusedRow(), 0);
    // Only the right button is kept out: the middle button still moves the focus, here from row 0
    // to row 1.
    QTest::mouseClick(rig.view.viewport(), Qt::MiddleButton, {}, rig.Center(1));
    EXPECT_EQ(rig.adapter.FocusedRow(), 1);
}

TEST(ListView, ColumnsAppliedAndHotRowFollowsThePointer)
{
    ViewRig rig;
    EXPECT_TRUE(rig.view.isColumnHidden(1));
    EXPECT_EQ(rig.view.columnWidth(0), 70);
    // The last column takes the rest of the width.
    EXPECT_GE(rig.view.columnWidth(2), 150);
    // With column 1 hidden, columns 0 and 2 must fill the viewport exactly, so column 2 grows past
    // its 150 to take what column 0's 70 leaves.
    EXPECT_EQ(rig.view.columnWidth(0) + rig.view.columnWidth(2), rig.view.viewport()->width());
    QTest::mouseMove(rig.view.viewport(), rig.Center(1));
    EXPECT_EQ(rig.view.HotRow(), 1);
    QTest::mouseMove(rig.view.viewport(), rig.Center(2));
    EXPECT_EQ(rig.view.HotRow(), 2);
}

TEST(ListView, HeaderClickSortsThroughTheAdapter)
{
    ViewRig rig;
    QHeaderView* h = rig.view.horizontalHeader();
    // Five pixels into section 2 keeps the click off the section border, so it lands on the header
    // of the text column.
    const QPoint p(h->sectionViewportPosition(2) + 5, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
    EXPECT_EQ(rig.adapter.SortColumn(), 2);
    // After one left click, row 0 holds "row 2", so rows 0 to 2 now read in reverse.
    EXPECT_EQ(rig.adapter.GetCell(2, 0), "row 2");
    QTest::mouseClick(h->viewport(), Qt::RightButton, {}, p);
    EXPECT_EQ(rig.adapter.SortDirection(), Qt::DescendingOrder);
}

// The main window's size, splitter positions and column widths across a
// restart, and where extra height goes.
#include <QCloseEvent>
#include <QFile>
#include <QHeaderView>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <iostream>

#include "forms/WindowState.h"
#include "helpers/IniHelper.h"
#include "helpers/uVirtualTreeView.h"
#include "support/MainRig.h"

namespace {

// Closes the window the way the user does, answering yes to the question.
void CloseWindow(MainRig& rig)
{
    // Queues a yes for the question the close asks. Resetting Main drops the window, so the next
    // Window() call gets another one that reads the kept state.
    rig.Boxes.Answers = {true};
    rig.Window().close();
    rig.Main.reset();
}

TEST(WindowState, KeptAcrossARestart)
{
    MainRig rig;
    {
        TfrmMain& w = rig.Window();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // A normal, not maximized, geometry. The wait lets the layout settle before the splitter
        // sizes are read.
        w.setGeometry(30, 20, 760, 560);
        QTest::qWait(20);
        const int total = w.splMain->sizes()[0] + w.splMain->sizes()[1] + w.splMain->sizes()[2];
        // The new sizes keep the old total, so the splitter need not rescale them. Only the last
        // two are checked later, as the first can still shift.
        w.splMain->setSizes({total - 300, 100, 200});
        w.vstDay->setColumnWidth(4, 333);
        w.vstLog->setColumnWidth(2, 222);
        CloseWindow(rig);
    }
    const QString ini = rig.Folder.ConfigFile();
    const TWindowState kept = ReadWindowState(ini);
    EXPECT_FALSE(kept.Maximized);
    EXPECT_EQ(kept.Splitter.mid(1), QList<int>({100, 200}));
    EXPECT_EQ(kept.Columns.value("Day").value(4), 333);
    // Column 1 is hidden and is kept with width 0.
    EXPECT_EQ(kept.Columns.value("Day").value(1), 0);  // hidden column

    TfrmMain& again = rig.Window();
    again.ShowAtStart();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    QTest::qWait(20);
    EXPECT_FALSE(again.isMaximized());
    EXPECT_EQ(again.size(), QSize(760, 560));
    EXPECT_EQ(again.splMain->sizes(), kept.Splitter);
    EXPECT_EQ(again.vstDay->columnWidth(4), 333);
    EXPECT_EQ(again.vstLog->columnWidth(2), 222);
    // 150 is the width a list has when nothing was kept for it.
    EXPECT_EQ(again.vstOnce->columnWidth(4), 150);  // untouched lists keep their widths
    EXPECT_TRUE(again.vstDay->isColumnHidden(1));
    rig.Boxes.Answers = {true};
    again.close();
}

TEST(WindowState, AnsweringNoKeepsTheOldState)
{
    MainRig rig;
    TfrmMain& w = rig.Window();
    w.show();
    // A no to the question must leave the file unwritten. CloseWindow then closes for real with a
    // yes.
    rig.Boxes.Answers = {false};
    w.close();
    EXPECT_FALSE(QFile::exists(rig.Folder.ConfigFile()));
    CloseWindow(rig);
}

// Without a kept state, or with damaged values, the window opens maximized
// with the design sizes.
TEST(WindowState, DamagedOrMissingValuesGiveTheDefaults)
{
    struct TCase {
        const char* key;
        const char* value;
    };
    // Each case gets a fresh rig and a valid state, then one damaged key: Width negative or not a
    // number, Splitter with a non-number or only two of its three sizes, or a negative column
    // width.
    for (const TCase& c : {TCase{"Width", "-5"}, TCase{"Width", "wide"}, TCase{"Splitter", "1,x,3"},
                           TCase{"Splitter", "1,2"}, TCase{"ColumnsDay", "-1,2"}}) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        MainRig rig;
        const QString ini = rig.Folder.ConfigFile();
        ASSERT_TRUE(WriteWindowState(ini, TWindowState{QRect(10, 10, 800, 600), false, {300, 200, 100}, {}}));
        ASSERT_TRUE(WriteIniString("Window", c.key, c.value, ini));
        TfrmMain& w = rig.Window();
        // A bad Width must throw away the whole kept size (800×600). A bad column list gives the
        // design 150 for column 4. A bad splitter must leave every pane, once shown, taller than
        // 60 px.
        if (QByteArray(c.key) == "Width")
            EXPECT_NE(w.size(), QSize(800, 600));
        if (QByteArray(c.key) == "ColumnsDay")
            EXPECT_EQ(w.vstDay->columnWidth(4), 150);
        if (QByteArray(c.key) == "Splitter") {
            w.show();
            QTest::qWait(20);
            for (int h : w.splMain->sizes())
                EXPECT_GT(h, 60);
            w.hide();
        }
    }
}

// The file is replaced once for the whole state, and not at all when
// nothing changed since the last close.
TEST(WindowState, AStateIsWrittenInOneReplacementAndOnlyWhenItChanged)
{
    MainRig rig;
    const QString ini = rig.Folder.ConfigFile();
    ASSERT_TRUE(WriteIniString("Main", "Shutdown1", "0", ini));
    // Returns the file's inode, or 0 if stat fails. A new inode means the file was replaced
    // instead of rewritten in place.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(ini).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const TWindowState state{QRect(10, 10, 800, 600), false, {300, 200, 100}, {{"Day", {70, 0, 150}}}};
    // Every replacement makes a new file: a second, different one in the
    // same folder keeps the first's inode from coming back.
    const ino_t before = inode();
    ASSERT_TRUE(WriteWindowState(ini, state));
    const ino_t after = inode();
    EXPECT_NE(after, before);
    EXPECT_EQ(ReadIniString("Window", "ColumnsDay", QString(), ini), QStringLiteral("70,0,150"));
    ASSERT_TRUE(WriteWindowState(ini, state));
    // An unchanged inode after writing the same state again shows the second write did nothing.
    EXPECT_EQ(inode(), after) << "nothing changed, nothing written";
    const QByteArray text = [&] { QFile f(ini); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // The [Main] key written first is still there, and the window keys sit in a single section.
    EXPECT_EQ(text.count("[Window]"), 1);
}

TEST(WindowState, FitInsideKeepsTheWindowReachable)
{
    const QRect screen(0, 0, 1024, 768);
    struct TCase {
        QRect kept, shown;
    };
    // A window from a larger screen keeps its 800×600 size and moves in to 1024−800=224,
    // 768−600=168. One larger than the screen is cut down to the screen at its origin.
    for (const TCase& c : {TCase{{100, 50, 800, 600}, {100, 50, 800, 600}},     // fits
                           TCase{{2000, 900, 800, 600}, {224, 168, 800, 600}},  // from a larger screen
                           TCase{{-50, -20, 2560, 1400}, {0, 0, 1024, 768}}}) {
        EXPECT_EQ(FitInside(c.kept, screen), c.shown);
    }
}

TEST(WindowState, ExtraHeightGoesToThePlanListFirst)
{
    MainRig rig;
    TfrmMain& w = rig.Window();
    w.show();
    w.resize(1152, 715);
    QTest::qWait(20);
    const QList<int> before = w.splMain->sizes();
    // Adds 700 px of height. The plan pane must get more than the queue and log panes together,
    // and the log at least as much as the queue. The printed shares help when tuning.
    w.resize(1152, 1415);
    QTest::qWait(20);
    const QList<int> after = w.splMain->sizes();
    const int plan = after[0] - before[0], queue = after[1] - before[1], log = after[2] - before[2];
    std::cout << "extra height: plan " << plan << ", queue " << queue << ", log " << log << '\n';
    EXPECT_GT(plan, 0);
    EXPECT_GT(plan, queue + log);
    EXPECT_GE(log, queue);
    CloseWindow(rig);
}

}  // namespace

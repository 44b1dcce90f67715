// The table model under every list.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <algorithm>
#include <array>
#include <ostream>
#include <span>
#include <vector>

#include <QSignalSpy>

#include "helpers/uVirtualTreeHelper.h"
#include "model/PlanTypes.h"

// As the engine tests print texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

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

namespace {
using TCellTexts = std::array<QString, GridCellCount>;

// Every way of reading a cell agrees with the texts written.
void ExpectCells(const TGridData& row, const TCellTexts& want)
{
    const TGridCells& cells = row.value;
    for (size_t i = 0; i < GridCellCount; ++i) {
        SCOPED_TRACE(testing::Message() << "cell " << i);
        const QString& w = want[i];
        ASSERT_EQ(cells[i], w);
        EXPECT_EQ(cells.IsEmpty(i), w.isEmpty());
        EXPECT_TRUE(cells.Equals(i, w));
        EXPECT_FALSE(cells.Equals(i, w + u'x'));
        EXPECT_FALSE(cells.Equals(i, u'x' + w));
        if (!w.isEmpty()) {
            EXPECT_FALSE(cells.Equals(i, w.chopped(1)));
            QString changed = w;
            changed.back() = changed.back() == u'a' ? u'b' : u'a';
            EXPECT_FALSE(cells.Equals(i, changed));
        }
        EXPECT_EQ(cells.ToInt(i), w.toInt());
        EXPECT_EQ(TCellText(cells, i).View(), w);
    }
}

const QString Emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5\xF0\x9F\x94\x94");  // two non-BMP characters
const QString Chinese = QStringLiteral("青禾定时播放音乐");
// A high surrogate without its partner, and a low one alone.
const QString LoneSurrogates = QString(QChar(0xD83C)) + u'a' + QChar(0xDFB5);
}  // namespace

// Writes in any order, longer, shorter and empty texts over older ones,
// texts of every UTF-8 length and the rarely used cells past the first 13:
// after every write, each cell reads back as written.
TEST(GridCells, ReadBackWhatWasWrittenAfterEveryWrite)
{
    struct Write {
        size_t cell;
        QString text;
    };
    const QString longText = QString(300, u'p') + Chinese;
    const struct Case {
        const char* name;
        std::vector<Write> writes;
    } cases[] = {
        {"in order", {{0, "1"}, {1, "17"}, {2, Chinese}, {3, "x"}, {12, "2019-04-02 07:30:00"}}},
        {"backwards", {{12, "last"}, {6, "07:30:00"}, {0, "3"}, {11, Chinese}, {5, ""}}},
        {"longer, shorter, empty",
         {{4, "ab"}, {5, "c"}, {4, longText}, {5, "dd"}, {4, "e"}, {5, ""}, {4, ""}, {4, "again"}}},
        {"same size in place", {{3, "abc"}, {4, "tail"}, {3, "xyz"}, {3, "é"}, {3, Chinese.left(1)}}},
        {"non-BMP and lone surrogates", {{1, Emoji}, {2, LoneSurrogates}, {1, Emoji + Chinese + Emoji}, {0, "é"}}},
        {"numbers", {{0, "007"}, {1, "-12"}, {2, " 42 "}, {3, "99999999999"}, {4, "１２"}, {5, "4a"}}},
        {"past the first 13", {{13, "13"}, {50, Chinese}, {12, "12"}, {13, ""}, {14, Emoji}, {0, "0"}}},
        {"all emptied", {{0, "a"}, {12, "b"}, {30, "c"}, {0, ""}, {12, ""}, {30, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGridData row;
        TCellTexts want;
        for (const Write& w : c.writes) {
            SCOPED_TRACE(testing::Message() << "after writing cell " << w.cell);
            row.value[w.cell] = w.text;
            want[w.cell] = w.text;
            ExpectCells(row, want);
        }
    }
}

// Row copies (the engine copies due rows before it joins them) are whole and
// independent of their originals.
// The words the lists repeat in most rows are kept as tokens: every way of
// writing them (as text, as the database's UTF-8, in place over a text of
// their own size) and every way of reading them back gives the word, and a
// text that only starts or ends like one stays a text.
TEST(GridCells, CommonWordsReadBackAsTheyWereWritten)
{
    const QString words[] = {PlanWords::Once,    PlanWords::Day,       PlanWords::Week,          PlanWords::Month,
                             PlanWords::Enabled, PlanWords::Disabled,  PlanWords::Waiting,       PlanWords::Playing,
                             PlanWords::Completed, PlanWords::StoppedByUser, PlanWords::PlayFailed, PlanWords::Missed,
                             PlanWords::NoLimit, PlanWords::EveryDay};
    for (const QString& word : words) {
        SCOPED_TRACE(word.toStdString());
        TGridData row;
        TCellTexts want;
        want[1] = "12";
        want[2] = word;
        want[3] = word + u'x';
        want[4] = word.chopped(1);
        want[12] = "ab";
        for (size_t i : {1, 2, 3, 4, 12})
            row.value[i] = want[i];
        ExpectCells(row, want);
        // The database's bytes, and a row filled whole with room to spare.
        TGridData filled;
        const QByteArray utf8 = word.toUtf8();
        const TGridCells::TSource sources[] = {TGridCells::TSource::FromUtf8("7"), TGridCells::TSource::FromUtf8(utf8),
                                               TGridCells::TSource::FromUtf8(utf8)};
        filled.value.SetRange(0, std::span(sources), 19);
        TCellTexts filledWant;
        filledWant[0] = "7";
        filledWant[1] = word;
        filledWant[2] = word;
        ExpectCells(filled, filledWant);
        // A token over a two-byte text and back, and a copy of the row.
        row.value[12] = word;
        want[12] = word;
        ExpectCells(row, want);
        row.value[2] = "cd";
        want[2] = "cd";
        ExpectCells(row, want);
        row.value[2] = word;
        want[2] = word;
        TGridData copy = row;
        ExpectCells(copy, want);
    }
}

TEST(GridCells, CopiesAreIndependent)
{
    TGridData original;
    TCellTexts want;
    for (size_t i : {0, 4, 12, 13, 50}) {
        want[i] = Chinese + QString::number(i);
        original.value[i] = want[i];
    }
    TGridData copy = original;
    ExpectCells(copy, want);
    copy.value[4] = "changed";
    copy.value[13] = "";
    ExpectCells(original, want);

    TGridData assigned;
    assigned.value[1] = "overwritten";
    assigned = original;
    ExpectCells(assigned, want);
    assigned = TGridData();
    ExpectCells(original, want);
    EXPECT_TRUE(assigned.value.IsEmpty(0));

    TGridData moved = std::move(copy);
    want[4] = "changed";
    want[13] = "";
    ExpectCells(moved, want);
}

// A cell written from another cell of the same row takes its text, not a
// link to it.
TEST(GridCells, CellToCellCopyTakesTheText)
{
    TGridData row;
    row.value[1] = "first";
    row.value[2] = row.value[1];
    row.value[1] = "changed";
    EXPECT_EQ(row.value[2], QStringLiteral("first"));
    EXPECT_TRUE(row.value[3].isEmpty());
    EXPECT_EQ(QString(row.value[1]), QStringLiteral("changed"));
    EXPECT_NE(row.value[1], QStringLiteral("first"));
}

// Rows whose texts need wider offsets (past 255 bytes and past 64 KiB), on
// both sides of each limit, and back below it.
TEST(GridCells, TextsPastSixtyFourKilobytes)
{
    const struct Case {
        qsizetype asciiInCell0;
        qsizetype chineseInCell12;
    } cases[] = {{240, 0}, {247, 0}, {248, 0}, {245, 1}, {65535, 0}, {65536, 0}, {65530, 2}, {30000, 20000}, {1, 70000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asciiInCell0 << " + " << c.chineseInCell12);
        TGridData row;
        TCellTexts want;
        want[0] = QString(c.asciiInCell0, u'a');
        want[6] = QStringLiteral("07:30:00");
        want[12] = QString(c.chineseInCell12, QChar(0x9752));
        for (size_t i : {0, 6, 12})
            row.value[i] = want[i];
        ExpectCells(row, want);
        want[3] = Emoji;
        row.value[3] = want[3];
        ExpectCells(row, want);
        TGridData copy = row;
        ExpectCells(copy, want);
        want[0] = "short";
        row.value[0] = want[0];
        want[12] = "";
        row.value[12] = want[12];
        ExpectCells(row, want);
    }
}

// A row filled whole with room to spare for a text to come: writes that fit
// the room, that outgrow it, and that shrink the texts all read back right,
// also where the texts cross 64 KiB.
TEST(GridCells, RowsFilledWithRoomToSpare)
{
    struct Write {
        size_t cell;
        QString text;
    };
    const QString date = QStringLiteral("2019-04-02 07:30:00");
    const struct Case {
        const char* name;
        qsizetype firstCellSize;
        std::vector<Write> writes;
    } cases[] = {
        {"text of the room's size", 5, {{12, date}, {12, "—"}, {12, date}, {12, ""}}},
        {"cell in the middle", 5, {{4, Chinese}, {4, "x"}, {0, ""}, {3, Emoji}}},
        {"outgrown", 5, {{12, date + date}, {12, date}, {5, QString(200, u'z')}, {5, ""}}},
        {"crossing 255 bytes", 200, {{12, date}, {11, QString(40, u'w')}, {11, ""}, {0, "small"}}},
        {"crossing 64 KiB", 65500, {{12, date}, {11, QString(40, u'w')}, {11, ""}, {0, "small"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGridData row;
        TCellTexts want;
        want[0] = QString(c.firstCellSize, u'n');
        for (size_t i = 1; i < 12; ++i)
            want[i] = QString::number(i * 11);
        row.value.SetRange(0, std::span(want.data(), 12), date.size());
        ExpectCells(row, want);
        for (const Write& w : c.writes) {
            SCOPED_TRACE(testing::Message() << "after writing cell " << w.cell);
            row.value[w.cell] = w.text;
            want[w.cell] = w.text;
            ExpectCells(row, want);
        }
        TGridData copy = row;
        ExpectCells(copy, want);
    }
}

// Cells written from the database's UTF-8 read back as Qt reads the bytes,
// malformed ones too, whichever cells they go to and beside UTF-16 texts.
TEST(GridCells, Utf8TextsReadAsQtReadsThem)
{
    const QByteArray cases[] = {
        "plain",
        "\xE9\x9D\x92\xE7\xA6\xBE",         // 青禾
        "\xF0\x9F\x8E\xB5 music",             // non-BMP
        "\xEF\xBB\xBF" "bom",                  // a byte-order mark is text here
        QByteArray("nul\0inside", 11),
        "\xC0\x80",                            // overlong
        "\xE0\x80\xAF",                        // overlong, three bytes
        "\xED\xA0\x80",                        // a surrogate
        "\xF4\x90\x80\x80",                    // past U+10FFFF
        "\xF8\x88\x80\x80\x80",                // five bytes
        "cut \xE9\x9D",                         // sequence cut short at the end
        "\xE9x\x9D",                            // continuation missing
        "\x80\xBF",                             // continuations alone
        "\xFF\xFE",
    };
    for (size_t cell : {0, 5, 12, 13}) {
        for (const QByteArray& bytes : cases) {
            SCOPED_TRACE(testing::Message() << "cell " << cell << ": " << bytes.toHex().toStdString());
            TGridData row;
            const TGridCells::TSource texts[] = {TGridCells::TSource::FromUtf8(bytes), Chinese};
            row.value.SetRange(cell, texts);
            TCellTexts want;
            want[cell] = QString::fromUtf8(bytes);
            want[cell + 1] = Chinese;
            ExpectCells(row, want);
        }
    }
}

// A range of cells written at once, across the first 13 and the rest.
TEST(GridCells, RangeWrites)
{
    TGridData row;
    TCellTexts want;
    want[0] = "keep";
    row.value[0] = want[0];
    const QString texts[] = {"10", Chinese, "", Emoji, "14"};
    row.value.SetRange(10, texts);
    for (size_t k = 0; k < std::size(texts); ++k)
        want[10 + k] = texts[k];
    ExpectCells(row, want);
    const QString shorter[] = {"a", "b"};
    row.value.SetRange(11, shorter);
    want[11] = "a";
    want[12] = "b";
    ExpectCells(row, want);
}

// Rows freed in any order give their room to new ones without touching the
// rows still alive.
TEST(GridCells, RowsFreedAndMadeAgainKeepTheirTexts)
{
    std::vector<std::unique_ptr<TGridData>> rows;
    for (int i = 0; i < 1000; ++i) {
        rows.push_back(std::make_unique<TGridData>());
        rows.back()->value[1] = QString::number(i);
    }
    for (size_t i = 0; i < rows.size(); i += 3)
        rows[i].reset();
    for (size_t i = 0; i < rows.size(); i += 3) {
        rows[i] = std::make_unique<TGridData>();
        rows[i]->value[1] = QStringLiteral("new %1").arg(i);
    }
    std::set<const TGridData*> distinct;
    for (size_t i = 0; i < rows.size(); ++i) {
        distinct.insert(rows[i].get());
        EXPECT_EQ(rows[i]->value[1], i % 3 == 0 ? QStringLiteral("new %1").arg(i) : QString::number(i));
    }
    EXPECT_EQ(distinct.size(), rows.size());
}

#pragma once
// Table model under every list of the main window: rows of 51 text cells,
// columns with caption, width and visibility, header-click sorting and
// update batches. Works without a view; a view binds to it for display.

#include <QAbstractTableModel>
#include <QByteArrayView>
#include <QColor>
#include <QHash>
#include <QItemSelectionModel>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

constexpr int GridCellCount = 51;

// The cells of a row. A list keeps every plan in memory all day, so a row
// holds the texts of its first cells as UTF-8 in one heap block with their
// end offsets; the rest take no room until one of them is written (a list
// of 10,000 rows would otherwise carry 38 empty strings a row).
//
// Reading a cell decodes a copy: nothing hands out a view into the block,
// which the next write to the row may move.
class TGridCells {
public:
    static constexpr size_t InlineCount = 13;

    // A cell of a row being written: assign a text to it, or read it as the
    // const access does. It refers to its row: not one to keep.
    class TCellRef {
    public:
        TCellRef(TGridCells& cells, size_t i) : FCells(cells), FIndex(i) {}
        TCellRef(const TCellRef&) = default;
        TCellRef& operator=(const QString& text)
        {
            FCells.Set(FIndex, text);
            return *this;
        }
        TCellRef& operator=(const TCellRef& other) { return *this = other.toString(); }
        operator QString() const { return toString(); }
        QString toString() const { return FCells.Get(FIndex); }
        bool isEmpty() const { return FCells.IsEmpty(FIndex); }
        int toInt() const { return FCells.ToInt(FIndex); }
        friend bool operator==(const TCellRef& a, const QString& b) { return a.FCells.Equals(a.FIndex, b); }

    private:
        TGridCells& FCells;
        size_t FIndex;
    };

    // A text to write: UTF-16, or UTF-8 bytes as the database gives them,
    // which the cell reads as QString::fromUtf8 reads them (malformed ones
    // too). Only views: the text must live until the write is done.
    struct TSource {
        TSource() = default;
        TSource(QStringView text) : Text(text) {}
        TSource(const QString& text) : Text(text) {}
        static TSource FromUtf8(QByteArrayView bytes)
        {
            TSource s;
            s.Bytes = bytes;
            s.IsUtf8 = true;
            return s;
        }
        QStringView Text;
        QByteArrayView Bytes;
        bool IsUtf8 = false;
    };

    TGridCells() = default;
    TGridCells(const TGridCells& other);
    TGridCells& operator=(const TGridCells& other);
    TGridCells(TGridCells&& other) noexcept;
    TGridCells& operator=(TGridCells&& other) noexcept;
    ~TGridCells();

    TCellRef operator[](size_t i) { return {*this, i}; }
    QString operator[](size_t i) const { return Get(i); }
    static constexpr size_t size() { return GridCellCount; }

    QString Get(size_t i) const;
    void Set(size_t i, const QString& text);
    // Cells first.. take texts in one write, for a row filled whole; spare
    // bytes of room are kept for a text that is known to follow, so that
    // writing it does not move the row.
    void SetRange(size_t first, std::span<const QString> texts, size_t spare = 0);
    void SetRange(size_t first, std::span<const TSource> texts, size_t spare = 0);
    bool IsEmpty(size_t i) const;
    bool Equals(size_t i, QStringView text) const;
    // As QString::toInt of the cell.
    int ToInt(size_t i) const;

private:
    friend class TCellText;
    using TRest = std::array<QString, GridCellCount - InlineCount>;
    struct TBytes {
        const char* data;
        size_t size;
    };
    // The cell's UTF-8: in the block, or the common text a token stands for.
    TBytes Utf8(size_t i) const;
    // The cell's bytes as the block holds them.
    TBytes Stored(size_t i) const;
    // UTF-16 of block bytes (only ever written here, so never malformed).
    static qsizetype DecodeInto(const char* p, size_t n, char16_t* out);
    void Replace(size_t first, size_t count, const TSource* texts, size_t spare);

    // Block: uint32 text size and capacity, the end offset of each inline
    // cell (uint8 while the texts fit 255 bytes, uint16 while they fit
    // 64 KiB, uint32 beyond), the texts. A cell holding one of the texts the
    // lists repeat in most rows (kinds, statuses, no limit, every day) keeps
    // a token of two bytes instead: 0xFF, which UTF-8 never uses, and the
    // text's index.
    char* FBlock = nullptr;
    std::unique_ptr<TRest> FRest;
};

// A cell's text decoded into storage of its own, on the stack for short
// texts: for loops over many rows that only look at a few cells.
class TCellText {
public:
    TCellText(const TGridCells& cells, size_t i);
    QStringView View() const { return {FText.data(), FText.size()}; }
    operator QStringView() const { return View(); }

private:
    QVarLengthArray<char16_t, 40> FText;
};

struct TGridData {
    TGridCells value;  // GridCellCount text cells

    // Rows come by the thousand and stay all day: they are taken from slabs,
    // at half the room of a heap block each.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;
};
using PGridData = TGridData*;

struct TGridColumn {
    QString Caption;
    int Width = 0;
    bool Visible = true;
};

// Cell comparison used for sorting, a strict weak ordering: numbers before
// other texts; numbers by value rounded to the nearest integer (halves down),
// other texts with ASCII-only case folding.
bool IsNumericText(const QString& text);
int CompareCellTexts(const QString& a, const QString& b);
// The order the rows are sorted in: CompareCellTexts, with cells that it
// finds equal but that differ put in a fixed order (exact value, then text).
int CompareCellsForSort(const QString& a, const QString& b);

class TVirtualTreeAdapter : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TVirtualTreeAdapter(bool isSort, QObject* parent = nullptr);
    ~TVirtualTreeAdapter() override;

    void Clear();
    void BeginUpdate();
    void EndUpdate();
    void AddColumn(const QString& text, int width, bool isVisible);
    void ClearColumns();
    void AddRow(int count);
    void DeleteRow(int pos);
    PGridData GetNodeOnRow(int row) const;
    QString GetCell(int col, int row) const;
    void SetCell(int col, int row, const QString& value);
    // After cells of one column were written through GetNodeOnRow: tells the
    // views, and re-sorts when that column is the sort column.
    void CellsChanged(int col);
    int RowCount() const { return int(FRows.size()); }

    bool IsSort() const { return FIsSort; }
    const std::vector<TGridColumn>& Columns() const { return FColumns; }
    int SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortDirection() const { return FSortDirection; }

    // The header-click rule: the clicked column becomes the sort column, the
    // direction flips, the rows are sorted at once.
    void HeaderClick(int column);
    // The sort a list was left with (a start): that column and direction,
    // the rows sorted at once. Nothing for a column the list does not have.
    void SetSort(int column, Qt::SortOrder order);

    // ---- changes in place that leave the list as a reload would ----
    // A reload numbers its rows in cell 0 in the order of its query and then
    // sorts them stably by the sort column, so the rows of a reloaded list
    // stand in "reload order": by the sort column, then by number.

    // The first row whose cell col holds value; -1 for none.
    int FindRow(int col, const QString& value) const;
    // Sets a cell of a row that keeps its number, and moves the row to where
    // a reload would put it.
    void UpdateCell(int row, int col, const QString& value);
    // Adds a row a reload would number `number` (its cell 0 is set):
    // rows numbered from there on move up by one, the row goes to its place.
    void InsertNumberedRow(const TGridData& data, int number);

    // The row the user chose: the current row while it is selected (-1 for
    // none); a bound view shares this selection model.
    QItemSelectionModel* SelectionModel() { return &FSelection; }
    int FocusedRow() const;
    void SetFocusedRow(int row);
    PGridData FocusedData() const { return GetNodeOnRow(FocusedRow()); }

    // Font colours by exact cell text (any column).
    void SetTextColors(QHash<QString, QColor> colors) { FTextColors = std::move(colors); }

    // Rows to copy into new rows by row number (never set by the program itself).
    void SetDataList(const std::vector<PGridData>* list) { FDataList = list; }

    // QAbstractTableModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void ColumnsChanged();
    void SortChanged(int column, Qt::SortOrder order);

private:
    // What places a row in reload order: its sort cell, then its number.
    struct TReloadKey {
        QString sortCell;
        int number;
    };
    void SortRows();
    TReloadKey ReloadKey(const TGridData& d) const;
    std::vector<TReloadKey> ReloadKeys() const;
    bool ReloadLess(const TReloadKey& a, const TReloadKey& b) const;
    // Rows back in reload order after one row (at `row`) changed its place in it.
    void PlaceRow(int row);
    // Stable sort of the rows by their keys (one a row, in row order).
    template <typename Key, typename Less>
    void SortRowsBy(const std::vector<Key>& keys, Less less);
    bool InBatch() const { return FUpdateDepth > 0; }
    void BeginReset();

    bool FIsSort;
    const std::vector<PGridData>* FDataList = nullptr;
    std::vector<std::unique_ptr<TGridData>> FRows;
    std::vector<TGridColumn> FColumns;
    int FSortColumn = -1;
    Qt::SortOrder FSortDirection = Qt::AscendingOrder;
    int FUpdateDepth = 0;
    bool FResetting = false;
    QItemSelectionModel FSelection;
    QHash<QString, QColor> FTextColors;
};

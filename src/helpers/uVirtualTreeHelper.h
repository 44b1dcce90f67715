#pragma once
// Table model under every list of the main window: rows of 51 text cells,
// columns with caption, width and visibility, header-click sorting and
// update batches. Works without a view; a view binds to it for display.

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QItemSelectionModel>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

constexpr int GridCellCount = 51;

// The cells of a row. The lists fill only the first few, so the rest take
// no room until one of them is written (a list of 10,000 rows would
// otherwise carry 38 empty strings a row).
class TGridCells {
public:
    static constexpr size_t InlineCount = 13;

    TGridCells() = default;
    TGridCells(const TGridCells& other) : FFirst(other.FFirst), FRest(CopyRest(other)) {}
    TGridCells& operator=(const TGridCells& other)
    {
        if (this != &other) {
            FFirst = other.FFirst;
            FRest = CopyRest(other);
        }
        return *this;
    }
    TGridCells(TGridCells&&) noexcept = default;
    TGridCells& operator=(TGridCells&&) noexcept = default;

    QString& operator[](size_t i)
    {
        if (i < InlineCount)
            return FFirst[i];
        if (!FRest)
            FRest = std::make_unique<TRest>();
        return (*FRest)[i - InlineCount];
    }
    const QString& operator[](size_t i) const
    {
        if (i < InlineCount)
            return FFirst[i];
        return FRest ? (*FRest)[i - InlineCount] : EmptyCell();
    }
    static constexpr size_t size() { return GridCellCount; }

private:
    using TRest = std::array<QString, GridCellCount - InlineCount>;
    static std::unique_ptr<TRest> CopyRest(const TGridCells& other)
    {
        return other.FRest ? std::make_unique<TRest>(*other.FRest) : nullptr;
    }
    static const QString& EmptyCell()
    {
        static const QString empty;
        return empty;
    }
    std::array<QString, InlineCount> FFirst;
    std::unique_ptr<TRest> FRest;
};

struct TGridData {
    TGridCells value;  // GridCellCount text cells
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

    // The focused row (-1 for none); a bound view shares this selection model.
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
    void SortRows();
    bool ReloadLess(const TGridData& a, const TGridData& b) const;
    // Rows back in reload order after one row (at `row`) changed its place in it.
    void PlaceRow(int row);
    template <typename Less>
    void SortRowsBy(Less less);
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

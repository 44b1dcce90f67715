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

struct TGridData {
    std::array<QString, GridCellCount> value;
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

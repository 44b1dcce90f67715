/*
 * Holds a list's rows and columns as a flat Qt table model, with a selection model of its own that
 * views share. BeginUpdate and EndUpdate nest a batch counter. Inside a batch, Clear opens one
 * model reset, and later row additions and removals send no signals of their own. The outermost
 * EndUpdate sorts by the sort column and then ends the reset. Outside a batch, each change signals
 * the views at once.
 */
#include "helpers/uVirtualTreeHelper.h"

TVirtualTreeAdapter::TVirtualTreeAdapter(bool isSort, QObject* parent)
    : QAbstractTableModel(parent), FIsSort(isSort), FSelection(this)
{
}

TVirtualTreeAdapter::~TVirtualTreeAdapter() = default;

// Opens the reset only once per batch, however many Clear calls the batch holds.
void TVirtualTreeAdapter::BeginReset()
{
    if (!FResetting) {
        beginResetModel();
        FResetting = true;
    }
}

void TVirtualTreeAdapter::Clear()
{
    if (InBatch()) {
        BeginReset();
        FRows.clear();
        return;
    }
    beginResetModel();
    FRows.clear();
    endResetModel();
}

void TVirtualTreeAdapter::BeginUpdate() { ++FUpdateDepth; }

// An EndUpdate with no open batch is ignored, and inner ends only lower the depth.
void TVirtualTreeAdapter::EndUpdate()
{
    if (FUpdateDepth == 0 || --FUpdateDepth > 0)
        return;
    if (FSortColumn >= 0)
        SortRows();
    if (FResetting) {
        FResetting = false;
        endResetModel();
    }
}

void TVirtualTreeAdapter::AddColumn(const QString& text, int width, bool isVisible)
{
    const int at = int(FColumns.size());
    beginInsertColumns({}, at, at);
    FColumns.push_back({text, width, isVisible});
    endInsertColumns();
    emit ColumnsChanged();
}

void TVirtualTreeAdapter::ClearColumns()
{
    if (FColumns.empty())
        return;
    beginRemoveColumns({}, 0, int(FColumns.size()) - 1);
    FColumns.clear();
    endRemoveColumns();
    emit ColumnsChanged();
}

// A new row copies the data list's row with the same number when that entry exists and is not
// null; otherwise it starts empty. With 3 rows present, AddRow(2) makes rows 3 and 4 from entries
// 3 and 4.
void TVirtualTreeAdapter::AddRow(int count)
{
    if (count <= 0)
        return;
    const int first = RowCount();
    if (!FResetting)
        beginInsertRows({}, first, first + count - 1);
    FRows.reserve(FRows.size() + size_t(count));
    for (int i = 0; i < count; ++i) {
        auto row = std::make_unique<TGridData>();
        const int n = first + i;
        if (FDataList && n < int(FDataList->size()) && (*FDataList)[size_t(n)])
            *row = *(*FDataList)[size_t(n)];
        FRows.push_back(std::move(row));
    }
    if (!FResetting)
        endInsertRows();
}

void TVirtualTreeAdapter::DeleteRow(int pos)
{
    if (pos < 0 || pos >= RowCount())
        return;
    // The focus goes with its row: left to itself the selection model would
    // hand it to a neighbour, and the next row action would fall on a row
    // the user never chose.
    if (FocusedRow() == pos) {
        FSelection.clearSelection();
        FSelection.clearCurrentIndex();
    }
    if (!FResetting)
        beginRemoveRows({}, pos, pos);
    FRows.erase(FRows.begin() + pos);
    if (!FResetting)
        endRemoveRows();
}

PGridData TVirtualTreeAdapter::GetNodeOnRow(int row) const
{
    if (row < 0 || row >= RowCount())
        return nullptr;
    return FRows[size_t(row)].get();
}

QString TVirtualTreeAdapter::GetCell(int col, int row) const
{
    const TGridData* d = GetNodeOnRow(row);
    if (!d || col < 0 || col >= GridCellCount)
        return {};
    return d->value.Get(size_t(col));
}

void TVirtualTreeAdapter::SetCell(int col, int row, const QString& value)
{
    const PGridData d = GetNodeOnRow(row);
    if (!d || col < 0 || col >= GridCellCount)
        return;
    d->value.Set(size_t(col), value);
    // Cells past the shown columns are stored but signal nothing, since no model index reaches
    // them. With 5 columns, writing cell 20 only changes the row.
    if (!FResetting && col < columnCount()) {
        const QModelIndex i = index(row, col);
        emit dataChanged(i, i);
    }
}

void TVirtualTreeAdapter::CellsChanged(int col)
{
    // During a reset, the closing endResetModel refreshes everything, so a column signal would be
    // wasted.
    if (FResetting || RowCount() == 0)
        return;
    if (col < columnCount())
        emit dataChanged(index(0, col), index(RowCount() - 1, col));
    if (col == FSortColumn)
        SortRows();
}

int TVirtualTreeAdapter::FocusedRow() const
{
    // The current row counts only while it is selected: a list that merely
    // has the keyboard focus (on row 0, nothing chosen) has no row to act on.
    const QModelIndex i = FSelection.currentIndex();
    return i.isValid() && FSelection.isRowSelected(i.row(), {}) ? i.row() : -1;
}

void TVirtualTreeAdapter::SetFocusedRow(int row)
{
    // index(row, 0) needs a column, so a list without columns, like a row out of range, only loses
    // its current index.
    if (row < 0 || row >= RowCount() || columnCount() == 0) {
        FSelection.clearCurrentIndex();
        return;
    }
    FSelection.setCurrentIndex(index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A valid parent gets no rows, which keeps the model a flat table.
int TVirtualTreeAdapter::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : RowCount();
}

int TVirtualTreeAdapter::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FColumns.size());
}

QVariant TVirtualTreeAdapter::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= RowCount() || index.column() >= GridCellCount)
        return {};
    // A view asks for a dozen roles a cell; only these two decode it.
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole)
        return {};
    const QString text = FRows[size_t(index.row())]->value.Get(size_t(index.column()));
    if (role == Qt::DisplayRole)
        return text;
    // The colour is looked up by the whole cell text, in any column. A text with no entry returns
    // nothing, and the view keeps its default colour.
    auto it = FTextColors.constFind(text);
    if (it != FTextColors.constEnd())
        return it.value();
    return {};
}

QVariant TVirtualTreeAdapter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return FColumns[size_t(section)].Caption;
    return {};
}

#include "helpers/uVirtualTreeHelper.h"

#include <algorithm>
#include <cmath>

bool IsNumericText(const QString& text)
{
    if (text.isEmpty() || text.front() == u'.' || text.back() == u'.')
        return false;
    int points = 0;
    for (QChar c : text) {
        if (c == u'.') {
            if (++points > 1)
                return false;
        } else if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

namespace {
// A number's place in the order: its value rounded to the nearest integer,
// halves down. A key per cell keeps the order transitive (comparing
// differences within 0.5 would make 1.2 = 1.6 = 2.0 but 1.2 < 2.0), while
// 1.2 and 1.4, 2 and 2.5, 3 and 3.5 still compare equal.
double NumberKey(const QString& text) { return std::ceil(text.toDouble() - 0.5); }

int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }
}  // namespace

int CompareCellTexts(const QString& a, const QString& b)
{
    const bool na = IsNumericText(a);
    const bool nb = IsNumericText(b);
    // Numbers before all other texts: a mixed column sorts the same way in
    // whatever order its cells were loaded.
    if (na != nb)
        return na ? -1 : 1;
    if (na)
        return Sign(NumberKey(a) - NumberKey(b));
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'a' && x <= u'z')
            x -= 32;
        if (y >= u'a' && y <= u'z')
            y -= 32;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareCellsForSort(const QString& a, const QString& b)
{
    if (const int c = CompareCellTexts(a, b))
        return c;
    // Cells that compare equal but differ (1.2 and 1.4, "ab" and "AB") go by
    // exact value, then by their code units, so their order does not depend
    // on the load order either.
    if (IsNumericText(a)) {
        if (const int c = Sign(a.toDouble() - b.toDouble()))
            return c;
    }
    const int c = a.compare(b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TVirtualTreeAdapter::TVirtualTreeAdapter(bool isSort, QObject* parent)
    : QAbstractTableModel(parent), FIsSort(isSort), FSelection(this)
{
}

TVirtualTreeAdapter::~TVirtualTreeAdapter() = default;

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
    const PGridData d = GetNodeOnRow(row);
    if (!d || col < 0 || col >= GridCellCount)
        return {};
    return d->value[size_t(col)];
}

void TVirtualTreeAdapter::SetCell(int col, int row, const QString& value)
{
    const PGridData d = GetNodeOnRow(row);
    if (!d || col < 0 || col >= GridCellCount)
        return;
    d->value[size_t(col)] = value;
    if (!FResetting && col < columnCount()) {
        const QModelIndex i = index(row, col);
        emit dataChanged(i, i);
    }
}

void TVirtualTreeAdapter::CellsChanged(int col)
{
    if (FResetting || RowCount() == 0)
        return;
    if (col < columnCount())
        emit dataChanged(index(0, col), index(RowCount() - 1, col));
    if (col == FSortColumn)
        SortRows();
}

void TVirtualTreeAdapter::HeaderClick(int column)
{
    if (!FIsSort || column < 0 || column >= columnCount())
        return;
    FSortColumn = column;
    FSortDirection = FSortDirection == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    SortRows();
    emit SortChanged(FSortColumn, FSortDirection);
}

void TVirtualTreeAdapter::SortRows()
{
    if (FSortColumn < 0 || FRows.size() < 2)
        return;
    const size_t col = size_t(FSortColumn);
    const bool desc = FSortDirection == Qt::DescendingOrder;
    auto less = [col, desc](const std::unique_ptr<TGridData>& x, const std::unique_ptr<TGridData>& y) {
        const int c = CompareCellsForSort(x->value[col], y->value[col]);
        return desc ? c > 0 : c < 0;
    };
    if (FResetting) {
        std::stable_sort(FRows.begin(), FRows.end(), less);
        return;
    }
    // Keep the focus and other persistent indexes on their rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<const TGridData*> before;
    before.reserve(FRows.size());
    for (const auto& r : FRows)
        before.push_back(r.get());
    std::stable_sort(FRows.begin(), FRows.end(), less);
    QHash<const TGridData*, int> where;
    where.reserve(int(FRows.size()));
    for (int i = 0; i < RowCount(); ++i)
        where.insert(FRows[size_t(i)].get(), i);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& idx : from)
        to << index(where.value(before[size_t(idx.row())]), idx.column());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TVirtualTreeAdapter::FocusedRow() const
{
    const QModelIndex i = FSelection.currentIndex();
    return i.isValid() ? i.row() : -1;
}

void TVirtualTreeAdapter::SetFocusedRow(int row)
{
    if (row < 0 || row >= RowCount() || columnCount() == 0) {
        FSelection.clearCurrentIndex();
        return;
    }
    FSelection.setCurrentIndex(index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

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
    const QString& text = FRows[size_t(index.row())]->value[size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        return text;
    case Qt::ForegroundRole: {
        auto it = FTextColors.constFind(text);
        if (it != FTextColors.constEnd())
            return it.value();
        return {};
    }
    default:
        return {};
    }
}

QVariant TVirtualTreeAdapter::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return FColumns[size_t(section)].Caption;
    return {};
}

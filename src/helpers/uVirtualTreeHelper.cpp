#include "helpers/uVirtualTreeHelper.h"

#include <algorithm>
#include <cmath>
#include <utility>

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
    const TGridData* d = GetNodeOnRow(row);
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
    SortRowsBy([col, desc](const TGridData& x, const TGridData& y) {
        const int c = CompareCellsForSort(x.value[col], y.value[col]);
        return desc ? c > 0 : c < 0;
    });
}

template <typename Less>
void TVirtualTreeAdapter::SortRowsBy(Less less)
{
    auto rowLess = [&less](const std::unique_ptr<TGridData>& x, const std::unique_ptr<TGridData>& y) {
        return less(*x, *y);
    };
    if (FResetting) {
        std::stable_sort(FRows.begin(), FRows.end(), rowLess);
        return;
    }
    // Keep the focus and other persistent indexes on their rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<const TGridData*> before;
    before.reserve(FRows.size());
    for (const auto& r : FRows)
        before.push_back(r.get());
    std::stable_sort(FRows.begin(), FRows.end(), rowLess);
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

namespace {
int RowNumber(const TGridData& d) { return d.value[0].toInt(); }
}  // namespace

bool TVirtualTreeAdapter::ReloadLess(const TGridData& a, const TGridData& b) const
{
    if (FSortColumn >= 0) {
        const int c = CompareCellsForSort(a.value[size_t(FSortColumn)], b.value[size_t(FSortColumn)]);
        if (c != 0)
            return FSortDirection == Qt::DescendingOrder ? c > 0 : c < 0;
    }
    return RowNumber(a) < RowNumber(b);
}

int TVirtualTreeAdapter::FindRow(int col, const QString& value) const
{
    if (col < 0 || col >= GridCellCount)
        return -1;
    for (int i = 0; i < RowCount(); ++i)
        if (std::as_const(*FRows[size_t(i)]).value[size_t(col)] == value)
            return i;
    return -1;
}

void TVirtualTreeAdapter::UpdateCell(int row, int col, const QString& value)
{
    if (!GetNodeOnRow(row) || col < 0 || col >= GridCellCount)
        return;
    SetCell(col, row, value);
    // Only the sort column decides a row's place besides its number.
    if (col == FSortColumn)
        PlaceRow(row);
}

void TVirtualTreeAdapter::PlaceRow(int row)
{
    const auto less = [this](const std::unique_ptr<TGridData>& x, const std::unique_ptr<TGridData>& y) {
        return ReloadLess(*x, *y);
    };
    // Where the row belongs among the others, when they are in reload order;
    // a header click may have left them otherwise (its sort keeps the order
    // of equal rows), and then the whole list is sorted.
    const auto b = FRows.begin(), e = FRows.end();
    const bool othersInOrder = std::is_sorted(b, b + row, less) && std::is_sorted(b + row + 1, e, less) &&
                               (row == 0 || row + 1 >= RowCount() || !less(FRows[size_t(row) + 1], FRows[size_t(row) - 1]));
    if (!othersInOrder) {
        SortRowsBy([this](const TGridData& x, const TGridData& y) { return ReloadLess(x, y); });
        return;
    }
    const auto& moving = FRows[size_t(row)];
    int to = row;
    if (row > 0 && less(moving, FRows[size_t(row) - 1]))
        to = int(std::upper_bound(FRows.begin(), FRows.begin() + row, moving, less) - FRows.begin());
    else if (row + 1 < RowCount() && less(FRows[size_t(row) + 1], moving))
        to = int(std::lower_bound(FRows.begin() + row + 1, FRows.end(), moving, less) - FRows.begin()) - 1;
    if (to == row)
        return;
    // Qt counts the destination before the move: below the row it is one more.
    if (!FResetting)
        beginMoveRows({}, row, row, {}, to > row ? to + 1 : to);
    auto taken = std::move(FRows[size_t(row)]);
    FRows.erase(FRows.begin() + row);
    FRows.insert(FRows.begin() + to, std::move(taken));
    if (!FResetting)
        endMoveRows();
}

void TVirtualTreeAdapter::InsertNumberedRow(const TGridData& data, int number)
{
    for (auto& r : FRows) {
        const int n = RowNumber(*r);
        if (n >= number)
            r->value[0] = QString::number(n + 1);
    }
    if (!FResetting && !FRows.empty())
        emit dataChanged(index(0, 0), index(RowCount() - 1, 0));
    auto row = std::make_unique<TGridData>(data);
    row->value[0] = QString::number(number);
    const auto less = [this](const std::unique_ptr<TGridData>& x, const std::unique_ptr<TGridData>& y) {
        return ReloadLess(*x, *y);
    };
    const int at = int(std::upper_bound(FRows.begin(), FRows.end(), row, less) - FRows.begin());
    if (!FResetting)
        beginInsertRows({}, at, at);
    FRows.insert(FRows.begin() + at, std::move(row));
    if (!FResetting)
        endInsertRows();
    if (!std::is_sorted(FRows.begin(), FRows.end(), less))
        PlaceRow(at);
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
    const TGridData& row = *FRows[size_t(index.row())];
    const QString& text = row.value[size_t(index.column())];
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

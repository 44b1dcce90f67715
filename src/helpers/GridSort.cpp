// The order of a list's rows: the cell comparison, header-click sorting, and
// rows changed in place put where a reload would put them.

#include "helpers/uVirtualTreeHelper.h"

#include <algorithm>
#include <cmath>
#include <numeric>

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

void TVirtualTreeAdapter::HeaderClick(int column)
{
    if (!FIsSort || column < 0 || column >= columnCount())
        return;
    FSortColumn = column;
    FSortDirection = FSortDirection == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    SortRows();
    emit SortChanged(FSortColumn, FSortDirection);
}

void TVirtualTreeAdapter::SetSort(int column, Qt::SortOrder order)
{
    if (!FIsSort || column < 0 || column >= columnCount())
        return;
    FSortColumn = column;
    FSortDirection = order;
    SortRows();
    emit SortChanged(FSortColumn, FSortDirection);
}

void TVirtualTreeAdapter::SortRows()
{
    if (FSortColumn < 0 || FRows.size() < 2)
        return;
    const size_t col = size_t(FSortColumn);
    const bool desc = FSortDirection == Qt::DescendingOrder;
    std::vector<QString> keys;
    keys.reserve(FRows.size());
    for (const auto& r : FRows)
        keys.push_back(r->value.Get(col));
    SortRowsBy(keys, [desc](const QString& x, const QString& y) {
        const int c = CompareCellsForSort(x, y);
        return desc ? c > 0 : c < 0;
    });
}

template <typename Key, typename Less>
void TVirtualTreeAdapter::SortRowsBy(const std::vector<Key>& keys, Less less)
{
    // The rows' keys are decoded once, not at every comparison.
    std::vector<size_t> order(FRows.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return less(keys[x], keys[y]); });
    const auto rearrange = [this, &order] {
        std::vector<std::unique_ptr<TGridData>> sorted;
        sorted.reserve(FRows.size());
        for (size_t k : order)
            sorted.push_back(std::move(FRows[k]));
        FRows = std::move(sorted);
    };
    if (FResetting) {
        rearrange();
        return;
    }
    // Keep the focus and other persistent indexes on their rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    rearrange();
    std::vector<int> where(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        where[order[i]] = int(i);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& idx : from)
        to << index(where[size_t(idx.row())], idx.column());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

TVirtualTreeAdapter::TReloadKey TVirtualTreeAdapter::ReloadKey(const TGridData& d) const
{
    return {FSortColumn >= 0 ? d.value.Get(size_t(FSortColumn)) : QString(), d.value.ToInt(0)};
}

std::vector<TVirtualTreeAdapter::TReloadKey> TVirtualTreeAdapter::ReloadKeys() const
{
    std::vector<TReloadKey> keys;
    keys.reserve(FRows.size());
    for (const auto& r : FRows)
        keys.push_back(ReloadKey(*r));
    return keys;
}

bool TVirtualTreeAdapter::ReloadLess(const TReloadKey& a, const TReloadKey& b) const
{
    if (FSortColumn >= 0) {
        const int c = CompareCellsForSort(a.sortCell, b.sortCell);
        if (c != 0)
            return FSortDirection == Qt::DescendingOrder ? c > 0 : c < 0;
    }
    return a.number < b.number;
}

int TVirtualTreeAdapter::FindRow(int col, const QString& value) const
{
    if (col < 0 || col >= GridCellCount)
        return -1;
    for (int i = 0; i < RowCount(); ++i)
        if (FRows[size_t(i)]->value.Equals(size_t(col), value))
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
    const std::vector<TReloadKey> keys = ReloadKeys();
    const auto less = [this](const TReloadKey& x, const TReloadKey& y) { return ReloadLess(x, y); };
    // Where the row belongs among the others, when they are in reload order;
    // a header click may have left them otherwise (its sort keeps the order
    // of equal rows), and then the whole list is sorted.
    const auto b = keys.begin(), e = keys.end();
    const bool othersInOrder = std::is_sorted(b, b + row, less) && std::is_sorted(b + row + 1, e, less) &&
                               (row == 0 || row + 1 >= RowCount() || !less(keys[size_t(row) + 1], keys[size_t(row) - 1]));
    if (!othersInOrder) {
        SortRowsBy(keys, less);
        return;
    }
    const TReloadKey& moving = keys[size_t(row)];
    int to = row;
    if (row > 0 && less(moving, keys[size_t(row) - 1]))
        to = int(std::upper_bound(b, b + row, moving, less) - b);
    else if (row + 1 < RowCount() && less(keys[size_t(row) + 1], moving))
        to = int(std::lower_bound(b + row + 1, e, moving, less) - b) - 1;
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
        const int n = r->value.ToInt(0);
        if (n >= number)
            r->value.Set(0, QString::number(n + 1));
    }
    if (!FResetting && !FRows.empty())
        emit dataChanged(index(0, 0), index(RowCount() - 1, 0));
    auto row = std::make_unique<TGridData>(data);
    row->value.Set(0, QString::number(number));
    std::vector<TReloadKey> keys = ReloadKeys();
    const TReloadKey key = ReloadKey(*row);
    const auto less = [this](const TReloadKey& x, const TReloadKey& y) { return ReloadLess(x, y); };
    const int at = int(std::upper_bound(keys.begin(), keys.end(), key, less) - keys.begin());
    if (!FResetting)
        beginInsertRows({}, at, at);
    FRows.insert(FRows.begin() + at, std::move(row));
    keys.insert(keys.begin() + at, key);
    if (!FResetting)
        endInsertRows();
    if (!std::is_sorted(keys.begin(), keys.end(), less))
        PlaceRow(at);
}

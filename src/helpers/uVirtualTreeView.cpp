/*
 * Makes a QTableView into a report list driven by a TVirtualTreeAdapter. Bind installs the adapter
 * as both the model and the selection model, copies the adapter's column widths and visibility,
 * and follows its column, sort and reset signals. A private delegate reads the view's hot row,
 * middle-elide column and warning test while it paints, so SetHotRow only stores the row and
 * repaints. The mouse and key overrides make the right button, Home/End and the first arrow press
 * choose whole rows. A tooltip shows only for a cell whose text is wider than the cell.
 */
#include "helpers/uVirtualTreeView.h"

#include "helpers/uVirtualTreeHelper.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {
// Paints the hot row's background and drops the focus rectangle.
class THotRowDelegate : public QStyledItemDelegate {
public:
    explicit THotRowDelegate(TListView* view) : QStyledItemDelegate(view), FView(view) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        // Clearing the focus flag keeps the style from framing the current cell, so whole-row
        // selection alone shows what is chosen.
        opt.state &= ~QStyle::State_HasFocus;
        if (index.column() == FView->MiddleElideColumn())
            opt.textElideMode = Qt::ElideMiddle;
        // The hot fill is drawn under the base paint and skipped for selected rows, so a selected
        // row keeps its highlight rather than the hover color.
        if (index.row() == FView->HotRow() && !(opt.state & QStyle::State_Selected))
            painter->fillRect(opt.rect, TListView::HotRowColor());
        if (FView->IsWarning(index)) {
            opt.palette.setColor(QPalette::Text, TListView::WarningColor());
            // Selected warning cells get a lighter red so the text stays readable on the selection
            // highlight.
            opt.palette.setColor(QPalette::HighlightedText, TListView::WarningColor().lighter(180));
        }
        QStyledItemDelegate::paint(painter, opt, index);
    }

private:
    TListView* FView;
};
}  // namespace

TListView::TListView(QWidget* parent) : QTableView(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The delegate is parented to the view, so it is deleted with the view; it keeps a raw pointer
    // back to the view.
    setItemDelegate(new THotRowDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAutoScroll(true);
    // Tab leaves the list for the next control; the arrows walk the cells.
    setTabKeyNavigation(false);
    QFont f = font();
    f.setPointSize(10);
    setFont(f);
    verticalHeader()->hide();
    // Fixed mode with a default size of 30 gives every row the same height whatever its content.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(30);
    QHeaderView* h = horizontalHeader();
    h->setFixedHeight(30);
    h->setFont(f);
    h->setSectionsClickable(true);
    h->setSectionsMovable(true);
    h->setSortIndicatorShown(false);
    h->setHighlightSections(false);
    // The last column takes what is left of a wide window.
    h->setStretchLastSection(true);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Header clicks only go to the adapter. The sort indicator stays hidden until the adapter
    // reports SortChanged.
    connect(h, &QHeaderView::sectionClicked, this, [this](int logical) {
        if (FAdapter)
            FAdapter->HeaderClick(logical);
    });
}

bool TListView::IsWarning(const QModelIndex& index) const
{
    // Example: after SetWarningColumn(2, 10), a cell in column 2 with an 11-character display text
    // is drawn in red and one with 10 characters is not. The default column of -1 turns the check
    // off.
    return FWarningColumn >= 0 && index.column() == FWarningColumn &&
           index.data(Qt::DisplayRole).toString().size() > FPlainChars;
}

void TListView::Bind(TVirtualTreeAdapter* adapter)
{
    FAdapter = adapter;
    setModel(adapter);
    // This must come after setModel, because setModel replaces the selection model with a new one.
    setSelectionModel(adapter->SelectionModel());
    connect(adapter, &TVirtualTreeAdapter::ColumnsChanged, this, &TListView::ApplyColumns);
    connect(adapter, &TVirtualTreeAdapter::SortChanged, this, [this](int column, Qt::SortOrder order) {
        horizontalHeader()->setSortIndicatorShown(true);
        horizontalHeader()->setSortIndicator(column, order);
    });
    // A reset can leave the stored hot row beyond the new rows, so it is cleared.
    connect(adapter, &QAbstractItemModel::modelReset, this, [this] { SetHotRow(-1); });
    // This is applied at once because the adapter may already hold columns before any
    // ColumnsChanged.
    ApplyColumns();
}

void TListView::ApplyColumns()
{
    if (!FAdapter)
        return;
    const auto& cols = FAdapter->Columns();
    // Only as many columns as the adapter describes are set; any others keep their width and
    // visibility.
    for (int i = 0; i < int(cols.size()); ++i) {
        setColumnWidth(i, cols[size_t(i)].Width);
        setColumnHidden(i, !cols[size_t(i)].Visible);
    }
}

void TListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // The popup menu acts on the row under the pointer: it is chosen
        // first. Outside the rows nothing is chosen.
        event->accept();
        const QModelIndex i = indexAt(event->position().toPoint());
        // Column 0 with the Rows flag chooses the whole row, whichever cell was clicked.
        if (i.isValid())
            selectionModel()->setCurrentIndex(model()->index(i.row(), 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        else
            selectionModel()->clear();
        // The base press is skipped, so only the choice above is made.
        return;
    }
    QTableView::mousePressEvent(event);
}

QModelIndex TListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QAbstractItemModel* m = model();
    // With no rows there is no index to jump to, so the base behavior is kept.
    if (!m || m->rowCount() == 0)
        return QTableView::moveCursor(action, modifiers);
    const QModelIndex current = currentIndex();
    // Home and End keep the current column and change only the row: with 50 rows, End from (3, 2)
    // gives (49, 2).
    const int column = current.isValid() ? current.column() : 0;
    switch (action) {
    case MoveHome:
        return m->index(0, column);
    case MoveEnd:
        return m->index(m->rowCount() - 1, column);
    default:
        break;
    }
    return QTableView::moveCursor(action, modifiers);
}

void TListView::keyPressEvent(QKeyEvent* event)
{
    // Nothing chosen yet: the first Down or Up chooses the row the keyboard
    // is on (the first row of a list just reached), not the one beside it,
    // so that a list of one row can be chosen at all; Home and End choose
    // the first and the last row.
    const int key = event->key();
    const bool moves = key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_Home || key == Qt::Key_End;
    // Only plain presses take this path (the keypad flag is allowed); with Shift or Ctrl these
    // keys go to the base class.
    if (moves && !(event->modifiers() & ~Qt::KeypadModifier) && FAdapter && FAdapter->FocusedRow() < 0 &&
        FAdapter->RowCount() > 0) {
        const QModelIndex current = currentIndex();
        // An invalid current index counts as row 0, so Down with nothing current chooses the first
        // row.
        int row = current.isValid() ? current.row() : 0;
        if (key == Qt::Key_Home)
            row = 0;
        else if (key == Qt::Key_End)
            row = FAdapter->RowCount() - 1;
        selectionModel()->setCurrentIndex(model()->index(row, current.isValid() ? current.column() : 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The chosen row is scrolled into view, as the base keyboard handling would do.
        scrollTo(currentIndex());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TListView::mouseReleaseEvent(QMouseEvent* event)
{
    // This matches mousePressEvent: the base release is skipped for the right button as well.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

void TListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only a left double click reaches the base class and can emit RowDoubleClicked; other buttons
    // are swallowed.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex i = indexAt(event->position().toPoint());
    // No signal is sent for a double click on space below the last row.
    if (i.isValid())
        emit RowDoubleClicked(i.row());
}

void TListView::mouseMoveEvent(QMouseEvent* event)
{
    // Off the rows, indexAt gives an invalid index whose row() is -1, so the hot row is cleared.
    SetHotRow(indexAt(event->position().toPoint()).row());
    QTableView::mouseMoveEvent(event);
}

void TListView::leaveEvent(QEvent* event)
{
    SetHotRow(-1);
    QTableView::leaveEvent(event);
}

void TListView::SetHotRow(int row)
{
    // Returning early avoids a repaint for every mouse move within one row.
    if (row == FHotRow)
        return;
    FHotRow = row;
    // The whole viewport is repainted, so both the old and the new hot row are redrawn.
    viewport()->update();
}

bool TListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // Full text only for a cell whose text is cut off.
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex i = indexAt(help->pos());
        if (i.isValid()) {
            const QString text = i.data(Qt::DisplayRole).toString();
            // Eight pixels are kept back for the cell's margins. For example, a 120-pixel column
            // leaves 112, and only text wider than that shows the tooltip.
            const int room = visualRect(i).width() - 8;
            if (fontMetrics().horizontalAdvance(text) > room) {
                QToolTip::showText(help->globalPos(), text, viewport());
                return true;
            }
        }
        // This removes a tooltip left from a cut-off cell when the pointer moves to one that fits
        // or off the rows. Returning true keeps the base class from showing a tooltip of its own.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QTableView::viewportEvent(event);
}

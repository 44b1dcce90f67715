#include "helpers/uVirtualTreeView.h"

#include "helpers/uVirtualTreeHelper.h"

#include <QHeaderView>
#include <QHelpEvent>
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
        opt.state &= ~QStyle::State_HasFocus;
        if (index.column() == FView->MiddleElideColumn())
            opt.textElideMode = Qt::ElideMiddle;
        if (index.row() == FView->HotRow() && !(opt.state & QStyle::State_Selected))
            painter->fillRect(opt.rect, TListView::HotRowColor());
        QStyledItemDelegate::paint(painter, opt, index);
    }

private:
    TListView* FView;
};
}  // namespace

TListView::TListView(QWidget* parent) : QTableView(parent)
{
    setFrameShape(QFrame::NoFrame);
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
    connect(h, &QHeaderView::sectionClicked, this, [this](int logical) {
        if (FAdapter)
            FAdapter->HeaderClick(logical);
    });
}

void TListView::Bind(TVirtualTreeAdapter* adapter)
{
    FAdapter = adapter;
    setModel(adapter);
    setSelectionModel(adapter->SelectionModel());
    connect(adapter, &TVirtualTreeAdapter::ColumnsChanged, this, &TListView::ApplyColumns);
    connect(adapter, &TVirtualTreeAdapter::SortChanged, this, [this](int column, Qt::SortOrder order) {
        horizontalHeader()->setSortIndicatorShown(true);
        horizontalHeader()->setSortIndicator(column, order);
    });
    connect(adapter, &QAbstractItemModel::modelReset, this, [this] { SetHotRow(-1); });
    ApplyColumns();
}

void TListView::ApplyColumns()
{
    if (!FAdapter)
        return;
    const auto& cols = FAdapter->Columns();
    for (int i = 0; i < int(cols.size()); ++i) {
        setColumnWidth(i, cols[size_t(i)].Width);
        setColumnHidden(i, !cols[size_t(i)].Visible);
    }
}

void TListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();  // the popup menu opens; selection and focus stay
        return;
    }
    QTableView::mousePressEvent(event);
}

void TListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

void TListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex i = indexAt(event->position().toPoint());
    if (i.isValid())
        emit RowDoubleClicked(i.row());
}

void TListView::mouseMoveEvent(QMouseEvent* event)
{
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
    if (row == FHotRow)
        return;
    FHotRow = row;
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
            const int room = visualRect(i).width() - 8;
            if (fontMetrics().horizontalAdvance(text) > room) {
                QToolTip::showText(help->globalPos(), text, viewport());
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QTableView::viewportEvent(event);
}

/*
 * Small Qt helpers for the dialogs. One event filter selects the date or time section under the
 * cursor after a click in a date field's inner line edit. A tab-order pass collects the window's
 * own focusable controls, groups them into rows by vertical position and chains them left to
 * right. A second filter resizes a dialog to the height its layout needs at its current width. A
 * label subclass makes its shortcut only move the focus to its buddy. Both filters are parented to
 * the widget they serve, so they are deleted with it, and both defer their work through queued
 * calls so it runs after Qt has finished with the event.
 */
#include "helpers/InputHelper.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QWidget>

#include <algorithm>

namespace {
// Parented to the field, so it is deleted with the field, but installed on the field's inner line
// edit, which is the widget that receives the mouse release.
class TSectionOnClick final : public QObject {
public:
    TSectionOnClick(QDateTimeEdit* field, QLineEdit* edit) : QObject(field), FField(field), FEdit(edit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FEdit && event->type() == QEvent::MouseButtonRelease) {
            // After the click has placed the cursor, which names the part.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // A selection already made by dragging is left alone; otherwise the section
                    // that holds the cursor the click just placed becomes selected.
                    if (!FEdit->hasSelectedText())
                        FField->setSelectedSection(FField->currentSection());
                },
                Qt::QueuedConnection);
        }
        // Returning false lets the line edit handle the release as usual; the filter only adds the
        // queued selection.
        return false;
    }

private:
    QDateTimeEdit* FField;
    QLineEdit* FEdit;
};

// A control the Tab key stops at, not part of another such control (the text
// field inside a date field or a list).
bool IsTabStop(const QWidget* w, const QWidget* window)
{
    // A control needs Tab focus, must be visible relative to the window (this holds even before
    // the window is shown), and must belong to this top-level window, so the controls of a child
    // dialog are left out.
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window) || w->window() != window)
        return false;
    // A spin box or combo box ancestor (a QDateTimeEdit is a QAbstractSpinBox) means w is that
    // control's inner part, which Tab already reaches through the outer control.
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p))
            return false;
    return true;
}
}  // namespace

void SelectSectionOnClick(QDateTimeEdit* field)
{
    if (auto* edit = field->findChild<QLineEdit*>())
        edit->installEventFilter(new TSectionOnClick(field, edit));
}

void SetTabOrderByLayout(QWidget* window)
{
    struct TStop {
        QWidget* Widget;
        QRect Rect;
    };
    QList<TStop> stops;
    // Rectangles are mapped into window coordinates, so controls inside different group boxes are
    // compared on the same axes.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (IsTabStop(w, window))
            stops.append({w, QRect(w->mapTo(window, QPoint(0, 0)), w->size())});
    // The sort is stable, so controls with equal tops keep their findChildren order.
    std::stable_sort(stops.begin(), stops.end(), [](const TStop& a, const TStop& b) { return a.Rect.top() < b.Rect.top(); });
    // Rows: a control whose middle lies within the first control of the row
    // belongs to that row.
    QList<QList<TStop>> rows;
    for (const TStop& s : stops) {
        if (!rows.isEmpty()) {
            const QRect& first = rows.last().first().Rect;
            const int mid = s.Rect.center().y();
            // Example: the row's first control spans y 10 to 30; a control 20 high with top 12 has
            // its middle at 22 and joins the row, while one with its middle at 35 starts a new
            // row. Only the first control of the row is tested.
            if (mid >= first.top() && mid <= first.bottom()) {
                rows.last().append(s);
                continue;
            }
        }
        rows.append({s});
    }
    QWidget* previous = nullptr;
    for (QList<TStop>& row : rows) {
        std::stable_sort(row.begin(), row.end(), [](const TStop& a, const TStop& b) { return a.Rect.left() < b.Rect.left(); });
        for (const TStop& s : row) {
            // The chain runs across row ends, so Tab moves from the last control of a row to the
            // first control of the next.
            if (previous)
                QWidget::setTabOrder(previous, s.Widget);
            previous = s.Widget;
        }
    }
}

TFitHeightToMessage::TFitHeightToMessage(QWidget* dialog, int baseHeight)
    : QObject(dialog), FDialog(dialog), FBaseHeight(baseHeight)
{
    // From here on, every layout request and every show of the dialog queues a Fit.
    dialog->installEventFilter(this);
}

bool TFitHeightToMessage::eventFilter(QObject* watched, QEvent* event)
{
    // A new message text asks the dialog's layout for room.
    if (watched == FDialog && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        QMetaObject::invokeMethod(this, [this] { Fit(); }, Qt::QueuedConnection);
    return false;
}

void TFitHeightToMessage::Fit()
{
    QLayout* layout = FDialog->layout();
    if (!layout)
        return;
    // The height the layout needs at the dialog's present width, wrapped message lines included.
    const int needed = layout->totalHeightForWidth(FDialog->width());
    const int height = std::max(FBaseHeight, needed);
    // The height is set only when it differs, so a repeated request with an unchanged need does
    // nothing.
    if (height != FDialog->height())
        FDialog->setFixedHeight(height);
}

bool TFocusLabel::event(QEvent* event)
{
    // The label's mnemonic arrives as a Shortcut event. Here it only focuses the buddy and flags
    // the window for a keyboard focus change so the focus mark is drawn; returning true consumes
    // it. Without a buddy, QLabel handles the event.
    if (event->type() == QEvent::Shortcut && buddy()) {
        buddy()->setFocus(Qt::ShortcutFocusReason);
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        return true;
    }
    return QLabel::event(event);
}

/*
 * Fills combo boxes with two-digit hour or minute items and selects an item by its exact text,
 * with the combo's signals blocked during both, so neither counts as a change by the user.
 */
#include "helpers/ComboHelper.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace {
void FillNumbers(QComboBox* combo, int count)
{
    const QSignalBlocker block(combo);
    combo->clear();
    // Items run from "00" to "23" for hours and from "00" to "59" for minutes.
    for (int i = 0; i < count; ++i)
        combo->addItem(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    combo->setCurrentIndex(0);
}
}  // namespace

void FillHourItems(QComboBox* combo) { FillNumbers(combo, 24); }
void FillMinuteItems(QComboBox* combo) { FillNumbers(combo, 60); }

void SelectItemByText(QComboBox* combo, const QString& text)
{
    const int i = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A text that is not listed leaves the current selection as it is.
    if (i < 0)
        return;
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(i);
}

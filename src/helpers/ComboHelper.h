#pragma once
// Pick-only drop-down list utilities of the editors.

#include <QString>

class QComboBox;

void FillHourItems(QComboBox* combo);    // "00" .. "23", first selected
void FillMinuteItems(QComboBox* combo);  // "00" .. "59", first selected
// Selects the first item with exactly this text; otherwise leaves the
// selection. Raises no change signal.
void SelectItemByText(QComboBox* combo, const QString& text);

#pragma once
// Keyboard and layout helpers shared by the dialogs.

#include <QLabel>
#include <QObject>

class QDateTimeEdit;
class QWidget;

// A click into a date or time field selects the part under the pointer (year,
// month, ...), so digits typed next replace it instead of being refused by a
// part that is already full.
void SelectSectionOnClick(QDateTimeEdit* field);

// Chains the tab order of window's input controls in reading order: rows top
// to bottom, left to right within a row. Call once the layout has placed them.
void SetTabOrderByLayout(QWidget* window);

// Keeps a fixed-width dialog tall enough for its wrapping message line: at
// least baseHeight, more while a long message needs it.
class TFitHeightToMessage final : public QObject {
public:
    TFitHeightToMessage(QWidget* dialog, int baseHeight);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fit();
    QWidget* FDialog;
    int FBaseHeight;
};

// A label whose letter (Alt+letter) moves the focus to its buddy without
// pressing it: the letter of a row of check boxes reaches the first box
// rather than ticking it.
class TFocusLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    bool event(QEvent* event) override;
};

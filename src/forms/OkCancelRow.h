#pragma once
// The row at the foot of an editing dialog: its message, which takes the
// room left, then the default button and 取消 on the row's bottom edge.

#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

struct TOkCancelRow {
    QHBoxLayout* Layout = nullptr;  // for the caller to add to the dialog's layout
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
};

// The buttons are made children of the dialog.
TOkCancelRow MakeOkCancelRow(QWidget* dialog, QLabel* message, const QString& okText);

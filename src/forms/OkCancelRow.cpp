/*
 * Builds the foot row of a dialog: the message stretches across the row, followed by a default
 * button and 取消, both aligned to the row's bottom edge.
 */
#include "forms/OkCancelRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

TOkCancelRow MakeOkCancelRow(QWidget* dialog, QLabel* message, const QString& okText)
{
    TOkCancelRow row;
    row.Layout = new QHBoxLayout();
    row.Layout->addWidget(message, 1);
    row.Ok = new QPushButton(okText, dialog);
    row.Ok->setDefault(true);
    row.Cancel = new QPushButton(QStringLiteral("取消"), dialog);
    row.Cancel->setAutoDefault(false);
    row.Layout->addWidget(row.Ok, 0, Qt::AlignBottom);
    row.Layout->addWidget(row.Cancel, 0, Qt::AlignBottom);
    return row;
}

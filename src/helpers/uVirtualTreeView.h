#pragma once
// The list view bound to a TVirtualTreeAdapter: a report-style table with a
// clickable header, grid lines, a highlighted row under the pointer, and a
// right button that chooses the row under it (the popup menus act on the
// chosen row).

#include <QColor>
#include <QTableView>

class TVirtualTreeAdapter;

class TListView : public QTableView {
    Q_OBJECT
public:
    explicit TListView(QWidget* parent = nullptr);

    void Bind(TVirtualTreeAdapter* adapter);
    TVirtualTreeAdapter* Adapter() const { return FAdapter; }
    int HotRow() const { return FHotRow; }

    static QColor HotRowColor() { return QColor(174, 211, 142); }

    // A column whose text is cut in the middle (a path: its file name stays).
    void SetMiddleElideColumn(int column) { FMiddleElideColumn = column; }
    int MiddleElideColumn() const { return FMiddleElideColumn; }
    // A column whose cells longer than plainChars carry a warning after
    // their value: they are drawn in red.
    void SetWarningColumn(int column, int plainChars)
    {
        FWarningColumn = column;
        FPlainChars = plainChars;
    }
    bool IsWarning(const QModelIndex& index) const;
    static QColor WarningColor() { return QColor(200, 0, 0); }

signals:
    void RowDoubleClicked(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    // Home and End go to the first and last row (not column); the arrows,
    // in a list with no row chosen, choose the row the keyboard is on.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ApplyColumns();
    void SetHotRow(int row);

    TVirtualTreeAdapter* FAdapter = nullptr;
    int FHotRow = -1;
    int FMiddleElideColumn = -1;
    int FWarningColumn = -1;
    int FPlainChars = 0;
};

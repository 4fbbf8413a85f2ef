#pragma once
// A report-view list control that behaves as the Windows list control with a sortable header,
// built on a QTableWidget. The one place where the Windows behaviour the list of bases relies on
// is made from Qt:
// - rows carry an item data value (the 32-bit value Windows keeps with each row), held in the
//   first cell's Qt::UserRole, so that it moves with the row when the rows are sorted;
// - a column is shown or hidden only through its width: width 0 is a hidden column, and the
//   header lets a section shrink to 0;
// - every change of a column's width, by the program or by the user's drag, reaches
//   OnColumnWidthChanged (HDN_ITEMCHANGED), and a press on a divider, which would start a drag
//   or an automatic width, first asks OnBeginTrack (HDN_BEGINTRACK), which may refuse it;
// - the sorted column and direction are kept here; the header shows the sort mark and the
//   sorted column's cells a slightly darker background; a click on a title sorts by it (a new
//   column ascending, the same column reversed); Sort orders the rows stably by OnCompareItems
//   on their item data, reversing the sign for a descending sort; selection and focus move with
//   their rows;
// - PreTranslateMessage sees the list's events (keys, its rows' and its header's mouse events)
//   before Qt dispatches them and may consume them;
// - the keys Qt's item views add on their own (select all, copy of the current cell, Tab between
//   cells, editing) do nothing, as in the Windows list.
// UI thread only.
#include <QString>
#include <QTableWidget>

#include <unordered_map>
#include <vector>

class QEvent;

class ListControl : public QTableWidget {
    Q_OBJECT
public:
    // Column formats, valued as the list-view formats.
    static constexpr int LVCFMT_LEFT = 0;
    static constexpr int LVCFMT_CENTER = 2;

    explicit ListControl(QWidget* parent = nullptr);

    // Appends a column. As in Windows, the leftmost column is always left-aligned, whatever its
    // format says.
    void InsertColumn(const QString& title, int format);
    int GetColumnWidth(int column) const;
    // 0 hides the column. Reaches OnColumnWidthChanged when the width changes.
    void SetColumnWidth(int column, int width);

    // Appends a row of empty cells with the given item data; returns its index.
    int InsertItem(int itemData);
    void DeleteAllItems();
    // Empty for a cell that does not exist.
    QString GetItemText(int row, int column) const;
    // Nothing for a cell that does not exist.
    void SetItemText(int row, int column, const QString& text);
    // 0 for a row that does not exist, as in Windows.
    int GetItemData(int row) const;
    // The first row, from the top, whose item data is itemData; -1 when there is none. Answered
    // from an index of the rows, so that a lookup per row (a sort by text) stays linear.
    int FindItemData(int itemData) const;
    // The selected rows, from the top down.
    std::vector<int> GetSelectedRows() const;

    // -1: no sorted column. Direction: non-zero ascending, 0 descending, kept as given.
    int GetSortColumn() const { return sortColumn; }
    int GetSortDirection() const { return sortDirection; }
    // Marks the header only; the rows are not sorted now.
    void SetSortColumn(int column, int direction);
    // Sorts the rows by the sorted column and direction. With no sorted column every comparison
    // is equal and the rows stay in their order.
    void Sort();

protected:
    // The comparison of the rows with these item data by a column: negative, 0 or positive for
    // ascending order. The base compares nothing (0).
    virtual int OnCompareItems(int itemData1, int itemData2, int column) const;
    // The user starts to drag the divider of a column; true refuses the drag.
    virtual bool OnBeginTrack(int column);
    // The width of a column changed, by the program or by the user.
    virtual void OnColumnWidthChanged(int column, int width);
    // An event for the list, its rows' area or its header, before it is dispatched; true
    // consumes it.
    virtual bool PreTranslateMessage(QEvent* event);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Rows of one text line of the list's font.
    void FitRowsToFont();
    // The section whose divider a press at x of the header would drag, as the Qt header finds
    // it; -1 when the press is on no divider.
    int DividerAt(int x) const;
    void OnTitleClicked(int column);

    std::vector<int> formats; // by column
    // Item data -> first row; rebuilt after a sort, which moves the rows.
    mutable std::unordered_map<int, int> rowOfItemData;
    mutable bool rowIndexValid = true;
    int sortColumn = -1;
    int sortDirection = 1;
};

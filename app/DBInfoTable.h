#pragma once
// The list of bases in the main dialog (control 1002): one row per base that the last check
// offered and that is not up to date, with its marks for download and connection, its progress
// and its result. A row keeps the index of its record in the analyser as its item data; every
// lookup from a record to its row goes through it, also after sorting. UI thread only; the list
// never touches the downloader.
//
// The Windows list-control behaviour that the list relies on (item data, hidden columns of
// width 0, the header's width notifications, the sort mark and the sort procedure) comes from
// ListControl.
#include "app/ListControl.h"

#include <QKeySequence>

#include <array>
#include <utility>
#include <vector>

class DBAnalyzer;
class QAction;
class QMenu;
class QMouseEvent;

enum tColumn {
    colName = 0,
    colCode = 1,
    colObjectType = 2,
    colServerDate = 3,
    colUserDate = 4,
    colState = 5,
    colSize = 6,
    colDownload = 7,
    colConnect = 8,
    colFileName = 9,
    colProgress = 10,
    colResult = 11,
    colHash = 12,
};
inline constexpr int kColumnCount = 13;

enum tMarkAction { maYes = 0, maNo = 1, maToggle = 2, maErase = 3, maRecheck = 4 };

enum tRowResult {
    rrLoaded = 0,
    rrNotLoaded = 1,
    rrUnpacked = 2,
    rrNotUnpacked = 3,
    rrConnected = 4,
    rrNotConnected = 5,
    rrNotActual = 6,
};

class CDBInfoTable : public ListControl {
    Q_OBJECT
public:
    // The analyser is the main dialog's and must outlive the list. The columns, menus and
    // accelerators are set up here (the subclassing step of control 1002).
    explicit CDBInfoTable(DBAnalyzer* analyzer, QWidget* parent = nullptr);
    ~CDBInfoTable() override;

    void SetEditable(bool editable);
    // Lists every record that is not up to date; returns the number of bsNew rows.
    int Fill();
    int GetRowCount() const;
    // Record indices of the rows marked "Да" in colConnect (which == 1) or colDownload
    // (any other value), in display order.
    void GetMarked(std::vector<int>& marked, int which) const;
    void SetProgress(int record, int percent);
    void SetResult(int record, tRowResult result);
    void ClearProcessedMarks();
    void Clear();
    void SetMark(int row, int column, int action);
    void SetMarkOnSelected(int column, int action);
    int FindRow(int record) const;

    // The column layout and sort of section "MainWindow" of the settings.
    void LoadLayout();
    void SaveLayout();
    // The sort comparison of two records by a column: negative, 0 or positive for ascending.
    // The dates and the size compare by value, every other column by its cell texts as bytes
    // of code page 1251; 0 when a record is missing or the column is 13 or more.
    int OnCompareItems(int record1, int record2, int column) const override;
    // Copies the selected rows to the clipboard: every shown cell followed by one blank, the
    // server folder URL before the file name, CR LF after every row.
    void OnCopy();

protected:
    bool OnBeginTrack(int column) override;
    void OnColumnWidthChanged(int column, int width) override;
    bool PreTranslateMessage(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void OnCommand(int command);
    void OnSelectAll();
    QAction* ColumnAction(int column) const;
    bool IsColumnShown(int column) const;
    void SetColumnShown(int column, bool shown);
    void NotifyMarks();

    QMenu* rowMenu = nullptr;
    QMenu* columnMenu = nullptr;                      // the check mark of item 32771 + c: column c is shown
    std::array<int, kColumnCount> rememberedWidths{}; // the width a column gets when shown again
    DBAnalyzer* analyzer;
    std::vector<std::pair<QKeySequence, int>> accelerators; // key, command; empty when not loaded
    bool editable = true;
    bool widthGuard = false; // the width change that the width handling itself makes
};

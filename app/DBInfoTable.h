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
class QKeyEvent;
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
    // accelerators are set up here (the subclassing step of control 1002); until LoadLayout the
    // columns stand as a layout without settings sets them.
    explicit CDBInfoTable(DBAnalyzer* analyzer, QWidget* parent = nullptr);
    ~CDBInfoTable() override;

    // Whether the user may change marks (double clicks and the row menu's mark commands).
    void SetEditable(bool editable);
    // Lists every record that is not bsActual, in record order, marks each for connection (and
    // a bsNew or bsUpdate one for download), then sorts by the current sort. Marks are set
    // whatever SetEditable said; each posts WM_MARKS_CHANGED. Returns the number of bsNew rows.
    int Fill();
    int GetRowCount() const;
    // Record indices of the rows whose colConnect (which == 1) or colDownload (any other value)
    // reads exactly "Да", in display order.
    void GetMarked(std::vector<int>& marked, int which) const;
    // Above 100 writes "100", 0 and below an empty cell. A record without a row changes nothing.
    void SetProgress(int record, int percent);
    void SetResult(int record, tRowResult result);
    // After a check or a run: downloaded rows lose their download mark, rows whose record became
    // bsActual both marks and read "Не актуальна" unless they read "Подключена"; then posts
    // WM_MARKS_CHANGED once more.
    void ClearProcessedMarks();
    // Deletes every row; posts nothing.
    void Clear();
    // Acts on one mark cell (colDownload or colConnect) with the coupling rules: a base that is
    // not downloaded is marked for connection only together with its download, and unmarking
    // its download unmarks its connection; a downloaded base's download mark does not change; a
    // bsActual base takes no mark. maErase empties the cell whatever the record and the flag;
    // maRecheck only notifies. Refused calls (a row that does not exist, another column, an
    // unknown action, a change while not editable, a refused mark) change nothing and post
    // nothing; every other call posts WM_MARKS_CHANGED to theApp's main window, lParam 1 when
    // any row reads "Да" in either mark column, else 0.
    void SetMark(int row, int column, int action);
    // SetMark on every selected row, from the top down.
    void SetMarkOnSelected(int column, int action);
    // The first row whose item data is the record index; -1 when there is none.
    int FindRow(int record) const;

    // The column layout and sort of section "MainWindow" of the settings ("Col%d size",
    // "Show Col%d", "Sort Col", "Sort Order"); widths are clamped to 10..800 and a column is shown
    // exactly when its "Show Col%d" is 8. The loaded sort applies at the next Fill.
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
    // For a key that the list keeps from the dialog: its accelerator command, or 0 for Enter and
    // Esc, which do nothing; -1 for any other key.
    int KeptKey(const QKeyEvent& key) const;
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

#pragma once
// The list of bases in the main dialog (control 1002): one row per base that the last check
// offered and that is not up to date, with its marks for download and connection, its progress
// and its result. A row keeps the index of its record in the analyser as its item data; every
// lookup from a record to its row goes through it, also after sorting. UI thread only; the list
// never touches the downloader.
#include <QTableWidget>

#include <array>
#include <vector>

class DBAnalyzer;
class QMenu;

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

class CDBInfoTable : public QTableWidget {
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
    int OnCompareItems(int record1, int record2, int column) const;
    void OnCopy();
};

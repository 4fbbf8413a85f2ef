/*
 * Fills and drives the list of bases that the analyser reports as not up to date. A row's item
 * data is its record index in the analyser, and marks, progress, results, sorting and copying all
 * map between rows and records through it. Marks live as the cell texts "Да" and "Нет" of two
 * columns, and each accepted change posts WM_MARKS_CHANGED. Column visibility lives in the check
 * marks of the column menu and widths in rememberedWidths. LoadLayout and SaveLayout read both
 * from the settings and write them back. Keys and right clicks are caught in PreTranslateMessage
 * and routed to OnCommand.
 */
#include "app/DBInfoTable.h"

#include "app/KeyboardLayout.h"
#include "app/UiResources.h"
#include "app/WindowMessage.h"
#include "engine/DBAnalyzer.h"
#include "foundation/CaseFolding.h"
#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/Secrets.h"
#include "foundation/SettingsAccess.h"
#include "platform/Codepage.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <charconv>
#include <string>

namespace {

// One column's header text, default width, alignment, and whether a layout without settings shows
// it.
struct ColumnInfo {
    const char* title;
    int width; // default width in pixels
    int format;
    bool shownByDefault;
};

// Indexed by tColumn, so the order must match the enum; colCode's width 0 is clamped to 10
// wherever it is used.
constexpr ColumnInfo kColumns[kColumnCount] = {
    {"Название базы", 300, ListControl::LVCFMT_CENTER, true},
    {"Код базы", 0, ListControl::LVCFMT_LEFT, false},
    {"Тип объекта", 100, ListControl::LVCFMT_CENTER, false},
    {"Дата на сервере", 90, ListControl::LVCFMT_CENTER, true},
    {"Дата у пользователя", 90, ListControl::LVCFMT_CENTER, true},
    {"Состояние", 60, ListControl::LVCFMT_CENTER, true},
    {"Объем", 60, ListControl::LVCFMT_CENTER, true},
    {"Загрузить", 40, ListControl::LVCFMT_CENTER, true},
    {"Подключить", 40, ListControl::LVCFMT_CENTER, true},
    {"Имя файла", 300, ListControl::LVCFMT_LEFT, false},
    {"% загрузки", 50, ListControl::LVCFMT_CENTER, true},
    {"Результат", 50, ListControl::LVCFMT_CENTER, true},
    {"Хэш-код", 100, ListControl::LVCFMT_CENTER, false},
};

// Indexed by tRowResult; SetResult checks the range before indexing.
constexpr const char* kResultTexts[] = {"Загружена",  "Не загружена",  "Распакована", "Не распакована",
                                        "Подключена", "Не Подключена", "Не актуальна"};

// Resource numbers of the column menu, the row menu and the accelerator table.
constexpr int kColumnMenu = 132;
constexpr int kRowMenu = 134;
constexpr int kAccelerators = 135;
// Column c's show/hide item in the column menu carries command 32771 + c, so the 13 columns take
// 32771 to 32783.
constexpr int kFirstColumnCommand = 32771; // + column
constexpr int kMarkDownloadCommand = 32785;
constexpr int kUnmarkDownloadCommand = 32786;
constexpr int kMarkConnectCommand = 32787;
constexpr int kUnmarkConnectCommand = 32788;
constexpr int kCopyCommand = 32789;
constexpr int kSelectAllCommand = 32790;

constexpr int kNotKept = -1; // a key that the list leaves to the dialog

constexpr int kMinWidth = 10;
constexpr int kMaxWidth = 800;
constexpr int kShown = 8; // MF_CHECKED, as "Show Col%d" stores it

const QString kYes = QStringLiteral("Да");
const QString kNo = QStringLiteral("Нет");

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Every width from the defaults or the settings passes here; for example 0 becomes 10 and 1200
// becomes 800.
int ClampWidth(int width) {
    return std::clamp(width, kMinWidth, kMaxWidth);
}

// For column 7 these give "Col7 size" and "Show Col7".
std::string SizeKey(int column) {
    return "Col" + std::to_string(column) + " size";
}
std::string ShowKey(int column) {
    return "Show Col" + std::to_string(column);
}

// The size with at most one decimal place and no trailing zeros, in the largest unit that keeps
// it below 1024; the rounding of "%.1f" decides how many digits stand before the point. The
// number is written under the "C" conventions whatever the locale (std::to_chars has none).
QString SizeText(double bytes) {
    static const char* const units[] = {"байт", "КБ", "МБ", "ГБ"};
    // Starts in gigabytes, so a size of 1024 GB or more, which no loop step accepts, stays in ГБ.
    int unit = 3;
    double value = bytes / (1024.0 * 1024.0 * 1024.0);
    double factor = 1;
    // Example: for 1536000 bytes neither 1536000 nor 1536000/1024 = 1500 is below 1024, but
    // 1536000/1048576 ≈ 1.46 is, so the unit is МБ.
    for (int j = 0; j < 4; ++j, factor *= 1024) {
        // A value must be below 1024 by more than 0.00001 to stay in this unit.
        if (bytes / factor < 1024 - 0.00001) {
            unit = j;
            value = bytes / factor;
            break;
        }
    }
    char fixed[512];
    const auto fixedEnd = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed, 1).ptr;
    // Digits before the point; the general format then keeps one more significant digit, the
    // single decimal. Example: 1.46 gives "1.5", 3.0 gives "3", and 150.04 gives "150".
    const int beforePoint = static_cast<int>(std::find(fixed, fixedEnd, '.') - fixed);
    char general[512];
    const auto generalEnd =
        std::to_chars(general, general + sizeof general, value, std::chars_format::general, beforePoint + 1)
            .ptr;
    return Text(std::string(general, generalEnd) + " " + units[unit]);
}

// Three-way comparison for the typed columns; for example Sign(5, 3) is 1.
template <typename T> int Sign(T a, T b) {
    return a > b ? 1 : a < b ? -1 : 0;
}

} // namespace

CDBInfoTable::CDBInfoTable(DBAnalyzer* analyzer, QWidget* parent) : ListControl(parent), analyzer(analyzer) {
    // Without the accelerator table, KeptKey keeps only Enter and Esc.
    if (const auto table = UiResources::LoadAccelerators(kAccelerators))
        for (const AcceleratorResource& entry : *table)
            accelerators.emplace_back(entry.key, entry.command);

    // Inserted in kColumns order, so column c is tColumn value c.
    for (const ColumnInfo& column : kColumns)
        InsertColumn(Text(column.title), column.format);

    if (const auto menu = UiResources::LoadMenu(kRowMenu))
        rowMenu = UiResources::BuildPopupMenu(*menu, this);
    if (const auto menu = UiResources::LoadMenu(kColumnMenu))
        columnMenu = UiResources::BuildPopupMenu(*menu, this);
    if (rowMenu)
        connect(rowMenu, &QMenu::triggered, this,
                [this](QAction* action) { OnCommand(UiResources::CommandOf(action)); });
    // Without the column menu, ColumnAction finds no item and every column counts as hidden.
    if (columnMenu)
        connect(columnMenu, &QMenu::triggered, this, [this](QAction* action) {
            // Qt has just flipped the check mark; the mark stays as the width handling set it,
            // which decides from it and then sets it itself.
            action->setChecked(!action->isChecked());
            OnCommand(UiResources::CommandOf(action));
        });

    // Until the layout is loaded, the columns stand as a layout without settings would set
    // them.
    for (int c = 0; c < kColumnCount; ++c) {
        rememberedWidths[c] = ClampWidth(kColumns[c].width);
        // A hidden column gets width 0, while the width it would have is kept in rememberedWidths.
        SetColumnWidth(c, kColumns[c].shownByDefault ? rememberedWidths[c] : 0);
        SetColumnShown(c, kColumns[c].shownByDefault);
    }
}

CDBInfoTable::~CDBInfoTable() = default;

void CDBInfoTable::SetEditable(bool flag) {
    editable = flag;
}

int CDBInfoTable::Fill() {
    // Rows from an earlier fill are dropped first.
    DeleteAllItems();
    const bool wasEditable = editable;
    // Without this, SetMark would refuse the connection marks of a list that is not editable.
    editable = true;
    int newCount = 0;
    for (unsigned i = 0; i < analyzer->GetCount(); ++i) {
        const DBInfo* info = analyzer->GetAt(i);
        // Records that are up to date, or that the analyser cannot return, get no row.
        if (!info || info->state == bsActual)
            continue;
        const int row = InsertItem(static_cast<int>(i));
        std::string date;
        SetItemText(row, colName, Text(info->name));
        SetItemText(row, colCode, Text(info->code));
        SetItemText(row, colObjectType, Text(info->typeName));
        FormatDate(date, info->serverDate);
        SetItemText(row, colServerDate, Text(date));
        FormatDate(date, info->userDate);
        SetItemText(row, colUserDate, Text(date));
        if (info->state == bsNew)
            ++newCount;
        SetItemText(row, colState,
                    info->state == bsNew ? QStringLiteral("Новая") : QStringLiteral("Обновить"));
        SetItemText(row, colSize, SizeText(info->archiveSize));
        // Through SetMark's coupling, this also marks download for a bsNew or bsUpdate record; a
        // downloaded record's download cell stays empty.
        SetMark(row, colConnect, maYes);
        SetItemText(row, colFileName, Text(info->path));
        SetItemText(row, colProgress, QStringLiteral("0"));
        SetItemText(row, colResult, QString());
        SetItemText(row, colHash, Text(info->md5));
    }
    editable = wasEditable;
    // Sorted once, after all rows exist, by the current sort column and order.
    Sort();
    return newCount;
}

int CDBInfoTable::GetRowCount() const {
    return rowCount();
}

void CDBInfoTable::GetMarked(std::vector<int>& marked, int which) const {
    marked.clear();
    // Any which other than 1 selects the download column, for example 0 or 2.
    const int column = which == 1 ? colConnect : colDownload;
    for (int row = 0; row < rowCount(); ++row)
        if (GetItemText(row, column) == kYes)
            marked.push_back(GetItemData(row));
}

void CDBInfoTable::SetProgress(int record, int percent) {
    percent = std::min(percent, 100);
    SetItemText(FindRow(record), colProgress, percent > 0 ? QString::number(percent) : QString());
}

void CDBInfoTable::SetResult(int record, tRowResult result) {
    if (result >= rrLoaded && result <= rrNotActual)
        SetItemText(FindRow(record), colResult, Text(kResultTexts[result]));
}

void CDBInfoTable::ClearProcessedMarks() {
    for (int row = 0; row < rowCount(); ++row) {
        // The record's current state in the analyser, which a check or run may have changed since
        // Fill, decides what is cleared.
        const DBInfo* info = analyzer->GetAt(static_cast<unsigned>(GetItemData(row)));
        if (!info)
            continue;
        // bsNew and bsUpdate rows are not downloaded yet and keep both marks.
        switch (info->state) {
        case bsNew:
        case bsUpdate:
            break;
        case bsDownloaded:
        case bsDownloadedUpdate:
            SetMark(row, colDownload, maErase);
            break;
        case bsActual:
            SetMark(row, colDownload, maErase);
            SetMark(row, colConnect, maErase);
            // Compared ignoring case, so any casing of "Подключена" keeps its text.
            if (!EqualsNoCase(GetItemText(row, colResult).toStdString(), kResultTexts[rrConnected]))
                SetItemText(row, colResult, Text(kResultTexts[rrNotActual]));
            break;
        }
    }
    // maRecheck skips every check, so row 0 and column 0 only fill the parameters; it posts the
    // final state even when no row changed.
    SetMark(0, 0, maRecheck);
    viewport()->update();
}

void CDBInfoTable::Clear() {
    DeleteAllItems();
    viewport()->update();
}

void CDBInfoTable::SetMark(int row, int column, int action) {
    // maRecheck goes straight to the notification.
    if (action != maRecheck) {
        // A row that does not exist has no record: refused like a negative one.
        if (row < 0 || row >= rowCount() || (column != colDownload && column != colConnect) ||
            action < maYes || action > maRecheck)
            return;
        // Erasing is allowed even when the list is not editable, so ClearProcessedMarks works on a
        // read-only list.
        if (action == maErase) {
            SetItemText(row, column, QString());
        } else {
            if (!editable)
                return;
            // Example: maToggle on a cell reading "Нет" or nothing gives yes; on "Да" it gives no.
            const bool yes = action == maYes || (action == maToggle && GetItemText(row, column) != kYes);
            const DBInfo* info = analyzer->GetAt(static_cast<unsigned>(GetItemData(row)));
            if (!info)
                return;
            // Any state other than bsNew and bsUpdate counts as downloaded already.
            const bool downloaded = info->state != bsNew && info->state != bsUpdate;
            if (column == colDownload) {
                // A downloaded base's download cell stays as it is, and nothing is posted.
                if (downloaded)
                    return;
                // Unmarking download also unmarks connection.
                if (!yes)
                    SetItemText(row, colConnect, kNo);
                SetItemText(row, colDownload, yes ? kYes : kNo);
            } else {
                if (info->state == bsActual)
                    return;
                // Marking connection for a base not yet downloaded marks its download too.
                if (yes && !downloaded)
                    SetItemText(row, colDownload, kYes);
                SetItemText(row, colConnect, yes ? kYes : kNo);
            }
        }
    }
    NotifyMarks();
}

void CDBInfoTable::NotifyMarks() {
    QObject* mainWindow = WindowMessage::MainWindow();
    if (!mainWindow)
        return;
    bool anyMarked = false;
    // Stops at the first row that reads "Да" in either mark column.
    for (int row = 0; row < rowCount() && !anyMarked; ++row)
        anyMarked = GetItemText(row, colDownload) == kYes || GetItemText(row, colConnect) == kYes;
    WindowMessage::Post(mainWindow, WM_MARKS_CHANGED, 0, anyMarked ? 1 : 0);
}

void CDBInfoTable::SetMarkOnSelected(int column, int action) {
    // Each row goes through SetMark's rules separately, so each accepted change posts its own
    // notification.
    for (int row : GetSelectedRows())
        SetMark(row, column, action);
}

int CDBInfoTable::FindRow(int record) const {
    return FindItemData(record);
}

void CDBInfoTable::LoadLayout() {
    SettingsAccess* settings = theApp.GetSettings();
    for (int c = 0; c < kColumnCount; ++c) {
        // The remembered width is loaded even for a hidden column, which shows at that width when
        // shown again.
        rememberedWidths[c] = ClampWidth(settings->GetMainWindowInt(SizeKey(c), kColumns[c].width));
        // colCode is hidden by default; a missing key gives 8 for every other column shown by
        // default. Example: with no settings, column 0 reads 8 and shows at 300 pixels, and column
        // 1 reads 0 and gets width 0.
        const int show =
            settings->GetMainWindowInt(ShowKey(c), c != colCode && kColumns[c].shownByDefault ? kShown : 0);
        SetColumnShown(c, show == kShown);
        SetColumnWidth(c, show == kShown ? rememberedWidths[c] : 0);
    }
    // -1 for a missing sort column or order is passed on unchanged.
    SetSortColumn(settings->GetMainWindowInt("Sort Col", -1), settings->GetMainWindowInt("Sort Order", -1));
}

void CDBInfoTable::SaveLayout() {
    SettingsAccess* settings = theApp.GetSettings();
    for (int c = 0; c < kColumnCount; ++c) {
        // The remembered width is stored, not the current one, so a hidden column keeps its width
        // for the next run.
        settings->SetMainWindowInt(SizeKey(c), rememberedWidths[c]);
        settings->SetMainWindowInt(ShowKey(c), IsColumnShown(c) ? kShown : 0);
    }
    settings->SetMainWindowInt("Sort Col", GetSortColumn());
    settings->SetMainWindowInt("Sort Order", GetSortDirection());
}

int CDBInfoTable::OnCompareItems(int record1, int record2, int column) const {
    const DBInfo* first = analyzer->GetAt(static_cast<unsigned>(record1));
    const DBInfo* second = analyzer->GetAt(static_cast<unsigned>(record2));
    // A missing record or a column past the table compares equal.
    if (!first || !second || column >= kColumnCount)
        return 0;
    switch (column) {
    case colServerDate:
        return Sign(first->serverDate, second->serverDate);
    case colUserDate:
        return Sign(first->userDate, second->userDate);
    case colSize:
        return Sign(first->archiveSize, second->archiveSize);
    default: {
        // FindRow maps each record back to its row so that the cell texts can be read.
        const std::string text1 = platform::Utf8ToCp1251(GetItemText(FindRow(record1), column).toStdString());
        const std::string text2 = platform::Utf8ToCp1251(GetItemText(FindRow(record2), column).toStdString());
        const int result = text1.compare(text2);
        // Reduced to -1, 0 or 1, like the typed columns.
        return result > 0 ? 1 : result < 0 ? -1 : 0;
    }
    }
}

void CDBInfoTable::OnCopy() {
    // Other programs read the clipboard: a login or password written into Server stays out of it.
    const std::string server = Secrets::OfRequests(theApp.GetSettings()->GetCredentials())
                                   .HideUserInformation(theApp.GetSettings()->GetPath(Server).value_or(""));
    QString text;
    for (int row : GetSelectedRows()) {
        for (int c = 0; c < kColumnCount; ++c) {
            if (!IsColumnShown(c))
                continue;
            // The server text goes right before the file name, with no blank between them.
            if (c == colFileName)
                text += Text(server);
            text += GetItemText(row, c) + QLatin1Char(' ');
        }
        text += QStringLiteral("\r\n");
    }
    QGuiApplication::clipboard()->setText(text);
}

bool CDBInfoTable::OnBeginTrack(int column) {
    return !IsColumnShown(column);
}

void CDBInfoTable::OnColumnWidthChanged(int column, int width) {
    // widthGuard stops the SetColumnWidth below from re-entering this handler through its own
    // notification.
    if (widthGuard || column < 0 || column >= kColumnCount)
        return;
    widthGuard = true;
    // Example: dragging to 6 pixels hides the column and keeps its remembered width; dragging to
    // 900 shows it at 800 and remembers 800.
    const bool shown = width >= kMinWidth;
    if (shown) {
        width = std::min(width, kMaxWidth);
        rememberedWidths[column] = width;
    } else {
        width = 0;
    }
    SetColumnShown(column, shown);
    SetColumnWidth(column, width);
    viewport()->update();
    widthGuard = false;
}

int CDBInfoTable::KeptKey(const QKeyEvent& key) const {
    // Enter and Esc get command 0, so PreTranslateMessage swallows them without running a command.
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Escape)
        return 0;
    const QKeySequence pressed(KeyboardLayout::LatinKey(key));
    // The pressed key, in the form KeyboardLayout::LatinKey gives it, is matched against each
    // accelerator in table order; the first match wins.
    for (const auto& [sequence, command] : accelerators)
        if (sequence == pressed)
            return command;
    return kNotKept;
}

bool CDBInfoTable::PreTranslateMessage(QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The keys that the list keeps are not the dialog's shortcuts either: Qt then delivers
        // them to the list as key presses.
        return KeptKey(*static_cast<QKeyEvent*>(event)) != kNotKept;
    case QEvent::KeyPress: {
        const int command = KeptKey(*static_cast<QKeyEvent*>(event));
        // Only positive commands run; a swallowed Enter or Esc runs nothing.
        if (command > 0)
            OnCommand(command);
        return command != kNotKept;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Right presses and double clicks are swallowed, so only the release opens a menu.
        return static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton)
            return false;
        const QPoint position = mouse->globalPosition().toPoint();
        const QHeaderView* header = horizontalHeader();
        // The header's rectangle in global coordinates decides which menu opens.
        const bool onHeader = QRect(header->mapToGlobal(QPoint(0, 0)), header->size()).contains(position);
        // A menu that failed to load opens nothing, but the click is still swallowed.
        if (QMenu* menu = onHeader ? columnMenu : rowMenu)
            menu->popup(position);
        return true;
    }
    default:
        return false;
    }
}

void CDBInfoTable::mouseDoubleClickEvent(QMouseEvent* event) {
    ListControl::mouseDoubleClickEvent(event);
    // The base class handles the double click first; only a left double click toggles the mark
    // under the cursor.
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint position = event->position().toPoint();
    // Off a row or off the mark columns, rowAt or columnAt gives a value that SetMark refuses,
    // such as row -1.
    SetMark(rowAt(position.y()), columnAt(position.x()), maToggle);
}

void CDBInfoTable::OnCommand(int command) {
    // Example: command 32779 is 32771 + 8, the column menu item of colConnect.
    if (command >= kFirstColumnCommand && command < kFirstColumnCommand + kColumnCount) {
        const int column = command - kFirstColumnCommand;
        // Only the width is set here; OnColumnWidthChanged then sets the check mark from it, and a
        // hidden column comes back at its remembered width.
        SetColumnWidth(column, IsColumnShown(column) ? 0 : rememberedWidths[column]);
        return;
    }
    switch (command) {
    case kMarkDownloadCommand:
        SetMarkOnSelected(colDownload, maYes);
        break;
    case kUnmarkDownloadCommand:
        SetMarkOnSelected(colDownload, maNo);
        break;
    case kMarkConnectCommand:
        SetMarkOnSelected(colConnect, maYes);
        break;
    case kUnmarkConnectCommand:
        SetMarkOnSelected(colConnect, maNo);
        break;
    case kCopyCommand:
        OnCopy();
        break;
    case kSelectAllCommand:
        OnSelectAll();
        break;
    default:
        break;
    }
}

void CDBInfoTable::OnSelectAll() {
    selectAll();
}

// Finds the column's show/hide item by its command; nullptr when the menu or the item is missing.
QAction* CDBInfoTable::ColumnAction(int column) const {
    if (!columnMenu)
        return nullptr;
    for (QAction* action : columnMenu->actions())
        if (UiResources::CommandOf(action) == kFirstColumnCommand + column)
            return action;
    return nullptr;
}

bool CDBInfoTable::IsColumnShown(int column) const {
    // A column whose item is missing counts as hidden.
    const QAction* action = ColumnAction(column);
    return action && action->isChecked();
}

void CDBInfoTable::SetColumnShown(int column, bool shown) {
    if (QAction* action = ColumnAction(column))
        action->setChecked(shown);
}

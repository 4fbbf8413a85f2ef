/*
 * Tests the database list's columns, sorting, menus and keys through a fixture that supplies the
 * list, its records and its menus. Widths and Column read widths and cell texts back. CheckMarks
 * opens the header's column menu to read its marks, and SavedLayout runs SaveLayout and reads each
 * key it should write from the main-window settings. Tests load a layout from an empty or prepared
 * store, then change widths by call, by dragging a header divider or through the column menu, and
 * check widths, marks and saved keys. Others fill records and check sorting, the row menu, keys
 * inside a dialog and copying.
 */
#include "ui/DBInfoTableFixture.h"

#include "foundation/SettingsAccess.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>

#include <map>
#include <ostream>
#include <string>

namespace {

using namespace uitest;

class DBInfoTableColumns : public DBInfoTableFixture {
protected:
    SettingsAccess* Settings() { return theApp.GetSettings(); }

    // One width per column, in column order, as the list reports it; hidden columns give 0.
    std::vector<int> Widths() const {
        std::vector<int> widths;
        for (int c = 0; c < kColumnCount; ++c)
            widths.push_back(list.GetColumnWidth(c));
        return widths;
    }

    // The check marks of the column menu, read from the menu that a right click on the header
    // opens (and closed again).
    std::vector<bool> CheckMarks() {
        // Closing the menu again leaves none open for the next step. When no menu opens, the
        // failure is recorded and an empty list returned, so the comparison after it fails rather
        // than crashes.
        std::vector<bool> marks;
        QMenu* menu = ColumnMenu();
        if (!menu) {
            ADD_FAILURE() << "no column menu";
            return marks;
        }
        for (QAction* action : menu->actions())
            marks.push_back(action->isChecked());
        menu->close();
        return marks;
    }

    // Each key is read with -999 as its default, so a key SaveLayout did not write shows as -999
    // and fails the comparison instead of matching a real width or -1.
    std::map<std::string, int> SavedLayout() {
        list.SaveLayout();
        std::map<std::string, int> saved;
        for (int c = 0; c < kColumnCount; ++c) {
            saved["Col" + std::to_string(c) + " size"] =
                Settings()->GetMainWindowInt("Col" + std::to_string(c) + " size", -999);
            saved["Show Col" + std::to_string(c)] =
                Settings()->GetMainWindowInt("Show Col" + std::to_string(c), -999);
        }
        saved["Sort Col"] = Settings()->GetMainWindowInt("Sort Col", -999);
        saved["Sort Order"] = Settings()->GetMainWindowInt("Sort Order", -999);
        return saved;
    }

    // Clicks the middle of the column's section, in viewport coordinates, at half the header's
    // height.
    void ClickTitle(int column) {
        QHeaderView* header = list.horizontalHeader();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }

    // Drags the divider at x of the header by dx pixels.
    void DragDivider(int x, int dx) {
        // The press, four moves at quarters of dx and the release make a drag the header follows
        // step by step. Integer division truncates toward zero, so dx -55 moves to x-13, x-27,
        // x-41 and x-55.
        QWidget* header = list.horizontalHeader()->viewport();
        const int y = header->height() / 2;
        QTest::mousePress(header, Qt::LeftButton, {}, QPoint(x, y));
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(header, QPoint(x + dx * step / 4, y));
        QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(x + dx, y));
    }

    // The last pixel of the column's section, the divider that DragDivider presses on.
    int DividerOf(int column) const {
        const QHeaderView* header = list.horizontalHeader();
        return header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    }

    // Texts of one column by row in display order, so after a sort they show the new order.
    std::vector<QString> Column(int column) const {
        std::vector<QString> texts;
        for (int row = 0; row < list.GetRowCount(); ++row)
            texts.push_back(list.GetItemText(row, column));
        return texts;
    }
};

// Thirteen defaults, one per column, where a width of 0 is a hidden column. kDefaultMarks is true
// exactly where the width is not 0.
const std::vector<int> kDefaultWidths = {300, 0, 0, 90, 90, 60, 60, 40, 40, 0, 50, 50, 0};
const std::vector<bool> kDefaultMarks = {true, false, false, true, true, true, true,
                                         true, true,  false, true, true, false};

// Without stored settings, the defaults hold even before LoadLayout and nothing is sorted.
// SaveLayout writes shown columns with their widths and flag 8. Hidden columns get flag 0 and
// remembered widths: 10, 100, 300 and 100 for columns 1, 2, 9 and 12. Both sort keys are written
// as -1.
TEST_F(DBInfoTableColumns, LayoutWithoutSettingsShowsTheDefaultColumns) {
    EXPECT_EQ(Widths(), kDefaultWidths); // before the layout is loaded, too
    list.LoadLayout();
    EXPECT_EQ(Widths(), kDefaultWidths);
    EXPECT_EQ(CheckMarks(), kDefaultMarks);
    EXPECT_EQ(list.GetSortColumn(), -1);
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorSection(), -1);

    const auto saved = SavedLayout();
    const std::vector<int> remembered = {300, 10, 100, 90, 90, 60, 60, 40, 40, 300, 50, 50, 100};
    for (int c = 0; c < kColumnCount; ++c) {
        EXPECT_EQ(saved.at("Col" + std::to_string(c) + " size"), remembered[c]) << c;
        EXPECT_EQ(saved.at("Show Col" + std::to_string(c)), kDefaultMarks[c] ? 8 : 0) << c;
    }
    EXPECT_EQ(saved.at("Sort Col"), -1);
    EXPECT_EQ(saved.at("Sort Order"), -1);

    const QStringList titles = {
        "Название базы", "Код базы",  "Тип объекта", "Дата на сервере", "Дата у пользователя",
        "Состояние",     "Объем",     "Загрузить",   "Подключить",      "Имя файла",
        "% загрузки",    "Результат", "Хэш-код"};
    for (int c = 0; c < kColumnCount; ++c)
        EXPECT_EQ(list.horizontalHeaderItem(c)->text(), titles[c]);
}

// Only a show flag of 8 shows a column. colState with flag 1 is hidden, though its width 70 is
// kept and saved back. A stored 5 is raised to 10 and 2000 lowered to 800. Columns with no stored
// keys keep their defaults, and Sort Order 0 is read as descending.
TEST_F(DBInfoTableColumns, StoredLayoutIsClampedAndOnlyEightShows) {
    const std::vector<std::tuple<int, int, int>> stored = {
        // column, "Col%d size", "Show Col%d"
        {colName, 5, 8}, {colCode, 120, 8}, {colServerDate, 2000, 8}, {colState, 70, 1}, {colHash, 30, 8},
    };
    for (const auto& [column, size, show] : stored) {
        Settings()->SetMainWindowInt("Col" + std::to_string(column) + " size", size);
        Settings()->SetMainWindowInt("Show Col" + std::to_string(column), show);
    }
    Settings()->SetMainWindowInt("Sort Col", colSize);
    Settings()->SetMainWindowInt("Sort Order", 0);
    list.LoadLayout();
    EXPECT_EQ(Widths(), (std::vector<int>{10, 120, 0, 800, 90, 0, 60, 40, 40, 0, 50, 50, 30}));
    EXPECT_EQ(CheckMarks(), (std::vector<bool>{true, true, false, true, true, false, true, true, true, false,
                                               true, true, true}));
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorSection(), colSize);
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    const auto saved = SavedLayout();
    EXPECT_EQ(saved.at("Col0 size"), 10);
    EXPECT_EQ(saved.at("Col3 size"), 800);
    EXPECT_EQ(saved.at("Col5 size"), 70); // hidden, its width remembered
    EXPECT_EQ(saved.at("Show Col5"), 0);
    EXPECT_EQ(saved.at("Sort Col"), colSize);
    EXPECT_EQ(saved.at("Sort Order"), 0);

    // The stored sort applies at the next fill.
    Add({"small", bsNew, 10});
    Add({"large", bsNew, 3e9});
    Add({"middle", bsNew, 5e6});
    FillQuietly();
    EXPECT_EQ(Column(colName), (std::vector<QString>{"large", "middle", "small"}));
}

// SetColumnWidth hides a column below 10 and clamps above 800; 10 itself is kept. The hidden
// colState saves its last shown width 60, not 5, and loses its mark.
TEST_F(DBInfoTableColumns, WidthsBelowTenHideAboveEightHundredClamp) {
    list.LoadLayout();
    list.SetColumnWidth(colState, 5);
    EXPECT_EQ(list.GetColumnWidth(colState), 0);
    list.SetColumnWidth(colSize, 1000);
    EXPECT_EQ(list.GetColumnWidth(colSize), 800);
    list.SetColumnWidth(colResult, 10);
    EXPECT_EQ(list.GetColumnWidth(colResult), 10);
    std::vector<bool> marks = kDefaultMarks;
    marks[colState] = false;
    EXPECT_EQ(CheckMarks(), marks);
    const auto saved = SavedLayout();
    EXPECT_EQ(saved.at("Col5 size"), 60);
    EXPECT_EQ(saved.at("Col6 size"), 800);
    EXPECT_EQ(saved.at("Col11 size"), 10);
}

// Drags follow the same rules as SetColumnWidth, and presses just right of a hidden column's
// divider change no width.
TEST_F(DBInfoTableColumns, DraggingHidesAndClampsButCannotOpenAHiddenColumn) {
    list.LoadLayout();
    DragDivider(DividerOf(colState), 5 - list.GetColumnWidth(colState));
    EXPECT_EQ(list.GetColumnWidth(colState), 0);
    DragDivider(DividerOf(colSize), 1000 - list.GetColumnWidth(colSize));
    EXPECT_EQ(list.GetColumnWidth(colSize), 800);

    // Just right of the divider of hidden columns, the header would drag the hidden one open.
    std::vector<int> widths = Widths();
    const QHeaderView* header = list.horizontalHeader();
    // colState is hidden just left of colSize, as columns 1 and 2 are just left of colServerDate.
    DragDivider(header->sectionViewportPosition(colSize) + 1, 200);
    DragDivider(header->sectionViewportPosition(colServerDate) + 1, 200); // after code and type
    EXPECT_EQ(Widths(), widths);

    std::vector<bool> marks = kDefaultMarks;
    marks[colState] = false;
    EXPECT_EQ(CheckMarks(), marks);
    // The column menu shows it again at the last width it had while shown: the drag went
    // 60, 47, 33, 19, 5.
    Choose(ColumnMenu(), 32771 + colState);
    EXPECT_EQ(list.GetColumnWidth(colState), 19);
}

// colSize is shown at 60, goes to 0 and comes back to 60. colFileName is hidden, opens at 300, its
// remembered default width, then hides again. Two toggles restore both width and mark.
TEST_F(DBInfoTableColumns, ColumnMenuHidesAShownColumnAndShowsAHiddenOne) {
    list.LoadLayout();
    for (int column : {colSize, colFileName}) {
        const int width = list.GetColumnWidth(column);
        const bool shown = width > 0;
        Choose(ColumnMenu(), 32771 + column);
        EXPECT_EQ(list.GetColumnWidth(column), shown ? 0 : 300) << column;
        EXPECT_EQ(CheckMarks()[column], !shown) << column;
        Choose(ColumnMenu(), 32771 + column);
        EXPECT_EQ(list.GetColumnWidth(column), width) << column;
        EXPECT_EQ(CheckMarks()[column], shown) << column;
    }
}

// A right click on a cell opens the six-item row menu without changing the selection. With nothing
// selected it stays empty, and a click on unselected row 0 keeps rows 1 and 2 selected. The
// commands act on the selected rows only: row 0 keeps its marks, and marking posts one kMarked
// message per row.
TEST_F(DBInfoTableColumns, RightClickOpensTheRowMenuWithoutChangingTheSelection) {
    list.LoadLayout();
    for (const char* name : {"zero", "one", "two"})
        Add({name, bsNew});
    FillQuietly();

    QMenu* menu = RightClick(list.viewport(), CellCenter(0, colName)); // nothing selected
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().size(), 6);
    EXPECT_EQ(menu->actions()[0]->text(), "Загружать");
    menu->close();
    EXPECT_TRUE(list.GetSelectedRows().empty());

    SelectRows({1, 2});
    menu = RightClick(list.viewport(), CellCenter(0, colName));
    ASSERT_TRUE(menu);
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int>{1, 2}));
    Choose(menu, 32786); // "Не загружать"
    EXPECT_EQ(Marks(0), (std::vector<QString>{kYes, kYes}));
    EXPECT_EQ(Marks(1), (std::vector<QString>{kNo, kNo}));
    EXPECT_EQ(Marks(2), (std::vector<QString>{kNo, kNo}));
    EXPECT_EQ(mainWindow.TakeMessages(), (std::vector<PostedMessage>{kMarked, kMarked}));

    // The click lands on row 2, which is selected, so the selection stays rows 1 and 2. The column
    // menu further down has one action per column.
    Choose(RightClick(list.viewport(), CellCenter(2, colSize)), 32787); // "Подключать"
    EXPECT_EQ(Marks(1), (std::vector<QString>{kYes, kYes}));
    Choose(RightClick(list.viewport(), CellCenter(2, colSize)), 32788); // "Не подключать"
    EXPECT_EQ(Marks(2), (std::vector<QString>{kYes, kNo}));
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int>{1, 2}));

    menu = ColumnMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().size(), 13);
    menu->close();
}

// Puts the list into a dialog whose OK button is the default. Return, Enter and Escape must reach
// the list, neither pressing the button nor closing the dialog.
TEST_F(DBInfoTableColumns, EnterAndEscStayInTheListAndCtrlASelectsAll) {
    QDialog dialog;
    QPushButton button(QStringLiteral("OK"), &dialog);
    button.setDefault(true);

    // The dialog is declared first, so giveBack is destroyed before it and takes the list back
    // out. Otherwise the dialog, as the list's Qt parent, would delete the fixture's list.
    struct GiveBack {
        QWidget* list;
        ~GiveBack() { list->setParent(nullptr); }
    } giveBack{&list};
    list.setParent(&dialog);
    list.move(0, 40);
    list.show();
    dialog.resize(1100, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const char* name : {"zero", "one", "two"})
        Add({name, bsNew});
    FillQuietly();
    list.setFocus();
    QSignalSpy clicked(&button, &QPushButton::clicked);

    QTest::keyClick(&list, Qt::Key_Return);
    QTest::keyClick(&list, Qt::Key_Enter);
    QTest::keyClick(&list, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(clicked.count(), 0);
    // Nor can the dialog take them as shortcuts: the list claims them before Qt looks for one.
    for (const auto& [key, modifiers, claimed] :
         {std::tuple{Qt::Key_Escape, Qt::NoModifier, true}, std::tuple{Qt::Key_Return, Qt::NoModifier, true},
          std::tuple{Qt::Key_A, Qt::ControlModifier, true}, std::tuple{Qt::Key_B, Qt::AltModifier, false}}) {
        // The event starts ignored, and the list accepting it is what claims the key; Alt+B is
        // left to the dialog's shortcuts.
        QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
        override.ignore();
        QApplication::sendEvent(&list, &override);
        EXPECT_EQ(override.isAccepted(), claimed) << key;
    }

    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int>{0, 1, 2}));
}

// Ctrl and a key of the keyboard as the platform delivers it: the key code of the keyboard's key
// (X's, the evdev code plus 8), the symbol the active layout gives it and its text. As QTest does,
// the list is first offered the press as a shortcut.
struct LayoutKey {
    const char* name;
    Qt::Key key;
    quint32 scanCode; // 0: the event names no key of the keyboard
    quint32 keysym;
    const char* text;
    bool selectsAll;
};

void PrintTo(const LayoutKey& c, std::ostream* out) {
    *out << c.name;
}

class CtrlAInAnyLayout : public DBInfoTableColumns, public testing::WithParamInterface<LayoutKey> {};

// Ctrl with the key is offered first as a shortcut override, as QTest does, then as a press and a
// release. All three rows are selected only when the key code is the key of A (38 here), whatever
// symbol and text the layout gives it. A Cyrillic letter on another key, or one with no key code,
// selects nothing.
TEST_P(CtrlAInAnyLayout, SelectsAllByTheKeyOfA) {
    for (const char* name : {"zero", "one", "two"})
        Add({name, bsNew});
    FillQuietly();
    list.setFocus();
    const LayoutKey& c = GetParam();
    QKeyEvent override(QEvent::ShortcutOverride, c.key, Qt::ControlModifier, c.scanCode, c.keysym, 0x4,
                       QString::fromUtf8(c.text));
    override.ignore();
    QApplication::sendEvent(&list, &override);
    EXPECT_EQ(override.isAccepted(), c.selectsAll) << "the list claims it before the dialog's shortcuts";
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, c.key, Qt::ControlModifier, c.scanCode, c.keysym, 0x4, QString::fromUtf8(c.text));
        QApplication::sendEvent(&list, &key);
    }
    EXPECT_EQ(list.GetSelectedRows().size(), c.selectsAll ? 3u : 0u);
}

// The key of A gives a in a Latin layout and Ф in a Russian one; the key of B gives И there. Qt
// names a letter of another script by its capital's code point.
constexpr Qt::Key kCyrillicEf = Qt::Key(0x424);
constexpr Qt::Key kCyrillicI = Qt::Key(0x418);
INSTANTIATE_TEST_SUITE_P(
    Keys, CtrlAInAnyLayout,
    testing::Values(LayoutKey{"latin_a", Qt::Key_A, 38, 0x61, "a", true},
                    LayoutKey{"cyrillic_ef_on_the_key_of_a", kCyrillicEf, 38, 0x6c6, "ф", true},
                    LayoutKey{"cyrillic_i_on_the_key_of_b", kCyrillicI, 56, 0x6c9, "и", false},
                    LayoutKey{"cyrillic_ef_of_no_key", kCyrillicEf, 0, 0x6c6, "ф", false}),
    [](const testing::TestParamInfo<LayoutKey>& info) { return std::string(info.param.name); });

// Size sorts by byte count, with the 0-byte row first when ascending. Progress sorts by its text,
// so "100" comes before "5", and the row never given a progress shows "" first. A second click
// reverses the order, which is saved as Sort Order 0.
TEST_F(DBInfoTableColumns, SizeSortsByBytesProgressByText) {
    list.LoadLayout();
    Add({"two MB", bsNew, 2.0 * 1024 * 1024});
    Add({"900 KB", bsNew, 900.0 * 1024});
    Add({"five bytes", bsNew, 5});
    Add({"no size", bsNew, 0});
    FillQuietly();
    list.SetProgress(0, 5);
    list.SetProgress(1, 100);
    list.SetProgress(3, 0);

    ClickTitle(colSize);
    EXPECT_EQ(Column(colName), (std::vector<QString>{"no size", "five bytes", "900 KB", "two MB"}));
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    ClickTitle(colSize);
    EXPECT_EQ(Column(colName), (std::vector<QString>{"two MB", "900 KB", "five bytes", "no size"}));
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    ClickTitle(colProgress);
    EXPECT_EQ(Column(colProgress), (std::vector<QString>{"", "0", "100", "5"}));
    ClickTitle(colProgress);
    EXPECT_EQ(Column(colProgress), (std::vector<QString>{"5", "100", "0", ""}));
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorSection(), colProgress);
    const auto saved = SavedLayout();
    EXPECT_EQ(saved.at("Sort Col"), colProgress);
    EXPECT_EQ(saved.at("Sort Order"), 0);

    // Every lookup goes through the item data, also after sorting.
    for (int record = 0; record < 4; ++record)
        EXPECT_EQ(list.GetItemData(list.FindRow(record)), record);
    // FindRow maps a record to its row after sorting, and each row's item data still names its
    // record. So SetResult(2, ...) changes the row that holds record 2.
    list.SetResult(2, rrLoaded);
    EXPECT_EQ(list.GetItemText(list.FindRow(2), colResult), "Загружена");
}

// Add takes name, state, size, server date and user date. By server date, ёж (20231115) comes
// first, Zebra and Ёлка share 20240101 and keep the order they were added in, and Аист (20240301)
// is last. User dates give the same order, with ёж's 0 first. Selected record 0, Аист, ends at row
// 3 after the sort by name.
TEST_F(DBInfoTableColumns, DatesSortByValueTextsByTheBytesOfCodePage1251) {
    list.LoadLayout();
    Add({"Аист", bsUpdate, 1, 20240301, 20231231});
    Add({"ёж", bsNew, 1, 20231115, 0});
    Add({"Zebra", bsUpdate, 1, 20240101, 20220101});
    Add({"Ёлка", bsUpdate, 1, 20240101, 20230601});
    FillQuietly();
    SelectRows({list.FindRow(0)});

    ClickTitle(colServerDate);
    EXPECT_EQ(Column(colName),
              (std::vector<QString>{"ёж", "Zebra", "Ёлка", "Аист"})); // equal dates keep order
    ClickTitle(colUserDate);
    EXPECT_EQ(Column(colName), (std::vector<QString>{"ёж", "Zebra", "Ёлка", "Аист"}));
    ClickTitle(colName);
    // Latin before Cyrillic; in code page 1251 Ё (0xA8) and ё (0xB8) come before А (0xC0).
    EXPECT_EQ(Column(colName), (std::vector<QString>{"Zebra", "Ёлка", "ёж", "Аист"}));
    // The selection moves with its row.
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int>{3}));

    // OnCompareItems takes records as added, not rows. Records 0 and 1 compare 20240301 with
    // 20231115 and give 1. Records 2 and 3 share a date and give 0. An unknown record or an
    // out-of-range column gives 0.
    EXPECT_EQ(list.OnCompareItems(0, 1, colServerDate), 1);
    EXPECT_EQ(list.OnCompareItems(2, 3, colServerDate), 0);
    EXPECT_EQ(list.OnCompareItems(0, 9, colServerDate), 0);
    EXPECT_EQ(list.OnCompareItems(0, 1, kColumnCount), 0);
    EXPECT_EQ(list.OnCompareItems(0, 1, -1), 0);
}

// Copy writes each shown cell of the selected rows followed by a space and ends each row with
// CRLF. Rows come in row order, whatever order they were selected in. Hidden columns are left out,
// and an empty cell leaves two spaces in a row. With nothing selected, the clipboard is emptied.
TEST_F(DBInfoTableColumns, CopyWritesTheShownCellsOfTheSelectedRows) {
    list.LoadLayout();
    Add({"Первая", bsNew, 1536, 20240115, 0});
    Add({"Вторая", bsUpdate, 1048576, 20240301, 20231231});
    FillQuietly();
    list.SetProgress(1, 42);
    list.SetResult(1, rrLoaded);
    QClipboard* clipboard = QGuiApplication::clipboard();

    clipboard->setText(QStringLiteral("before"));
    list.OnCopy();
    EXPECT_EQ(clipboard->text(), QString());

    SelectRows({1, 0});
    list.OnCopy();
    EXPECT_EQ(clipboard->text(),
              QStringLiteral("Первая 15.01.2024  Новая 1.5 КБ Да Да 0  \r\n"
                             "Вторая 01.03.2024 31.12.2023 Обновить 1 МБ Да Да 42 Загружена \r\n"));

    // Only name and file name are left shown. The file name cell is the Server path, which ends in
    // a backslash, followed by the file.
    for (int column :
         {colServerDate, colUserDate, colState, colSize, colDownload, colConnect, colProgress, colResult})
        Choose(ColumnMenu(), 32771 + column);
    Choose(ColumnMenu(), 32771 + colFileName);
    SelectRows({1});
    Choose(RightClick(list.viewport(), CellCenter(1, colName)), 32789); // "Копировать"
    const QString server = QString::fromStdString(Settings()->GetPath(Server).value_or("?"));
    EXPECT_TRUE(server.endsWith('\\'));
    EXPECT_EQ(clipboard->text(), "Вторая " + server + "base1.rar \r\n");

    // Other programs read the clipboard: a password written into Server never reaches it.
    ASSERT_TRUE(Settings()->SetPath(Server, "http:\\\\user:pa/ss@updates.example\\update\\"));
    // The user-and-password part before @ is replaced by *** in the copied text.
    list.OnCopy();
    EXPECT_EQ(clipboard->text(), "Вторая http:\\\\***@updates.example\\update\\base1.rar \r\n");
}

} // namespace

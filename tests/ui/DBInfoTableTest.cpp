/*
 * Checks CDBInfoTable against records of every state, using the fixture's helpers. The checks
 * cover which records get rows and how cells read, how double clicks and SetMark couple the
 * download and connect marks, and when a marks message is posted and with which flag. They also
 * cover how a refresh after processing clears marks and rewrites results, and how progress,
 * results, GetMarked and Clear behave. Each test builds its own records, so record indices start
 * at 0 in every test.
 */
#include "ui/DBInfoTableFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace uitest;
using testsupport::PostedMessage;

class DBInfoTableTest : public DBInfoTableFixture {};

TEST_F(DBInfoTableTest, FillListsEveryBaseThatIsNotUpToDate) {
    Add({"Новая база", bsNew, 1536, 20240115, 0});
    Add({"Актуальная", bsActual});
    Add({"Обновляемая", bsUpdate, 1048576, 20240301, 20231231});
    Add({"Загруженная", bsDownloaded});
    Add({"Вторая новая", bsNew});

    // Fill returns 2 here although it makes four rows; in this case that equals the number of
    // bsNew records.
    EXPECT_EQ(list.Fill(), 2);
    ASSERT_EQ(list.GetRowCount(), 4);
    // Item data is the record index; bsActual records get no row.
    EXPECT_EQ(list.GetItemData(0), 0);
    // Row 1 holds record 2 because record 1, which is bsActual, was skipped.
    EXPECT_EQ(list.GetItemData(1), 2);
    EXPECT_EQ(list.FindRow(1), -1);
    EXPECT_EQ(list.FindRow(4), 3);

    // Sizes 1536, 1048576 and the default 1 give 1.5 KB, 1 MB and 1 byte texts. The downloaded
    // base has an empty download mark but a connect mark.
    const std::vector<std::vector<QString>> expected = {
        {"Новая база", "C0", "Сборник", "15.01.2024", "", "Новая", "1.5 КБ", kYes, kYes, "base0.rar", "0", "",
         "md5-0"},
        {"Обновляемая", "C2", "Сборник", "01.03.2024", "31.12.2023", "Обновить", "1 МБ", kYes, kYes,
         "base2.rar", "0", "", "md5-2"},
        {"Загруженная", "C3", "Сборник", "15.01.2024", "", "Обновить", "1 байт", "", kYes, "base3.rar", "0",
         "", "md5-3"},
    };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < kColumnCount; ++column)
            EXPECT_EQ(list.GetItemText(row, column), expected[row][column]) << row << "," << column;

    // One message for each row's connect mark.
    EXPECT_EQ(mainWindow.Messages(), std::vector<PostedMessage>(4, kMarked));
}

TEST_F(DBInfoTableTest, FillOfUpToDateBasesOnlyIsEmptyAndSilent) {
    Add({"A", bsActual});
    Add({"B", bsActual});
    EXPECT_EQ(list.Fill(), 0);
    EXPECT_EQ(list.GetRowCount(), 0);
    EXPECT_TRUE(mainWindow.Messages().empty());
}

TEST_F(DBInfoTableTest, SizeTextsKeepOneDecimalAndTheRoundingOfItsText) {
    const std::vector<std::pair<double, QString>> cases = {
        {0, "0 байт"},
        {1023, "1023 байт"},
        {1536, "1.5 КБ"},
        {1000000, "976.6 КБ"},
        {1048575, "1024 КБ"},
        {1048576, "1 МБ"},
        {5.0 * 1024 * 1024 * 1024, "5 ГБ"},
        {2.0 * 1024 * 1024 * 1024 * 1024, "2048 ГБ"},
        {999.96, "999.96 байт"},
        {921600, "900 КБ"},
    };
    // Every case is a new base, so row i holds case i.
    for (const auto& [size, text] : cases)
        Add({"base", bsNew, size});
    FillQuietly();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(list.GetItemText(static_cast<int>(i), colSize), cases[i].second) << cases[i].first;
}

TEST_F(DBInfoTableTest, DoubleClicksFollowTheCouplingRules) {
    struct Step {
        int column;
        std::vector<QString> marks; // download, connect after the double click
    };
    struct Case {
        const char* what;
        tBaseState state;
        bool processed; // ClearProcessedMarks ran after the fill
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"new base: download off, on, then connect on",
         bsNew,
         false,
         {{colDownload, {kNo, kNo}}, {colDownload, {kYes, kNo}}, {colConnect, {kYes, kYes}}}},
        {"update: connect off leaves the download", bsUpdate, false, {{colConnect, {kYes, kNo}}}},
        {"new base: connect off then on marks both",
         bsNew,
         false,
         {{colConnect, {kYes, kNo}}, {colDownload, {kNo, kNo}}, {colConnect, {kYes, kYes}}}},
        {"downloaded: download refused, connect toggles",
         bsDownloadedUpdate,
         true,
         {{colDownload, {"", kYes}}, {colConnect, {"", kNo}}, {colConnect, {"", kYes}}}},
        {"other columns change nothing", bsNew, false, {{colName, {kYes, kYes}}, {colResult, {kYes, kYes}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Records pile up across cases without a clear; each FillQuietly refills all of them, and
        // FindRow picks this case's row.
        const int record = Add({"base", c.state});
        FillQuietly();
        if (c.processed)
            list.ClearProcessedMarks();
        const int row = list.FindRow(record);
        for (const Step& step : c.steps) {
            mainWindow.TakeMessages();
            DoubleClick(row, step.column);
            EXPECT_EQ(Marks(row), step.marks) << step.column;
            const bool refused = (step.column != colDownload && step.column != colConnect) ||
                                 (c.state == bsDownloadedUpdate && step.column == colDownload);
            // Only the two mark columns post a message, and the download column of a
            // bsDownloadedUpdate record refuses the click and posts nothing.
            EXPECT_EQ(mainWindow.Messages().size(), refused ? 0u : 1u);
        }
    }
}

TEST_F(DBInfoTableTest, MessagesTellWhetherAnyRowIsMarked) {
    Add({"one", bsNew});
    Add({"two", bsNew});
    FillQuietly();
    list.SetMark(0, colDownload, maNo);
    // The first call has to clear row 0's connect mark too, otherwise the third call could not
    // post kUnmarked.
    list.SetMark(1, colConnect, maNo); // row 1 still marked for download
    list.SetMark(1, colDownload, maNo);
    list.SetMark(1, colDownload, maNo); // nothing changes, still posted
    list.SetMark(1, colConnect, maErase);
    list.SetMark(0, colConnect, maYes);
    // A recheck posts the current state even though row 5 and column 5 are out of range.
    list.SetMark(5, 5, maRecheck);
    EXPECT_EQ(mainWindow.TakeMessages(), (std::vector<PostedMessage>{kMarked, kMarked, kUnmarked, kUnmarked,
                                                                     kUnmarked, kMarked, kMarked}));

    // Refused calls change nothing and post nothing.
    const std::vector<std::vector<QString>> before = {Marks(0), Marks(1)};
    // These are refused: row -1, row 2 (past the two rows), a column that is not a mark column,
    // and actions 5 and -1.
    list.SetMark(-1, colDownload, maNo);
    list.SetMark(2, colDownload, maNo);
    list.SetMark(0, colName, maErase);
    list.SetMark(0, colDownload, 5);
    list.SetMark(0, colDownload, -1);
    EXPECT_EQ((std::vector<std::vector<QString>>{Marks(0), Marks(1)}), before);
    EXPECT_TRUE(mainWindow.Messages().empty());
}

TEST_F(DBInfoTableTest, NoMainWindowStillChangesMarks) {
    Add({"one", bsNew});
    FillQuietly();
    // With no main window, SetMark still changes the marks and has nowhere to post.
    theApp.SetMainWindow(nullptr);
    list.SetMark(0, colDownload, maNo);
    // Download off on a new base also takes the connect mark off.
    EXPECT_EQ(Marks(0), (std::vector<QString>{kNo, kNo}));
    theApp.SetMainWindow(&mainWindow);
    EXPECT_TRUE(mainWindow.Messages().empty());
}

TEST_F(DBInfoTableTest, WhileNotEditableOnlyErasingChangesMarks) {
    Add({"new", bsNew});
    Add({"downloaded", bsDownloaded});
    Add({"connected", bsNew});
    FillQuietly();
    list.SetEditable(false);
    DoubleClick(0, colDownload);
    DoubleClick(1, colConnect);
    SelectRows({0, 1, 2});
    // While not editable, both double clicks and marking the selected rows are refused, and
    // nothing is posted.
    list.SetMarkOnSelected(colDownload, maNo);
    list.SetMarkOnSelected(colConnect, maNo);
    EXPECT_EQ(Marks(0), (std::vector<QString>{kYes, kYes}));
    EXPECT_EQ(Marks(1), (std::vector<QString>{"", kYes}));
    EXPECT_TRUE(mainWindow.Messages().empty());

    // A refill sets the marks whatever the flag says, and leaves the flag.
    list.Fill();
    EXPECT_EQ(Marks(0), (std::vector<QString>{kYes, kYes}));
    DoubleClick(0, colDownload);
    EXPECT_EQ(Marks(0), (std::vector<QString>{kYes, kYes}));
    mainWindow.TakeMessages();

    // Record 0 becomes downloaded, so the refresh empties its download mark and keeps connect.
    // Record 2 becomes up to date, so it loses both marks but keeps its connected result text.
    analyzer.GetAt(0)->state = bsDownloaded;
    analyzer.GetAt(2)->state = bsActual;
    list.SetResult(2, rrConnected);
    list.ClearProcessedMarks();
    EXPECT_EQ(Marks(0), (std::vector<QString>{"", kYes}));
    EXPECT_EQ(Marks(2), (std::vector<QString>{"", ""}));
    EXPECT_EQ(list.GetItemText(2, colResult), "Подключена");
    // All five messages after the take report marked, since row 0 keeps its connect mark.
    EXPECT_EQ(mainWindow.Messages(), std::vector<PostedMessage>(5, kMarked));
}

TEST_F(DBInfoTableTest, RowsThatBecameUpToDateLoseTheirMarksAndReadNotActual) {
    // Before and after the refresh: an empty or loaded result is replaced with the not-actual
    // text, while a connected text is kept whether its first letter is upper or lower case.
    const std::vector<std::pair<QString, QString>> results = {
        {"", "Не актуальна"},
        {"Загружена", "Не актуальна"},
        {"Подключена", "Подключена"},
        {"подключена", "подключена"},
    };
    for (std::size_t i = 0; i < results.size(); ++i)
        Add({"base", bsUpdate});
    FillQuietly();
    for (std::size_t i = 0; i < results.size(); ++i) {
        list.SetItemText(static_cast<int>(i), colResult, results[i].first);
        analyzer.GetAt(static_cast<unsigned>(i))->state = bsActual;
    }
    list.ClearProcessedMarks();
    for (std::size_t i = 0; i < results.size(); ++i) {
        const int row = static_cast<int>(i);
        EXPECT_EQ(Marks(row), (std::vector<QString>{"", ""}));
        EXPECT_EQ(list.GetItemText(row, colResult), results[i].second);
    }
    EXPECT_EQ(mainWindow.TakeMessages().back(), kUnmarked);
    // Rows of up-to-date records refuse Yes, No and Toggle in both mark columns and post nothing.
    for (int column : {colDownload, colConnect})
        for (int action : {maYes, maNo, maToggle}) {
            list.SetMark(0, column, action);
            EXPECT_EQ(Marks(0), (std::vector<QString>{"", ""}));
        }
    EXPECT_TRUE(mainWindow.Messages().empty());
}

TEST_F(DBInfoTableTest, ProgressAndResultsGoToTheRecordsRow) {
    Add({"zero", bsNew});
    Add({"one", bsNew});
    FillQuietly();
    // Percents above 100 show 100, while 0 and negative percents show an empty cell.
    const std::vector<std::pair<int, QString>> cases = {{150, "100"}, {100, "100"}, {42, "42"},
                                                        {1, "1"},     {0, ""},      {-3, ""}};
    for (const auto& [percent, text] : cases) {
        list.SetProgress(1, percent);
        EXPECT_EQ(list.GetItemText(1, colProgress), text) << percent;
        EXPECT_EQ(list.GetItemText(0, colProgress), "0");
    }
    const char* const texts[] = {"Загружена",  "Не загружена",  "Распакована", "Не распакована",
                                 "Подключена", "Не Подключена", "Не актуальна"};
    // texts is indexed by the result's enum value, so the loop relies on rrLoaded being 0.
    for (int result = rrLoaded; result <= rrNotActual; ++result) {
        list.SetResult(0, static_cast<tRowResult>(result));
        EXPECT_EQ(list.GetItemText(0, colResult), QString::fromUtf8(texts[result]));
    }
    // Record 7 has no row; the calls change nothing and post nothing.
    list.SetProgress(7, 50);
    list.SetResult(7, rrLoaded);
    EXPECT_EQ(list.GetItemText(1, colResult), "");
    EXPECT_TRUE(mainWindow.Messages().empty());
}

TEST_F(DBInfoTableTest, GetMarkedReadsExactlyYesInDisplayOrder) {
    for (const char* name : {"b", "c", "a"})
        Add({name, bsNew});
    FillQuietly();
    // The click lands 50 pixels inside the name title and sorts ascending by name. Names b, c and
    // a give records 2, 0 and 1 in display order.
    QTest::mouseClick(list.horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(list.horizontalHeader()->sectionViewportPosition(colName) + 50, 5));
    std::vector<int> marked;
    list.GetMarked(marked, 0);
    EXPECT_EQ(marked, (std::vector<int>{2, 0, 1}));
    list.SetMark(list.FindRow(0), colConnect, maNo);
    // The second argument picks the column: 0 reads the download marks, 1 the connect marks.
    list.GetMarked(marked, 1);
    EXPECT_EQ(marked, (std::vector<int>{2, 1}));

    for (int row = 0; row < 3; ++row) {
        // A lowercase first letter and a trailing space are not the exact yes text, so no row
        // counts as marked.
        list.SetItemText(row, colDownload, "да");
        list.SetItemText(row, colConnect, "Да ");
    }
    list.GetMarked(marked, 0);
    EXPECT_TRUE(marked.empty());
    list.GetMarked(marked, 1);
    EXPECT_TRUE(marked.empty());
    list.SetMark(0, 0, maRecheck);
    EXPECT_EQ(mainWindow.TakeMessages().back(), kUnmarked);
}

TEST_F(DBInfoTableTest, ClearEmptiesTheListSilently) {
    Add({"one", bsNew});
    FillQuietly();
    // Clear drops every row without posting, unlike Fill.
    list.Clear();
    EXPECT_EQ(list.GetRowCount(), 0);
    EXPECT_EQ(list.FindRow(0), -1);
    EXPECT_TRUE(mainWindow.Messages().empty());
}

} // namespace

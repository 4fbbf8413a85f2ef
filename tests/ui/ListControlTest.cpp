/*
 * Checks ListControl through a subclass whose sort key is the item data divided by 10. The
 * subclass also records begin-track requests and width changes and can refuse tracks. The fixture
 * builds two centred columns, each 100 pixels wide, and four rows with data 31, 10, 20 and 11
 * written as text in column 0. Tests then drive sorting, header drags, title clicks and keys
 * through QTest.
 */
#include "app/ListControl.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTest>

#include <vector>

namespace {

// A list without accelerators that compares rows by their item data and records the header's
// notifications.
class RecordingList : public ListControl {
public:
    std::vector<std::pair<int, int>> widthChanges; // column, width
    std::vector<int> tracks;
    // OnBeginTrack returns this flag, so true refuses the drag.
    bool refuseTracks = false;

protected:
    int OnCompareItems(int itemData1, int itemData2, int) const override {
        // Dividing by 10 makes 10 and 11 equal keys, which exposes whether the sort is stable.
        return (itemData1 / 10 > itemData2 / 10) - (itemData1 / 10 < itemData2 / 10);
    }
    bool OnBeginTrack(int column) override {
        tracks.push_back(column);
        return refuseTracks;
    }
    void OnColumnWidthChanged(int column, int width) override { widthChanges.emplace_back(column, width); }
};

class ListControlTest : public testing::Test {
protected:
    ListControlTest() {
        list.InsertColumn(QStringLiteral("first"), ListControl::LVCFMT_CENTER);
        list.InsertColumn(QStringLiteral("second"), ListControl::LVCFMT_CENTER);
        list.SetColumnWidth(0, 100);
        list.SetColumnWidth(1, 100);
        for (int data : {31, 10, 20, 11}) {
            const int row = list.InsertItem(data);
            list.SetItemText(row, 0, QString::number(data));
        }
        list.resize(300, 200);
        list.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
        list.setFocus();
        // Drops the reports that the two SetColumnWidth calls above produced, so tests see only
        // their own changes.
        list.widthChanges.clear();
    }

    std::vector<int> Data() const {
        std::vector<int> data;
        for (int row = 0; row < list.rowCount(); ++row)
            data.push_back(list.GetItemData(row));
        return data;
    }

    RecordingList list;
};

TEST_F(ListControlTest, SortIsStableAndMovesSelectionAndFocusWithTheRows) {
    // The selection follows its row: 31 is at row 0 before the sort and at row 3 after it.
    list.selectRow(0); // 31
    list.SetSortColumn(0, 1);
    EXPECT_EQ(Data(), (std::vector<int>{31, 10, 20, 11})); // marking the header sorts nothing
    list.Sort();
    EXPECT_EQ(Data(), (std::vector<int>{10, 11, 20, 31}));
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int>{3}));
    EXPECT_EQ(list.currentRow(), 3);
    list.SetSortColumn(0, 0);
    list.Sort();
    // Descending keeps 10 before 11 because equal keys keep their earlier order.
    EXPECT_EQ(Data(), (std::vector<int>{31, 20, 10, 11}));
    EXPECT_EQ(list.GetItemText(0, 0), "31");
    // An out-of-range row reads as data 0 and empty text.
    EXPECT_EQ(list.GetItemData(9), 0);
    EXPECT_EQ(list.GetItemText(9, 0), "");
    // The leftmost column is left-aligned whatever its format, the others as they say.
    EXPECT_EQ(list.item(0, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(list.item(0, 1)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));
}

TEST_F(ListControlTest, EveryWidthChangeIsReportedAndZeroHides) {
    list.SetColumnWidth(1, 0);
    list.SetColumnWidth(1, 0);
    list.SetColumnWidth(0, 5);
    EXPECT_EQ(list.GetColumnWidth(1), 0);
    EXPECT_EQ(list.GetColumnWidth(0), 5);
    // Setting width 0 twice is reported only once, so a report comes only when the width actually
    // changes.
    EXPECT_EQ(list.widthChanges, (std::vector<std::pair<int, int>>{{1, 0}, {0, 5}}));
}

TEST_F(ListControlTest, APressOnADividerAsksBeforeTheDrag) {
    QWidget* header = list.horizontalHeader()->viewport();
    const int y = list.horizontalHeader()->height() / 2;
    list.refuseTracks = true;
    // Column 0 ends at x=100, so x=99 is on its divider. The refusal keeps the width at 100 and
    // nothing is reported.
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(99, y));
    QTest::mouseMove(header, QPoint(150, y));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(150, y));
    // x=101 still counts as column 0's divider, so the request names column 0.
    QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(101, y)); // automatic width of column 0
    ASSERT_GE(list.tracks.size(), 2u);                              // the press, and the double click
    EXPECT_EQ(list.tracks, std::vector<int>(list.tracks.size(), 0));
    EXPECT_EQ(list.GetColumnWidth(0), 100);
    EXPECT_TRUE(list.widthChanges.empty());

    list.refuseTracks = false;
    list.tracks.clear();
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(199, y));
    QTest::mouseMove(header, QPoint(230, y));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(230, y));
    // Dragging column 1's divider from 199 to 230 adds 31 to its width of 100, giving 131.
    EXPECT_EQ(list.GetColumnWidth(1), 131);
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(50, y)); // a title, not a divider
    EXPECT_EQ(list.tracks, (std::vector<int>{1}));
}

TEST_F(ListControlTest, ClickOnATitleSortsANewColumnAscendingTheSameOneReversed) {
    QWidget* header = list.horizontalHeader()->viewport();
    const int y = list.horizontalHeader()->height() / 2;
    // Direction 1 means ascending; a click on a new column starts ascending.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(50, y));
    EXPECT_EQ(list.GetSortColumn(), 0);
    EXPECT_EQ(list.GetSortDirection(), 1);
    EXPECT_EQ(Data(), (std::vector<int>{10, 11, 20, 31}));
    // A second click on the same column reverses the direction to 0, which shows in the header as
    // a descending indicator.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(50, y));
    EXPECT_EQ(list.GetSortDirection(), 0);
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(Data(), (std::vector<int>{31, 20, 10, 11}));
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(150, y));
    EXPECT_EQ(list.GetSortColumn(), 1);
    EXPECT_EQ(list.GetSortDirection(), 1);
    EXPECT_EQ(list.horizontalHeader()->sortIndicatorSection(), 1);
}

TEST_F(ListControlTest, KeysThatOnlyQtItemViewsKnowDoNothing) {
    list.setCurrentCell(1, 0);
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    // Ctrl+A selects nothing, Ctrl+C leaves the clipboard alone, and Tab leaves the current row in
    // place, yet Down still moves to row 2.
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&list, Qt::Key_Tab);
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int>{1}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.currentRow(), 2);
}

} // namespace

/*
 * Builds a CDBInfoTable over a DBAnalyzer that is shown offscreen. A recorder stands as theApp's
 * main window and catches the messages the list posts, and a fresh program folder holds the
 * settings. Tests first call Add to put records into the analyser, then call Fill or FillQuietly
 * to make the rows, and then act through the mouse helpers, which need the window to be exposed.
 * Rows are found by record index through FindRow, because records in the bsActual state get no
 * row.
 */
#pragma once
// The list of bases, filled from a real analyser, shown offscreen, with a recorder as theApp's
// main window and a fresh program folder for the settings.
#include "app/DBInfoTable.h"

#include "app/WindowMessage.h"
#include "engine/DBAnalyzer.h"
#include "foundation/LumbrakeApp.h"
#include "support/ProgramFolder.h"
#include "support/ui/MainWindowRecorder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include <cstdint>
#include <string>
#include <vector>

namespace uitest {

using testsupport::PostedMessage;

// The last field is 1 while any row still holds a mark and 0 once none does, as the message tests
// show.
inline const PostedMessage kMarked{WM_MARKS_CHANGED, 0, 1};
inline const PostedMessage kUnmarked{WM_MARKS_CHANGED, 0, 0};

inline const QString kYes = QStringLiteral("Да");
inline const QString kNo = QStringLiteral("Нет");

// Defaults give a new base of 1 byte with server date 20240115, which the list shows as
// 15.01.2024, and user date 0, which it shows as an empty cell.
struct Base {
    std::string name;
    tBaseState state = bsNew;
    double size = 1;
    std::uint32_t serverDate = 20240115;
    std::uint32_t userDate = 0;
};

class DBInfoTableFixture : public testing::Test {
protected:
    // The window must be exposed before visualRect and the simulated mouse events give real
    // positions inside the cells.
    DBInfoTableFixture() {
        list.resize(1100, 260);
        list.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
    }

    // Adds a record to the analyser; returns its index.
    int Add(const Base& base) {
        DBInfo info;
        // The count is read before AddBase, so it is the index of the next record, and
        // GetAt(index) is then expected to return the one just added.
        const int index = static_cast<int>(analyzer.GetCount());
        info.name = base.name;
        // Code, path and md5 carry the index so each cell can be traced to its record; the third
        // Add gives C2, base2.rar and md5-2.
        info.code = "C" + std::to_string(index);
        info.type = 0;
        info.typeName = "Сборник";
        info.serverDate = base.serverDate;
        info.path = "base" + std::to_string(index) + ".rar";
        info.md5 = "md5-" + std::to_string(index);
        info.archiveSize = base.size;
        analyzer.AddBase(info);
        DBInfo* added = analyzer.GetAt(static_cast<unsigned>(index));
        EXPECT_NE(added, nullptr);
        if (added) {
            // State and user date are written on the stored record after it is added.
            added->state = base.state;
            added->userDate = base.userDate;
        }
        return index;
    }

    // Fills the list and forgets the messages of the fill.
    int FillQuietly() {
        const int count = list.Fill();
        // Fill posts one marks message for each row; dropping them leaves only the messages of the
        // step under test.
        mainWindow.TakeMessages();
        return count;
    }

    // Returns the download mark first and the connect mark second.
    std::vector<QString> Marks(int row) const {
        return {list.GetItemText(row, colDownload), list.GetItemText(row, colConnect)};
    }

    QPoint CellCenter(int row, int column) const {
        // The point is in viewport coordinates, which is what the mouse helpers send to
        // list.viewport().
        return list.visualRect(list.model()->index(row, column)).center();
    }

    void DoubleClick(int row, int column) {
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, CellCenter(row, column));
    }

    void SelectRows(const std::vector<int>& rows) {
        // Clearing first leaves only the given rows selected; Rows widens each column-0 index to
        // its whole row.
        list.clearSelection();
        for (int row : rows)
            list.selectionModel()->select(list.model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Right-clicks at a point of the rows' area or of the header; returns the menu it opened.
    QMenu* RightClick(QWidget* where, QPoint position) {
        QTest::mouseClick(where, Qt::RightButton, {}, position);
        // Returns null when the click opened no popup.
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    static void Choose(QMenu* menu, int command) {
        // The command is matched against each action's data; the action is clicked at its centre,
        // and the test fails if no action matches.
        for (QAction* action : menu->actions()) {
            if (action->data().toInt() == command) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        ADD_FAILURE() << "no command " << command;
    }

    QMenu* ColumnMenu() {
        QHeaderView* header = list.horizontalHeader();
        // A point 20 pixels in lands on the first visible section whenever that section is wider
        // than 20 pixels.
        return RightClick(header->viewport(), QPoint(20, header->height() / 2));
    }

    testsupport::ProgramFolder folder;
    testsupport::MainWindowRecorder mainWindow;
    // The analyser is declared before the list, so it is built before the list takes its address
    // and destroyed after the list.
    DBAnalyzer analyzer;
    CDBInfoTable list{&analyzer};
};

} // namespace uitest

#include "ui/DBInfoTableFixture.h"

#include "app/DialogUnits.h"
#include "app/UiResources.h"
#include "support/ui/WidgetPicture.h"

#include <gtest/gtest.h>

namespace {

using namespace uitest;

class DBInfoTablePicture : public DBInfoTableFixture {};

// The list as the main dialog shows it after a check and part of a run: pictures/db-info-table.png
// at the size of control 1002, db-info-table-wide.png with every shown column in view, sorted
// by the server's date, and the two menus.
TEST_F(DBInfoTablePicture, FilledListForPeopleToLookAt) {
    // The template's "MS Shell Dlg" does not exist here; the dialog takes the default sans font.
    const QFont font(QStringLiteral("DejaVu Sans"), 8);
    list.setFont(font);
    list.LoadLayout();
    Add({"Федеральные единичные расценки на строительные работы", bsUpdate, 52.4e6, 20240301, 20231215});
    Add({"Территориальные сметные нормативы Москвы", bsNew, 1000000, 20240210, 0});
    Add({"Сборник цен на материалы, 1 квартал", bsUpdate, 1536, 20240115, 20231001});
    Add({"Индексы изменения сметной стоимости", bsNew, 2.0 * 1024 * 1024 * 1024, 20240120, 0});
    Add({"Технологические части", bsDownloaded, 730, 20240105, 20230701});
    Add({"Накладные расходы и сметная прибыль", bsUpdate, 4.5e6, 20240228, 20240101});
    FillQuietly();
    list.SetMark(1, colConnect, maNo);
    list.SetMark(5, colDownload, maNo);
    list.SetProgress(3, 42);
    list.SetProgress(0, 100);
    list.SetResult(0, rrLoaded);
    list.ClearProcessedMarks();
    SelectRows({2});

    const auto dialog = UiResources::LoadDialog(102);
    ASSERT_TRUE(dialog);
    list.resize(DialogUnits(font).ToPixels(dialog->Control(1002)->rect).size());
    EXPECT_FALSE(testsupport::SaveWidgetPicture(list, QStringLiteral("db-info-table")).isEmpty());

    int width = 2 * list.frameWidth() + 20;
    for (int c = 0; c < kColumnCount; ++c)
        width += list.GetColumnWidth(c);
    list.resize(width, list.height() + 20);
    list.SetSortColumn(colServerDate, 1);
    list.Sort();
    EXPECT_FALSE(testsupport::SaveWidgetPicture(list, QStringLiteral("db-info-table-wide")).isEmpty());

    QMenu* menu = ColumnMenu();
    ASSERT_TRUE(menu);
    EXPECT_FALSE(
        testsupport::SaveWidgetPicture(*menu, QStringLiteral("db-info-table-column-menu")).isEmpty());
    menu->close();
    menu = RightClick(list.viewport(), CellCenter(1, colName));
    ASSERT_TRUE(menu);
    EXPECT_FALSE(testsupport::SaveWidgetPicture(*menu, QStringLiteral("db-info-table-row-menu")).isEmpty());
    menu->close();
}

} // namespace

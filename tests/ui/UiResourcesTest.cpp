/*
 * Checks the program's resources as loaded by number: menus, accelerator tables, dialog templates
 * and images. A number with no resource of the asked kind gives an empty result rather than an
 * error. Also checks how dialog units become pixels for a given font, and that window messages
 * posted through the Qt event queue stay queued until the posted events are sent, then arrive in
 * posting order.
 */
#include "app/DialogUnits.h"
#include "app/UiResources.h"
#include "app/WindowMessage.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QObject>

#include <vector>

namespace {

TEST(UiResources, ColumnMenuHasThirteenItemsCheckedButTheLast) {
    const auto menu = UiResources::LoadMenu(132);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items.size(), 13u);
    EXPECT_EQ(menu->items[0].id, 32771);
    EXPECT_EQ(menu->items[0].text, QStringLiteral("Название базы"));
    EXPECT_EQ(menu->items[12].id, 32783);
    EXPECT_EQ(menu->items[12].text, QStringLiteral("Хэш-код"));
    // Commands run consecutively from 32771. Every item is checkable, and only the last one, at
    // index 12, starts unchecked.
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        EXPECT_EQ(menu->items[i].id, 32771 + static_cast<int>(i));
        EXPECT_TRUE(menu->items[i].checkable);
        EXPECT_EQ(menu->items[i].checked, i != 12) << i;
    }
}

TEST(UiResources, RowMenuBuildsActionsWithCommandsAndOneSeparator) {
    const auto menu = UiResources::LoadMenu(134);
    ASSERT_TRUE(menu);
    QMenu* popup = UiResources::BuildPopupMenu(*menu, nullptr);
    std::vector<int> commands;
    std::vector<QString> texts;
    for (QAction* action : popup->actions()) {
        commands.push_back(UiResources::CommandOf(action));
        texts.push_back(action->text());
        EXPECT_FALSE(action->isCheckable());
    }
    // The separator in fifth place reports command 0, and no action of this menu is checkable.
    EXPECT_EQ(commands, (std::vector<int>{32785, 32786, 32787, 32788, 0, 32789}));
    EXPECT_EQ(texts[5], QStringLiteral("Копировать"));
    EXPECT_TRUE(popup->actions()[4]->isSeparator());
    // BuildPopupMenu was given no parent, so the test deletes the menu itself.
    delete popup;
}

TEST(UiResources, SelectAllAcceleratorAndMissingResources) {
    const auto table = UiResources::LoadAccelerators(135);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 1u);
    EXPECT_EQ((*table)[0].key, QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_EQ((*table)[0].command, 32790);

    // Each kind is looked up only in its own table: 132 exists as a menu but not as an accelerator
    // table.
    EXPECT_FALSE(UiResources::LoadMenu(133));
    EXPECT_FALSE(UiResources::LoadAccelerators(132));
    EXPECT_FALSE(UiResources::LoadDialog(999));
    EXPECT_TRUE(UiResources::LoadImage(999).isNull());
}

TEST(UiResources, MainDialogTemplate) {
    const auto dialog = UiResources::LoadDialog(102);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->rect, QRect(0, 0, 451, 200));
    EXPECT_EQ(dialog->fontPoints, 8);
    ASSERT_EQ(dialog->controls.size(), 10u);
    const DialogControlResource* process = dialog->Control(1006);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->text, QStringLiteral("Обработать обновления"));
    EXPECT_EQ(process->rect, QRect(349, 176, 94, 14));
    EXPECT_TRUE(dialog->Control(1002)->HasStyle(QStringLiteral("LVS_SHOWSELALWAYS")));
    EXPECT_FALSE(dialog->Control(1055)->HasStyle(QStringLiteral("WS_VISIBLE")));
    EXPECT_EQ(dialog->Control(4242), nullptr);
}

TEST(DialogUnits, ScaleCornersByTheFontsAverageWidthAndHeight) {
    const DialogUnits units(QFont(QStringLiteral("DejaVu Sans"), 8));
    ASSERT_GT(units.BaseX(), 0);
    ASSERT_GT(units.BaseY(), 0);
    // ToPixelsX(4) equals BaseX and ToPixelsY(8) equals BaseY, so one base unit spans four
    // horizontal or eight vertical dialog units.
    EXPECT_EQ(units.ToPixelsX(4), units.BaseX());
    EXPECT_EQ(units.ToPixelsY(8), units.BaseY());
    // Two controls that touch in dialog units touch in pixels.
    const QRect left = units.ToPixels(QRect(7, 11, 77, 14));
    const QRect right = units.ToPixels(QRect(84, 11, 50, 14));
    // Here 7 + 77 = 84, so the first control's right edge is the second's left edge, and
    // converting each rectangle must keep the two touching.
    EXPECT_EQ(left.x() + left.width(), right.x());
}

class MessageSink : public QObject {
public:
    std::vector<std::pair<int, qintptr>> received;

protected:
    bool event(QEvent* e) override {
        if (const int message = WindowMessage::MessageOf(e)) {
            // MessageOf gives 0 for any other event. Only window messages are recorded, with their
            // LParam, and consumed; everything else goes on to QObject.
            received.emplace_back(message, static_cast<const WindowMessage*>(e)->LParam());
            return true;
        }
        return QObject::event(e);
    }
};

TEST(WindowMessage, PostedMessagesArriveInOrderAfterTheCurrentHandler) {
    MessageSink sink;
    WindowMessage::Post(&sink, WM_MARKS_CHANGED, 0, 1);
    WindowMessage::Post(&sink, WM_MARKS_CHANGED, 0, 0);
    // A message to no receiver never reaches the sink.
    WindowMessage::Post(nullptr, WM_MARKS_CHANGED, 0, 1);
    // Post only queues the message: nothing arrives until the posted events are sent, and then in
    // posting order.
    EXPECT_TRUE(sink.received.empty());
    QCoreApplication::sendPostedEvents(&sink);
    EXPECT_EQ(sink.received, (std::vector<std::pair<int, qintptr>>{{0x433, 1}, {0x433, 0}}));
}

} // namespace

// Which key a shortcut names: a letter of another script becomes its key's Latin letter only
// with Ctrl, Alt or Meta held (offscreen there is no X server, so the US layout answers).
#include "app/KeyboardLayout.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace {

constexpr Qt::Key kCyrillicEf = Qt::Key(0x424); // on the key of A (scan code 38)

struct Press {
    const char* name;
    Qt::KeyboardModifiers modifiers;
    Qt::Key expected;
};

void PrintTo(const Press& c, std::ostream* out) {
    *out << c.name;
}

class LatinKey : public testing::TestWithParam<Press> {};

TEST_P(LatinKey, OnlyAShortcutTakesTheLatinLetter) {
    const Press& c = GetParam();
    const QKeyEvent press(QEvent::KeyPress, kCyrillicEf, c.modifiers, 38, 0x6c6, 0x4, QStringLiteral("ф"));
    EXPECT_EQ(KeyboardLayout::LatinKey(press), QKeyCombination(c.modifiers, c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Modifiers, LatinKey,
    testing::Values(Press{"Alone", Qt::NoModifier, kCyrillicEf},
                    Press{"Shift", Qt::ShiftModifier, kCyrillicEf},
                    Press{"Ctrl", Qt::ControlModifier, Qt::Key_A}, Press{"Alt", Qt::AltModifier, Qt::Key_A},
                    Press{"Meta", Qt::MetaModifier, Qt::Key_A},
                    Press{"CtrlShift", Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_A}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

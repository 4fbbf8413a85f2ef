#include "app/KeyboardLayout.h"

#include <QChar>
#include <QGuiApplication>
#include <QKeyEvent>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace {

struct ContextUnref {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapUnref {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using Context = std::unique_ptr<xkb_context, ContextUnref>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapUnref>;

xkb_context* TheContext() {
    static const Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    return context.get();
}

std::optional<Qt::Key> LatinLetter(xkb_keysym_t symbol) {
    if (symbol >= XKB_KEY_a && symbol <= XKB_KEY_z)
        return Qt::Key(Qt::Key_A + (symbol - XKB_KEY_a));
    if (symbol >= XKB_KEY_A && symbol <= XKB_KEY_Z)
        return Qt::Key(Qt::Key_A + (symbol - XKB_KEY_A));
    return std::nullopt;
}

// The key's unshifted symbol in the first layout of the keymap where that is a Latin letter.
std::optional<Qt::Key> LatinLetterOf(xkb_keymap* keymap, xkb_keycode_t key) {
    if (keymap == nullptr)
        return std::nullopt;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        const xkb_keysym_t* symbols = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &symbols) == 1)
            if (const auto letter = LatinLetter(symbols[0]))
                return letter;
    }
    return std::nullopt;
}

// The layouts the user has now: asked of the X server at each call, since they may change while
// the program runs (and a press of a shortcut is rare enough). None without an X server.
Keymap DisplayKeymap() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr || TheContext() == nullptr)
        return nullptr;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0)
        return nullptr;
    return Keymap(
        xkb_x11_keymap_new_from_device(TheContext(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// The last resort of a keyboard without a Latin layout, as the letters are printed on its keys.
xkb_keymap* UsKeymap() {
    static const Keymap keymap = [] {
        const xkb_rule_names names{nullptr, nullptr, "us", nullptr, nullptr};
        return Keymap(TheContext()
                          ? xkb_keymap_new_from_names(TheContext(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                          : nullptr);
    }();
    return keymap.get();
}

} // namespace

QKeyCombination KeyboardLayout::LatinKey(const QKeyEvent& event) {
    const QKeyCombination pressed = event.keyCombination();
    const int key = event.key();
    const bool otherLetter = key > 0x7f && key <= 0xffff && QChar(char16_t(key)).isLetter();
    if (!otherLetter || event.nativeScanCode() == 0)
        return pressed;
    const auto code = static_cast<xkb_keycode_t>(event.nativeScanCode());
    std::optional<Qt::Key> latin = LatinLetterOf(DisplayKeymap().get(), code);
    if (!latin)
        latin = LatinLetterOf(UsKeymap(), code);
    return latin ? QKeyCombination(pressed.keyboardModifiers(), *latin) : pressed;
}

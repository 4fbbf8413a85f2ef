#include "app/KeyboardLayout.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QChar>
#include <QGuiApplication>
#include <QKeyEvent>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace {

// The XKB protocol's event types (xcb/xkb.h, which does not compile as C++, has them too).
constexpr std::uint8_t kXkbNewKeyboardNotify = 0;
constexpr std::uint8_t kXkbMapNotify = 1;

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

xcb_connection_t* DisplayConnection() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The layouts the user has now, compiled from the X server's keymap at the first use and again
// after each change of the layouts, which the server announces to Qt's connection with XKB's
// NewKeyboardNotify or MapNotify (Qt asks for both); compiling it takes longer than a key press
// may. None without an X server.
class DisplayKeymap : public QAbstractNativeEventFilter {
public:
    xkb_keymap* Get() {
        xcb_connection_t* connection = DisplayConnection();
        if (connection == nullptr || TheContext() == nullptr)
            return nullptr;
        if (!watching) {
            watching = true;
            std::uint8_t baseEvent = 0;
            if (xkb_x11_setup_xkb_extension(
                    connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &baseEvent, nullptr) != 0)
                xkbBaseEvent = baseEvent;
            qGuiApp->installNativeEventFilter(this);
        }
        // Without the extension's events a change cannot be told: the keymap is asked for anew.
        if (stale || xkbBaseEvent < 0) {
            keymap = Compile(connection);
            stale = false;
        }
        return keymap.get();
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (xkbBaseEvent < 0 || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // An XKB event carries its own type in the byte after the response type.
        if ((event->response_type & 0x7f) == xkbBaseEvent &&
            (event->pad0 == kXkbNewKeyboardNotify || event->pad0 == kXkbMapNotify))
            stale = true;
        return false; // Qt handles it as well
    }

private:
    static Keymap Compile(xcb_connection_t* connection) {
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
        if (device < 0)
            return nullptr;
        return Keymap(
            xkb_x11_keymap_new_from_device(TheContext(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }

    Keymap keymap;
    bool watching = false;
    bool stale = true;
    int xkbBaseEvent = -1;
};

DisplayKeymap& TheDisplayKeymap() {
    static DisplayKeymap keymap;
    return keymap;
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
    // Only these make a key press a shortcut; a letter typed alone stays the letter.
    if ((event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0)
        return pressed;
    const int key = event.key();
    const bool otherLetter = key > 0x7f && key <= 0xffff && QChar(char16_t(key)).isLetter();
    if (!otherLetter || event.nativeScanCode() == 0)
        return pressed;
    const auto code = static_cast<xkb_keycode_t>(event.nativeScanCode());
    std::optional<Qt::Key> latin = LatinLetterOf(TheDisplayKeymap().Get(), code);
    if (!latin)
        latin = LatinLetterOf(UsKeymap(), code);
    return latin ? QKeyCombination(pressed.keyboardModifiers(), *latin) : pressed;
}

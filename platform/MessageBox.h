#pragma once
// The owner of message boxes: what the message catalogue shows its boxes through. The main
// dialog implements it with real boxes; tests install a scripted one.
#include <string>

namespace platform {

// Box styles and results, valued as in Windows.
inline constexpr unsigned MB_OK = 0x00;
inline constexpr unsigned MB_OKCANCEL = 0x01;
inline constexpr unsigned MB_YESNO = 0x04;
inline constexpr unsigned MB_RETRYCANCEL = 0x05;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class MessageBoxOwner {
public:
    virtual ~MessageBoxOwner() = default;
    // Shows a modal box and returns the button pressed (IDOK, IDCANCEL, ...).
    virtual int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
};

} // namespace platform

#include "platform/SystemError.h"

#include <cstring>

namespace platform {

std::optional<std::string> SystemErrorText(int code) {
    if (code == kErrorLinkOfAnotherAccount)
        return "a link of another account";
    if (code == kErrorFileOfAnotherAccount)
        return "a file of another account";
    if (code == kErrorFileOfAnotherAccountWhereAnyoneWrites)
        return "a file of another account in a folder that any account may write";
    // strerror invents "Unknown error N" for a code it does not know; such a code has no text,
    // and "Success" is no reason for a failure.
    if (code == 0 || ::strerrorname_np(code) == nullptr)
        return std::nullopt;
    char buffer[256];
    return std::string(::strerror_r(code, buffer, sizeof buffer));
}

} // namespace platform

#include "platform/LocalSocket.h"

#include "platform/NamedMutex.h"

namespace platform {

std::string LocalSocketPath(std::string_view name) {
    std::string file;
    for (char c : name)
        file += c == '/' ? '_' : c;
    return NamedMutex::Folder() + "/" + file;
}

} // namespace platform

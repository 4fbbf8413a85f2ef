#include "platform/LocalSocket.h"

#include "platform/NamedMutex.h"

#include <cstdint>
#include <cstdio>

namespace platform {

namespace {

constexpr size_t kMaxSocketPath = 107;

// FNV-1a: the same for every copy of the program, whatever built it.
std::string DigestOf(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

std::string LocalSocketPath(std::string_view name) {
    std::string file;
    for (char c : name)
        file += c == '/' ? '_' : c;
    const std::string folder = NamedMutex::Folder();
    // A home folder with a long name leaves no room for the title.
    if (folder.size() + 1 + file.size() > kMaxSocketPath)
        file = DigestOf(name) + ".sock";
    return folder + "/" + file;
}

} // namespace platform

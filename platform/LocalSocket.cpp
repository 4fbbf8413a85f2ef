#include "platform/LocalSocket.h"

#include "platform/FolderOwner.h"
#include "platform/NamedMutex.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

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

// A real folder of the user's, in which nobody else can create a name.
bool OwnFolder(const std::string& folder) {
    struct stat st {};
    return !folder.empty() && ::lstat(folder.c_str(), &st) == 0 &&
           CheckFolderOwner(-1, st, FolderRule::kUsersAlone) == FolderOwnerFault::kNone;
}

std::string SocketFolder() {
    if (const std::string locks = NamedMutex::Folder(); OwnFolder(locks))
        return locks;
    const std::string own = NamedMutex::AccountFolder();
    if (!own.empty() && ::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return OwnFolder(own) ? own : std::string();
}

} // namespace

std::string LocalSocketPath(std::string_view name) {
    std::string file;
    for (char c : name)
        file += c == '/' ? '_' : c;
    const std::string folder = SocketFolder();
    if (folder.empty())
        return {};
    // A home folder with a long name leaves no room for the title.
    if (folder.size() + 1 + file.size() > kMaxSocketPath)
        file = DigestOf(name) + ".sock";
    return folder + "/" + file;
}

} // namespace platform

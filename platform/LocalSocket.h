#pragma once
// Local sockets by name, in the same system-wide folder as the named mutexes: the stand-in for
// finding another process's window by its title. The folder follows NamedMutex::Folder, so
// tests that give the mutexes a folder of their own give their sockets one too.
#include <string>
#include <string_view>

namespace platform {

// The native path of the local socket called `name` ("/" in a name becomes "_"). A socket path
// holds at most 107 bytes: where the folder leaves no room for the name, a 16-digit digest of the
// name stands for it. The folder itself must leave room for that.
std::string LocalSocketPath(std::string_view name);

} // namespace platform

#pragma once
// Local sockets by name: the stand-in for finding another process's window by its title. They
// lie in a folder of the account's own, where no other account can listen on a name first: the
// lock folder (NamedMutex::Folder) when it belongs to the user and nobody else may write to it
// (the default ~/.kestrom, or a private folder that KESTROM_MUTEX_DIR names, as the tests give
// each run), else ~/.kestrom whatever KESTROM_MUTEX_DIR says (a folder that the lock files share
// with other accounts).
#include <string>
#include <string_view>

namespace platform {

// The native path of the local socket called `name` ("/" in a name becomes "_"), or empty when
// the account has no folder of its own for it. ~/.kestrom is made (for the user alone) when it
// is missing. A socket path holds at most 107 bytes: where the folder leaves no room for the
// name, a 16-digit digest of the name stands for it. The folder itself must leave room for that.
std::string LocalSocketPath(std::string_view name);

} // namespace platform

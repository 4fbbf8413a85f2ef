#pragma once
// Named mutexes ("Global\Name") as lock files held with flock in one system-wide folder. The
// kernel releases the lock when its holder ends, so a mutex exists exactly while some process
// (this one included) holds it.
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class NamedMutex {
public:
    // Creates the mutex and holds it. When another holder has it already, nothing is held:
    // the result is empty and alreadyExists is true (the ERROR_ALREADY_EXISTS case).
    static std::unique_ptr<NamedMutex> Create(std::string_view name, bool& alreadyExists);

    // True when the mutex exists and could be opened with full access.
    static bool OpenExisting(std::string_view name);

    // The folder of the lock files: the environment variable KESTROM_MUTEX_DIR, else a folder
    // below the system's temporary folder. Tests set their own so that they never collide.
    static std::string Folder();
    static void SetFolderForTest(std::string folder);

    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

private:
    explicit NamedMutex(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace platform

#pragma once
// Named mutexes ("Global\Name") as lock files held with flock in one folder. The kernel releases
// the lock when its holder ends, so a mutex exists exactly while some process (this one
// included) holds it.
//
// The folder and its lock files are checked before use, so that no other account can turn a
// lock against the user: the folder must be a real folder (not a link) owned by the user or by
// root and writable by nobody else unless it is sticky; a lock file must be a regular file with
// one name, owned by the user or by root. Links are never followed, a file found in a lock's
// place is never written, truncated or given another mode, and a new lock file is created
// exclusively with mode 0600, so that only its owner can open it.
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// What made a lock folder or a lock file unusable.
enum class LockFault {
    kNone,
    kFolderNotAFolder,       // a link, a file or anything else but a real folder
    kFolderOfAnotherAccount, // owned by neither the user nor root
    kFolderWritableByOthers, // writable by its group or by everyone, and not sticky
    kFolderUnusable,         // cannot be made or opened (no home folder, no access, ...)
    kFileNotAFile,           // a link, a FIFO, a folder or anything else but a regular file
    kFileHasOtherNames,      // a regular file with more than one name (hard links)
    kFileOfAnotherAccount,   // owned by neither the user nor root
    kFileUnusable,           // cannot be created, opened or locked (no access, ...)
};

// Why a lock could not be had, and where.
struct LockRefusal {
    LockFault fault = LockFault::kNone;
    std::string path; // the folder or the lock file (native form); empty when there is no folder
    int error = 0;    // the errno of kFolderUnusable and kFileUnusable, 0 when the system gave none
};

class NamedMutex {
public:
    // Creates the mutex and holds it, creating the folder (mode 0700) when it is missing. When
    // another holder has it already, nothing is held: the result is empty and alreadyExists is
    // true (the ERROR_ALREADY_EXISTS case). Any other failure gives an empty result and, in
    // `refusal` when given, why: the folder or the lock file failed the checks (nothing there is
    // touched), or could not be made, opened or locked.
    static std::unique_ptr<NamedMutex> Create(std::string_view name, bool& alreadyExists,
                                              LockRefusal* refusal = nullptr);

    // True when the mutex exists and could be opened with full access. A folder or lock file
    // that fails the checks counts as a mutex that cannot be opened; nothing is created.
    static bool OpenExisting(std::string_view name);

    // The folder of the lock files (native form): the environment variable KESTROM_MUTEX_DIR,
    // else AccountFolder(). Tests set their own so that they never collide.
    static std::string Folder();
    // ".kestrom" in the home folder of the user's account (as the account database gives it, so
    // that the runs of a scheduler and of a desktop session agree), which no other account can
    // prepare; empty when the account has no home folder.
    static std::string AccountFolder();
    static void SetFolderForTest(std::string folder);

    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

private:
    explicit NamedMutex(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace platform

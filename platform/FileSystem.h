#pragma once
// The file and folder services of the Windows API, with the semantics the program relies on,
// over POSIX. Every path is in the program's Windows form (see Paths.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class HeldFolder;

enum class CreateFolderResult { Created, AlreadyExists, Failed };

// Who may write in a folder that the program makes.
enum class NewFolderAccess {
    kAsTheUmaskAllows, // 0777 less the umask: a folder that the accounts of a shared group may share
    kUserWritesAlone,  // 0755 less the umask: never group- or world-writable by the program's doing
};

// Creates one folder (its parent must exist). A trailing backslash is allowed.
CreateFolderResult CreateFolder(std::string_view path,
                                NewFolderAccess access = NewFolderAccess::kAsTheUmaskAllows);

// Moves a file (or a folder on the same volume), replacing an existing file of the destination
// name. With allowCopy, a move across volumes copies the file (CopyFileAtomically) and then
// deletes the source; a failed copy leaves the source and the destination as they were. On
// failure errno says why (EISDIR for a folder in the destination's place).
bool MoveFileReplace(std::string_view from, std::string_view to, bool allowCopy = true);

// Gives an existing file a second name (a hard link); never replaces anything. Fails across
// volumes and on file systems without links.
bool LinkFile(std::string_view existing, std::string_view link);

// True when both paths name one and the same file (one file with two names included).
bool SameFile(std::string_view a, std::string_view b);

// True when this process may add names to the folder or remove them (create files in it, move
// files out of it).
bool CanRemoveFrom(std::string_view folder);

// The number of files and folders directly in a folder; nullopt when it cannot be read.
std::optional<std::size_t> CountFolderEntries(std::string_view folder);

// Deletes a file; fails for a folder or a missing file.
bool DeleteFile(std::string_view path);

// Deletes the file at `path` only while that name (not followed, should it be a link) still
// names the file open as `descriptor`; false, and nothing deleted, once it names another.
bool DeleteFileStillOpen(std::string_view path, int descriptor);

// Removes a folder only when it is empty.
bool RemoveFolder(std::string_view path);

// File attribute bits, valued as in Windows.
enum FileAttributes : std::uint32_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrDirectory = 0x10,
    kAttrNormal = 0x80,
};

// Reads the attributes: a folder has kAttrDirectory, a file without the owner's write right
// kAttrReadOnly, a name starting with a dot kAttrHidden; anything else is kAttrNormal.
std::optional<std::uint32_t> GetFileAttributes(std::string_view path);

// Read-only takes the write rights away, its absence gives the owner's write right back.
// Hidden has no meaning for a file's mode here and is accepted without change. A link is never
// followed: it fails, and the file it names keeps its mode.
bool SetFileAttributes(std::string_view path, std::uint32_t attributes);

// True when something of that name exists: a file, a folder, or a link whatever it names (as on
// Windows, where a link's own attributes are read), so that a name taken by a link is never
// taken for a free one.
bool PathFileExists(std::string_view path);
bool PathIsDirectory(std::string_view path);

std::optional<std::uint64_t> GetFileSize(std::string_view path);

struct VolumeSpace {
    std::uint64_t available = 0; // bytes that a writer without the superuser's reserve may still use
    std::uint64_t total = 0;     // bytes of the whole volume
};
// The space of the volume that holds an existing file or folder; nullopt when it cannot be told.
std::optional<VolumeSpace> GetVolumeSpace(std::string_view path);

// Opens the file `name` of a held folder for appending (creating it when missing), writes the
// bytes unchanged and closes it again: the "a+" open of one log line. False when the file cannot
// be opened or not every byte reached it. An empty write only creates or tests the file. The log
// folder may be shared with other accounts, so the open never follows a link and never waits:
// only a regular file of the user's own with no other name is appended to, a missing one is
// created exclusively, and a link, a FIFO, a device, a second name of another file or a file of
// another account counts as a file that cannot be opened (HeldFolder::OpenForAppend). errno
// names a link that fails the link rule (kErrorLinkOfAnotherAccount, platform/LinkRule.h) and a
// file of another account (kErrorFileOfAnotherAccount).
bool AppendToFile(const HeldFolder& folder, std::string_view name, std::string_view bytes);

// The current directory in Windows form, without a trailing backslash (a root keeps its own).
std::string GetCurrentDirectory();
bool SetCurrentDirectory(std::string_view path);

} // namespace platform

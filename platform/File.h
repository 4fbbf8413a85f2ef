#pragma once
// Reading a file and replacing one safely. Every path is in the program's Windows form.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whose files a read accepts.
enum class FileOwners {
    kAny,
    // In a folder that any account may write, only a file of the user, of root or of the folder's
    // owner (platform/LinkRule.h, MayReadAsTheUsers); another is refused (errno
    // kErrorFileOfAnotherAccountWhereAnyoneWrites). For the stores that choose what a run does.
    kTrustedWhereAnyoneWrites,
};

// A file opened for reading; closed when the object goes.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing regular file for reading, as fopen(path, "rb") does on Windows: a
    // folder, a missing file, a FIFO or a device fails at once, without blocking. A link at the
    // path is followed where the link rule lets it be (platform/LinkRule.h); one that fails the
    // rule fails the open (errno kErrorLinkOfAnotherAccount). With refuseLink, every link at the
    // path fails the open. The file is opened in the folder it was found in, held meanwhile, and
    // `owners` says whose file there is read. A file that was open is closed first.
    bool OpenForReading(std::string_view path, bool refuseLink = false, FileOwners owners = FileOwners::kAny);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    // The open file's descriptor (-1 when none is open), still owned by this object.
    int Descriptor() const { return fd_; }

    // Reads up to `size` bytes; fewer only at the end of the file (0 at its end), as fread does.
    // A read error gives nullopt, also when some bytes had arrived before it.
    std::optional<std::size_t> Read(void* buffer, std::size_t size);

private:
    int fd_ = -1;
};

// The whole content of a file (opened as File::OpenForReading does); nullopt, with errno, when it
// cannot be opened or read.
std::optional<std::string> ReadWholeFile(std::string_view path, FileOwners owners = FileOwners::kAny);

// Creates a new file for writing ("wb"), for a writer that must not meet anything already at the
// path: a file, a link, a FIFO or a folder there fails the open (errno EEXIST, ELOOP for a link,
// EISDIR for a folder) and is never
// written through, so that a name another account prepared in a shared folder is never used.
// The file is the user's alone (0600, whatever the umask). Null, with errno, when it cannot be
// made.
std::FILE* CreateNewFile(std::string_view path);

// Creates or replaces a file with `bytes` so that, whatever happens on the way (a crash, a full
// disk), the file holds either its old content or the whole new one: the bytes go to a
// temporary file in the same folder, made exclusively under a name that cannot be guessed
// (".<name>.<random>.tmp"), are flushed to the disk and renamed over the
// target. A
// failure leaves the old file as it was and no temporary file behind. A folder at the path and
// a read-only file are never replaced (as on Windows). A link is written through (the file it
// names is replaced, the link stays) where the link rule lets it be followed
// (platform/LinkRule.h); one that fails the rule is a file that cannot be written (errno
// kErrorLinkOfAnotherAccount), and what it names is never touched. A
// replaced file keeps its owner and its group where the writer may set them (root both; another
// user the group of a file whose group it belongs to) and, as `access` says, its permission bits.
// On failure errno says why (EISDIR for a folder, EACCES for a read-only file).
enum class FileAccess {
    kShared,    // a new file gets the usual bits (0666 less the umask); a replaced one keeps its own
    kOwnerOnly, // a new file is 0600; a replaced one loses every bit of its group and of others
};
bool WriteFileAtomically(std::string_view path, std::string_view bytes,
                         FileAccess access = FileAccess::kShared);

// Copies a regular file over `to` the same way: into a temporary file beside `to`, flushed and
// renamed over it, so `to` holds its old content or the whole copy and another name of the file
// it replaces (a hard link) keeps the old bytes. The copy gets the source's permission bits. A
// failure leaves `to` as it was and no temporary file behind.
bool CopyFileAtomically(std::string_view from, std::string_view to);

} // namespace platform

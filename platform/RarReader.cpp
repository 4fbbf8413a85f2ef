#include "platform/RarReader.h"

#include "platform/Codepage.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"
#include "platform/Paths.h"
#include "platform/SameInode.h"
#include "platform/WriteAll.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// libarchive converts RAR 4 UTF-16 names through the character locale of the calling thread.
class Utf8CtypeForThisThread {
public:
    Utf8CtypeForThisThread() {
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (utf8 != static_cast<locale_t>(0))
            previous_ = ::uselocale(utf8);
    }
    ~Utf8CtypeForThisThread() {
        if (previous_ != static_cast<locale_t>(0))
            ::uselocale(previous_);
    }
    Utf8CtypeForThisThread(const Utf8CtypeForThisThread&) = delete;
    Utf8CtypeForThisThread& operator=(const Utf8CtypeForThisThread&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(0);
};

bool IsReportable(archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr)
        return false;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
    case 0: // RAR 5 entries of an unknown host carry no type: their data are a file's data
        return true;
    default: // links, devices, pipes, sockets
        return false;
    }
}

// The folders of an archive are the user's to write alone, whatever the umask: nobody else may
// put a link or a file of their own among the unpacked files before they are connected.
constexpr NewFolderAccess kFolderAccess = NewFolderAccess::kUserWritesAlone;

// The held folders from the one an archive is unpacked into down to the last entry's folder.
// An archive's entries mostly share their folders, so each folder is opened (or made) once per
// archive rather than once per entry, relative to the one above and never through a link. Before
// a held folder serves another entry, its name in the folder above (the top one: its path) must
// still name that very folder; a folder moved away or replaced by a link meanwhile is never
// written into but met again as if for the first time, so a link in its place fails as before.
class FolderChain {
public:
    // The folder `native`, made with every missing level below `within` (both native), held by
    // the chain; null when `native` is not `within` or below it, or a level is a link, not a
    // folder, or cannot be made.
    const HeldFolder* Open(const std::string& native, const std::string& within) {
        if (native != within && native.rfind(within == "/" ? within : within + "/", 0) != 0)
            return nullptr;
        std::vector<std::string> names; // the levels below `within`
        for (size_t at = within.size(); at < native.size();) {
            const size_t start = native[at] == '/' ? at + 1 : at;
            const size_t end = std::min(native.find('/', start), native.size());
            std::string level = native.substr(start, end - start);
            at = end;
            if (level == "..")
                return nullptr;
            if (!level.empty() && level != ".")
                names.push_back(std::move(level));
        }
        if (levels_.empty() || top_ != within || !TopStillThere()) {
            levels_.clear();
            FolderWalk walk = WalkSharedFolder(FromNativePath(within), kFolderAccess);
            if (walk.check.fault != OwnFolderFault::kNone)
                return nullptr;
            top_ = within;
            levels_.push_back({std::string(), std::move(walk.folder)});
        }
        for (size_t depth = 1; depth <= names.size(); ++depth) {
            const std::string& name = names[depth - 1];
            const HeldFolder& above = levels_[depth - 1].folder;
            if (depth < levels_.size() && levels_[depth].name == name &&
                above.Names(name, levels_[depth].folder))
                continue;
            levels_.resize(depth);
            std::optional<HeldFolder> folder = above.MakeFolder(name, kFolderAccess);
            if (!folder)
                return nullptr;
            levels_.push_back({name, std::move(*folder)});
        }
        levels_.resize(names.size() + 1);
        return &levels_.back().folder;
    }

private:
    struct Level {
        std::string name; // below the level above; empty for the top
        HeldFolder folder;
    };

    bool TopStillThere() const {
        struct stat named {};
        struct stat held {};
        return ::lstat(top_.c_str(), &named) == 0 && levels_.front().folder.StatSelf(held) &&
               SameInode(named, held);
    }

    std::string top_;           // the path of the top folder
    std::vector<Level> levels_; // the top folder first
};

} // namespace

struct RarArchive {
    archive* reader = nullptr;
    FileDescriptor file;
    archive_entry* entry = nullptr;
    bool pending = false;    // a header was read and not yet reported
    bool current = false;    // a reported entry awaits RARProcessFileW
    FolderChain folders;     // the last entry's folders below the one unpacked into
    int stop = ERAR_SUCCESS; // END_ARCHIVE or the failure that ended the archive

    ~RarArchive() {
        if (reader != nullptr)
            archive_read_free(reader);
    }

    // Moves to the next folder or file entry.
    int Next() {
        if (stop != ERAR_SUCCESS)
            return stop;
        current = false;
        for (;;) {
            const int r = archive_read_next_header(reader, &entry);
            if (r == ARCHIVE_EOF)
                return stop = ERAR_END_ARCHIVE;
            if (r < ARCHIVE_WARN)
                return stop = ERAR_BAD_DATA;
            if (IsReportable(entry))
                return ERAR_SUCCESS;
        }
    }

    int Fail(int code) {
        current = false;
        stop = code;
        return code;
    }

    bool Encrypted() const { return archive_entry_is_data_encrypted(entry) > 0; }
    bool Folder() const { return archive_entry_filetype(entry) == AE_IFDIR; }

    // Reads the entry's data to fd and checks their length.
    int CopyData(int fd, const RarWriteCheck& beforeWrite) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        std::int64_t end = 0;     // of the data, a hole at their end included
        std::int64_t written = 0; // of the bytes written
        for (;;) {
            const int r = archive_read_data_block(reader, &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK)
                return ERAR_BAD_DATA;
            if (beforeWrite && !beforeWrite(size))
                return ERAR_EWRITE;
            if (!WriteAll(fd, std::string_view(static_cast<const char*>(block), size), offset))
                return ERAR_EWRITE;
            const std::int64_t blockEnd = offset + static_cast<std::int64_t>(size);
            end = std::max(end, blockEnd);
            if (size > 0)
                written = std::max(written, blockEnd);
        }
        if (archive_entry_size_is_set(entry) && end != archive_entry_size(entry))
            return ERAR_BAD_DATA;
        if (end > written && ::ftruncate(fd, end) != 0) // a sparse tail is still the file's length
            return ERAR_EWRITE;
        return ERAR_SUCCESS;
    }

    // The folder `native` with every missing level made: below `within` from the chain of held
    // folders, elsewhere walked to for this entry alone (held in `own`).
    const HeldFolder* OpenFolder(const std::string& native, const std::string& within, HeldFolder& own) {
        if (!within.empty())
            return folders.Open(native, within);
        FolderWalk walk = WalkSharedFolder(FromNativePath(native), kFolderAccess);
        if (walk.check.fault != OwnFolderFault::kNone)
            return nullptr;
        own = std::move(walk.folder);
        return &own;
    }

    int Extract(std::string_view destName, const RarWriteCheck& beforeWrite, std::string_view within) {
        const std::string target = Native(destName);
        if (target.empty() || target == "/")
            return ERAR_ECREATE;
        const std::string below = within.empty() ? std::string() : Native(within);
        HeldFolder own;
        if (Folder())
            return OpenFolder(target, below, own) != nullptr ? ERAR_SUCCESS : ERAR_ECREATE;
        if (Encrypted())
            return ERAR_MISSING_PASSWORD;
        const auto [folder, name] = SplitNativePath(target);
        const HeldFolder* held = OpenFolder(folder, below, own);
        if (held == nullptr)
            return ERAR_ECREATE;
        const int dir = held->Descriptor();

        // The entry is written under its own name, created for it alone (never over what has the
        // name, never through a link), and removed again when its data cannot be had whole.
        FileDescriptor out(
            ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.Get() < 0)
            return ERAR_ECREATE;
        int result = CopyData(out.Get(), beforeWrite);
        if (!out.Close() && result == ERAR_SUCCESS)
            result = ERAR_EWRITE;
        if (result != ERAR_SUCCESS)
            ::unlinkat(dir, name.c_str(), 0);
        return result;
    }
};

RARHandle RAROpenArchiveEx(RAROpenArchiveDataEx& data) {
    Utf8CtypeForThisThread utf8;
    if (data.OpenMode != RAR_OM_EXTRACT) {
        data.OpenResult = ERAR_UNKNOWN;
        return nullptr;
    }
    auto arc = std::make_unique<RarArchive>();
    const std::string native = Native(data.ArcNameW);
    struct stat st {};
    if (data.ArcFd >= 0) {
        arc->file.Reset(::fcntl(data.ArcFd, F_DUPFD_CLOEXEC, 0));
        if (arc->file.Get() >= 0 && ::lseek(arc->file.Get(), 0, SEEK_SET) != 0)
            arc->file.Reset(-1);
    } else if (!native.empty()) {
        arc->file.Reset(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (arc->file.Get() < 0 || ::fstat(arc->file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        data.OpenResult = ERAR_EOPEN;
        return nullptr;
    }
    arc->reader = archive_read_new();
    if (arc->reader == nullptr) {
        data.OpenResult = ERAR_NO_MEMORY;
        return nullptr;
    }
    archive_read_support_format_rar(arc->reader);
    archive_read_support_format_rar5(arc->reader);
    if (archive_read_open_fd(arc->reader, arc->file.Get(), 64 * 1024) != ARCHIVE_OK) {
        data.OpenResult = ERAR_BAD_ARCHIVE;
        return nullptr;
    }
    // The first header is read here: an archive whose headers cannot be read at all (damaged,
    // or names encrypted) is one that cannot be opened.
    const int first = arc->Next();
    if (first != ERAR_SUCCESS && first != ERAR_END_ARCHIVE) {
        data.OpenResult = first;
        return nullptr;
    }
    arc->pending = first == ERAR_SUCCESS;
    data.OpenResult = ERAR_SUCCESS;
    return arc.release();
}

int RARReadHeaderEx(RARHandle handle, RARHeaderDataEx& header) {
    if (handle == nullptr)
        return ERAR_UNKNOWN;
    Utf8CtypeForThisThread utf8;
    const int r = handle->pending ? ERAR_SUCCESS : handle->Next();
    handle->pending = false;
    if (r != ERAR_SUCCESS)
        return r;
    archive_entry* e = handle->entry;
    // A RAR 4 name without the Unicode field is stored in the archiver's own code page: UTF-8 on
    // Unix, the OEM code page 866 on the Russian Windows that our archives come from. Bytes that
    // do not read as UTF-8 are taken as the latter.
    if (const char* name = archive_entry_pathname_utf8(e))
        header.FileNameW = name;
    else if (const char* stored = archive_entry_pathname(e))
        header.FileNameW = Cp866ToUtf8(stored);
    else
        header.FileNameW.clear();
    for (char& c : header.FileNameW)
        if (c == '/')
            c = '\\';
    header.FileAttr = handle->Folder() ? RAR_ATTR_DIRECTORY : RAR_ATTR_ARCHIVE;
    header.UnpSize = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
    if (archive_entry_filetype(e) != 0 && (archive_entry_perm(e) & S_IWUSR) == 0)
        header.FileAttr |= RAR_ATTR_READONLY;
    handle->current = true;
    return ERAR_SUCCESS;
}

int RARProcessFileW(RARHandle handle, int operation, std::string_view destName,
                    const RarWriteCheck& beforeWrite, std::string_view within) {
    if (handle == nullptr || !handle->current)
        return ERAR_UNKNOWN;
    if (operation != RAR_EXTRACT)
        return ERAR_UNKNOWN;
    Utf8CtypeForThisThread utf8;
    const int r = handle->Extract(destName, beforeWrite, within);
    handle->current = false;
    return r == ERAR_SUCCESS ? r : handle->Fail(r);
}

int RARCloseArchive(RARHandle handle) {
    if (handle == nullptr)
        return ERAR_ECLOSE;
    Utf8CtypeForThisThread utf8;
    delete handle;
    return ERAR_SUCCESS;
}

} // namespace platform

/*
 * Opens and checks folders one level at a time, keeping each as a held descriptor so that later
 * names are always resolved relative to the folder that was looked at. HeldFolder's operations
 * take one component and act through the *at calls on fd_. Walk keeps two stacks. The names still
 * to walk are in `levels`, with the next one at the back. The folders already held are in
 * `walked`, with the current one at the back. A link's target is pushed in front of the remaining
 * names, and ".." pops `walked`. Under the path rule every held folder is checked with
 * CheckFolderOwner, and the last one is checked again with kFilled.
 */
#include "platform/FolderWalk.h"

#include "platform/FolderOwner.h"
#include "platform/LinkRule.h"
#include "platform/Paths.h"
#include "platform/SameInode.h"
#include "platform/SystemError.h"
#include "platform/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// O_PATH holds the folder without needing read rights, O_NOFOLLOW makes a link at the name fail
// with ELOOP instead of being followed, and O_DIRECTORY makes anything else fail with ENOTDIR.
constexpr int kHeldFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

mode_t ModeOf(NewFolderAccess access) {
    // Both modes are reduced by the umask when mkdirat applies them.
    return access == NewFolderAccess::kUserWritesAlone ? 0755 : 0777;
}

std::string Below(const std::string& folder, std::string_view name) {
    // For example, "/" and "a" give "/a" rather than "//a", while "/home" and "a" give "/home/a".
    return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

// One component, so that a name can never reach out of its folder.
bool IsName(std::string_view name) {
    // Rejects "", ".", ".." and anything with a slash, such as "a/b".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Sets EINVAL and returns false, so that a bool operation can end with `return BadName();`.
bool BadName() {
    errno = EINVAL;
    return false;
}

// Sixteen random bytes as hex: a temporary name that another account cannot make ahead of us.
std::string UnguessableText() {
    unsigned char bytes[16];
    // Partial reads accumulate until all sixteen bytes are filled, and EINTR retries.
    for (size_t got = 0; got < sizeof bytes;) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-length read or any other error gives an empty string, which ReplaceFile takes as
        // failure.
        if (n <= 0)
            return {};
        got += static_cast<size_t>(n);
    }
    std::string text;
    // Each byte becomes two hex digits, so the text has 32 characters; the three-byte buffer
    // leaves room for the terminating NUL.
    for (const unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

} // namespace

std::string HeldFolder::NativePathOf(std::string_view name) const {
    return Below(path_, name);
}

std::optional<HeldFolder> HeldFolder::MakeFolder(std::string_view name, NewFolderAccess access,
                                                 bool* created) const {
    // Reset first, so that every failing return leaves it false.
    if (created != nullptr)
        *created = false;
    if (!IsName(name)) {
        BadName();
        return std::nullopt;
    }
    const std::string n(name);
    const bool made = ::mkdirat(fd_.Get(), n.c_str(), ModeOf(access)) == 0;
    // EEXIST is accepted so that an existing name is entered; EnterFolder then refuses a link or a
    // non-folder there.
    if (!made && errno != EEXIST)
        return std::nullopt;
    std::optional<HeldFolder> sub = EnterFolder(name);
    if (sub && made) {
        // Where others may write, what stands at the name now may be another's folder.
        struct stat st {};
        // The held folder's owner is compared with the effective user. A failed fstat is refused
        // in the same way, and both cases are reported as EEXIST.
        if (!sub->StatSelf(st) || st.st_uid != ::geteuid()) {
            errno = EEXIST;
            return std::nullopt;
        }
        if (created != nullptr)
            *created = true;
    }
    return sub;
}

std::optional<HeldFolder> HeldFolder::EnterFolder(std::string_view name) const {
    if (!IsName(name)) {
        BadName();
        return std::nullopt;
    }
    const std::string n(name);
    FileDescriptor sub(::openat(fd_.Get(), n.c_str(), kHeldFlags));
    if (sub.Get() < 0)
        return std::nullopt;
    // The path is only recorded for messages; every later access goes through the held descriptor.
    return HeldFolder(std::move(sub), NativePathOf(name));
}

bool HeldFolder::Names(std::string_view name, const HeldFolder& sub) const {
    struct stat named {};
    struct stat held {};
    // The name's own status is taken first, so a link never matches. It must be a folder and pass
    // SameInode against the status of the folder `sub` holds.
    return Stat(name, named) && sub.StatSelf(held) && S_ISDIR(named.st_mode) && SameInode(named, held);
}

bool HeldFolder::Stat(std::string_view name, struct stat& st) const {
    if (!IsName(name))
        return BadName();
    // AT_SYMLINK_NOFOLLOW gives a link's own status, so Exists is true for a dangling link.
    return ::fstatat(fd_.Get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HeldFolder::StatSelf(struct stat& st) const {
    return ::fstat(fd_.Get(), &st) == 0;
}

bool HeldFolder::Exists(std::string_view name) const {
    struct stat st {};
    return Stat(name, st);
}

bool HeldFolder::DeleteFile(std::string_view name) const {
    if (!IsName(name))
        return BadName();
    // unlinkat without AT_REMOVEDIR never removes a folder; Linux says EISDIR.
    return ::unlinkat(fd_.Get(), std::string(name).c_str(), 0) == 0;
}

bool HeldFolder::RemoveFolder(std::string_view name) const {
    if (!IsName(name))
        return BadName();
    // AT_REMOVEDIR fails on a folder that still has entries (ENOTEMPTY).
    return ::unlinkat(fd_.Get(), std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

bool HeldFolder::Rename(std::string_view from, std::string_view to) const {
    if (!IsName(from) || !IsName(to))
        return BadName();
    struct stat st {};
    // Any folder at `to` is refused before renameat, whatever `from` is.
    if (Stat(to, st) && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::renameat(fd_.Get(), std::string(from).c_str(), fd_.Get(), std::string(to).c_str()) == 0;
}

bool HeldFolder::MoveFileTo(std::string_view from, const HeldFolder& destination, std::string_view to) const {
    if (!IsName(from) || !IsName(to))
        return BadName();
    struct stat st {};
    if (!Stat(from, st))
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    struct stat there {};
    if (destination.Stat(to, there) && S_ISDIR(there.st_mode)) {
        errno = EISDIR;
        return false;
    }
    const std::string source(from);
    // A plain rename is tried first; only EXDEV (a different volume) leads to the copy.
    if (::renameat(fd_.Get(), source.c_str(), destination.Descriptor(), std::string(to).c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // The file read is the one looked at: not a link or a FIFO put in its place since.
    const FileDescriptor in(
        ::openat(fd_.Get(), source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (in.Get() < 0 || ::fstat(in.Get(), &opened) != 0)
        return false;
    // The open used O_NONBLOCK so that a FIFO at the name cannot block. The opened file must be
    // regular and the same inode as the one stat'ed above.
    if (!S_ISREG(opened.st_mode) || !SameInode(opened, st)) {
        errno = EINVAL;
        return false;
    }
    // Blocking mode is restored before copying.
    if (::fcntl(in.Get(), F_SETFL, ::fcntl(in.Get(), F_GETFL) & ~O_NONBLOCK) != 0 ||
        !destination.ReplaceFile(to, 0600, [&](int out) {
            return CopyAll(in.Get(), out) && ::fchmod(out, opened.st_mode & 0777) == 0;
        }))
        return false;
    // The source goes only after the copy has replaced `to`. If this unlink fails, the file stands
    // in both folders and false is returned.
    return ::unlinkat(fd_.Get(), source.c_str(), 0) == 0;
}

bool HeldFolder::LinkFileTo(std::string_view from, const HeldFolder& destination, std::string_view to) const {
    if (!IsName(from) || !IsName(to))
        return BadName();
    // With flags 0, linkat links a link at `from` itself rather than its target, and fails with
    // EEXIST when `to` exists.
    return ::linkat(fd_.Get(), std::string(from).c_str(), destination.Descriptor(), std::string(to).c_str(),
                    0) == 0;
}

FileDescriptor HeldFolder::OpenForAppend(std::string_view name) const {
    if (!IsName(name)) {
        BadName();
        return FileDescriptor();
    }
    const std::string n(name);
    // O_NONBLOCK keeps a FIFO without a reader from blocking the open; it fails with ENXIO
    // instead.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // The existing file, else a new one; a name that appears between the two is looked at again.
    FileDescriptor fd(::openat(fd_.Get(), n.c_str(), kFlags));
    if (fd.Get() < 0 && errno == ENOENT) {
        // O_EXCL fails with EEXIST on anything already at the name, a link included, so nothing is
        // created through a link.
        fd.Reset(::openat(fd_.Get(), n.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
        if (fd.Get() < 0 && errno == EEXIST)
            fd.Reset(::openat(fd_.Get(), n.c_str(), kFlags));
    }
    if (fd.Get() < 0) {
        // A FIFO without a reader, or a folder, is simply not a log file.
        if (errno == ENXIO || errno == EISDIR)
            errno = EINVAL;
        return fd;
    }
    struct stat st {};
    // The first failing test decides the errno. The descriptor is reset before errno is set, so
    // closing it cannot overwrite the reason.
    int refusal = 0;
    if (::fstat(fd.Get(), &st) != 0)
        refusal = errno;
    else if (!S_ISREG(st.st_mode))
        refusal = EINVAL;
    else if (st.st_nlink != 1)
        refusal = EMLINK;
    else if (st.st_uid != ::geteuid()) // another account could read and change what is written
        refusal = kErrorFileOfAnotherAccount;
    else if (::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
        refusal = errno;
    if (refusal != 0) {
        fd.Reset(-1);
        errno = refusal;
    }
    return fd;
}

bool HeldFolder::ReplaceFile(std::string_view name, mode_t mode, const std::function<bool(int)>& fill) const {
    if (!IsName(name))
        return BadName();
    std::string temporary;
    FileDescriptor fd;
    // Only EEXIST retries with a new random name, up to 100 times; any other open error ends the
    // call at once.
    for (int attempt = 0; attempt < 100 && fd.Get() < 0; ++attempt) {
        const std::string random = UnguessableText();
        if (random.empty())
            return false;
        // For example, "log.txt" gives ".log.txt.<32 hex digits>.tmp".
        temporary = "." + std::string(name) + "." + random + ".tmp";
        fd.Reset(::openat(fd_.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode));
        if (fd.Get() < 0 && errno != EEXIST)
            return false;
    }
    if (fd.Get() < 0)
        return false;
    bool ok = fill(fd.Get());
    ok = ok && ::fsync(fd.Get()) == 0;
    // Close runs even when `fill` or fsync has failed, because it is evaluated before `ok`.
    ok = fd.Close() && ok;
    // Rename refuses a folder standing at `name` (EISDIR).
    ok = ok && Rename(temporary, name);
    if (!ok) {
        // errno is saved because DeleteFile may change it.
        const int error = errno;
        DeleteFile(temporary);
        errno = error;
        return false;
    }
    // Makes the rename itself durable; nothing to undo when it fails.
    const FileDescriptor sync(::openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sync.Get() >= 0)
        ::fsync(sync.Get());
    return true;
}

namespace {

// kOwnPath is the rule of WalkOwnFolder; kShared is the rule of WalkSharedFolder.
enum class Rule { kOwnPath, kShared };

// The names of a path's levels, the first at the back, so that a link's target goes in front of
// the rest of the path.
void PushLevels(std::string_view path, std::vector<std::string>& levels) {
    std::vector<std::string> names;
    // For example, "/a//b/" yields "a" and "b", with empty pieces skipped, and pushes them
    // reversed. With a pending list of ["c"], a target "x/y" makes it ["c", "y", "x"], so "x" is
    // walked next.
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at)
            names.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    levels.insert(levels.end(), names.rbegin(), names.rend());
}

OwnFolderFault FaultOf(FolderOwnerFault fault) {
    switch (fault) {
    case FolderOwnerFault::kNone:
        return OwnFolderFault::kNone;
    case FolderOwnerFault::kNotAFolder:
        return OwnFolderFault::kNotAFolder;
    case FolderOwnerFault::kOtherAccount:
        return OwnFolderFault::kOtherAccount;
    case FolderOwnerFault::kWritableByOthers:
        return OwnFolderFault::kWritableByOthers;
    }
    // Only a value outside the enumerators reaches this line.
    return OwnFolderFault::kNotAFolder;
}

FolderWalk Fault(OwnFolderFault fault, std::string folder, bool above, int error = 0) {
    // The HeldFolder is default-constructed, so IsHeld is false whenever there is a fault.
    return {HeldFolder(), {fault, std::move(folder), above, error}};
}

// A folder on the way under the path rule; none under the link rule.
OwnFolderFault CheckOnTheWay(Rule rule, const HeldFolder& folder, const struct stat& st) {
    return rule == Rule::kOwnPath ? FaultOf(CheckFolderOwner(folder.Descriptor(), st, FolderRule::kOnThePath))
                                  : OwnFolderFault::kNone;
}

// Whether the link (its own status `link`) in the folder `parent` may be followed.
bool Follows(Rule rule, const HeldFolder& parent, const struct stat& link) {
    // Under the path rule the link stands in a folder that has already passed kOnThePath, so only
    // its owner matters.
    if (rule == Rule::kOwnPath)
        return link.st_uid == ::geteuid() || link.st_uid == 0;
    struct stat folder {};
    // A parent whose own status cannot be read never has its links followed.
    return parent.StatSelf(folder) && MayFollowLink(parent.Descriptor(), folder, link);
}

FolderWalk Walk(std::string_view path, Rule rule, mode_t newMode, bool followLinkAtTheEnd = false) {
    std::string native = Native(path);
    if (native.empty())
        return Fault(OwnFolderFault::kCannotCreate, native, false, ENOENT);
    // A relative path is joined to the current directory, so the walk always starts at "/".
    if (native.front() != '/') {
        const std::string current = GetCurrentDirectory();
        if (current.empty())
            return Fault(OwnFolderFault::kCannotCreate, native, false, errno);
        native = ToNativePath(current) + "/" + native;
    }
    std::vector<std::string> levels;
    PushLevels(native, levels);

    std::deque<HeldFolder> walked;
    // The root is held like any other level and checked under the path rule.
    walked.emplace_back(FileDescriptor(::open("/", kHeldFlags)), "/");
    struct stat st {};
    if (!walked.back().IsHeld() || !walked.back().StatSelf(st))
        return Fault(OwnFolderFault::kCannotCreate, "/", !levels.empty(), errno);
    if (const OwnFolderFault fault = CheckOnTheWay(rule, walked.back(), st); fault != OwnFolderFault::kNone)
        return Fault(fault, "/", !levels.empty());

    // One count covers the whole walk, so links inside link targets also count toward
    // kMostLinksFollowed.
    int links = 0;
    while (!levels.empty()) {
        const std::string name = std::move(levels.back());
        levels.pop_back();
        if (name == ".")
            continue;
        // ".." drops the last held folder but never the root. For example, "/a/b/../c" ends with
        // "/", "a" and "c" held.
        if (name == "..") {
            if (walked.size() > 1)
                walked.pop_back();
            continue;
        }
        const HeldFolder& parent = walked.back();
        const std::string at = parent.NativePathOf(name);
        // The count of remaining names includes those pushed from a link target, so a level counts
        // as the last only when nothing at all follows it.
        const bool above = !levels.empty();
        if (!parent.Stat(name, st)) {
            // Under the path rule only the user or root may write here, so one made in between
            // is looked at like any other; under the link rule so is a link put there meanwhile.
            if (errno != ENOENT ||
                (::mkdirat(parent.Descriptor(), name.c_str(), newMode) != 0 && errno != EEXIST) ||
                !parent.Stat(name, st))
                return Fault(OwnFolderFault::kCannotCreate, at, above, errno);
        }
        if (S_ISLNK(st.st_mode)) {
            // A link at the last level is refused unless the caller asked for it to be followed.
            if (!above && !followLinkAtTheEnd)
                return Fault(OwnFolderFault::kNotAFolder, at, false);
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(parent.Descriptor(), name.c_str(), target, sizeof target);
            // A length that fills the buffer may be truncated, and an empty one has no target;
            // both, like too many links, give ELOOP. readlinkat adds no NUL, so only `length`
            // bytes are used.
            if (++links > kMostLinksFollowed || length <= 0 || static_cast<size_t>(length) >= sizeof target)
                return Fault(OwnFolderFault::kCannotCreate, at, above, length < 0 ? errno : ELOOP);
            // What was read is judged by the link that stands there after the read.
            struct stat after {};
            if (!parent.Stat(name, after) || !SameInode(after, st) || !S_ISLNK(after.st_mode)) {
                // The name changed during the read, so it is put back and looked at again from its
                // new status.
                levels.push_back(name);
                continue;
            }
            if (!Follows(rule, parent, after))
                return Fault(OwnFolderFault::kLinkOfOtherAccount, at, above);
            // An absolute target restarts from the root.
            while (target[0] == '/' && walked.size() > 1)
                walked.pop_back();
            // A relative target stays with the link's folder at the back of `walked`, so it
            // resolves from there.
            PushLevels(std::string_view(target, static_cast<size_t>(length)), levels);
            continue;
        }
        // A link swapped in since the Stat fails here with ELOOP because of O_NOFOLLOW, and a
        // non-folder fails with ENOTDIR.
        std::optional<HeldFolder> next = parent.EnterFolder(name);
        if (!next) {
            // A file in a level's place: the last one is not a folder, one above cannot be made.
            const int error = errno;
            if (!above && (error == ENOTDIR || error == ELOOP))
                return Fault(OwnFolderFault::kNotAFolder, at, false);
            return Fault(OwnFolderFault::kCannotCreate, at, above, error == ELOOP ? ENOTDIR : error);
        }
        walked.push_back(std::move(*next));
        // The check uses the status of the held descriptor, so it judges the very folder the walk
        // continues in.
        if (!walked.back().StatSelf(st))
            return Fault(OwnFolderFault::kCannotCreate, at, above, errno);
        if (const OwnFolderFault fault = CheckOnTheWay(rule, walked.back(), st);
            fault != OwnFolderFault::kNone)
            return Fault(fault, at, above);
    }
    if (rule == Rule::kOwnPath) {
        // The last level is checked again, this time under the stricter kFilled rule.
        if (!walked.back().StatSelf(st))
            return Fault(OwnFolderFault::kCannotCreate, walked.back().NativePath(), false, errno);
        if (const OwnFolderFault fault =
                FaultOf(CheckFolderOwner(walked.back().Descriptor(), st, FolderRule::kFilled));
            fault != OwnFolderFault::kNone)
            return Fault(fault, walked.back().NativePath(), false);
    }
    // The result is named by the full native path that was asked for; the default check carries
    // kNone.
    return {std::move(walked.back()).NamedAs(native), {}};
}

} // namespace

FolderWalk WalkOwnFolder(std::string_view path) {
    return Walk(path, Rule::kOwnPath, 0755);
}

FolderWalk WalkSharedFolder(std::string_view path, NewFolderAccess access, LinkAtTheEnd end) {
    // The last-level link is followed only when the caller passes kFollowedByTheRule.
    return Walk(path, Rule::kShared, ModeOf(access), end == LinkAtTheEnd::kFollowedByTheRule);
}

} // namespace platform

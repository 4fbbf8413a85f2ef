#pragma once
// The one walk to a folder that the program writes through, and the folder it hands back held
// open, so that whatever the program then makes, moves, renames, opens or removes there is named
// relative to that very folder: nothing renamed, swapped or linked in on the way during the run
// can point the program elsewhere.
//
// The walk goes from the root one level at a time, each level looked at without following a link
// and then held open (openat with O_PATH | O_DIRECTORY | O_NOFOLLOW), so that what was looked at
// is what the next level is found in. A link on the way is followed only under the walk's rule;
// its target is then walked like the rest of the path (from the root when it is absolute), so a
// link never leads around the rule. ".." goes back to the folder walked before, as the system
// resolves it. A missing level is made and then looked at like any other (one that someone else
// made in between included). At the first fault the walk stops, nothing more is made, and what
// stands there is left as it is. Every fault names the folder (native form) where it lies.
#include "platform/FileDescriptor.h"
#include "platform/FileSystem.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace platform {

// Why a walk stopped.
enum class OwnFolderFault {
    kNone,
    kCannotCreate,       // a level is missing and could not be made, or cannot be reached (error tells why)
    kNotAFolder,         // a link, a file or anything else but a real folder stands in the last level's place
    kOtherAccount,       // path rule: a folder belongs to an account that its place does not accept
    kWritableByOthers,   // path rule: other accounts may write in a folder, as its place does not allow
    kLinkOfOtherAccount, // a link on the way that the walk's rule does not follow
};

struct OwnFolderCheck {
    OwnFolderFault fault = OwnFolderFault::kNone;
    std::string folder; // where the fault lies (native form); empty when there is none
    bool above = false; // the fault lies above the last level, on the path to it
    int error = 0;      // the errno of kCannotCreate
};

// A folder held open (an O_PATH descriptor), with its native path for messages only: the path is
// never used again to reach the folder. Every name given to its operations is one component
// (no slash), taken in this folder; a link at that name is never followed. Operations give false
// (or nothing) with errno on failure. Movable; closes the folder when it goes.
class HeldFolder {
public:
    HeldFolder() = default;
    HeldFolder(FileDescriptor folder, std::string nativePath)
        : fd_(std::move(folder)), path_(std::move(nativePath)) {}

    bool IsHeld() const { return fd_.Get() >= 0; }
    // Usable as the folder argument of the *at calls (not for reading or fsync).
    int Descriptor() const { return fd_.Get(); }
    // The native path the folder was asked for, through the links that the walk followed (they
    // stand where nobody else may change them), for messages and for the names of files in it.
    const std::string& NativePath() const { return path_; }
    // The same folder, held under another name for messages.
    HeldFolder NamedAs(std::string nativePath) && {
        return HeldFolder(std::move(fd_), std::move(nativePath));
    }
    // The native path of a name in it, for messages.
    std::string NativePathOf(std::string_view name) const;

    // The folder `name` in this one, opened as a held folder; a missing one is made first with
    // `access`. A link, a file or anything else at the name fails (ENOTDIR, or ELOOP)
    // and is left as it is. `created` (when given) tells whether this call made the folder; a
    // folder made by it that turns out not to be the user's when opened (swapped in between)
    // fails with EEXIST.
    std::optional<HeldFolder> MakeFolder(std::string_view name, NewFolderAccess access,
                                         bool* created = nullptr) const;
    // The existing folder `name` in this one, as MakeFolder without making it (ENOENT).
    std::optional<HeldFolder> EnterFolder(std::string_view name) const;
    // True while `name` in this folder is the very folder `sub` holds (not a link to it).
    bool Names(std::string_view name, const HeldFolder& sub) const;

    // The status of `name` itself (a link's own, fstatat with AT_SYMLINK_NOFOLLOW).
    bool Stat(std::string_view name, struct stat& st) const;
    // The status of the held folder.
    bool StatSelf(struct stat& st) const;
    // True when anything has the name (a link whatever it names included).
    bool Exists(std::string_view name) const;

    // Removes the name of a file (a link's own name, never what it names); a folder fails (EISDIR).
    bool DeleteFile(std::string_view name) const;
    // Removes the folder `name` only when it is empty.
    bool RemoveFolder(std::string_view name) const;
    // Renames within this one folder, replacing a file of the new name (never a folder: EISDIR);
    // never a copy, so it fails rather than cross a volume.
    bool Rename(std::string_view from, std::string_view to) const;
    // Moves the regular file `from` of this folder to `to` in `destination`, replacing a file of
    // that name (never a folder: EISDIR); anything but a regular file at `from` fails (EISDIR for
    // a folder, EINVAL otherwise). Across volumes the file is copied: into a new file made
    // exclusively in `destination` under an unguessable temporary name, with the source's
    // permission bits, flushed to the disk and renamed over `to`; then `from` is removed. A copy
    // that fails leaves the source and the destination as they were, and no temporary file.
    bool MoveFileTo(std::string_view from, const HeldFolder& destination, std::string_view to) const;
    // Gives the file `from` of this folder the second name `to` in `destination` (a hard link);
    // never replaces anything; fails across volumes and where links cannot be made.
    bool LinkFileTo(std::string_view from, const HeldFolder& destination, std::string_view to) const;

    // Opens `name` for appending without following a link and without blocking: only a regular
    // file of the user's own with no other name is opened; a missing one is created exclusively
    // (0666 less the umask). A link (ELOOP), a FIFO, a device or a folder (EINVAL), a second
    // name of another file (EMLINK) and a file of another account (kErrorFileOfAnotherAccount,
    // platform/SystemError.h) fail, and nothing is opened or changed there. The descriptor is
    // in blocking mode again once it is known to be a regular file.
    FileDescriptor OpenForAppend(std::string_view name) const;
    // Replaces `name` so that it holds either its old content or the whole new one: `fill` writes
    // a new file beside it, made exclusively under a temporary name that nobody can guess
    // (".<name>.<random>.tmp", never through a link) with `mode`, which is flushed to the disk and
    // renamed over `name`; the folder is flushed after. Another account that may write here can
    // so neither make the temporary name first nor have it used. On any failure the temporary file
    // goes, `name` stays as it was, and errno tells the failure's own reason.
    bool ReplaceFile(std::string_view name, mode_t mode, const std::function<bool(int)>& fill) const;

private:
    FileDescriptor fd_;
    std::string path_;
};

// The result of a walk: the folder held (when check.fault is kNone) and the check.
struct FolderWalk {
    HeldFolder folder;
    OwnFolderCheck check;
};

// The path rule, for a folder that the program fills with trees of its own (the day's download
// or backup folder): every folder from the root down passes FolderRule::kOnThePath (the user's or
// root's, and writable by others only when sticky, the user's private group not counting as
// others and an access list that lets another account write counting; see OthersMayWrite,
// platform/FolderOwner.h), and the last level also passes FolderRule::kFilled (the user's, writable by nobody
// else) and is a real folder, never a link. A link above the last level is followed only when it
// belongs to the user or root (kLinkOfOtherAccount otherwise): it stands in a folder that passed,
// so nobody else can replace it. A missing level is made 0755 (less the umask) only inside a
// folder that has passed. The path is in the program's Windows form; a relative one is taken
// from the current directory.
FolderWalk WalkOwnFolder(std::string_view path);

// The link rule, for folders that other accounts may share (the data folder and each base's
// folder in it, the log folder): the folders on the way may be anyone's, but in a folder that
// others may write (OthersMayWrite, platform/FolderOwner.h) a link is followed only when it is
// the user's or that folder's owner's (MayFollowLink, platform/LinkRule.h), elsewhere as usual;
// the last level is a real folder, never a link, unless `end` lets a link there be followed
// under the same rule (a folder the user may have put elsewhere by a link, as the data folder).
// Missing levels are made with `access`. Faults: kCannotCreate, kNotAFolder and
// kLinkOfOtherAccount.
enum class LinkAtTheEnd { kRefused, kFollowedByTheRule };
FolderWalk WalkSharedFolder(std::string_view path,
                            NewFolderAccess access = NewFolderAccess::kAsTheUmaskAllows,
                            LinkAtTheEnd end = LinkAtTheEnd::kRefused);

} // namespace platform

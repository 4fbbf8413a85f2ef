#pragma once
// Whose a folder is: whether an account other than the user (the effective user) can add,
// remove or rename names in it, judged from the folder's own status (owner, group, mode) and,
// where its group's bits allow writing, its access list, with the strictness that the folder's
// use needs. A folder that no other account can change is one
// in which what the user finds, or puts, stays as it is.
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// Why a folder fails a rule.
enum class FolderOwnerFault {
    kNone,
    kNotAFolder,       // anything but a real folder (a link's own status included)
    kOtherAccount,     // owned by an account that the rule does not accept
    kWritableByOthers, // other accounts may write in it, and the rule does not let that pass
};

// How strict the test is.
enum class FolderRule {
    // The user's alone (the folder of a local socket): owned by the user, and neither its group
    // nor everyone may write in it.
    kUsersAlone,
    // A folder of lock files: owned by the user or root; its group or everyone may write in it
    // only when it is sticky, since then only an entry's owner can remove or rename the entry.
    kLockFolder,
    // A folder on the path to one that the program fills: as kLockFolder, and a folder that its
    // group may write counts as unwritable by others when the group is the user's private group
    // (IsPrivateGroupOfUser).
    kOnThePath,
    // A folder that the program fills (the day's download or backup folder): owned by the user,
    // and nobody else may write in it (OthersMayWrite is false).
    kFilled,
};

// `descriptor` holds the folder (an O_PATH one will do), whose access list kOnThePath and kFilled
// read (OthersMayWrite); -1 where only the status is at hand, for the other rules, whose mode
// bits already count every write that an access list grants.
FolderOwnerFault CheckFolderOwner(int descriptor, const struct stat& folder, FolderRule rule);

// True when accounts other than the user may write in the folder: everyone may (world-writable),
// or its group may (group-writable) and that group is not the user's private group, or its
// access list lets a named account other than its owner and the user, or a named group other
// than the user's private one, write. `descriptor` holds the folder (an O_PATH one will do);
// with -1 a group-writable folder counts as writable by others, its access list unread. The
// owner is not looked at.
bool OthersMayWrite(int descriptor, const struct stat& folder);

// True when the group is the user's alone: the user has it (as the primary group or listed in
// it), no other account has it as its primary group, and no entry of that group id, under any
// name, lists another member. Reads the account database (every account and group, so only
// where a group may write is it worth asking).
bool IsPrivateGroupOfUser(gid_t group);

} // namespace platform

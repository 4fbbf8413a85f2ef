#pragma once
// The rule by which a link is followed, for reading or for writing, in a folder that other
// accounts may write (a program folder or a log folder shared on a workstation): there a link is
// followed only where it belongs to the user or to the folder's owner, so that no other account
// can point the user's reads and writes at a file of its choice. In a folder that nobody else
// may write, links are followed as usual. This is the kernel's protected_symlinks rule, which
// many systems leave off, done here whatever the system does. Paths are native (POSIX) ones.
#include <optional>
#include <string>
#include <sys/stat.h>

namespace platform {

// As many links as the kernel follows in one lookup; a walk of links of our own stops there too.
inline constexpr int kMostLinksFollowed = 40;

// True when the link (its own status) may be followed out of the folder it stands in (held as
// `descriptor`, of status `folder`): the folder is one that nobody else may write
// (OthersMayWrite, platform/FolderOwner.h), or the link is the user's or the folder owner's.
bool MayFollowLink(int descriptor, const struct stat& folder, const struct stat& link);

// The path that `nativePath` leads to: the links at its last component, and at the last
// component of what each names in turn, followed under the rule. The path itself when no link
// stands there (a missing name included). Nullopt with errno when a link cannot be read, when
// the links go on too long (ELOOP), or when one of them fails the rule
// (kErrorLinkOfAnotherAccount, platform/SystemError.h); nothing is opened through such a link.
// Links among the folders above the last component are the system's to follow.
std::optional<std::string> FollowLinksByRule(const std::string& nativePath);

// The same care for the file a link would lead to, where a store is read: in a folder that any
// account may write (world-writable, as /tmp is), a file is read as the user's only when it is
// the user's, root's or the folder owner's, since any account may have put one there before the
// user made it. A folder that only its group may write keeps what its members put there. This is
// the kernel's protected_regular rule, which guards creating files, applied to reads.
bool MayReadAsTheUsers(const struct stat& folder, const struct stat& file);

} // namespace platform

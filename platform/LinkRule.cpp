#include "platform/LinkRule.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderOwner.h"
#include "platform/Paths.h"
#include "platform/SameInode.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool MayFollowLink(int descriptor, const struct stat& folder, const struct stat& link) {
    return !OthersMayWrite(descriptor, folder) || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

bool MayReadAsTheUsers(const struct stat& folder, const struct stat& file) {
    return (folder.st_mode & S_IWOTH) == 0 || file.st_uid == ::geteuid() || file.st_uid == 0 ||
           file.st_uid == folder.st_uid;
}

std::optional<std::string> FollowLinksByRule(const std::string& nativePath) {
    std::string path = nativePath;
    for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
        const auto [folder, name] = SplitNativePath(path);
        // The folder is held while its link is looked at, so that the folder judged is the one
        // the link stands in.
        const FileDescriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat seen {};
        if (dir.Get() < 0 || name.empty() ||
            ::fstatat(dir.Get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
            return path; // nothing to follow; the open that comes next tells why, where it fails
        if (!S_ISLNK(seen.st_mode))
            return path;
        struct stat folderState {};
        if (::fstat(dir.Get(), &folderState) != 0)
            return std::nullopt;
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(dir.Get(), name.c_str(), target, sizeof target);
        if (length < 0)
            return std::nullopt;
        if (static_cast<size_t>(length) == sizeof target) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        // A link put in its place between the look and the read reads as another inode or owner:
        // what was read is judged by the link that stands there after the read.
        struct stat after {};
        if (::fstatat(dir.Get(), name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(after, seen) ||
            !S_ISLNK(after.st_mode))
            continue;
        if (!MayFollowLink(dir.Get(), folderState, after)) {
            errno = kErrorLinkOfAnotherAccount;
            return std::nullopt;
        }
        const std::string to(target, static_cast<size_t>(length));
        path = to.starts_with('/') ? to : folder + "/" + to;
    }
    errno = ELOOP;
    return std::nullopt;
}

} // namespace platform

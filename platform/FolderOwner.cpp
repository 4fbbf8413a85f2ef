#include "platform/FolderOwner.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/acl.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// The account database's walk over every account has one position for the whole process.
std::mutex g_accountWalk;

// Calls `lookup(buffer, size)` with a buffer that grows until the entry fits.
template <typename Lookup> int WithBuffer(std::vector<char>& buffer, Lookup lookup) {
    if (buffer.empty())
        buffer.resize(16384);
    int result = 0;
    while ((result = lookup(buffer.data(), buffer.size())) == ERANGE && buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 2);
    return result;
}

// True when an account other than `user` has `group` as its primary group.
bool OthersHavePrimaryGroup(gid_t group, uid_t user) {
    std::lock_guard lock(g_accountWalk);
    std::vector<char> buffer;
    bool found = false;
    ::setpwent();
    for (;;) {
        passwd entry{};
        passwd* next = nullptr;
        // A walk that breaks off (an error of the database) knows too little: the group counts
        // as shared.
        const int result = WithBuffer(
            buffer, [&](char* data, size_t size) { return ::getpwent_r(&entry, data, size, &next); });
        if (result == ENOENT && next == nullptr)
            break;
        if (result != 0 || next == nullptr) {
            found = true;
            break;
        }
        if (entry.pw_gid == group && entry.pw_uid != user) {
            found = true;
            break;
        }
    }
    ::endpwent();
    return found;
}

// Every entry of `group`'s id, whatever its name (a second name made with groupadd -o counts):
// whether any lists an account other than `userName` (`othersListed`), and whether any lists
// the user. False when the walk breaks off, which knows too little.
bool WalkGroupEntries(gid_t group, const char* userName, bool& othersListed, bool& userListed) {
    std::lock_guard lock(g_accountWalk);
    std::vector<char> buffer;
    bool complete = true;
    ::setgrent();
    for (;;) {
        struct group entry {};
        struct group* next = nullptr;
        const int result = WithBuffer(
            buffer, [&](char* data, size_t size) { return ::getgrent_r(&entry, data, size, &next); });
        if (result == ENOENT && next == nullptr)
            break;
        if (result != 0 || next == nullptr) {
            complete = false;
            break;
        }
        if (entry.gr_gid != group)
            continue;
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
            if (std::strcmp(*member, userName) == 0)
                userListed = true;
            else
                othersListed = true;
        }
    }
    ::endgrent();
    return complete;
}

// True when the folder's access list lets an account other than its owner and the user write
// in it, through a named user or a named group that is not the user's private one. Read only
// where the group's bits allow writing: with an access list they are its mask, without which no
// named entry grants anything.
bool AccessListLetsOthersWrite(int descriptor, const struct stat& folder) {
    if (descriptor < 0)
        return true; // not known, so not excused
    // The held folder may be an O_PATH descriptor, which the attribute calls refuse; its entry in
    // /proc names exactly that folder.
    const std::string held = "/proc/self/fd/" + std::to_string(descriptor);
    const acl_t list = ::acl_get_file(held.c_str(), ACL_TYPE_ACCESS);
    if (list == nullptr)
        return errno != ENOTSUP; // a file system without access lists has none to grant
    bool others = false;
    acl_entry_t entry = nullptr;
    for (int at = ::acl_get_entry(list, ACL_FIRST_ENTRY, &entry); at == 1 && !others;
         at = ::acl_get_entry(list, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0) {
            others = true;
            break;
        }
        if ((tag != ACL_USER && tag != ACL_GROUP) || ::acl_get_perm(permissions, ACL_WRITE) != 1)
            continue;
        void* qualifier = ::acl_get_qualifier(entry);
        if (qualifier == nullptr) {
            others = true;
            break;
        }
        if (tag == ACL_USER) {
            const uid_t account = *static_cast<uid_t*>(qualifier);
            others = account != folder.st_uid && account != ::geteuid();
        } else {
            others = !IsPrivateGroupOfUser(*static_cast<gid_t*>(qualifier));
        }
        ::acl_free(qualifier);
    }
    ::acl_free(list);
    return others;
}

} // namespace

bool IsPrivateGroupOfUser(gid_t group) {
    const uid_t user = ::geteuid();
    std::vector<char> userBuffer;
    passwd account{};
    passwd* foundAccount = nullptr;
    if (WithBuffer(userBuffer,
                   [&](char* data, size_t size) {
                       return ::getpwuid_r(user, &account, data, size, &foundAccount);
                   }) != 0 ||
        foundAccount == nullptr)
        return false;
    bool othersListed = false;
    bool userListed = false;
    return WalkGroupEntries(group, account.pw_name, othersListed, userListed) && !othersListed &&
           (account.pw_gid == group || userListed) && !OthersHavePrimaryGroup(group, user);
}

bool OthersMayWrite(int descriptor, const struct stat& folder) {
    if ((folder.st_mode & S_IWOTH) != 0)
        return true;
    return (folder.st_mode & S_IWGRP) != 0 &&
           (!IsPrivateGroupOfUser(folder.st_gid) || AccessListLetsOthersWrite(descriptor, folder));
}

FolderOwnerFault CheckFolderOwner(int descriptor, const struct stat& folder, FolderRule rule) {
    if (!S_ISDIR(folder.st_mode))
        return FolderOwnerFault::kNotAFolder;
    const bool rootMayOwn = rule == FolderRule::kLockFolder || rule == FolderRule::kOnThePath;
    if (folder.st_uid != ::geteuid() && !(rootMayOwn && folder.st_uid == 0))
        return FolderOwnerFault::kOtherAccount;
    const bool sticky = (folder.st_mode & S_ISVTX) != 0;
    bool othersWrite = false;
    switch (rule) {
    case FolderRule::kUsersAlone:
        othersWrite = (folder.st_mode & kOthersWrite) != 0;
        break;
    case FolderRule::kLockFolder:
        othersWrite = (folder.st_mode & kOthersWrite) != 0 && !sticky;
        break;
    case FolderRule::kOnThePath:
        othersWrite = !sticky && OthersMayWrite(descriptor, folder);
        break;
    case FolderRule::kFilled:
        othersWrite = OthersMayWrite(descriptor, folder);
        break;
    }
    return othersWrite ? FolderOwnerFault::kWritableByOthers : FolderOwnerFault::kNone;
}

} // namespace platform

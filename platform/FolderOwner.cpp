#include "platform/FolderOwner.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <string>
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
    std::vector<char> groupBuffer;
    struct group entry {};
    struct group* foundGroup = nullptr;
    if (WithBuffer(groupBuffer,
                   [&](char* data, size_t size) {
                       return ::getgrgid_r(group, &entry, data, size, &foundGroup);
                   }) != 0 ||
        foundGroup == nullptr)
        return false;
    bool listed = false;
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (std::strcmp(*member, account.pw_name) != 0)
            return false;
        listed = true;
    }
    return (account.pw_gid == group || listed) && !OthersHavePrimaryGroup(group, user);
}

bool OthersMayWrite(const struct stat& folder) {
    if ((folder.st_mode & S_IWOTH) != 0)
        return true;
    return (folder.st_mode & S_IWGRP) != 0 && !IsPrivateGroupOfUser(folder.st_gid);
}

FolderOwnerFault CheckFolderOwner(const struct stat& folder, FolderRule rule) {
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
        othersWrite = !sticky && OthersMayWrite(folder);
        break;
    case FolderRule::kFilled:
        othersWrite = OthersMayWrite(folder);
        break;
    }
    return othersWrite ? FolderOwnerFault::kWritableByOthers : FolderOwnerFault::kNone;
}

} // namespace platform

#pragma once
// Whether two stat records describe one and the same file: its device and its inode. For the
// sources of platform/ that hold a name and a descriptor, or two names, and must tell whether
// both still lead to the file they checked.
#include <sys/stat.h>

namespace platform {

inline bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace platform

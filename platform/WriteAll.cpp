/*
 * Loops write or pwrite until every byte is in, retrying calls interrupted by a signal; CopyAll
 * streams a descriptor through it in 64 KiB blocks.
 */
#include "platform/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

bool WriteAll(int fd, std::string_view bytes, std::optional<off_t> offset) {
    while (!bytes.empty()) {
        const ssize_t put = offset ? ::pwrite(fd, bytes.data(), bytes.size(), *offset)
                                   : ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        // A zero-byte write would loop for ever; EIO gives the caller an errno.
        if (put == 0)
            errno = EIO;
        if (put <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(put));
        // pwrite leaves the file position alone, so the offset advances by hand.
        if (offset)
            *offset += put;
    }
    return true;
}

bool CopyAll(int in, int out) {
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!WriteAll(out, std::string_view(block, static_cast<size_t>(got))))
            return false;
    }
}

} // namespace platform

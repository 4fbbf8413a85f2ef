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
        if (put == 0)
            errno = EIO;
        if (put <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(put));
        if (offset)
            *offset += put;
    }
    return true;
}

} // namespace platform

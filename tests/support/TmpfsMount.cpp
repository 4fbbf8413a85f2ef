#include "support/TmpfsMount.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

TmpfsMount::TmpfsMount(std::filesystem::path folder, std::uint64_t bytes) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    // The mount's root is root's, as the folder it covers is: writable by nobody else, so that
    // the download and backup folders in it pass as the user's.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
        mounted_ = true;
    else
        refusal_ = "mounting a tmpfs over " + folder_.string() + " was refused: " + std::strerror(errno);
}

TmpfsMount::~TmpfsMount() {
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

std::uint64_t TmpfsMount::FreeBytes() const {
    struct statvfs st {};
    if (::statvfs(folder_.c_str(), &st) != 0)
        throw std::runtime_error("statvfs " + folder_.string() + ": " + std::strerror(errno));
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

void TmpfsMount::FillLeaving(std::uint64_t bytes, const std::string& name) const {
    const std::uint64_t free = FreeBytes();
    if (free <= bytes)
        return;
    const std::string path = (folder_ / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    // Written, not just sized: tmpfs counts only the pages that hold data.
    const std::vector<char> block(1 << 20, 'b');
    for (std::uint64_t left = free - bytes; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        const ssize_t written = ::write(fd, block.data(), n);
        if (written <= 0)
            break;
        left -= static_cast<std::uint64_t>(written);
    }
    ::close(fd);
}

} // namespace testsupport

#pragma once
// A small tmpfs mounted over a folder for one test, so that the disk under that folder fills
// up: mounting needs root (as in CI); where the kernel refuses it, Mounted() is false and says
// why. The destructor unmounts (lazily, so that a child still holding a file there does not
// keep the folder busy); everything written there goes with it.
#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

class TmpfsMount {
public:
    // Mounts a tmpfs of `bytes` (rounded up to whole pages) over `folder`, which is created when
    // missing; what the folder held is hidden while the mount stands.
    TmpfsMount(std::filesystem::path folder, std::uint64_t bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    // Why the mount was refused (empty once mounted).
    const std::string& Refusal() const { return refusal_; }

    // Bytes that an unprivileged writer may still write there.
    std::uint64_t FreeBytes() const;
    // Writes the file `name` in the mount so large that at most `bytes` stay free.
    void FillLeaving(std::uint64_t bytes, const std::string& name = "ballast.bin") const;

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string refusal_;
};

} // namespace testsupport

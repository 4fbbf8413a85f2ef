/*
 * Keeps a file's writes above the volume's reserve. The constructor fixes the reserve from the
 * volume's total size. BeginEntry restarts the count and sets the budget from the free space at
 * that moment. Allows adds each write to the count and rechecks the free space the volume reports
 * now.
 */
#include "engine/RoomKeeper.h"

#include "platform/Environment.h"
#include "platform/FileSystem.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kLeastReserve = 64 * kMiB;

} // namespace

std::uint64_t UnpackReserve(std::uint64_t volumeBytes) {
    // A 10 GiB volume gives 107374182 bytes, about 102 MiB; volumes under 6400 MiB get the 64 MiB
    // floor.
    return platform::LoweredBound("KESTROM_UNPACK_RESERVE", std::max(kLeastReserve, volumeBytes / 100));
}

RoomKeeper::RoomKeeper(const std::string& folder) : folder(folder) {
    if (const auto space = platform::GetVolumeSpace(folder))
        reserve = UnpackReserve(space->total);
}

std::string RoomKeeper::ReserveText() const {
    return "на диске должно оставаться свободным не менее " + std::to_string(reserve / kMiB) + " МБ";
}

bool RoomKeeper::BeginEntry(std::int64_t size) {
    written = 0;
    const auto space = platform::GetVolumeSpace(folder);
    if (!space) {
        budget.reset();
        return true;
    }
    budget = space->available > reserve ? space->available - reserve : 0;
    return size < 0 || static_cast<std::uint64_t>(size) <= *budget;
}

bool RoomKeeper::Allows(std::size_t bytes) {
    if (!budget)
        return true;
    written += bytes;
    if (written > *budget)
        return false;
    const auto space = platform::GetVolumeSpace(folder);
    return !space || space->available >= reserve + bytes;
}

#pragma once
// The free space that the worker leaves on the volume of the job folder while it writes there
// (an archive it downloads, the entries it unpacks): at least UnpackReserve of that volume,
// whatever sizes the list or the archive name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The free space kept on a volume of `volumeBytes`: the larger of 64 MiB and 1 % of the volume.
// The environment variable KESTROM_UNPACK_RESERVE (bytes, decimal) may only lower it, as tests
// that fill a small volume do.
std::uint64_t UnpackReserve(std::uint64_t volumeBytes);

// Keeps the reserve of one folder's volume while one file after another is written there. A
// volume whose space cannot be told is not guarded.
class RoomKeeper {
public:
    explicit RoomKeeper(const std::string& folder);
    // The reserve as the log names it: "на диске должно оставаться свободным не менее N МБ".
    std::string ReserveText() const;

    // Whether a file of `size` bytes (-1: not known) may begin; it then gets the room above the
    // reserve as its budget.
    bool BeginEntry(std::int64_t size);
    // Whether `bytes` more of the file may be written: within its budget, and still above the
    // reserve as the volume reports it now.
    bool Allows(std::size_t bytes);

private:
    std::string folder;
    std::uint64_t reserve = 0;
    std::optional<std::uint64_t> budget;
    std::uint64_t written = 0;
};

#pragma once
// The program's version resource and the two queries that GetFileVersionInfo / VerQueryValue
// answer on Windows. The resource is data compiled into the program from resources/version.json
// (the build generates kProgramVersionResource); there is no file to read it from.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

struct VersionTranslation {
    std::uint16_t language; // 0x0419 Russian
    std::uint16_t codePage; // 0x04B0 Unicode
};

struct VersionString {
    const char* subBlock; // "\StringFileInfo\041904b0\FileVersion"
    const char* value;
};

struct VersionResource {
    std::span<const VersionTranslation> translations;
    std::span<const VersionString> strings;
};

// The first translation, as "\VarFileInfo\Translation" gives it; nullopt when there is none.
std::optional<VersionTranslation> QueryFirstTranslation(const VersionResource& resource);

// The value of a string sub-block ("\StringFileInfo\%04x%04x\Name"), whose name is matched
// without regard to the case of ASCII letters; null when the resource lacks it.
const char* QueryVersionString(const VersionResource& resource, std::string_view subBlock);

// Defined by the build from resources/version.json.
extern const VersionResource kProgramVersionResource;

} // namespace platform

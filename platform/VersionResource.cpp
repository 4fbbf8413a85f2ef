#include "platform/VersionResource.h"

#include <algorithm>

namespace platform {
namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

} // namespace

std::optional<VersionTranslation> QueryFirstTranslation(const VersionResource& resource) {
    if (resource.translations.empty())
        return std::nullopt;
    return resource.translations.front();
}

const char* QueryVersionString(const VersionResource& resource, std::string_view subBlock) {
    for (const VersionString& s : resource.strings)
        if (s.subBlock != nullptr && EqualsIgnoringAsciiCase(s.subBlock, subBlock))
            return s.value;
    return nullptr;
}

} // namespace platform

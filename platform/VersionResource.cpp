/*
 * Answers the two version queries by scanning the resource's spans in order.
 */
#include "platform/VersionResource.h"

#include "platform/AsciiText.h"

namespace platform {

std::optional<VersionTranslation> QueryFirstTranslation(const VersionResource& resource) {
    if (resource.translations.empty())
        return std::nullopt;
    return resource.translations.front();
}

const char* QueryVersionString(const VersionResource& resource, std::string_view subBlock) {
    // Entries with a null sub-block are passed over; of duplicate names, the earliest wins.
    for (const VersionString& s : resource.strings)
        if (s.subBlock != nullptr && EqualsAsciiNoCase(s.subBlock, subBlock))
            return s.value;
    return nullptr;
}

} // namespace platform

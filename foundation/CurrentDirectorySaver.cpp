/*
 * Saves the current directory on construction, switches to a non-empty folder, and restores the
 * saved directory on destruction.
 */
#include "foundation/CurrentDirectorySaver.h"

#include "platform/FileSystem.h"

CurrentDirectorySaver::CurrentDirectorySaver(const std::string& folder)
    : kept(platform::GetCurrentDirectory()) {
    if (!folder.empty())
        platform::SetCurrentDirectory(folder);
}

CurrentDirectorySaver::~CurrentDirectorySaver() {
    platform::SetCurrentDirectory(kept);
}

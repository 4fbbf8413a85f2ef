#pragma once
// A temporary program folder for one test: the program file "kestrom" lies in it, so the settings
// file, global.xml and the default log folder are there. The settings store, the log writer and
// theApp's run mode and owner of message boxes start fresh; at the end the store is released
// (saved into this folder) and everything is put back before the folder is removed.
#include "support/TempFolder.h"

#include <filesystem>
#include <string>

namespace testsupport {

class ProgramFolder : public TempFolder {
public:
    ProgramFolder();
    ~ProgramFolder();

    // A file below the folder, as a native path: File("kestrom.xml").
    std::filesystem::path File(const std::string& relative) const { return Native() / relative; }
};

} // namespace testsupport

#include "FuzzProgram.h"

#include "platform/ModuleFile.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

const testsupport::TempFolder& ProgramFolder() {
    static const testsupport::TempFolder* folder = [] {
        // Never destroyed: the settings store saves into it when the process ends.
        auto* made = new testsupport::TempFolder;
        platform::SetModuleFileNameForTest(made->Win("kestrom"));
        return made;
    }();
    return *folder;
}

void Check(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace fuzzsupport

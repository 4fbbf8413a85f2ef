#pragma once
// The program file's path, as GetModuleFileName gives it: in Windows form, from /proc/self/exe.
#include <string>

namespace platform {

std::string GetModuleFileName();

// Tests place the "program" in a temporary program folder; an empty path restores the real one.
void SetModuleFileNameForTest(std::string windowsPath);

} // namespace platform

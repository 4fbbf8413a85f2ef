#pragma once
// The setting of a fuzz target's process: the program file lies in a temporary program folder
// (so the settings file, global.xml and the log go there), and a check that fails aborts the
// process, which libFuzzer reports with the input that caused it.
#include "support/TempFolder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzsupport {

// Created at the first call, for the whole process; the store is loaded from it on first use.
const testsupport::TempFolder& ProgramFolder();

// Aborts with the message when the condition does not hold.
void Check(bool condition, const char* what);

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace fuzzsupport

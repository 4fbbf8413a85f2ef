#pragma once
// Conversion between the program's UTF-8 texts and code page 1251, the byte form of the
// log file and of the credential cipher's input and keys; and from code page 866, the byte form
// of names in older RAR archives.
#include <string>
#include <string_view>

namespace platform {

// Every character that code page 1251 lacks (and every byte that is not valid UTF-8) becomes '?'.
std::string Utf8ToCp1251(std::string_view utf8);

// The one byte that code page 1251 leaves unassigned (0x98) becomes '?'.
std::string Cp1251ToUtf8(std::string_view cp1251);

// The OEM code page 866 of Russian Windows, in which older archivers store names; every byte
// has a character.
std::string Cp866ToUtf8(std::string_view cp866);

} // namespace platform

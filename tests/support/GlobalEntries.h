#pragma once
// The base entries of a program folder's global.xml as the product reads them: every section
// with a Path key, by its name (the base's code), read with libxml2 straight from the file, and
// the stores' plain well-formedness.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

struct GlobalEntry {
    std::string path; // as stored (".\Data\..." or absolute), UTF-8
    std::string date; // UpdateDate
};

// True when the file is a regular file that libxml2 reads as a document with a root.
bool XmlFileParses(const std::filesystem::path& file);

// Empty when global.xml does not parse or has no root.
std::optional<std::map<std::string, GlobalEntry>> ReadGlobalEntries(const std::filesystem::path& programFolder);

// Where a stored Path lies: a relative one below the program folder.
std::filesystem::path NativeOfStoredPath(const std::filesystem::path& programFolder, const std::string& stored);

} // namespace testsupport

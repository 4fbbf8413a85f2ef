/*
 * Creates a uniquely named folder with mkdtemp and gives its path in native and Windows form. On
 * destruction it adds owner permissions to everything below the folder, then removes the whole
 * tree. Free helpers write and read whole files and compare the devices that two paths lie on.
 */
#include "support/TempFolder.h"

#include "platform/Paths.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace testsupport {

TempFolder::TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}

TempFolder::TempFolder(const std::filesystem::path& parent) {
    // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so templ holds the created
    // folder's name afterwards.
    std::string templ = (parent / "kestrom-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempFolder::~TempFolder() {
    // Errors go to ec and are never thrown, as a destructor must not throw; a failed iteration
    // stops the loop, and remove_all still tries.
    std::error_code ec;
    // Read-only files and folders left by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// Win("Data\\x.txt") appends the relative part unchanged after the folder's Windows form and its
// backslash.
std::string TempFolder::Win() const { return platform::FromNativePath(path_.string()) + "\\"; }

std::string TempFolder::Win(const std::string& relative) const { return Win() + relative; }

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A missing or unreadable file gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool OnDifferentVolumes(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {}, second {};
    // st_dev names the filesystem a path lies on; a failed stat of either path makes the result
    // false.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev != second.st_dev;
}

} // namespace testsupport

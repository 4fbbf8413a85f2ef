#pragma once
// A fresh temporary folder per test, removed with everything below it at the end of the test.
#include <filesystem>
#include <string>

namespace testsupport {

class TempFolder {
public:
    TempFolder();
    // A fresh folder below `parent` instead of the system's temporary folder.
    explicit TempFolder(const std::filesystem::path& parent);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Native() const { return path_; }
    // The folder in the program's Windows form, ending with a backslash.
    std::string Win() const;
    // A path below the folder in Windows form: Win("Data\\x.txt").
    std::string Win(const std::string& relative) const;

private:
    std::filesystem::path path_;
};

// Writes bytes to a native path, creating the parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// True when both paths exist and lie on different volumes, so that a move between them copies.
bool OnDifferentVolumes(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace testsupport

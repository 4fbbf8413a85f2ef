#pragma once
// A fresh temporary folder per test, removed with everything below it at the end of the test.
#include <filesystem>
#include <string>

namespace testsupport {

class TempFolder {
public:
    TempFolder();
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

} // namespace testsupport

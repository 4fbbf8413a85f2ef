#pragma once
// Makes a folder the current directory for one scope and restores the previous one at its end.
// The current directory belongs to the whole process: use it on one thread only, and only where
// another thread cannot depend on the current directory meanwhile.
#include <string>

class CurrentDirectorySaver {
public:
    // An empty folder keeps the current directory as it is. Failures are ignored.
    explicit CurrentDirectorySaver(const std::string& folder);
    ~CurrentDirectorySaver();
    CurrentDirectorySaver(const CurrentDirectorySaver&) = delete;
    CurrentDirectorySaver& operator=(const CurrentDirectorySaver&) = delete;

private:
    std::string kept;
};

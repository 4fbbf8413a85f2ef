#pragma once
// Paths in the program's Windows form (backslash separators, folders ending with a backslash)
// and their conversion to the operating system's form. Only the calls of platform/ that touch
// the disk convert; everything above works on the Windows form.
//
// The POSIX path /home/u/kestrom/Data/ is \home\u\kestrom\Data\ in Windows form. A path with a
// drive letter ("D:\...") or a UNC path ("\\host\share\...") names no place on this system: it
// converts to an empty native path, so every disk operation on it fails as on a drive that does
// not exist. A colon anywhere else is an ordinary character of a name.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string ToNativePath(std::string_view windowsPath);
std::string FromNativePath(std::string_view nativePath);

// The native form without trailing slashes ("/" itself stays): "/a/b/" and "/a/b" are one
// folder, and a trailing slash would make an open follow a link at the last component.
std::string Native(std::string_view windowsPath);

// A native path split at its last slash: "/a/b" -> "/a" and "b", "/b" -> "/" and "b", "b" -> "."
// and "b"; a path ending with a slash has an empty name.
struct FolderAndName {
    std::string folder;
    std::string name;
};
FolderAndName SplitNativePath(std::string_view nativePath);

// True for a path that starts with a drive: a letter and a colon ("D:\x", "D:x", "D:").
bool PathHasDrive(std::string_view path);

// True when a component between backslashes or slashes is "..".
bool HasParentStep(std::string_view path);

// True for "\", "D:\" and "\\server\share" (with or without its trailing backslash).
bool PathIsRoot(std::string_view path);

// The path without its last component and the backslash before it; a root keeps its backslash.
// "\a\b.txt" -> "\a", "\a.txt" -> "\", "D:\a" -> "D:\", "a.txt" -> "".
std::string PathRemoveFileSpec(std::string_view path);

// The last component: "\a\b.txt" -> "b.txt"; a trailing backslash stays with it: "\a\b\" -> "b\".
std::string PathStripPath(std::string_view path);

// The relative path that leads from `from` (a file when fromIsFolder is false, whose folder is
// then the base) to `to`: ".\rest" below the base, "..\" steps elsewhere. Fails (nullopt) when
// the two have no common root, e.g. another drive or a URL.
std::optional<std::string> PathRelativePathTo(std::string_view from, bool fromIsFolder, std::string_view to);

// The absolute form of a path, with "." and ".." components removed and a trailing backslash
// kept; a relative path is resolved against `baseFolder` (an absolute folder). The current
// directory is left alone: safe while other threads work.
std::optional<std::string> GetFullPathName(std::string_view path, std::string_view baseFolder);

} // namespace platform

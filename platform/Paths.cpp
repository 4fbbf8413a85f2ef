/*
 * Works on paths in Windows form without touching the disk. RootLength finds the root prefix,
 * Components splits the rest at either separator, and Normalised rebuilds a path from the two with
 * backslashes, dropping "." and resolving ".."; GetFullPathName and PathRelativePathTo rest on
 * these three. The native conversions only swap separators, and drive or UNC paths convert to
 * nothing.
 */
#include "platform/Paths.h"

#include "platform/FileSystem.h"

#include <vector>

namespace platform {
namespace {

bool IsSep(char c) {
    return c == '\\' || c == '/';
}

bool IsUnc(std::string_view p) {
    return p.size() >= 2 && IsSep(p[0]) && IsSep(p[1]);
}

// Length of the root prefix of an absolute path ("\", "D:\", "\\server\share\"), 0 when relative.
size_t RootLength(std::string_view p) {
    // "D:\x" has a root of 3; "D:x" has none and counts as relative here.
    if (PathHasDrive(p))
        return p.size() >= 3 && IsSep(p[2]) ? 3 : 0;
    // Past the two leading separators the root runs through two more: "\\srv\sh\x" gives 9, the
    // length of "\\srv\sh\"; without the share's separator it is the whole path.
    if (IsUnc(p)) {
        size_t i = 2;
        int parts = 0;
        while (i < p.size() && parts < 2) {
            if (IsSep(p[i]))
                ++parts;
            ++i;
        }
        return i;
    }
    return !p.empty() && IsSep(p[0]) ? 1 : 0;
}

std::vector<std::string> Components(std::string_view p) {
    std::vector<std::string> parts;
    std::string cur;
    // Runs of separators give no empty components: "\a//b\" splits into "a" and "b".
    for (char c : p) {
        if (IsSep(c)) {
            if (!cur.empty())
                parts.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(std::move(cur));
    return parts;
}

std::string Normalised(std::string_view root, std::string_view rest) {
    std::vector<std::string> kept;
    for (auto& c : Components(rest)) {
        if (c == ".")
            continue;
        if (c == "..") {
            // A ".." at the top is dropped, so no path climbs above its root: "\..\a" becomes
            // "\a".
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(c);
    }
    std::string out;
    for (char c : root)
        out += IsSep(c) ? '\\' : c;
    if (!out.empty() && out.back() != '\\')
        out += '\\';
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i)
            out += '\\';
        out += kept[i];
    }
    // A trailing separator survives only when a component is left, so "\a\..\" gives "\" rather
    // than a doubled backslash.
    if (!rest.empty() && IsSep(rest.back()) && !kept.empty())
        out += '\\';
    return out;
}

} // namespace

bool PathHasDrive(std::string_view p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

bool HasParentStep(std::string_view path) {
    size_t start = 0;
    // The loop runs once past the last separator so the final segment is checked too: "a\.." finds
    // ".." at its end, after which start passes the length.
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

std::string ToNativePath(std::string_view windowsPath) {
    if (PathHasDrive(windowsPath) || IsUnc(windowsPath))
        return {};
    std::string out(windowsPath);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string Native(std::string_view windowsPath) {
    std::string n = ToNativePath(windowsPath);
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

FolderAndName SplitNativePath(std::string_view nativePath) {
    const size_t slash = nativePath.rfind('/');
    if (slash == std::string_view::npos)
        return {".", std::string(nativePath)};
    return {slash == 0 ? "/" : std::string(nativePath.substr(0, slash)),
            std::string(nativePath.substr(slash + 1))};
}

std::string FromNativePath(std::string_view nativePath) {
    std::string out(nativePath);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

bool PathIsRoot(std::string_view path) {
    const size_t root = RootLength(path);
    // The root must be the whole path: "\\srv\sh" counts, "\a" does not.
    return root > 0 && root == path.size();
}

std::string PathRemoveFileSpec(std::string_view path) {
    const size_t root = RootLength(path);
    const size_t last = path.find_last_of("\\/");
    if (last == std::string_view::npos)
        return {};
    // A last separator inside the root keeps the root: for "\a.txt" the root is 1 and the
    // separator at 0, giving "\".
    if (last < root)
        return std::string(path.substr(0, root));
    return std::string(path.substr(0, last));
}

std::string PathStripPath(std::string_view path) {
    std::string_view body = path;
    if (!body.empty() && IsSep(body.back()))
        body.remove_suffix(1);
    const size_t last = body.find_last_of("\\/");
    if (last == std::string_view::npos)
        return std::string(path);
    return std::string(path.substr(last + 1));
}

std::optional<std::string> PathRelativePathTo(std::string_view from, bool fromIsFolder, std::string_view to) {
    const std::string base = fromIsFolder ? std::string(from) : PathRemoveFileSpec(from);
    const size_t baseRoot = RootLength(base);
    const size_t toRoot = RootLength(to);
    if (baseRoot == 0 || toRoot == 0)
        return std::nullopt;
    // Roots are compared after Normalised, so "/" matches "\"; components below them are compared
    // exactly, case included.
    if (Normalised(base.substr(0, baseRoot), "") != Normalised(to.substr(0, toRoot), ""))
        return std::nullopt;

    const auto a = Components(std::string_view(base).substr(baseRoot));
    const auto b = Components(to.substr(toRoot));
    size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common])
        ++common;

    std::string out;
    // From "\a\b\" as a folder to "\a\c\d\" one component is shared, giving "..\c\d\"; when the
    // whole base is shared the result starts with ".".
    if (common == a.size())
        out = ".";
    for (size_t i = common; i < a.size(); ++i)
        out += i == common ? ".." : "\\..";
    for (size_t i = common; i < b.size(); ++i)
        out += "\\" + b[i];
    // A folder target keeps its trailing backslash, the base folder itself included (".\\").
    if (!to.empty() && IsSep(to.back()) && out.back() != '\\')
        out += '\\';
    return out;
}

std::optional<std::string> GetFullPathName(std::string_view path, std::string_view baseFolder) {
    if (path.empty())
        return std::nullopt;
    const size_t root = RootLength(path);
    if (root > 0)
        return Normalised(path.substr(0, root), path.substr(root));
    if (PathHasDrive(path)) // "D:name": relative to a drive's own current folder, which does not exist here
        return std::nullopt;
    const size_t baseRoot = RootLength(baseFolder);
    // A relative path is appended to the base and normalised: base "\a\b" with "..\c" gives
    // "\a\c".
    if (baseRoot == 0)
        return std::nullopt;
    return Normalised(baseFolder.substr(0, baseRoot),
                      std::string(baseFolder.substr(baseRoot)) + "\\" + std::string(path));
}

} // namespace platform

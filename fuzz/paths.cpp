// Paths between the program's Windows form and the system's form, and the absolute and relative
// forms that the stored paths take: every conversion comes back to where it started, and no
// resolved path climbs above its root.
#include "FuzzProgram.h"

#include "foundation/Helpers.h"
#include "platform/ModuleFile.h"
#include "platform/Paths.h"

#include <cctype>

namespace {

bool HasDotComponent(const std::string& path) {
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..")
            return true;
        start = end + 1;
    }
    return false;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

void NativeRoundTrips(const std::string& text) {
    if (text.find('\\') == std::string::npos) {
        // The system's paths here are absolute; one that begins with two slashes reads as UNC
        // in the program's form, which names no place.
        const std::string native = "/" + text;
        if (!StartsWith(native, "//"))
            fuzzsupport::Check(platform::ToNativePath(platform::FromNativePath(native)) == native,
                               "a native path comes back");
    }
    if (text.find('/') == std::string::npos) {
        const std::string native = platform::ToNativePath(text);
        const bool noPlace = platform::PathHasDrive(text) || StartsWith(text, "\\\\");
        fuzzsupport::Check(native.empty() == (noPlace || text.empty()), "only a drive or a UNC path has no native form");
        fuzzsupport::Check(noPlace || platform::FromNativePath(native) == text, "a program path comes back");
    }
}

void ResolvesBelowItsRoot(const std::string& path) {
    const std::string base = "\\\\server\\share\\Kestrom\\";
    const auto full = platform::GetFullPathName(path, base);
    if (!full)
        return;
    // A share keeps the name it was given, ".." included; the components below it are resolved.
    fuzzsupport::Check(StartsWith(*full, "\\\\") || !HasDotComponent(*full), "no . or .. left");
    const bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    if (!absolute && !drive)
        fuzzsupport::Check(StartsWith(*full, "\\\\server\\share\\"), "a relative path stays on its share");
    fuzzsupport::Check(platform::PathIsRoot(*full) || !platform::PathRemoveFileSpec(*full).empty(),
                       "an absolute result");
}

void RelativeRoundTrips(const std::string& from, const std::string& to) {
    const auto base = platform::GetFullPathName(from, "\\");
    const auto target = platform::GetFullPathName(to, "\\");
    if (!base || !target)
        return;
    const auto relative = platform::PathRelativePathTo(*base, true, *target);
    if (!relative)
        return;
    const auto back = platform::GetFullPathName(*relative, *base);
    fuzzsupport::Check(back && *back == *target, "a relative path leads to its target");
}

void StoredPathRoundTrips(const std::string& text) {
    std::string full = text;
    // Only a path below the program's own root ("\\") has a relative form: a drive or a share
    // shares no root with the program file.
    if (!ConvertPath(full, 1) || full[0] != '\\' || StartsWith(full, "\\\\"))
        return;
    // The colon rule refuses every conversion of a path whose first colon no backslash follows.
    if (GetColonKind(full) == 1)
        return;
    // An absolute form of 260 characters or more stays absolute: it has no relative form.
    if (full.size() >= 260)
        return;
    std::string relative = full;
    fuzzsupport::Check(ConvertPath(relative, 0), "an absolute path has a relative form");
    std::string again = relative;
    fuzzsupport::Check(ConvertPath(again, 1) && again == full, "the relative form leads back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool program = (platform::SetModuleFileNameForTest("\\opt\\kestrom\\kestrom"), true);
    (void)program;
    const std::string input(fuzzsupport::Bytes(data, size));
    // Two paths, one per line; a single line is both.
    const size_t newline = input.find('\n');
    const std::string first = input.substr(0, newline);
    const std::string second = newline == std::string::npos ? first : input.substr(newline + 1);

    NativeRoundTrips(first);
    ResolvesBelowItsRoot(first);
    RelativeRoundTrips(first, second);
    StoredPathRoundTrips(first);
    return 0;
}

// A downloaded archive, unpacked into the job folder: whatever the bytes, only regular files and
// folders appear, all of them below the job folder; the archive is deleted exactly when a base
// file was found, and that base file is one of the unpacked files.
#include "FuzzProgram.h"

#include "engine/ArchiveUnpacking.h"
#include "platform/Paths.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The sandbox holds the archive and the job folder, and nothing else may appear in it.
const testsupport::TempFolder& Sandbox() {
    static const testsupport::TempFolder* sandbox = [] {
        fuzzsupport::ProgramFolder(); // the log and the settings go there, not into the sandbox
        return new testsupport::TempFolder;
    }();
    return *sandbox;
}

bool IsBelow(const fs::path& path, const fs::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path box = Sandbox().Native();
    const fs::path archive = box / "base.rar";
    const fs::path job = box / "job";
    testsupport::WriteFile(archive, std::string(fuzzsupport::Bytes(data, size)));
    fs::create_directory(job);

    std::string text = Sandbox().Win("base.rar");
    const bool found = UnpackArchive(text, Sandbox().Win("job\\"), 0);

    fuzzsupport::Check(fs::exists(fs::symlink_status(archive)) != found, "the archive goes with a base file found");
    if (found) {
        const fs::path base = platform::ToNativePath(text);
        fuzzsupport::Check(IsBelow(base, job) && fs::is_regular_file(fs::symlink_status(base)),
                           "the base file is an unpacked file");
    } else {
        fuzzsupport::Check(text.empty() || text == Sandbox().Win("base.rar"), "no base file named");
    }
    for (const auto& entry : fs::directory_iterator(box))
        fuzzsupport::Check(entry.path() == archive || entry.path() == job, "nothing beside the job folder");
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(job, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto status = it->symlink_status();
        fuzzsupport::Check(fs::is_regular_file(status) || fs::is_directory(status), "only files and folders");
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fuzzsupport::Check(!ec, "the job folder can be walked");
    fs::remove_all(job);
    fs::remove(archive);
    return 0;
}

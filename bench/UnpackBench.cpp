// Unpacking one stored RAR archive of 40,000 small entries, each in a top-level folder of its
// own, and the same entries in one top-level folder, against `bsdtar -xf` of the same archive.
// Each side is a whole process, started directly; pairs alternate (A B B A) and the outputs of
// the last run are removed and the disk synced before every run, untimed.
//
// Prints, per layout, the wall-time ratio of the unpacking to bsdtar. Targets: <= 1.1 with one
// top folder; <= 2 with a top folder per entry, each of which the unpacking also makes unique
// (a search for a free name that bsdtar does not make).
//
//   UnpackBench [--pairs N] [--sizes 40000]   (sizes: entries)
#include "engine/ArchiveUnpacking.h"
#include "foundation/Helpers.h"
#include "platform/ModuleFile.h"
#include "platform/Paths.h"
#include "support/EngineTest.h"
#include "support/Measure.h"
#include "support/ProgramFolder.h"
#include "support/RarWriter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const char* const kJobFolder = "Data\\Download\\20240105\\";

// Entry i is "F<i>\e.txt" (a folder of its own each) or "F\e<i>.txt" (one folder); the base file
// comes last, so that every entry is unpacked and looked at.
void WriteArchive(const fs::path& archive, unsigned entries, bool ownFolders) {
    fs::create_directories(archive.parent_path());
    testsupport::RarWriter writer(archive);
    for (unsigned i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        writer.AddFile(ownFolders ? "F" + n + "\\e.txt" : "F\\e" + n + ".txt", "entry " + n + "\r\n");
    }
    writer.AddFile("Base\\base.xkr", "base");
    writer.Finish();
}

// The measured child: one unpacking into a fresh job folder of the program folder.
int RunUnpack(const std::string& programFolder, const std::string& archive) {
    platform::SetModuleFileNameForTest(platform::FromNativePath(programFolder + "/kestrom"));
    const std::string job = platform::FromNativePath(programFolder) + "\\" + kJobFolder;
    CreateAllFolders(job);
    std::string text = platform::FromNativePath(archive);
    return UnpackArchive(text, job, 0) ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "unpack") == 0)
        return RunUnpack(argv[2], argv[3]);

    const auto [pairs, sizes] = bench::ParseOptions(argc, argv, {3, {40000}});
    if (sizes.empty())
        return 1;
    testsupport::ProgramFolder program;
    testsupport::WriteSettingsFile(program.Native(), {});
    const fs::path jobNative = platform::ToNativePath(program.Win(kJobFolder));
    const fs::path reference = program.Native() / "reference";
    const fs::path stock = program.Native() / "stock";

    bench::PrintConditions();
    std::printf("%d pairs per archive; ours: one process unpacking the archive; tool: bsdtar -xf\n\n", pairs);
    std::printf("%8s | %-13s | %-26s | %-26s | %6s\n", "entries", "top folders", "ours s median (min-max)",
                "bsdtar s median (min-max)", "ratio");
    bool pass = true;
    struct Ratio {
        std::string what;
        double value;
        double target;
    };
    std::vector<Ratio> ratios;
    for (const unsigned entries : sizes) {
        for (const bool ownFolders : {true, false}) {
            const fs::path archive =
                stock / (std::to_string(entries) + (ownFolders ? "-own.rar" : "-one.rar"));
            WriteArchive(archive, entries, ownFolders);
            std::vector<double> ours, tool;
            bool ok = true;
            auto runOurs = [&] {
                fs::remove_all(jobNative);
                fs::copy_file(archive, program.Native() / "a.rar", fs::copy_options::overwrite_existing);
                bench::SyncDisk();
                const bench::ProcessRun run = bench::Run({bench::Self(), "unpack", program.Native().string(),
                                                          (program.Native() / "a.rar").string()});
                ok = ok && run.ok;
                ours.push_back(run.seconds);
            };
            auto runTool = [&] {
                fs::remove_all(reference);
                fs::create_directories(reference);
                bench::SyncDisk();
                const bench::ProcessRun run =
                    bench::Run({"bsdtar", "-xf", archive.string(), "-C", reference.string()});
                ok = ok && run.ok;
                tool.push_back(run.seconds);
            };
            for (int p = 0; p < pairs && ok; ++p) {
                if (p % 2 == 0)
                    runOurs(), runTool();
                else
                    runTool(), runOurs();
            }
            if (!ok) {
                std::printf("%8u | %-13s | a run failed\n", entries, ownFolders ? "one per entry" : "one");
                pass = false;
                continue;
            }
            const bench::Spread a = bench::Summarise(ours), b = bench::Summarise(tool);
            const double ratio = a.median / b.median;
            std::printf("%8u | %-13s | %6.2f (%6.2f-%6.2f)      | %6.2f (%6.2f-%6.2f)      | %6.2f\n",
                        entries, ownFolders ? "one per entry" : "one", a.median, a.min, a.max, b.median,
                        b.min, b.max, ratio);
            ratios.push_back({std::to_string(entries) +
                                  (ownFolders ? " entries in own top folders" : " entries in one top folder"),
                              ratio, ownFolders ? 2.0 : 1.1});
        }
    }
    fs::remove_all(jobNative);
    std::printf("\n");
    for (const auto& [what, ratio, target] : ratios)
        pass = bench::Target("unpacking / bsdtar, " + what, ratio, "<=", target) && pass;
    return pass ? 0 : 1;
}

// A full job of one stored RAR archive (one base file and two small files) served by nginx on
// loopback, at 64 MiB, 256 MiB and 1 GiB: download, MD5 and unpacking by the downloader, against
// `curl -o`, `md5sum` and `bsdtar -xf` of the same archive, one after the other.
//
// Each side is made of whole processes, started directly without a shell: ours is this program
// started again for one job (it pays for its own start-up, as the three tools do). Pairs
// alternate (A B B A); before every run, untimed, the outputs of the last run are removed and
// the disk is synced, so that no run's writeback lands on the next. Medians and spreads count.
//
// Prints, per size, the wall-time ratio of the job to the tools (target <= 1.10) and the growth
// of the job process's peak resident memory over its size before the job (target <= 8 MiB, the
// same whatever the archive size: at most 1 MiB apart), and once the CPU seconds the process
// spends during a 10 s pause of a running job (target <= 0.01).
//
//   JobBench [--pairs N] [--sizes 64,256,1024]   (sizes in MiB)
#include "engine/BasesDownloader.h"
#include "engine/DownloadResults.h"
#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/MD5Provider.h"
#include "foundation/SettingsAccess.h"
#include "platform/ModuleFile.h"
#include "platform/Paths.h"
#include "support/EngineTest.h"
#include "support/HttpTestServer.h"
#include "support/Measure.h"
#include "support/PeerServers.h"
#include "support/ProgramFolder.h"
#include "support/RarWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kJobFolder = "Data\\Download\\20240105\\";

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string ArchiveName(unsigned mib) {
    return "base" + std::to_string(mib) + ".rar";
}

void WriteArchive(const fs::path& archive, std::uint64_t bytes) {
    fs::create_directories(archive.parent_path());
    testsupport::RarWriter writer(archive);
    writer.AddFile("Base\\readme.txt", "read me first\r\n");
    writer.AddFile("Base\\base.xkr", bytes - 4096,
                   [](std::uint64_t offset, char* buffer, std::size_t length) {
                       std::uint64_t x = offset * 0x9E3779B97F4A7C15ull + 1;
                       for (std::size_t i = 0; i < length; ++i) {
                           x ^= x << 13;
                           x ^= x >> 7;
                           x ^= x << 17;
                           buffer[i] = static_cast<char>(x);
                       }
                   });
    writer.AddFile("notes.txt", "notes\r\n");
    writer.Finish();
}

// The measured child: one job of the archive in a fresh process whose program folder holds
// the settings that name the server. Prints the growth of the peak resident size in KiB.
int RunJob(const std::string& programFolder, const std::string& archive, const std::string& md5) {
    platform::SetModuleFileNameForTest(platform::FromNativePath(programFolder + "/kestrom"));
    const std::string job = platform::FromNativePath(programFolder) + "\\" + kJobFolder;
    CreateAllFolders(job);
    const DownloadTask task = testsupport::MakeJob(job, true, {{archive, 0, md5, ".dbinfo.xml"}});
    BasesDownloader downloader;
    const long before = bench::StatusKiB("VmRSS");
    if (!bench::ResetPeak())
        return 5;
    if (!downloader.Prepare(task) || !downloader.Start())
        return 3;
    testsupport::WaitUntilIdle(downloader, 600s);
    const long peak = bench::StatusKiB("VmHWM");
    DownloadResults results;
    downloader.GetResults(&results);
    downloader.Stop();
    if (results.GetItemResult(0) != BasesDownloader::irDone) {
        std::fprintf(stderr, "the job failed: %s\n", results.errors.c_str());
        return 4;
    }
    std::printf("%ld\n", peak - before);
    return 0;
}

// A pause in the middle of a download: the worker waits without using the processor. The test
// server holds the body inside block 20, so the pause is sure to meet the download.
bool MeasurePause(const testsupport::ProgramFolder& program, const fs::path& www, const std::string& archive,
                  const std::string& md5, double& cpu) {
    const std::string job = program.Win(kJobFolder);
    testsupport::HttpTestServer holding(www);
    holding.SetBehaviour("/update/" + archive, {.holdAfter = (20ull << 20) + 1000});
    DownloadTask task = testsupport::MakeJob(job, true, {{archive, 0, md5, ".dbinfo.xml"}});
    task.urls[0] = "http:\\\\" + holding.HostPort() + "\\update\\";
    fs::remove_all(platform::ToNativePath(job));
    CreateAllFolders(job);
    BasesDownloader downloader;
    if (!downloader.Prepare(task) || !downloader.Start())
        return false;
    testsupport::WaitFor([&] { return downloader.GetMbWritten() >= 20; }, 60s);
    std::this_thread::sleep_for(200ms);
    downloader.Pause();
    holding.ReleaseHold("/update/" + archive);
    std::this_thread::sleep_for(500ms); // block 20 ends and the worker waits at the next one
    const double cpuBefore = ProcessCpuSeconds();
    std::this_thread::sleep_for(10s);
    cpu = ProcessCpuSeconds() - cpuBefore;
    const bool wasPaused = downloader.GetState() == BasesDownloader::wsPaused;
    downloader.Start();
    testsupport::WaitUntilIdle(downloader, 600s);
    DownloadResults results;
    downloader.GetResults(&results);
    fs::remove_all(platform::ToNativePath(job));
    return wasPaused && results.GetItemResult(0) == BasesDownloader::irDone;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "job") == 0)
        return RunJob(argv[2], argv[3], argv[4]);

    const auto [pairs, sizes] = bench::ParseOptions(argc, argv, {5, {64, 256, 1024}});
    if (sizes.empty())
        return 1;

    testsupport::ProgramFolder program;
    const fs::path www = program.Native() / "www";
    for (unsigned mib : sizes)
        WriteArchive(www / "update" / ArchiveName(mib), static_cast<std::uint64_t>(mib) << 20);
    testsupport::NginxServer nginx(www);
    testsupport::WriteSettingsFile(program.Native(),
                                   {{"Server", "http:\\\\" + nginx.HostPort() + "\\update\\"}});
    const fs::path jobNative = platform::ToNativePath(program.Win(kJobFolder));
    const fs::path reference = program.Native() / "reference";

    bench::PrintConditions();
    std::printf("%d pairs per size; nginx on loopback; ours: one job process (download, MD5, unpack); "
                "tools: curl -s -o, md5sum, bsdtar -xf\n\n",
                pairs);
    std::printf("%8s | %-26s | %-26s | %6s | %s\n", "archive", "job s median (min-max)",
                "tools s median (min-max)", "ratio", "peak growth of the job, MiB median (min-max)");

    bool pass = true;
    std::vector<double> growthMedians;
    std::vector<std::pair<unsigned, double>> ratios;
    for (unsigned mib : sizes) {
        const std::string name = ArchiveName(mib);
        const fs::path archive = www / "update" / name;
        const std::string md5 = GetFileMD5(platform::FromNativePath(archive.string()));
        const std::string url = nginx.Url() + "/update/" + name;
        std::vector<double> job, tools, growth;
        bool ok = true;
        auto runJob = [&] {
            fs::remove_all(jobNative);
            bench::SyncDisk();
            const bench::ProcessRun run =
                bench::Run({bench::Self(), "job", program.Native().string(), name, md5});
            long kib = -1;
            ok = ok && run.ok && std::sscanf(run.output.c_str(), "%ld", &kib) == 1;
            job.push_back(run.seconds);
            growth.push_back(static_cast<double>(kib) / 1024);
        };
        auto runTools = [&] {
            fs::remove_all(reference);
            fs::create_directories(reference / "x");
            const std::string file = (reference / "base.rar").string();
            bench::SyncDisk();
            double seconds = 0;
            for (const std::vector<std::string>& command :
                 {std::vector<std::string>{"curl", "-s", "-o", file, url},
                  std::vector<std::string>{"md5sum", file},
                  std::vector<std::string>{"bsdtar", "-xf", file, "-C", (reference / "x").string()}}) {
                const bench::ProcessRun run = bench::Run(command);
                ok = ok && run.ok;
                seconds += run.seconds;
            }
            tools.push_back(seconds);
        };
        for (int p = 0; p < pairs && ok; ++p) {
            if (p % 2 == 0)
                runJob(), runTools();
            else
                runTools(), runJob();
        }
        fs::remove_all(jobNative);
        fs::remove_all(reference);
        if (!ok) {
            std::printf("%4u MiB | a run failed\n", mib);
            pass = false;
            continue;
        }
        const bench::Spread j = bench::Summarise(job), t = bench::Summarise(tools),
                            g = bench::Summarise(growth);
        std::printf(
            "%4u MiB | %7.3f (%7.3f-%7.3f)    | %7.3f (%7.3f-%7.3f)    | %6.3f | %6.2f (%5.2f-%5.2f)\n", mib,
            j.median, j.min, j.max, t.median, t.min, t.max, j.median / t.median, g.median, g.min, g.max);
        ratios.emplace_back(mib, j.median / t.median);
        growthMedians.push_back(g.median);
    }

    double pauseCpu = 1;
    const bool paused = MeasurePause(
        program, www, ArchiveName(sizes.front()),
        GetFileMD5(platform::FromNativePath((www / "update" / ArchiveName(sizes.front())).string())),
        pauseCpu);

    std::printf("\ntargets:\n");
    for (const auto& [mib, ratio] : ratios)
        pass = bench::Target("job / tools, " + std::to_string(mib) + " MiB", ratio, "<=", 1.10) && pass;
    for (std::size_t i = 0; i < growthMedians.size(); ++i)
        pass = bench::Target("peak memory growth, " + std::to_string(sizes[i]) + " MiB", growthMedians[i],
                             "<=", 8, " MiB") &&
               pass;
    if (!growthMedians.empty()) {
        const auto [low, high] = std::minmax_element(growthMedians.begin(), growthMedians.end());
        pass =
            bench::Target("spread of the peak growth over the sizes", *high - *low, "<=", 1, " MiB") && pass;
    }
    if (!paused)
        std::printf("  the job was not paused, or the resumed job failed  FAIL\n");
    pass = bench::Target("CPU during a 10 s pause", pauseCpu, "<=", 0.01, " s") && paused && pass;
    return pass ? 0 : 2;
}

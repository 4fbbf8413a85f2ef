// A full job of one 256 MiB stored RAR archive (one base file and two small files) served by nginx
// on loopback: download, MD5 and unpacking by the downloader, against `curl -o`, `md5sum` and
// `bsdtar -xf` of the same archive run one after the other. Each side runs three times,
// alternating, and its best run counts.
//
// Prints the wall-time ratio of the job to the tools (target <= 1.10), the growth of the process's
// peak resident memory over the first job (target <= 8 MiB, whatever the archive size), and the
// CPU seconds the process spends during a 10 s pause of a running job (target <= 0.01).
#include "app/LumbrakeApp.h"
#include "engine/BasesDownloader.h"
#include "engine/DownloadResults.h"
#include "foundation/Helpers.h"
#include "foundation/MD5Provider.h"
#include "foundation/SettingsAccess.h"
#include "platform/Paths.h"
#include "support/EngineTest.h"
#include "support/HttpTestServer.h"
#include "support/PeerServers.h"
#include "support/ProgramFolder.h"
#include "support/RarWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kArchiveBytes = 256ull << 20;
constexpr int kRuns = 3;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// Lets VmHWM start again from the current resident size.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return false;
    }
    return true;
}

} // namespace

int main() {
    testsupport::ProgramFolder program;
    const fs::path www = program.Native() / "www";
    const fs::path archive = www / "update" / "base.rar";
    {
        fs::create_directories(archive.parent_path());
        testsupport::RarWriter writer(archive);
        writer.AddFile("Base\\readme.txt", "read me first\r\n");
        const std::uint64_t baseSize = kArchiveBytes - 4096;
        writer.AddFile("Base\\base.xkr", baseSize,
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
    testsupport::NginxServer nginx(www);
    testsupport::WriteSettingsFile(program.Native(),
                                   {{"Server", "http:\\\\" + nginx.HostPort() + "\\update\\"}});
    const std::string md5 = GetFileMD5(platform::FromNativePath(archive.string()));
    const std::string url = nginx.Url() + "/update/base.rar";
    const fs::path reference = program.Native() / "reference";
    const std::string job = program.Win("Data\\Download\\20240105\\");
    const fs::path jobNative = platform::ToNativePath(job);

    const DownloadTask task = testsupport::MakeJob(job, true, {{"base.rar", 0, md5, ".dbinfo.xml"}});

    BasesDownloader downloader;
    auto runJob = [&] {
        fs::remove_all(jobNative);
        CreateAllFolders(job);
        const auto start = std::chrono::steady_clock::now();
        if (!downloader.Prepare(task) || !downloader.Start())
            return -1.0;
        testsupport::WaitUntilIdle(downloader, 600s);
        const double seconds = Seconds(start);
        DownloadResults results;
        downloader.GetResults(&results);
        downloader.Stop();
        if (results.GetItemResult(0) != BasesDownloader::irDone) {
            std::fprintf(stderr, "the job failed: %s\n", results.errors.c_str());
            return -1.0;
        }
        return seconds;
    };
    auto runTools = [&] {
        fs::remove_all(reference);
        fs::create_directories(reference / "x");
        const std::string file = (reference / "base.rar").string();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Run("curl -s -o '" + file + "' '" + url + "'") &&
                        Run("md5sum '" + file + "' >/dev/null") &&
                        Run("bsdtar -xf '" + file + "' -C '" + (reference / "x").string() + "'");
        return ok ? Seconds(start) : -1.0;
    };

    // The first job runs in a process that has downloaded nothing yet: its peak counts every
    // buffer the job needs, one-time set-up of the libraries included.
    const long rssBefore = StatusKiB("VmRSS");
    const bool peakReset = ResetPeak();
    double bestJob = runJob();
    const long peak = StatusKiB("VmHWM");
    double bestTools = 1e100;
    for (int i = 0; i < kRuns; ++i) {
        const double tools = runTools();
        if (tools < 0 || bestJob < 0)
            return 1;
        bestTools = std::min(bestTools, tools);
        if (i + 1 < kRuns) {
            const double seconds = runJob();
            if (seconds < 0)
                return 1;
            bestJob = std::min(bestJob, seconds);
        }
    }

    // A pause in the middle of the download: the worker waits without using the processor. The
    // test server holds the body inside block 20, so the pause is sure to meet the download.
    testsupport::HttpTestServer holding(www);
    holding.SetBehaviour("/update/base.rar", {.holdAfter = (20ull << 20) + 1000});
    DownloadTask paused = task;
    paused.urls[0] = "http:\\\\" + holding.HostPort() + "\\update\\";
    fs::remove_all(jobNative);
    CreateAllFolders(job);
    if (!downloader.Prepare(paused) || !downloader.Start())
        return 1;
    testsupport::WaitFor([&] { return downloader.GetMbWritten() >= 20; }, 60s);
    std::this_thread::sleep_for(200ms);
    downloader.Pause();
    holding.ReleaseHold("/update/base.rar");
    std::this_thread::sleep_for(500ms); // block 20 ends and the worker waits at the next one
    const double cpuBefore = ProcessCpuSeconds();
    std::this_thread::sleep_for(10s);
    const double pauseCpu = ProcessCpuSeconds() - cpuBefore;
    const bool wasPaused = downloader.GetState() == BasesDownloader::wsPaused;
    downloader.Start();
    testsupport::WaitUntilIdle(downloader, 600s);
    DownloadResults results;
    downloader.GetResults(&results);
    const bool resumedOk = results.GetItemResult(0) == BasesDownloader::irDone;

    const double ratio = bestJob / bestTools;
    const double growthMiB = static_cast<double>(peak - rssBefore) / 1024.0;
    std::printf("archive: %.0f MiB stored RAR, one base file and two small files, nginx on loopback\n",
                static_cast<double>(fs::file_size(archive)) / (1 << 20));
    std::printf("job (download, MD5, unpack): %.3f s; curl -o + md5sum + bsdtar -xf: %.3f s\n", bestJob,
                bestTools);
    std::printf("wall-time ratio: %.3f (target <= 1.10)\n", ratio);
    std::printf("peak memory growth of the first job: %.2f MiB (target <= 8)%s\n", growthMiB,
                peakReset ? "" : " [VmHWM could not be reset]");
    std::printf("CPU during a 10 s pause: %.4f s (target <= 0.01)%s%s\n", pauseCpu,
                wasPaused ? "" : " [the job was not paused]", resumedOk ? "" : " [the resumed job failed]");
    return ratio <= 1.10 && growthMiB <= 8 && pauseCpu <= 0.01 && wasPaused && resumedOk ? 0 : 2;
}

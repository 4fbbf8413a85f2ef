// The bytes a pause costs: a file of 1 GiB served by the test HTTP server on loopback, paused by
// the downloader once 900 MiB are written and resumed at once. Counts the body bytes the server
// sent for each request (the first one's include what was on the way in the socket buffers of
// both ends when the pause took) and checks the file's digest.
//
// Prints the bytes sent in all (target: the file plus at most one 1 MiB block) and those of the
// resumed request (target: exactly the rest after the block where the pause took), once for a
// server that honours ranges and once, for comparison, for one that ignores them.
//
//   ResumeBench [--sizes 1024] [--pairs N]   (sizes in MiB; the pause comes at 900/1024 of it)
#include "engine/BasesDownloader.h"
#include "engine/DownloadResults.h"
#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/MD5Provider.h"
#include "platform/Paths.h"
#include "support/EngineTest.h"
#include "support/HttpTestServer.h"
#include "support/Measure.h"
#include "support/ProgramFolder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kMiB = 1048576;

void WriteFile(const fs::path& file, std::uint64_t bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(kMiB);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t done = 0; done < bytes; done += block.size()) {
        for (char& c : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
    }
}

struct Outcome {
    bool ok = false;
    std::int32_t pausedAt = 0; // MiB written when the pause took
    std::uint64_t sent = 0;    // body bytes over both requests
    std::uint64_t resumed = 0; // body bytes of the resumed request
    int requests = 0;
};

Outcome PauseAndResume(const testsupport::ProgramFolder& program, const fs::path& www, unsigned mib,
                       const std::string& md5, bool ignoreRanges) {
    testsupport::HttpTestServer server(www);
    server.SetBehaviour("/update/big.bin", {.ignoreRanges = ignoreRanges});
    const std::string job = program.Win("job\\");
    fs::remove_all(platform::ToNativePath(job));
    CreateAllFolders(job);
    DownloadTask task = testsupport::MakeJob(job, false, {{"big.bin", -1, md5, ".dbinfo.xml"}});
    task.urls[0] = "http:\\\\" + server.HostPort() + "\\update\\";
    BasesDownloader downloader;
    Outcome outcome;
    if (!downloader.Prepare(task) || !downloader.Start())
        return outcome;
    const auto pauseAt = static_cast<std::int32_t>(std::uint64_t{mib} * 900 / 1024);
    testsupport::WaitFor([&] { return downloader.GetMbWritten() >= pauseAt; }, 600s);
    downloader.Pause();
    // The pause takes at the end of the block coming in; then nothing more is written.
    std::int32_t written = -1;
    while (written != downloader.GetMbWritten()) {
        written = downloader.GetMbWritten();
        std::this_thread::sleep_for(300ms);
    }
    outcome.pausedAt = written;
    const std::uint64_t first = server.BodyBytesSent("/update/big.bin");
    const bool paused = downloader.GetState() == BasesDownloader::wsPaused;
    downloader.Start();
    testsupport::WaitUntilIdle(downloader, 600s);
    DownloadResults results;
    downloader.GetResults(&results);
    outcome.ok = paused && results.GetItemResult(0) == BasesDownloader::irDone;
    outcome.sent = server.BodyBytesSent("/update/big.bin");
    outcome.resumed = outcome.sent - first;
    outcome.requests = server.RequestCount("/update/big.bin");
    fs::remove_all(platform::ToNativePath(job));
    return outcome;
}

} // namespace

int main(int argc, char** argv) {
    const auto [pairs, sizes] = bench::ParseOptions(argc, argv, {1, {1024}});
    if (sizes.size() != 1)
        return 1;
    const unsigned mib = sizes[0];
    testsupport::ProgramFolder program;
    testsupport::WriteSettingsFile(program.Native(), {{"Server", "http:\\\\127.0.0.1\\update\\"}});
    const fs::path www = program.Native() / "www";
    WriteFile(www / "update" / "big.bin", mib * kMiB);
    const std::string md5 = GetFileMD5(platform::FromNativePath((www / "update" / "big.bin").string()));

    bench::PrintConditions();
    std::printf("a file of %u MiB, paused at %u MiB and resumed; test HTTP server on loopback\n\n", mib,
                mib * 900 / 1024);
    std::printf("%-16s | %10s | %8s | %16s | %14s | %16s\n", "server", "paused at", "requests",
                "body bytes sent", "over the file", "resumed request");
    bool pass = true;
    for (int p = 0; p < pairs; ++p) {
        for (const bool ignore : {false, true}) {
            const Outcome o = PauseAndResume(program, www, mib, md5, ignore);
            const double over = (static_cast<double>(o.sent) - static_cast<double>(mib * kMiB)) / kMiB;
            const double rest = static_cast<double>(mib * kMiB - std::uint64_t(o.pausedAt) * kMiB);
            std::printf("%-16s | %6d MiB | %8d | %16llu | %+10.2f MiB | %16llu%s\n",
                        ignore ? "ignores ranges" : "honours ranges", o.pausedAt, o.requests,
                        static_cast<unsigned long long>(o.sent), over,
                        static_cast<unsigned long long>(o.resumed), o.ok ? "" : "  (the job failed)");
            if (!ignore) {
                pass =
                    bench::Target("bytes over the file, server honouring ranges", over, "<=", 1.0, " MiB") &&
                    pass;
                pass = bench::Target("resumed request over the rest",
                                     (static_cast<double>(o.resumed) - rest) / kMiB, "<=", 0.0, " MiB") &&
                       o.ok && pass;
            }
        }
    }
    return pass ? 0 : 1;
}

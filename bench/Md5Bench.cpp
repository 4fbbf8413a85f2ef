// Throughput of GetFileMD5 against `openssl dgst -md5` and `md5sum` on the same 256 MiB file.
// Each side is a whole process (ours is this program started again with the file), started
// directly, without a shell. The file is read from the page cache: every program reads it once
// untimed first. Rounds alternate the order (ours, openssl, md5sum, then the reverse), the disk
// is synced untimed before every run, and the medians of the rounds count.
//
// Target: GetFileMD5 at 0.9 times the throughput of the faster of openssl and md5sum, or better.
//
//   Md5Bench [--pairs N]   (rounds of the three programs)
#include "foundation/MD5Provider.h"
#include "platform/Paths.h"
#include "support/Measure.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFileSize = 256u << 20;

std::string UpperDigest(const std::string& output) {
    std::string digest = output.substr(0, 32);
    for (char& c : digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "md5") == 0) {
        const std::string digest = GetFileMD5(platform::FromNativePath(argv[2]));
        std::printf("%s\n", digest.c_str());
        return digest.empty() ? 1 : 0;
    }
    const int rounds = bench::ParseOptions(argc, argv, {7, {}}).pairs;

    std::string folder = (std::filesystem::temp_directory_path() / "kestrom-md5bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = folder + "/archive.bin";
    {
        std::vector<char> block(1 << 20);
        std::uint32_t x = 2463534242u;
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < kFileSize; written += block.size()) {
            for (char& c : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                c = static_cast<char>(x);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    struct Side {
        const char* name;
        std::vector<std::string> argv;
        std::vector<double> seconds;
        std::string digest;
    };
    std::vector<Side> sides{{"GetFileMD5", {bench::Self(), "md5", file}, {}, {}},
                            {"openssl dgst -md5", {"openssl", "dgst", "-md5", "-r", file}, {}, {}},
                            {"md5sum", {"md5sum", file}, {}, {}}};
    bool ok = true;
    for (Side& side : sides) { // warms the page cache and gives the digests
        const bench::ProcessRun run = bench::Run(side.argv);
        ok = ok && run.ok;
        side.digest = UpperDigest(run.output);
    }
    for (int r = 0; r < rounds && ok; ++r) {
        for (std::size_t i = 0; i < sides.size(); ++i) {
            Side& side = sides[r % 2 == 0 ? i : sides.size() - 1 - i];
            bench::SyncDisk();
            const bench::ProcessRun run = bench::Run(side.argv);
            ok = ok && run.ok && UpperDigest(run.output) == side.digest;
            side.seconds.push_back(run.seconds);
        }
    }
    std::filesystem::remove_all(folder);

    bench::PrintConditions();
    std::printf("%d rounds, %zu MiB file from the page cache, whole processes\n\n", rounds, kFileSize >> 20);
    std::printf("%-20s %-30s %10s  %s\n", "program", "seconds median (min-max)", "MiB/s", "digest");
    double fastestAnchor = 1e100;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const bench::Spread s = bench::Summarise(sides[i].seconds);
        std::printf("%-20s %8.3f (%7.3f-%7.3f)        %10.1f  %s\n", sides[i].name, s.median, s.min, s.max,
                    static_cast<double>(kFileSize >> 20) / s.median, sides[i].digest.c_str());
        if (i > 0)
            fastestAnchor = std::min(fastestAnchor, s.median);
    }
    const bool same = sides[0].digest == sides[1].digest && sides[0].digest == sides[2].digest;
    std::printf("\ntargets:\n");
    bool pass = ok && same;
    if (!ok || !same)
        std::printf("  a run failed or the digests differ  FAIL\n");
    pass = bench::Target("GetFileMD5 throughput / the faster tool's",
                         fastestAnchor / bench::Summarise(sides[0].seconds).median, ">=", 0.9) &&
           pass;
    return pass ? 0 : 2;
}

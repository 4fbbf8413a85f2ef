// Throughput of GetFileMD5 against `openssl dgst -md5` on the same 256 MiB file in the same run.
// Both read the file from the page cache after a first untimed pass; each is timed three times
// and its best run counts. Target: GetFileMD5 at 0.9 times openssl's throughput or better.
#include "foundation/MD5Provider.h"
#include "platform/Paths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFileSize = 256u << 20;
constexpr int kRuns = 3;

double Seconds(const std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string OpensslDigest(const std::string& nativePath) {
    const std::string command = "openssl dgst -md5 -r '" + nativePath + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string digest = read ? std::string(line).substr(0, 32) : std::string();
    for (char& c : digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

template <typename F> double BestOf(F run) {
    double best = 1e100;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, Seconds(start));
    }
    return best;
}

} // namespace

int main() {
    std::string folder = (std::filesystem::temp_directory_path() / "kestrom-md5bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string native = folder + "/archive.bin";
    {
        std::vector<char> block(1 << 20);
        std::uint32_t x = 2463534242u;
        std::ofstream out(native, std::ios::binary);
        for (std::size_t written = 0; written < kFileSize; written += block.size()) {
            for (char& c : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                c = static_cast<char>(x);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const std::string path = platform::FromNativePath(native);

    const std::string ours = GetFileMD5(path); // also warms the page cache
    const std::string theirs = OpensslDigest(native);
    std::string last;
    const double oursSeconds = BestOf([&] { last = GetFileMD5(path); });
    const double theirsSeconds = BestOf([&] { OpensslDigest(native); });
    std::filesystem::remove_all(folder);

    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    std::printf("GetFileMD5:        %8.1f MiB/s  (%s)\n", mib / oursSeconds, ours.c_str());
    std::printf("openssl dgst -md5: %8.1f MiB/s  (%s)\n", mib / theirsSeconds, theirs.c_str());
    std::printf("ratio:             %8.3f  (target >= 0.9)\n", theirsSeconds / oursSeconds);
    if (ours.empty() || ours != theirs || last != ours) {
        std::printf("digests differ\n");
        return 1;
    }
    return 0;
}

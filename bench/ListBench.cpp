// The check of a large catalogue: windows-1251 lists with Cyrillic names of 2,000, 20,000 and
// 200,000 bases, with as many bases installed in global.xml, against `xmllint --noout` of the
// same list and global.xml.
//
// Each side is a whole process: ours is this program started again, which loads the version
// masks (the settings store reads global.xml), then LoadList (reading the list, global.xml
// again and CompareWithInstalled), CompareWithInstalled once more as PrepareConnection runs it,
// and SkipDuplicates over every record marked and downloaded. Pairs alternate (A B B A), the
// disk is synced untimed before every run; medians and spreads are printed. The peak memory of
// a list load is measured in a process of its own, with global.xml holding the masks only:
// VmHWM over VmRSS before LoadList, against the size of the list file.
//
// Targets: the whole check of 20,000 bases within 2 times the anchor, of 200,000 within 3 times;
// ten times the bases at most twelve times the time; the list load's peak memory growth at most
// 4 times the list file's size.
//
//   ListBench [--pairs N] [--sizes 2000,20000,200000]
#include "engine/DBAnalyzer.h"
#include "foundation/LumbrakeApp.h"
#include "platform/Codepage.h"
#include "platform/ModuleFile.h"
#include "platform/Paths.h"
#include "support/Measure.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kTypeFolders[5] = {"Bases", "Prices", "Indexes", "IndirectCost", "TechParts"};
const char* const kTypeNames[5] = {"Сметные нормы", "Сборник цен", "Индексы", "Накладные расходы",
                                   "Технологические части"};

// Base i of the catalogue. Every twentieth record of the list offers the code of the record
// before it again, in small letters and with a later date (one base on two lists); the others
// have codes of their own. Installed: every code, half of them older than the list's.
std::string Code(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "ГЭСН-%06d", i);
    return text;
}
int Type(int i) {
    return i % 5;
}
std::string Day(int day) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d.2024", day % 28 + 1, day / 28 % 12 + 1);
    return text;
}

bool IsRepeat(int i) {
    return i % 20 == 19;
}

std::string ListElement(int i) {
    const int base = IsRepeat(i) ? i - 1 : i;
    std::string code = Code(base);
    if (IsRepeat(i))
        code = "гэсн-" + code.substr(std::strlen("ГЭСН-"));
    const std::string name =
        "Сборник сметных норм на строительные и монтажные работы, часть " + std::to_string(base);
    const int t = Type(base);
    char md5[40];
    std::snprintf(md5, sizeof md5, "%08X%08X%08X%08X", i * 2654435761u, i ^ 0x5bd1e995u, i * 40503u,
                  i + 0x9E3779B9u);
    return "  <DBInfo Path=\"" + std::string(kTypeFolders[t]) + "/" + code + ".rar\" ArchiveSize=\"" +
           std::to_string(1000000 + i * 37) + "\" MD5=\"" + md5 + "\">\n" +
           "    <Property SKey=\"BASENAME\" SValue=\"" + name + "\"/>\n" +
           "    <Property SKey=\"BASECODE\" SValue=\"" + code + "\"/>\n" +
           "    <Property SKey=\"TYPE\" SValue=\"" + std::to_string(t + 1) + "\"/>\n" +
           "    <Property SKey=\"TYPENAME\" SValue=\"" + kTypeNames[t] + "\"/>\n" +
           "    <Property SKey=\"UPDATEDATE\" SValue=\"" + Day(base % 300 + 30 + (IsRepeat(i) ? 5 : 0)) +
           "\"/>\n" + "    <Property SKey=\"BASEVERSION\" SValue=\"9.1." + std::to_string(i % 7) +
           "\"/>\n  </DBInfo>\n";
}

void WriteList(const fs::path& file, int count) {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Allbase>\n";
    std::string chunk;
    for (int i = 0; i < count; ++i) {
        chunk += ListElement(i);
        if (chunk.size() > (1 << 20) || i + 1 == count) {
            out << platform::Utf8ToCp1251(chunk);
            chunk.clear();
        }
    }
    out << "</Allbase>\n";
}

// global.xml as the product and the updater write it: the masks, then one section per installed
// base with the keys that RegisterBase writes.
void WriteGlobal(const fs::path& file, int installed) {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Kestromer>\n"
           "  <sec name=\"Software\">\n    <sec name=\"Quillory\">\n      <sec name=\"TAVRIN40\">\n"
           "        <sec name=\"BaseVersion\">\n"
           "          <key name=\"xkr\" val=\"9.0\"/>\n          <key name=\"xks\" val=\"9.0\"/>\n"
           "          <key name=\"xki\" val=\"9.0\"/>\n          <key name=\"xknx\" val=\"9.0\"/>\n"
           "          <key name=\"xkt\" val=\"9.0\"/>\n        </sec>\n";
    for (int t = 0; t < 5; ++t) {
        out << "        <sec name=\"" << kTypeFolders[t] << "\">\n";
        for (int i = t; i < installed; i += 5) {
            const std::string code = Code(i);
            const std::string date = Day(i % 300 + 30 - (i % 2 ? 20 : 0)); // odd: older than the list's
            out << "          <sec name=\"" << code << "\">\n"
                << "            <key name=\"Path\" val=\".\\Data\\" << kTypeFolders[t] << "\\" << code
                << "\\base." << (t == 0 ? "xkr" : "xks") << "\"/>\n"
                << "            <key name=\"BaseVersion\" val=\"9.0.1\"/>\n"
                << "            <key name=\"Code\" val=\"" << code << "\"/>\n"
                << "            <key name=\"Name\" val=\"Сборник сметных норм, часть " << i << "\"/>\n"
                << "            <key name=\"UpdateDate\" val=\"" << date << "\"/>\n"
                << "          </sec>\n";
        }
        out << "        </sec>\n";
    }
    out << "      </sec>\n    </sec>\n  </sec>\n</Kestromer>\n";
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The measured child: the check of one program folder. Prints the phase times, the number of
// records and of marked indices left, and the states.
int RunCheck(const std::string& folder) {
    platform::SetModuleFileNameForTest(platform::FromNativePath(folder + "/kestrom"));
    const std::string list = platform::FromNativePath(folder + "/.dbinfo.xml");
    DBAnalyzer analyzer;
    auto start = std::chrono::steady_clock::now();
    if (!analyzer.LoadVersionMasks())
        return 3;
    const double masks = Since(start);
    start = std::chrono::steady_clock::now();
    if (!analyzer.LoadList(list, true)) {
        std::printf("refused\n");
        return 4;
    }
    const double load = Since(start);
    start = std::chrono::steady_clock::now();
    analyzer.CompareWithInstalled();
    const double compare = Since(start);
    int states[5] = {};
    std::vector<std::int32_t> marked;
    for (unsigned i = 0; i < analyzer.GetCount(); ++i) {
        ++states[analyzer.GetAt(i)->state];
        analyzer.SetDownloaded(i, "\\downloaded\\base.xkr");
        marked.push_back(static_cast<std::int32_t>(i));
    }
    start = std::chrono::steady_clock::now();
    analyzer.SkipDuplicates(marked);
    const double skip = Since(start);
    std::printf("%.6f %.6f %.6f %.6f %u %zu %d %d %d\n", masks, load, compare, skip, analyzer.GetCount(),
                marked.size(), states[bsNew], states[bsUpdate], states[bsActual]);
    return 0;
}

// The measured child for memory: the growth of the peak resident size over one LoadList.
int RunLoad(const std::string& folder) {
    platform::SetModuleFileNameForTest(platform::FromNativePath(folder + "/kestrom"));
    DBAnalyzer analyzer;
    if (!analyzer.LoadVersionMasks())
        return 3;
    const long before = bench::StatusKiB("VmRSS");
    if (!bench::ResetPeak())
        return 5;
    const bool loaded = analyzer.LoadList(platform::FromNativePath(folder + "/.dbinfo.xml"), true);
    const long peak = bench::StatusKiB("VmHWM");
    std::printf("%ld %u\n", loaded ? peak - before : -1, analyzer.GetCount());
    return 0;
}

struct Size {
    int bases;
    fs::path checked; // global.xml with as many installed
    fs::path masksOnly;
    double listMiB = 0, globalMiB = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "check") == 0)
        return RunCheck(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "load") == 0)
        return RunLoad(argv[2]);

    const auto [pairs, counts] = bench::ParseOptions(argc, argv, {5, {2000, 20000, 200000}});

    std::string root = (fs::temp_directory_path() / "kestrom-listbench-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::vector<Size> sizes;
    for (const unsigned count : counts) {
        const int n = static_cast<int>(count);
        Size s{n, fs::path(root) / ("check-" + std::to_string(n)),
               fs::path(root) / ("load-" + std::to_string(n))};
        fs::create_directories(s.checked);
        fs::create_directories(s.masksOnly);
        WriteList(s.checked / ".dbinfo.xml", n);
        fs::copy_file(s.checked / ".dbinfo.xml", s.masksOnly / ".dbinfo.xml");
        WriteGlobal(s.checked / "global.xml", n);
        WriteGlobal(s.masksOnly / "global.xml", 0);
        s.listMiB = static_cast<double>(fs::file_size(s.checked / ".dbinfo.xml")) / (1 << 20);
        s.globalMiB = static_cast<double>(fs::file_size(s.checked / "global.xml")) / (1 << 20);
        sizes.push_back(s);
    }

    bench::PrintConditions();
    std::printf("%d pairs per size; ours: masks + LoadList + CompareWithInstalled + SkipDuplicates (all "
                "marked and downloaded), whole process; anchor: xmllint --noout <list> global.xml\n\n",
                pairs);
    std::printf("%8s %8s %8s | %-26s | %-26s | %6s | %8s %8s %8s %8s | %9s %6s\n", "bases", "list MiB",
                "glob MiB", "check s median (min-max)", "xmllint s median (min-max)", "ratio", "masks",
                "LoadList", "Compare", "SkipDup", "load peak", "x file");

    struct Result {
        bool ok = false;
        double ours = 0, anchor = 0, peakRatio = 0;
    };
    std::map<int, Result> results;
    for (const Size& s : sizes) {
        std::vector<double> ours, anchor, masks, load, compare, skip;
        std::string counts;
        bool ok = true;
        auto runOurs = [&] {
            bench::SyncDisk();
            const bench::ProcessRun run = bench::Run({bench::Self(), "check", s.checked.string()});
            double m = 0, l = 0, c = 0, k = 0;
            char rest[256] = {};
            if (!run.ok ||
                std::sscanf(run.output.c_str(), "%lf %lf %lf %lf %255[^\n]", &m, &l, &c, &k, rest) != 5) {
                ok = false;
                return;
            }
            ours.push_back(run.seconds);
            masks.push_back(m), load.push_back(l), compare.push_back(c), skip.push_back(k);
            counts = rest;
        };
        auto runAnchor = [&] {
            bench::SyncDisk();
            const bench::ProcessRun run =
                bench::Run({"xmllint", "--noout", (s.checked / ".dbinfo.xml").string(),
                            (s.checked / "global.xml").string()});
            ok = ok && run.ok;
            anchor.push_back(run.seconds);
        };
        for (int p = 0; p < pairs && ok; ++p) {
            if (p % 2 == 0)
                runOurs(), runAnchor();
            else
                runAnchor(), runOurs();
        }
        std::vector<double> growth;
        for (int r = 0; r < 3 && ok; ++r) {
            const bench::ProcessRun run = bench::Run({bench::Self(), "load", s.masksOnly.string()});
            long kib = -1;
            if (run.ok && std::sscanf(run.output.c_str(), "%ld", &kib) == 1 && kib >= 0)
                growth.push_back(static_cast<double>(kib) / 1024);
            else
                ok = false;
        }
        if (!ok) {
            std::printf("%8d %8.1f %8.1f | the list was refused or a run failed\n", s.bases, s.listMiB,
                        s.globalMiB);
            results[s.bases] = {};
            continue;
        }
        const bench::Spread o = bench::Summarise(ours), a = bench::Summarise(anchor);
        const double peak = bench::Summarise(growth).median;
        results[s.bases] = {true, o.median, a.median, peak / s.listMiB};
        std::printf("%8d %8.1f %8.1f | %7.3f (%7.3f-%7.3f)    | %7.3f (%7.3f-%7.3f)    | %6.2f | %8.3f %8.3f "
                    "%8.3f %8.3f | %5.1f MiB %6.2f\n",
                    s.bases, s.listMiB, s.globalMiB, o.median, o.min, o.max, a.median, a.min, a.max,
                    o.median / a.median, bench::Summarise(masks).median, bench::Summarise(load).median,
                    bench::Summarise(compare).median, bench::Summarise(skip).median, peak, peak / s.listMiB);
        std::printf("%8s records, marked left, new, update, actual: %s\n", "", counts.c_str());
    }

    std::printf("\ntargets:\n");
    bool pass = true;
    auto check = [&](const std::string& what, bool measured, double value, double limit) {
        if (!measured) {
            std::printf("  %-58s %10s (target <= %g)  FAIL\n", what.c_str(), "n/a", limit);
            pass = false;
            return;
        }
        pass = bench::Target(what, value, "<=", limit) && pass;
    };
    const std::map<int, double> anchorLimits{{20000, 2.0}, {200000, 3.0}};
    for (const auto& [n, limit] : anchorLimits)
        if (results.count(n))
            check("check of " + std::to_string(n) + " bases / xmllint", results[n].ok,
                  results[n].ours / results[n].anchor, limit);
    for (const auto& [n, r] : results)
        if (results.count(n * 10))
            check("time of " + std::to_string(n * 10) + " bases / time of " + std::to_string(n),
                  r.ok && results[n * 10].ok, results[n * 10].ours / r.ours, 12.0);
    for (const auto& [n, r] : results)
        check("LoadList peak growth / list size, " + std::to_string(n) + " bases", r.ok, r.peakRatio, 4.0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return pass ? 0 : 2;
}

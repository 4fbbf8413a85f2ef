/*
 * Builds the sample tree from a fixed table of bases. Each base gets a RAR archive holding its
 * base file, a readme and a help folder. The lists are then built from the archives as they lie on
 * disk, so archives must exist before ListXml reads their sizes and MD5s; WriteServerFolder keeps
 * that order and splits the bases into update and update/_ALL by their common flag.
 * WriteProgramFolder writes global.xml with the masks and installed bases, plus the older base
 * files. All text is composed in UTF-8 and converted to windows-1251 only when written.
 */
#include "tools/SampleTree.h"

#include "foundation/ExitCode.h"
#include "foundation/MD5Provider.h"
#include "platform/Codepage.h"
#include "platform/Paths.h"
#include "support/EngineTest.h"
#include "support/RarWriter.h"
#include "support/TempFolder.h"

#include <stdexcept>

namespace sample {
namespace {

namespace fs = std::filesystem;
using testsupport::XmlEscape;

constexpr std::uint64_t MiB = 1024 * 1024;

// Both arrays are indexed by base type 0 to 4, which is listType minus 1; they and SampleMasks
// must keep the same order.
const char* const kTypeFolders[5] = {"Bases", "Prices", "Indexes", "IndirectCost", "TechParts"};
const char* const kMaskKeys[5] = {"xkr", "xks", "xki", "xknx", "xkt"};

// A polynomial hash of the code starting at 7, so each base gets its own random bytes that repeat
// from run to run; for "A" (65) it gives 7*31+65 = 282. Unsigned overflow simply wraps.
unsigned Seed(const std::string& code) {
    unsigned seed = 7;
    for (unsigned char c : code)
        seed = seed * 31 + c;
    return seed;
}

// Lines end in CRLF; callers convert the result to windows-1251.
std::string Readme(const SampleBase& base) {
    return "Пример базы для демонстрации Kestrom.\r\nБаза: " + base.name + "\r\nКод: " + base.code +
           "\r\nВерсия: " + base.version + "\r\nДата обновления: " + base.date + "\r\n";
}

std::string Md5OfFile(const fs::path& file) {
    return GetFileMD5(platform::FromNativePath(file.string()));
}

} // namespace

// Entries that stop early take the defaults for fault, installedDate and belowMask. FER2001 and
// IDX264 are installed, PREQ264 and REM2026 carry faults, OLD35 is below its mask, and GESN20 and
// IDXREG go to the common list.
const std::vector<SampleBase>& SampleBases() {
    static const std::vector<SampleBase> bases = {
        {"ФЕР-2001. Строительные и монтажные работы", "FER2001", 1, "Нормативная база", "4.2.1", "01.12.2026",
         "FER2001.rar", "ФЕР-2001", "FER2001.xkr", 6 * MiB, false, Fault::None, "01.03.2026"},
        {"Цены на материалы, Москва, IV квартал 2026", "PRMSK264", 2, "Ценовая база", "4.1.0", "20.11.2026",
         "Цены_Москва_2026_4.rar", "Цены Москва", "prmsk264.xks", 2 * MiB, false},
        {"Индексы пересчёта сметной стоимости", "IDX264", 3, "Индексы", "4.0.3", "25.11.2026", "IDX264.rar",
         "Индексы", "idx264.xki", 1 * MiB + 12345, false, Fault::None, "15.08.2026"},
        {"Накладные расходы и сметная прибыль", "NR8133", 4, "Накладные расходы", "4.1.1", "10.10.2026",
         "NR8133.rar", "Накладные", "nr8133.xknx", 512 * 1024, false},
        {"Технологические части ТЧ-2026", "TCH26", 5, "Технологические части", "4.0.0", "05.12.2026", "TCH26.rar",
         "ТЧ-2026", "tch26.xktc", 1536 * 1024, false},
        {"Цены на оборудование (повреждённый архив)", "PREQ264", 2, "Ценовая база", "4.1.0", "20.11.2026",
         "PREQ264.rar", "Оборудование", "preq264.xks", 768 * 1024, false, Fault::WrongMd5},
        {"Расценки на ремонт (архив без файла базы)", "REM2026", 1, "Нормативная база", "4.0.1", "30.11.2026",
         "REM2026.rar", "Ремонт", "", 256 * 1024, false, Fault::NoBaseFile},
        {"Сборник устаревшей версии", "OLD35", 1, "Нормативная база", "3.5.0", "01.12.2026", "OLD35.rar", "Старая",
         "old35.xkr", 64 * 1024, false, Fault::None, "", true},
        {"ГЭСН-2020. Общие положения", "GESN20", 1, "Нормативная база", "4.3.0", "02.12.2026", "GESN20.rar",
         "ГЭСН-2020", "gesn20.xkr", 1 * MiB, true},
        {"Индексы к ФЕР по регионам", "IDXREG", 3, "Индексы", "4.0.5", "28.11.2026", "IDXREG.rar",
         "Индексы регионов", "idxreg.xki", 640 * 1024, true},
    };
    return bases;
}

// A faulty base below its mask does not count, because it is dropped from the list. With the
// sample table, PREQ264 and REM2026 make this kExitSomeFailed.
int ExpectedExitCode(const std::vector<SampleBase>& bases) {
    for (const SampleBase& base : bases)
        if (base.fault != Fault::None && !base.belowMask)
            return kExitSomeFailed;
    return kExitDone;
}

const std::vector<std::string>& SampleMasks() {
    static const std::vector<std::string> masks = {"4.0", "4.0", "4.0", "4.0", "4.0"};
    return masks;
}

// The installed file is a short text line. The offered file is `size` seeded random bytes, so the
// archives and their MD5s come out the same on every run.
std::string BaseFileBytes(const SampleBase& base, bool installed) {
    if (installed)
        return "Установленная база " + base.code + " от " + base.installedDate + "\n";
    return testsupport::RandomBytes(static_cast<std::size_t>(base.size), Seed(base.code));
}

// For FER2001 this gives ".\Data\ФЕР-2001\FER2001.xkr".
std::string DataPath(const SampleBase& base) {
    return ".\\Data\\" + base.folder + "\\" + base.baseFile;
}

void WriteArchive(const SampleBase& base, const fs::path& archives) {
    const fs::path file = archives / fs::path(base.archive);
    // The archive path may hold '/' subfolders, which are created first.
    fs::create_directories(file.parent_path());
    testsupport::RarWriter rar(file);
    rar.AddFolder(base.folder);
    const std::string bytes = BaseFileBytes(base, false);
    // A NoBaseFile base still stores its bytes, but as data.bin, so the archive has no file with
    // the base's extension.
    if (base.fault == Fault::NoBaseFile)
        rar.AddFile(base.folder + "\\data.bin", bytes);
    else
        rar.AddFile(base.folder + "\\" + base.baseFile, bytes);
    rar.AddFile(base.folder + "\\readme.txt", platform::Utf8ToCp1251(Readme(base)));
    rar.AddFolder(base.folder + "\\Справка");
    rar.AddFile(base.folder + "\\Справка\\состав.txt",
                platform::Utf8ToCp1251("Состав поставки: файл базы, описание.\r\n"));
    // Finish comes after the last entry is added.
    rar.Finish();
}

std::string ListXml(const std::vector<SampleBase>& bases, const fs::path& archives) {
    // The declared encoding matches the conversion done on return.
    std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<Allbase>\r\n";
    for (const SampleBase& base : bases) {
        const fs::path file = archives / fs::path(base.archive);
        // The MD5 and size come from the archive on disk; fs::file_size throws if WriteArchive has
        // not run for this base.
        std::string md5 = Md5OfFile(file);
        // The real digest is replaced by 32 zeros, so the download fails its check.
        if (base.fault == Fault::WrongMd5)
            md5 = std::string(32, '0');
        std::string archive = base.archive;
        // Paths in the list use backslashes, so '/' in the archive path is turned into '\'.
        for (char& c : archive)
            if (c == '/')
                c = '\\';
        xml += "  <DBInfo Path=\"" + XmlEscape(archive) + "\" ArchiveSize=\"" + std::to_string(fs::file_size(file)) +
               "\" MD5=\"" + md5 + "\">\r\n";
        const std::pair<const char*, std::string> properties[] = {
            {"BASENAME", base.name},          {"UPDATEDATE", base.date},
            {"BASECODE", base.code},          {"TYPE", std::to_string(base.listType)},
            {"TYPENAME", base.typeName},      {"BASEVERSION", base.version},
        };
        for (const auto& [key, value] : properties)
            xml += "    <Property SKey=\"" + std::string(key) + "\" SValue=\"" + XmlEscape(value) + "\"/>\r\n";
        xml += "  </DBInfo>\r\n";
    }
    xml += "</Allbase>\r\n";
    return platform::Utf8ToCp1251(xml);
}

void WriteServerFolder(const fs::path& root, const std::vector<SampleBase>& bases) {
    const fs::path customer = root / "update";
    // The common folder lies inside the customer's folder, so one server rooted at root serves
    // both lists.
    const fs::path common = customer / "_ALL";
    std::vector<SampleBase> customerBases;
    std::vector<SampleBase> commonBases;
    for (const SampleBase& base : bases) {
        // The archive is written before the list that measures it.
        WriteArchive(base, base.common ? common : customer);
        (base.common ? commonBases : customerBases).push_back(base);
    }
    testsupport::WriteFile(customer / ".dbinfo.xml", ListXml(customerBases, customer));
    testsupport::WriteFile(common / ".dbinfo.xml", ListXml(commonBases, common));
}

void WriteProgramFolder(const fs::path& folder, const std::vector<SampleBase>& bases) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<Kestromer>\r\n"
                      " <sec name=\"Software\">\r\n  <sec name=\"Quillory\">\r\n   <sec name=\"TAVRIN40\">\r\n"
                      "    <sec name=\"BaseVersion\">\r\n";
    for (int type = 0; type < 5; ++type)
        xml += "     <key name=\"" + std::string(kMaskKeys[type]) + "\" val=\"" + SampleMasks()[type] + "\"/>\r\n";
    xml += "    </sec>\r\n";
    for (int type = 0; type < 5; ++type) {
        xml += "    <sec name=\"" + std::string(kTypeFolders[type]) + "\">\r\n";
        for (const SampleBase& base : bases) {
            // Only installed bases of this type are recorded. Each gets BaseVersion 4.0.0 whatever
            // its offered version, so the server's version is newer.
            if (base.listType - 1 != type || base.installedDate.empty())
                continue;
            xml += "     <sec name=\"" + XmlEscape(base.code) + "\">\r\n" +
                   "      <key name=\"Path\" val=\"" + XmlEscape(DataPath(base)) + "\"/>\r\n" +
                   "      <key name=\"BaseVersion\" val=\"4.0.0\"/>\r\n" +
                   "      <key name=\"Code\" val=\"" + XmlEscape(base.code) + "\"/>\r\n" +
                   "      <key name=\"Name\" val=\"" + XmlEscape(base.name) + "\"/>\r\n" +
                   "      <key name=\"UpdateDate\" val=\"" + base.installedDate + "\"/>\r\n     </sec>\r\n";
            // The older base file is written where the Path key points, below folder/Data.
            testsupport::WriteFile(folder / "Data" / fs::path(base.folder) / base.baseFile, BaseFileBytes(base, true));
        }
        xml += "    </sec>\r\n";
    }
    xml += "   </sec>\r\n  </sec>\r\n </sec>\r\n</Kestromer>\r\n";
    // The whole document is converted to windows-1251 once, matching its declared encoding.
    testsupport::WriteFile(folder / "global.xml", platform::Utf8ToCp1251(xml));
}

} // namespace sample

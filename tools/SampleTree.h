#pragma once
// The sample update tree of the demo and of the end-to-end tests: an update server's folder
// with the customer's list, the common list and the RAR archives they name, and a program
// folder whose global.xml records some of the bases in older versions. Everything is written
// at run time; the archives come from the project's RAR writer (stored entries).
//
// The lists are written in windows-1251 with Cyrillic names, as the publisher's server writes
// them. Among the archives, one has a wrong MD5 in its list and one holds no base file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sample {

enum class Fault {
    None,
    WrongMd5,   // the list names an MD5 that the archive does not have
    NoBaseFile, // the archive holds a readme and data, but nothing with the base's extension
};

struct SampleBase {
    std::string name;     // BASENAME (UTF-8 here; windows-1251 in the list)
    std::string code;     // BASECODE
    int listType;         // TYPE, 1 to 5 (base types 0 to 4)
    std::string typeName; // TYPENAME
    std::string version;  // BASEVERSION
    std::string date;     // UPDATEDATE on the server
    std::string archive;  // Path in the list, relative to its folder URL
    std::string folder;   // the archive's top-level folder
    std::string baseFile; // the base file inside that folder ("" for Fault::NoBaseFile)
    std::uint64_t size;   // bytes of the base file
    bool common;          // in the common list (_ALL) rather than the customer's list
    Fault fault = Fault::None;
    // Installed in an older version: its UpdateDate in global.xml ("" when not installed).
    std::string installedDate{};
    // Below the version mask of its type: the program drops it from the list.
    bool belowMask = false;
};

// Every base of the sample lists, in list order.
const std::vector<SampleBase>& SampleBases();

// The version masks of global.xml, by base type 0 to 4 (keys xkr, xks, xki, xknx, xkt).
const std::vector<std::string>& SampleMasks();

// Writes root/update/.dbinfo.xml (the customer's list), root/update/_ALL/.dbinfo.xml (the common
// list) and every archive they name. The common list lies where the fixed common URL points
// ("\update\_ALL\" of the default update server), so a server that answers every host from
// root serves both.
void WriteServerFolder(const std::filesystem::path& root, const std::vector<SampleBase>& bases = SampleBases());

// Writes folder/global.xml with the masks and the installed bases, and the installed base files
// below folder/Data. kestrom.xml is left to the caller.
void WriteProgramFolder(const std::filesystem::path& folder, const std::vector<SampleBase>& bases = SampleBases());

// One list file (windows-1251) of these bases, with the sizes and MD5s of their archives as they
// lie in `archives` (the MD5 of a WrongMd5 base is spoilt).
std::string ListXml(const std::vector<SampleBase>& bases, const std::filesystem::path& archives);

// Writes the archive of a base into `archives`.
void WriteArchive(const SampleBase& base, const std::filesystem::path& archives);

// The bytes of a base file of this base as the sample writes it: the installed (older) one when
// `installed` is set, else the offered one.
std::string BaseFileBytes(const SampleBase& base, bool installed);

// The exit code (tExitCode) of kestrom -u on a tree of these bases, run for the first time or
// again: kExitSomeFailed while a base with a fault is offered, else kExitDone.
int ExpectedExitCode(const std::vector<SampleBase>& bases = SampleBases());

// The relative folder in which a connected base file lands: the folder of the base file inside
// its archive, below Data (".\Data\<folder>\<file>").
std::string DataPath(const SampleBase& base);

} // namespace sample

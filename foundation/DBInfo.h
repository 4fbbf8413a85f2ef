#pragma once
// The record of one base offered by a list file of the update server, its state, and the
// version pair that version texts and version masks are read into.
#include <cstdint>
#include <string>

enum tBaseState {
    bsNew = 0,              // not installed, not downloaded in this run
    bsUpdate = 1,           // installed with an earlier update date, or with none recorded
    bsDownloaded = 2,       // downloaded and unpacked in this run; path is the base file
    bsDownloadedUpdate = 3, // downloaded and unpacked, and an older base is installed
    bsActual = 4,           // the installed base is at least as new; never listed by a fill
};

struct DBInfo {
    std::string name;     // BASENAME
    std::string version;  // BASEVERSION
    std::string code;     // BASECODE; compared without regard to case
    std::int32_t type = -1; // base type 0..4 (the list's TYPE minus 1); -1 until read
    std::string typeName; // TYPENAME
    tBaseState state = bsNew;
    std::uint32_t userDate = 0;   // yyyymmdd of the installed base; 0 = none
    std::uint32_t serverDate = 0; // yyyymmdd of the offered base; never 0 once accepted
    // The archive's name relative to its list's folder URL; after SetDownloaded the unpacked
    // base file; after a connection the connected base file in the data folder.
    std::string path;
    std::string md5;          // expected MD5 of the archive; empty = no check
    double archiveSize = 1;   // bytes; 1 when the list does not say
    std::string listFile;     // ".dbinfo.xml" or ".dbinfo_ALL.xml"
};

struct VersionPair {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;

    friend bool operator<(const VersionPair& a, const VersionPair& b) {
        return a.major < b.major || (a.major == b.major && a.minor < b.minor);
    }
};

#pragma once
// One job of the downloader and its files. The main dialog builds a job (the two list files for
// a check, the marked archives for processing) and hands it to BasesDownloader::Prepare, which
// copies it; the worker thread then writes each item's result text into its copy.
#include <cstdint>
#include <string>
#include <vector>

struct DownloadItem {
    // On input the file's name relative to its source's folder URL, which is also its name below
    // the job's folder; after the run the item's result text (DownloadResults::GetItemResult).
    std::string name;
    // Base type 0..4, the row of the base-file extensions used to pick the base file out of the
    // archive; read only in full mode.
    std::int8_t type = -1;
    // Expected MD5 in hexadecimal, compared without regard to case; empty: no check.
    std::string md5;
    // The local list-file name of the list source the file comes from (a value of the settings
    // store's list-source map, compared with case); its position in the map selects the URL.
    std::string source;
    // The most bytes the file may have; a longer body fails as a broken download. 0: no limit.
    std::uint64_t maxBytes = 0;
    // The size the list gives the file (its ArchiveSize); 0 or 1: it gives none. A body that
    // ends with the connection short of it fails as a broken download.
    std::uint64_t listedSize = 0;
};

struct DownloadTask {
    // Server folder URLs, each ending with a backslash, in the order of the list-source map.
    std::vector<std::string> urls;
    // Local folder, ending with a backslash, that receives every file of the job.
    std::string folder;
    // True for a job of archives: per-item log rows and unpacking; false for list files.
    bool fullMode = false;
    std::vector<DownloadItem> items;
};

#pragma once
// What BasesDownloader::GetResults hands back once the worker is idle: the result text of every
// item in item order and a copy of the accumulated error lines.
#include "engine/BasesDownloader.h"

#include <string>
#include <vector>

struct DownloadResults {
    std::vector<std::string> results;
    // One line per failure, each ending with a line feed; what came from outside (names, system
    // and server texts) is escaped in it, so the line feeds are the program's own.
    std::string errors;

    // irNoItem past the end; irFailed for an empty text; irNoConnection for a text beginning
    // with '?'; irNotUnpacked for one beginning with '*'; otherwise irDone (a local path).
    BasesDownloader::tItemResult GetItemResult(unsigned index) const;
};

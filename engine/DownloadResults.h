#pragma once
// What BasesDownloader::GetResults hands back once the worker is idle: the result text of every
// item in item order, a copy of the accumulated error lines, and why each item failed.
#include "engine/BasesDownloader.h"

#include <string>
#include <vector>

// Why a file of a job was not received, for the log: a request that got an answer other than
// success or none at all (`request`: the status with its reason phrase or the transport's error,
// the URL and the proxy, never a login or password), or a local file that could not be written
// (`file` and the system's `reason`). Empty when the item did not fail, or failed before any
// request (a refused name, a stop).
struct FailureCause {
    std::string request;
    std::string file;
    std::string reason;
    // Why a file that came whole was not taken, for the line that ends the run (in English, as
    // that line is): its MD5 digest did not match, or its unpacking stopped without a base file.
    // The log tells these by its own rows.
    std::string notTaken;

    bool Empty() const { return request.empty() && file.empty(); }
    // The cause as one phrase of the log's wording.
    std::string Text() const;
    // Why the item failed, for the line that ends the run: why it was not taken, else the cause
    // as the log has it; empty when neither is known.
    std::string Why() const { return notTaken.empty() ? Text() : notTaken; }
};

struct DownloadResults {
    std::vector<std::string> results;
    // One line per failure, each ending with a line feed; what came from outside (names, system
    // and server texts) is escaped in it, so the line feeds are the program's own.
    std::string errors;
    std::vector<FailureCause> causes; // in item order, as many as results

    // irNoItem past the end; irFailed for an empty text; irNoConnection for a text beginning
    // with '?'; irNotUnpacked for one beginning with '*'; otherwise irDone (a local path).
    BasesDownloader::tItemResult GetItemResult(unsigned index) const;
};

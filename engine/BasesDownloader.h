#pragma once
// Runs one job of files at a time on a worker thread: every file is fetched over HTTP in 1 MiB
// blocks into the temporary file "<name>.tmp" beside its final name (the hidden attribute has no
// meaning here), renamed, checked against its expected MD5, and in a job of archives unpacked
// so that the base file is picked out. The temporary file is always a new one, created
// exclusively without following a link (the program folder, where the lists go, may be shared
// with other accounts) and the user's alone (0600) under its final name too, and the archive
// unpacked is the one file opened for its digest. The rename replaces an older file of the final
// name without changing its mode or that of any other file. A name
// that would leave the job's folder is refused before any request and any file operation. An
// archive keeps the free-space reserve of its volume (RoomKeeper): a block that would cross it
// fails the file, its temporary file removed.
//
// The main dialog owns the one instance and calls every public operation on the UI thread:
// Prepare, Start, any number of Pause / Start (resume) pairs, GetResults(nullptr) until it
// returns true, GetResults(&results), then Stop, which discards the items. The worker shows no
// boxes and posts nothing; it writes log rows only. While a job runs the dialog reads the two
// counters GetMbWritten and GetItemIndex; the results only once GetResults says the worker is
// idle.
//
// A stop is heard within about a second in every stage of a file: before each block of its
// download, between the blocks of its digest (the file then fails as a stop during its download
// does) and between the pieces of every entry it unpacks (the entry in progress is removed and
// the archive stays); no temporary file outlives the stop.
//
// Everything the worker touches (the state word, the two counters, the job and the error text)
// lives in a block that the worker shares: a worker that Stop gave up waiting for keeps it
// alive, the job's items are never freed under it, and the downloader stays in wsStopping until
// that worker has ended. Such an abandoned worker goes on only to the next point where a stop is
// heard (above): it finishes the block of the download or of the digest it is in, or the piece of
// the entry it unpacks (that entry is removed), removes its temporary file and ends: it writes no
// log row and no file after that, and unpacks no further archive.
#include "engine/DownloadTask.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace platform {
class File;
}

struct DownloadResults;
class HttpDownloadChannel;
class RoomKeeper;

class BasesDownloader {
public:
    enum tWorkState : std::int32_t {
        wsIdle = 0,
        wsPrepared = 1,
        wsRunning = 2,
        wsPaused = 3,
        wsStopping = 4
    };
    enum tItemResult { irDone = 0, irNoConnection = 1, irFailed = 2, irNotUnpacked = 3, irNoItem = 4 };
    enum tErrKinds { ekConnect = 1, ekReceive = 2 };

    BasesDownloader();
    // Stops a running worker (waiting for it at most 5000 ms); a worker still running after
    // that ends on its own, abandoned (see above).
    ~BasesDownloader();
    BasesDownloader(const BasesDownloader&) = delete;
    BasesDownloader& operator=(const BasesDownloader&) = delete;

    // Only while idle: copies the job, empties the error text, sets both counters to 0 and the
    // state to wsPrepared.
    bool Prepare(const DownloadTask& task);
    // In wsPrepared starts the worker (the state stays wsPrepared until the worker sets
    // wsRunning); in wsPaused resumes it. False in every other state, or when no thread could
    // be made (the job then stays prepared).
    bool Start();
    // In wsRunning: wsPaused. The download in progress closes its request at the next block and
    // waits; nothing happens in any other state.
    void Pause();
    // Requests the stop, waits for the worker at most 5000 ms, discards the job's items and goes
    // back to wsIdle. When the worker has not ended by then the state stays wsStopping, and the
    // items are discarded once it has ended.
    void Stop();
    // False unless idle. With nullptr only answers that; otherwise fills the results.
    bool GetResults(DownloadResults* results);

    // Blocks written since the worker started the job (a file's last, shorter block counts as
    // one, also when it is empty), and the index of the item in progress (the number of items
    // once the worker has ended).
    std::int32_t GetMbWritten() const;
    std::int32_t GetItemIndex() const;
    tWorkState GetState() const;

    // Tests: that many more Starts of a prepared job make their thread, the later ones fail as
    // when no thread can be made; -1 removes the limit.
    static void LimitThreadStartsForTest(int starts);

private:
    struct Shared;

    static unsigned ThreadProc(std::shared_ptr<Shared> shared);
    // 0 done, 1 the channel could not be opened, 2 any other failure (a stop included), 4 the
    // item has no name.
    static int DownloadFile(Shared& shared);
    static bool UnpackArchive(Shared& shared, std::string& text, const platform::File* archive);

    struct Failing;
    // The blocks of one file's answer into `temp`, from the first to the short last one, with
    // every pause (the request closed, and sent again on resume) and stop in between.
    static void ReceiveBlocks(Shared& shared, HttpDownloadChannel& channel, std::FILE* temp, RoomKeeper* room,
                              const std::string& tempPath, Failing& failing);

    // Joins a worker that has ended and, after a Stop that gave up waiting, discards its items.
    void ReapWorker();

    std::shared_ptr<Shared> shared;
    std::thread thread;
    bool clearItemsWhenEnded = false;
};

#pragma once
// The analyser of the update engine: it reads the server's list files (.dbinfo.xml) into base
// records, drops incomplete bases and those below the version mask of their type, compares the
// records with the installed bases of global.xml, and connects downloaded bases: the installed
// base that one replaces goes into the day's backup folder, the new base file into the data
// folder, and global.xml records it.
//
// Owned by the main dialog for its whole life and used on the UI thread only; no lock. It
// reaches the settings store through theApp.GetSettings(). global.xml is read again from disk
// before every comparison and every connection, and written only by FinishConnection.
//
// A connection is one fixed sequence: PrepareConnection; unless that gave 1 or 2, SkipDuplicates
// on the marked indices (emptied first after a 3); ConnectBase for each index left, in order;
// FinishConnection.
#include "foundation/DBInfo.h"
#include "platform/FolderWalk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class DBAnalyzer {
public:
    // Thrown and caught inside LoadList only, with why the list is refused.
    struct ERR {
        std::string reason;
    };

    // The largest list file that LoadList reads. The largest list of bases on record names
    // 200,000 bases in about 90 MB; this leaves room for more than five times as many. Anything
    // larger is not a list, and its records would not fit in memory.
    static constexpr std::uint64_t kMaxListBytes = 512ull << 20;

    // Fills the five version masks from the settings store; false at the first mask that is
    // missing or unreadable (that one stays 0.0, the later ones untouched). Called once, when
    // the main dialog starts, before any list is loaded.
    bool LoadVersionMasks();

    // Reads the list file at the given full path; with reset, every record is removed first,
    // whatever happens next. True when the file was read to its end, whether or not global.xml
    // could then be compared. A refused list reports false only: records that an earlier list
    // added stay, uncompared by this call. The file is read as a stream, so that memory holds
    // its records and not its text; a file above 512 MiB is refused.
    bool LoadList(const std::string& path, bool reset);
    // Why the last LoadList refused its file, in English: the parser's reason with its line
    // (as the list's bytes gave it: a text from outside), or what else refused it; empty after
    // a list that was read.
    const std::string& GetListFault() const { return listFault; }

    unsigned GetCount() const { return static_cast<unsigned>(bases.size()); }
    // The record, or null when the index is not below the count; valid until the next LoadList.
    DBInfo* GetAt(unsigned index);
    const DBInfo* GetAt(unsigned index) const;

    // Marks a record as downloaded and unpacked into the given base file; false for a bad index
    // or a null path, which change nothing.
    bool SetDownloaded(unsigned index, const char* path);

    // Recomputes every record's state and userDate from global.xml as the store holds it now.
    void CompareWithInstalled();

    // Reads a version text into (major, minor); out is 0.0 whenever the result is false. A text
    // of digits and single dots between digits, at most two dots; the numbers read must not
    // exceed 2147483647. "5.3.1" -> 5.3 (the third number is not read), "5.3" -> 5.3, "12" -> 12.0.
    // A type outside 0..4 is refused.
    static bool ParseVersion(VersionPair& out, const std::string& text, std::int32_t type);

    // Appends a copy of a record read from a list when it is complete and not below the mask
    // of its type, in bsNew with no userDate; drops it silently otherwise.
    void AddBase(const DBInfo& info);

    // Creates the day's backup folder and the data folder and compares again with global.xml
    // read from disk. 0 ready; 1 the backup folder cannot be created; 2 the data folder cannot
    // be created; 3 global.xml cannot be loaded (nothing may be connected, but FinishConnection
    // still runs).
    int PrepareConnection();
    // After a PrepareConnection that gave 1 or 2: a sentence (English, the folder in the
    // system's form) saying why the day's backup folder or the data folder cannot be used.
    const std::string& GetFolderProblem() const { return folderProblem; }

    // Leaves at most one index per base code (without regard to case, any type) in the list of
    // marked record indices, in place; logs every record it skips.
    void SkipDuplicates(std::vector<std::int32_t>& marked);

    // Backs up the installed base of the record's type and code, moves the downloaded base file
    // into the data folder and records it in global.xml (in memory) in place of the installed
    // base's entry. True when connected. A base is never left unconnected: when the downloaded
    // file is missing nothing is backed up, and when it cannot be moved in, the installed base
    // goes back to where it was and keeps its entry.
    bool ConnectBase(unsigned index);

    // The installed base file that a connection backed up.
    struct Backup {
        bool installed = false; // an installed base (an entry with a Path) was found
        std::string from;       // where it was; empty when it was not backed up
        std::string to;         // its name in the backup folder
        bool linked = false;    // `to` is a second name: the file keeps `from` until FinishConnection
        double kb = 0;          // what it added to backupKB
    };

    // Backs up the installed base of the record's type and code into the backup folder (its
    // entry stays until the new base is in); false only for a bad index. Used by ConnectBase.
    // Where it can, the file gets its name in the backup folder as a second name and keeps its
    // place until FinishConnection: global.xml on disk names it there until then, so a run
    // that dies on the way leaves no entry without its file.
    bool BackupInstalled(unsigned index, Backup& backup);

    // Logs the backup totals and saves global.xml. When the save succeeds, the old names of the
    // bases backed up by a second name go (and their folders when emptied). When it fails,
    // global.xml on disk still names the installed bases: every base connected since
    // PrepareConnection goes back into the download folder (row 64; its records get the states
    // they had before) and the base it replaced back to its place, so that the product finds
    // every file that global.xml names. Then the day's backup folder goes when it stayed empty.
    // The result of the save.
    bool FinishConnection();

private:
    // The records grouped by base code without regard to case, whatever their type: for every
    // record the number of its group, and for every group its records in record order. Built
    // when first needed, dropped whenever records are added or removed and at every
    // PrepareConnection, so that it follows the codes as they stand.
    struct CodeGroups {
        std::vector<std::uint32_t> groupOf;
        std::vector<std::vector<std::uint32_t>> members;
    };
    const CodeGroups& GetCodeGroups();

    // Puts a backed-up base back where it was and takes it out of the totals.
    void RestoreInstalled(const Backup& backup);

    // True when the folder holds nothing but old names of backed-up bases that still wait for
    // FinishConnection and its parent lets it go: a move would have taken them already, and the
    // folder with them.
    bool HoldsOnlyRetired(const std::string& folder) const;
    // True when the path is the old name of a backed-up base still waiting for FinishConnection.
    bool IsRetired(const std::string& path) const;

    // A base that ConnectBase moved into the data folder, and what it replaced.
    struct Connection {
        unsigned index;     // the record
        std::string source; // where the base file was in the download folder
        Backup backup;
        std::vector<std::pair<std::uint32_t, tBaseState>> states; // of the records it made bsActual
    };
    // Undoes the connections in reverse order; global.xml is read again from disk.
    void UndoConnections();

    std::vector<DBInfo> bases;
    std::string listFault;
    VersionPair masks[5];
    std::string backupFolder;
    std::string folderProblem;
    // Held from PrepareConnection to FinishConnection: every base moves in relative to them.
    platform::HeldFolder backupDay;
    platform::HeldFolder dataFolder;
    std::int32_t backupCount = 0;
    double backupKB = 0;
    // The bases backed up by a second name during this connection, in order; an old name stands
    // here once (BackupInstalled does not back up a retired name again).
    std::vector<Backup> linkedBackups;
    std::vector<Connection> connections; // since PrepareConnection
    std::optional<CodeGroups> codeGroups;
};

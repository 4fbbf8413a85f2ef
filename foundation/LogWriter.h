#pragma once
// The log writer: the run's log file and the appending of lines to it.
//
// The process has one writer, theLogWriter, built among the program's static objects. Its
// state is the current log file (empty until one is chosen) and the day base name of the file
// names, both fixed once per process by OpenLogFile. One lock of the writer's own serialises
// the choice and every append, so lines of the UI thread and the worker never mix within a row.
// The message catalogue (ReportMessage) is its only caller; it reads the settings and reports a
// file that cannot be created.
#include "platform/FolderWalk.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class LogWriter {
public:
    static LogWriter& Instance();

    // True once a file has been chosen; from then on it is the file of the run.
    bool HasFile() const;
    // The chosen file (Windows form), empty until one is chosen.
    std::string CurrentPath() const;
    // True once an append (the test of the file included) reached the chosen file.
    bool Written() const;
    // Why the log folder could not be reached when the file was chosen (its walk's fault, with
    // the folder where it lies): the folder's own reason why nothing can be appended there. No
    // fault when the folder was reached, and where it names no place on this system.
    platform::OwnFolderCheck FolderFault() const;

    // Chooses the run's file in logFolder (absolute, ending with a backslash) among the
    // numbered files of the day, "Kestrom%Y%m%d(%u).log": the number after the highest one
    // below maxLogFiles that exists, or 1. When number maxLogFiles exists already, number 1 is
    // deleted and the later numbers move down by one up to the first missing number. Files of
    // other days are never touched; failed deletes and moves are ignored.
    // maxLogFiles must be 1..999 (the caller clamps it). The folder may be shared with other
    // accounts: it is reached first, level by level under the link rule, every missing level
    // made (platform::WalkSharedFolder), and held for the rest of the process; the rotation and
    // every append are named relative to it, and a rotation only renames within it, never
    // copying. A folder that cannot be reached (FolderFault tells why) leaves nothing to look at
    // or rotate: number 1 is chosen, and nothing can be appended. Returns the chosen path, or
    // nullopt when another thread chose the file in the meantime. Neither creates nor tests the
    // file.
    std::optional<std::string> OpenLogFile(unsigned maxLogFiles, const std::string& logFolder);

    // Appends one row's text (UTF-8) to the current file in code page 1251, every line feed
    // stored as CR LF, nothing added; the file is opened and closed for the row. False when no
    // file is chosen, its folder was not reached, or it cannot be opened; the log folder may be
    // shared, so a link, a FIFO, a second name of another file or a file of another account at the
    // file's name is a file that cannot be opened (platform::AppendToFile).
    bool Append(std::string_view utf8Text);

    // For tests only: forgets the chosen file, as at the start of a process.
    void ResetForTest();

private:
    // The name of log file number n in the log folder: the day base name and "(%u).log".
    std::string FormatLogFileName(unsigned n) const;

    mutable std::mutex lock;
    std::string currentPath;
    std::string dayBaseName;
    platform::HeldFolder folder; // the log folder, held from the choice of the file on
    std::string fileName;        // the chosen file's name in it
    bool written = false;
    platform::OwnFolderCheck folderFault;
};

// Defined among the program's static objects (app/LumbrakeApp.cpp), after the MD5 binding and
// before theApp.
extern LogWriter theLogWriter;

#pragma once
// The log writer: the run's log file and the appending of lines to it.
//
// The process has one writer, theLogWriter, built among the program's static objects. Its
// state is the current log file (empty until one is chosen) and the day base name of the file
// names, both fixed once per process by OpenLogFile. One lock of the writer's own serialises
// the choice and every append, so lines of the UI thread and the worker never mix within a row.
// The message catalogue (ReportMessage) is its only caller; it reads the settings and reports a
// file that cannot be created.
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
    // The errno of the first level of the log folder that could not be made when the file was
    // chosen: the folder's own reason why nothing can be appended there. 0 when every level was
    // there or was made, and where the folder names no place on this system.
    int FolderError() const;

    // Chooses the run's file in logFolder (absolute, ending with a backslash) among the
    // numbered files of the day, "Kestrom%Y%m%d(%u).log": the number after the highest one
    // below maxLogFiles that exists, or 1. When number maxLogFiles exists already, number 1 is
    // deleted and the later numbers move down by one up to the first missing number. Files of
    // other days are never touched; failed deletes and moves are ignored.
    // maxLogFiles must be 1..999 (the caller clamps it). Creates every missing level of
    // logFolder before the path becomes the current file (FolderError tells what failed). Returns the chosen
    // path, or nullopt when another thread chose the file in the meantime. Neither creates nor tests the
    // file.
    std::optional<std::string> OpenLogFile(unsigned maxLogFiles, const std::string& logFolder);

    // Appends one row's text (UTF-8) to the current file in code page 1251, every line feed
    // stored as CR LF, nothing added; the file is opened and closed for the row. False when no
    // file is chosen or it cannot be opened; the log folder may be shared, so a link, a FIFO, a
    // second name of another file or a file of another account at the path is a file that cannot
    // be opened (platform::AppendToFile).
    bool Append(std::string_view utf8Text);

    // For tests only: forgets the chosen file, as at the start of a process.
    void ResetForTest();

private:
    std::string FormatLogFileName(const std::string& logFolder, unsigned n) const;

    mutable std::mutex lock;
    std::string currentPath;
    std::string dayBaseName;
    bool written = false;
    int folderError = 0;
};

// Defined among the program's static objects (app/LumbrakeApp.cpp), after the MD5 binding and
// before theApp.
extern LogWriter theLogWriter;

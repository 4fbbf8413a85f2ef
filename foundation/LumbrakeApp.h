#pragma once
// The application object. No Qt here: the Qt-free members (settings, run mode, title, module
// version, the owner of message boxes) build into kestrom_core, so that every floor reaches them
// through theApp; InitInstance and ExitInstance, which run the main dialog, build into kestrom_ui
// (app/LumbrakeAppUi.cpp), and only the program calls them.
#include "foundation/ExitCode.h"
#include "foundation/MutexHolder.h"
#include "platform/FolderWalk.h"
#include "platform/MessageBox.h"
#include "platform/VersionResource.h"

#include <string>
#include <vector>

class SettingsAccess;

enum tRunMode { rmManual = 0, rmCheck = 1, rmUpdate = 2 };

class CLumbrakeApp {
public:
    CLumbrakeApp();
    virtual ~CLumbrakeApp();

    // Runs the whole program; false once the main dialog has ended (kestrom_ui).
    bool InitInstance(int argc, char** argv);
    int ExitInstance();

    // The settings store, created and loaded at the first call. Any thread.
    SettingsAccess* GetSettings();
    // Empty until InitInstance gives the window its title (through InitTitle), by which a
    // second copy finds the running one.
    const char* GetTitle() const;
    void InitTitle();
    tRunMode GetRunMode() const;
    // The program file's full path and the FileVersion of the version resource ("" when missing).
    void GetModuleVersion(std::string& path, std::string& version) const;
    // The version resource that GetModuleVersion reads: the program's own; tests pass another
    // one, or null for a program without one.
    void SetVersionResource(const platform::VersionResource* resource) { versionResource = resource; }

    // The run mode of a command line (args[0] is the program): only the first argument
    // counts, "-r" and "-u" compared without regard to case.
    static tRunMode ParseRunMode(const std::vector<std::string>& args);
    void SetRunMode(tRunMode mode) { runMode = mode; }

    // How the run ended, for a scheduler (ExitCode.h). The first code other than kExitDone
    // that is reported stays, with its detail (a short English text, or empty; the caller has
    // hidden the secrets in each piece from outside, Secrets), except that kExitInterrupted
    // replaces any. A -u
    // run ends with it; -r keeps only kExitUnexpected, kExitNotStarted and kExitInterrupted; the
    // manual run keeps only kExitUnexpected and kExitNotStarted, and those only when reported
    // before its dialog starts (DialogStarts).
    void ReportEnd(tExitCode code, std::string detail = {});
    tExitCode GetExitCode() const;
    // From here on the manual run's dialog shows what happens, and the run ends with kExitDone.
    void DialogStarts() { dialogStarted = true; }
    // Row 89 with the exit code, for a run that ends with another code than kExitDone.
    void LogExitCode();
    // The code the process ends with. For any but kExitDone it first writes one line on
    // standard error: the program, the reason, the code and the run's log file where one was
    // written (or that none was). Control characters of the reason are escaped as in the log
    // (EscapeControlCharacters), so that whatever it quotes keeps the line one line. Writes the
    // line once, however often it is called.
    int EndOfProcess();
    // The run's log file cannot be written: the run goes on without a log. Box 18 says so where
    // a person watches; a -u run, which hides it, writes one line on standard error at once,
    // naming the file and the reason: that of its folder when the folder could not be reached
    // (`folder`: one that could not be made, or the folder and the rule that refused it), else
    // that of the failed open (`fileError`, or 0).
    void ReportLogNotWritable(const std::string& path, const platform::OwnFolderCheck& folder, int fileError);
    // The thread that answers a second copy could not be started: the run goes on, but a second
    // copy cannot bring its window up. A -u run says so in one line on standard error.
    void ReportShowWindowUnanswered() const;

    // The owner of message boxes: the main dialog while it runs, a scripted one in tests,
    // none otherwise (ReportMessage then shows nothing).
    platform::MessageBoxOwner* GetMainWindow() const { return mainWindow; }
    void SetMainWindow(platform::MessageBoxOwner* owner) { mainWindow = owner; }

    // The single-instance mutex, "Global\LumbrakeOneMoreInstancePreventMutex", and its holder;
    // both are static objects of the program, built after theApp.
    static const std::string instanceMutexName;
    static MutexHolder instanceMutex;

private:
    std::string title;
    tRunMode runMode = rmManual;
    tExitCode exitCode = kExitDone;
    std::string exitDetail;
    bool exitLineWritten = false;
    bool dialogStarted = false;
    platform::MessageBoxOwner* mainWindow = nullptr;
    const platform::VersionResource* versionResource = &platform::kProgramVersionResource;
};

extern CLumbrakeApp theApp;

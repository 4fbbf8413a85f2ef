#pragma once
// The application object. No Qt here: the Qt-free members (settings, run mode, title, module
// version, the owner of message boxes) build into kestrom_core; InitInstance and ExitInstance,
// which run the main dialog, into kestrom_ui.
#include "platform/MessageBox.h"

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
    const char* GetTitle() const;
    tRunMode GetRunMode() const;
    // The program file's full path and the FileVersion of the version resource ("" when missing).
    void GetModuleVersion(std::string& path, std::string& version) const;

    // The run mode of a command line (args[0] is the program): only the first argument
    // counts, "-r" and "-u" compared without regard to case.
    static tRunMode ParseRunMode(const std::vector<std::string>& args);
    void SetRunMode(tRunMode mode) { runMode = mode; }

    // The owner of message boxes: the main dialog while it runs, a scripted one in tests,
    // none otherwise (ReportMessage then shows nothing).
    platform::MessageBoxOwner* GetMainWindow() const { return mainWindow; }
    void SetMainWindow(platform::MessageBoxOwner* owner) { mainWindow = owner; }

private:
    std::string title;
    tRunMode runMode = rmManual;
    platform::MessageBoxOwner* mainWindow = nullptr;
};

extern CLumbrakeApp theApp;

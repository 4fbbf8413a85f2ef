#pragma once
// The one process-wide store of the updater's settings (kestrom.xml in the program folder) and
// of the product's shared store global.xml with the version masks read from it.
//
// Reached only through theApp.GetSettings(). Changing operations (Load, Save, SetDefaults and the
// setters) hold one re-entrant lock of the store. So do GetPath, which turns its slot into the
// absolute form, and GetProxyString, which copies its text, since both run on both threads;
// GetInt reads an atomic slot without the lock (taking it only to store a default). The list
// sources are fixed by the load and may be read from any thread. The "MainWindow" values and the
// global.xml side run on the UI thread only and take no lock.
#include "foundation/DBInfo.h"
#include "foundation/StoredCredentials.h"
#include "foundation/XmlParser.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

enum tPathKinds { PathToDownload = 0, PathToArchive = 1, PathToLog = 2, Server = 3, PathToData = 4 };
enum tIntKinds {
    LogEnabled = 0,
    MaxLogFiles = 1,
    ProxyServerRegim = 2,
    ProxyServerPort = 3,
    Vaduvaroravuro = 4
};
enum tProxyKinds { ProxyHttp = 0, ProxyLogin = 1, ProxyPassword = 2 };

class SettingsAccess {
public:
    // The store, created and loaded by the first call.
    static SettingsAccess* GetInstance();
    // The store when one exists, else null: for a caller that must not create it.
    static SettingsAccess* GetExisting();
    // Saves and destroys the store; nothing may reach it afterwards (tests may then call
    // GetInstance again for a fresh store).
    static void ReleaseInstance();

    virtual ~SettingsAccess();

    bool Load();
    // False only when "Config" cannot be opened (a settings file that could not be read). A
    // file without credentials (GetCredentials) gets the usual access when new (0666 less the
    // umask) and keeps its mode when replaced; one that holds any is the user's alone: 0600
    // when new, without any access of its group and of others when replaced. When the file was
    // not written, `notWritten` (if given) gets the reason in English; else it is emptied.
    bool Save(std::string* notWritten = nullptr);
    void SetDefaults();

    // kestrom.xml in the program folder.
    static std::string GetSettingsFilePath();
    // Why the settings file, which exists, could not be read by the load (the parser's or the
    // system's reason, English); none when it was read or did not exist. The defaults are then
    // in use, and the file is never written in this run.
    std::optional<std::string> GetSettingsFileFault() const;
    // global.xml in the program folder.
    static std::string GetGlobalFilePath();
    // Why global.xml, which exists, could not be read by the load, so that its version masks are
    // missing (the parser's or the system's reason, English); none when it was read or did not
    // exist.
    std::optional<std::string> GetGlobalFileFault() const;

    // Absolute path, or the server's folder URL; nullopt for a slot outside 0..4. Turns the
    // slot itself into the absolute form, under the lock (the worker reads the log folder).
    std::optional<std::string> GetPath(int kind);
    // nullopt (or an empty text) gives the slot its default.
    bool SetPath(int kind, std::optional<std::string> text);
    // A slot holding -1 first takes the default, which then stays for the run; -1 outside 0..4.
    int GetInt(int kind, int defaultValue);
    bool SetInt(int kind, int value);
    // Plain text; nullopt for a slot outside 0..2.
    std::optional<std::string> GetProxyString(int kind) const;
    bool SetProxyString(int kind, const std::string& text);
    // What may carry a login or a password: the Server URL and ProxyHttp as typed, and
    // ProxyLogin with ProxyPassword.
    StoredCredentials GetCredentials() const;

    int GetMainWindowInt(const std::string& key, int defaultValue);
    bool SetMainWindowInt(const std::string& key, int value);

    // Folder URL -> local list file name, ordered by case-sensitive comparison of the URLs.
    const std::map<std::string, std::string>& GetListUrls() const { return listUrls; }

    // Store of installed bases in global.xml.
    bool LoadGlobal();
    bool SaveGlobal();
    bool GetVersionMask(std::string& mask, unsigned type) const;
    bool RegisterBase(const DBInfo& info);
    bool FindInstalledBase(DBInfo& info); // writes info.path (absolute) and info.userDate
    bool UnregisterBase(const DBInfo& info);

private:
    SettingsAccess();
    void AppendPathBackslash(int kind);
    void SetDefaultPath(int kind);
    bool OpenBaseSection(const DBInfo& info, int mode); // 0 write, 1 read, 2 delete

    XmlParser settingsFile;
    XmlParser globalFile;
    std::string paths[5];
    // Read without the lock by both threads (LogEnabled, MaxLogFiles, the proxy settings).
    std::atomic<int> ints[5] = {-1, -1, -1, -1, -1};
    std::string proxyStrings[3];
    std::string versionMasks[5];
    std::map<std::string, std::string> listUrls;
    std::optional<std::string> settingsFileFault;
    std::optional<std::string> globalFileFault;
    mutable std::recursive_mutex lock;
};

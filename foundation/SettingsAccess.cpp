#include "foundation/SettingsAccess.h"

#include "foundation/CredentialCipher.h"
#include "foundation/Helpers.h"
#include "platform/AsciiText.h"

#include <kestrom_config.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace {

constexpr const char* kSettingsFileName = "kestrom.xml";
constexpr const char* kGlobalFileName = "global.xml";
constexpr const char* kSectionNames[2] = {"Config", "MainWindow"};

constexpr int kPathCount = 5;
constexpr int kStoredPathCount = 4; // PathToData has no key
constexpr int kIntCount = 5;
constexpr int kProxyCount = 3;
constexpr unsigned kBaseTypeCount = 5;

constexpr const char* kPathKeys[kStoredPathCount] = {"PathToDownload", "PathToArchive", "PathToLog",
                                                     "Server"};
constexpr const char* kIntKeys[kIntCount] = {"LogEnabled", "MaxLogFiles", "ProxyServerRegim",
                                             "ProxyServerPort", "Vaduvaroravuro"};
constexpr const char* kProxyKeys[kProxyCount] = {"ProxyHttp", "ProxyLogin", "ProxyPassword"};

// "$" stands for the program folder with its backslash.
constexpr const char* kPathDefaults[kPathCount] = {"$Data\\Download", "$Backup", "$",
                                                   "http:\\\\" KESTROM_SERVER_HOST "\\update", "$Data"};

constexpr std::string_view kCommonListUrl = "http:\\\\" KESTROM_COMMON_LIST_HOST "\\update\\_ALL\\";
constexpr std::string_view kDefaultServerUrl = "http:\\\\" KESTROM_SERVER_HOST "\\update\\";
// A check decides from the first list source whether the server is reachable: with the default
// settings that must be the customer's list, so its URL has to sort first.
static_assert(kDefaultServerUrl < kCommonListUrl,
              "the default Server URL must sort before the common list's URL (case-sensitive)");

constexpr const char* kCustomerListFile = ".dbinfo.xml";
constexpr const char* kCommonListFile = ".dbinfo_ALL.xml";

constexpr const char* kVersionMaskSection = "Software\\Quillory\\TAVRIN40\\BaseVersion";
constexpr const char* kBaseSectionRoot = "SOFTWARE\\QUILLORY\\TAVRIN40\\";
constexpr const char* kMaskKeys[kBaseTypeCount] = {"xkr", "xks", "xki", "xknx", "xkt"};
constexpr const char* kTypeFolders[kBaseTypeCount] = {"Bases\\", "Prices\\", "Indexes\\", "IndirectCost\\",
                                                      "TechParts\\"};

enum tBaseSectionMode { bmWrite = 0, bmRead = 1, bmDelete = 2 };

std::string ExeFolder() {
    std::string folder;
    GetExeFolder(folder);
    return folder;
}

// Whether any login or password stands in the texts: one offered to the proxy, or an '@' in a URL,
// before which a login and password may stand as typed.
bool HoldsCredentials(const StoredCredentials& stored) {
    return !stored.login.empty() || !stored.password.empty() ||
           std::any_of(stored.urls.begin(), stored.urls.end(),
                       [](const std::string& url) { return url.find('@') != std::string::npos; });
}

// The process's store. Its creation is serialised so that two threads never build two; once
// it exists it is handed out without the lock.
std::mutex g_instanceLock;
std::atomic<SettingsAccess*> g_instance{nullptr};

} // namespace

SettingsAccess* SettingsAccess::GetInstance() {
    if (SettingsAccess* store = g_instance.load(std::memory_order_acquire))
        return store;
    std::lock_guard guard(g_instanceLock);
    if (g_instance.load(std::memory_order_relaxed) == nullptr) {
        auto store = std::unique_ptr<SettingsAccess>(new SettingsAccess());
        store->Load();
        g_instance.store(store.release(), std::memory_order_release);
    }
    return g_instance.load(std::memory_order_relaxed);
}

SettingsAccess* SettingsAccess::GetExisting() {
    return g_instance.load(std::memory_order_acquire);
}

void SettingsAccess::ReleaseInstance() {
    std::lock_guard guard(g_instanceLock);
    std::unique_ptr<SettingsAccess> store(g_instance.exchange(nullptr));
    if (store)
        store->Save();
}

SettingsAccess::SettingsAccess() = default;

SettingsAccess::~SettingsAccess() = default;

void SettingsAccess::SetDefaultPath(int kind) {
    const std::string_view value = kPathDefaults[kind];
    paths[kind] = value.starts_with('$') ? ExeFolder() + std::string(value.substr(1)) : std::string(value);
}

void SettingsAccess::SetDefaults() {
    std::lock_guard guard(lock);
    for (int kind = 0; kind < kPathCount; ++kind)
        SetDefaultPath(kind);
    for (auto& value : ints)
        value = -1;
    for (auto& text : proxyStrings)
        text.clear();
}

void SettingsAccess::AppendPathBackslash(int kind) {
    if (!paths[kind].empty())
        EndWithOneBackslash(paths[kind]);
}

bool SettingsAccess::Load() {
    SetDefaults();
    std::lock_guard guard(lock);
    try {
        globalFileFault.reset();
        if (!LoadGlobal())
            globalFileFault = globalFile.LastError();
        else if (globalFile.OpenSection(kVersionMaskSection, true))
            for (unsigned type = 0; type < kBaseTypeCount; ++type)
                globalFile.ReadString(versionMasks[type], kMaskKeys[type]);

        settingsFileFault.reset();
        if (!settingsFile.Load(GetSettingsFilePath()))
            settingsFileFault = settingsFile.LastError();
        else if (settingsFile.OpenSection(kSectionNames[0], false)) {
            for (int kind = 0; kind < kStoredPathCount; ++kind)
                settingsFile.ReadString(paths[kind], kPathKeys[kind]);
            for (int kind = 0; kind < kIntCount; ++kind) {
                int value = 0;
                if (settingsFile.ReadInt(value, kIntKeys[kind]))
                    ints[kind] = value;
            }
            for (int kind = 0; kind < kProxyCount; ++kind)
                settingsFile.ReadString(proxyStrings[kind], kProxyKeys[kind]);
        }

        std::string& server = paths[Server];
        for (char& c : server)
            if (c == '/')
                c = '\\';
        if (!platform::StartsWithAsciiNoCase(server, "http:\\\\"))
            server.insert(0, "http:\\\\");

        for (int kind = 0; kind < kPathCount; ++kind)
            AppendPathBackslash(kind);

        proxyStrings[ProxyLogin] = DecryptFromText(proxyStrings[ProxyLogin], std::string(kProxyLoginKey));
        proxyStrings[ProxyPassword] = DecryptFromText(proxyStrings[ProxyPassword], proxyStrings[ProxyLogin]);

        listUrls.clear();
        listUrls.emplace(*GetPath(Server), kCustomerListFile);
        listUrls.emplace(kCommonListUrl, kCommonListFile);
    } catch (...) {
        return false;
    }
    return true;
}

std::string SettingsAccess::GetSettingsFilePath() {
    return ExeFolder() + kSettingsFileName;
}

std::optional<std::string> SettingsAccess::GetSettingsFileFault() const {
    std::lock_guard guard(lock);
    return settingsFileFault;
}

std::optional<std::string> SettingsAccess::GetGlobalFileFault() const {
    std::lock_guard guard(lock);
    return globalFileFault;
}

bool SettingsAccess::Save(std::string* notWritten) {
    std::lock_guard guard(lock);
    if (notWritten != nullptr)
        notWritten->clear();
    if (!settingsFile.OpenSection(kSectionNames[0], false)) {
        // The damaged file stays as it is, for the user to mend or remove.
        if (notWritten != nullptr)
            *notWritten = "it could not be read when the program started (" +
                          settingsFileFault.value_or(settingsFile.LastError()) + ")";
        return false;
    }

    // The file receives the credentials enciphered; the slots keep the plain texts throughout.
    // The password's key is the plain login.
    const std::string password = EncryptToText(proxyStrings[ProxyPassword], proxyStrings[ProxyLogin]);
    const std::string login = EncryptToText(proxyStrings[ProxyLogin], std::string(kProxyLoginKey));

    for (int kind = 0; kind < kStoredPathCount; ++kind) {
        ConvertPath(paths[kind], 0);
        // The relative form of the program folder itself comes back as "." without the
        // backslash that a stored folder ends with.
        AppendPathBackslash(kind);
        settingsFile.WriteString(kPathKeys[kind], paths[kind]);
    }
    for (int kind = 0; kind < kIntCount; ++kind)
        settingsFile.WriteInt(kIntKeys[kind], ints[kind]);
    settingsFile.WriteString(kProxyKeys[ProxyHttp], proxyStrings[ProxyHttp]);
    settingsFile.WriteString(kProxyKeys[ProxyLogin], login);
    settingsFile.WriteString(kProxyKeys[ProxyPassword], password);
    // Credentials, which the cipher only obscures and a URL holds in plain text, make the file
    // the user's alone. Without them it is readable as the umask allows, so that another account
    // sharing the program folder reads these settings and not the defaults.
    const bool credentials = HoldsCredentials(GetCredentials());
    // A file that cannot be written keeps the values in memory; the caller may report it.
    if (!settingsFile.Save(credentials ? platform::FileAccess::kOwnerOnly : platform::FileAccess::kShared) &&
        notWritten != nullptr)
        *notWritten = settingsFile.LastError();
    return true;
}

std::optional<std::string> SettingsAccess::GetPath(int kind) {
    if (kind < 0 || kind >= kPathCount)
        return std::nullopt;
    // The slot itself takes the absolute form; both threads come here (the log folder), so
    // the change is made under the store's lock.
    std::lock_guard guard(lock);
    if (kind != Server)
        ConvertPath(paths[kind], 1);
    return paths[kind];
}

bool SettingsAccess::SetPath(int kind, std::optional<std::string> text) {
    if (kind < 0 || kind >= kPathCount)
        return false;
    std::lock_guard guard(lock);
    if (!text || text->empty())
        SetDefaultPath(kind);
    else
        paths[kind] = std::move(*text);
    ConvertPath(paths[kind], 0);
    AppendPathBackslash(kind);
    return true;
}

int SettingsAccess::GetInt(int kind, int defaultValue) {
    if (kind < 0 || kind >= kIntCount)
        return -1;
    if (ints[kind] == -1 && defaultValue != -1)
        SetInt(kind, defaultValue);
    return ints[kind];
}

bool SettingsAccess::SetInt(int kind, int value) {
    if (kind < 0 || kind >= kIntCount)
        return false;
    std::lock_guard guard(lock);
    ints[kind] = value;
    return true;
}

std::optional<std::string> SettingsAccess::GetProxyString(int kind) const {
    if (kind < 0 || kind >= kProxyCount)
        return std::nullopt;
    // A copy is handed out; taking it under the lock keeps it whole while the UI sets a value.
    std::lock_guard guard(lock);
    return proxyStrings[kind];
}

bool SettingsAccess::SetProxyString(int kind, const std::string& text) {
    if (kind < 0 || kind >= kProxyCount)
        return false;
    std::lock_guard guard(lock);
    proxyStrings[kind] = text;
    return true;
}

StoredCredentials SettingsAccess::GetCredentials() const {
    std::lock_guard guard(lock);
    return {{paths[Server], proxyStrings[ProxyHttp]}, proxyStrings[ProxyLogin], proxyStrings[ProxyPassword]};
}

int SettingsAccess::GetMainWindowInt(const std::string& key, int defaultValue) {
    int value = defaultValue;
    if (!settingsFile.OpenSection(kSectionNames[1], false) || !settingsFile.ReadInt(value, key))
        return defaultValue;
    return value;
}

bool SettingsAccess::SetMainWindowInt(const std::string& key, int value) {
    return settingsFile.OpenSection(kSectionNames[1], false) && settingsFile.WriteInt(key, value);
}

// The store of installed bases in global.xml.

std::string SettingsAccess::GetGlobalFilePath() {
    return ExeFolder() + kGlobalFileName;
}

bool SettingsAccess::LoadGlobal() {
    return globalFile.Load(GetGlobalFilePath());
}

bool SettingsAccess::SaveGlobal() {
    return globalFile.Save();
}

bool SettingsAccess::GetVersionMask(std::string& mask, unsigned type) const {
    if (type >= kBaseTypeCount)
        return false;
    mask = versionMasks[type];
    return true;
}

bool SettingsAccess::OpenBaseSection(const DBInfo& info, int mode) {
    const auto type = static_cast<unsigned>(info.type);
    if (type >= kBaseTypeCount || info.code.empty())
        return false;
    std::string path = std::string(kBaseSectionRoot) + kTypeFolders[type];
    if (mode != bmDelete)
        path += info.code;
    return globalFile.OpenSection(path, mode == bmRead);
}

bool SettingsAccess::RegisterBase(const DBInfo& info) {
    if (!OpenBaseSection(info, bmWrite))
        return false;
    std::string path = info.path;
    ConvertPath(path, 0);
    std::string date;
    FormatDate(date, info.serverDate);
    globalFile.WriteString("Path", path);
    globalFile.WriteString("BaseVersion", info.version);
    globalFile.WriteString("Code", info.code);
    globalFile.WriteString("Name", info.name);
    globalFile.WriteString("UpdateDate", date);
    return true;
}

bool SettingsAccess::FindInstalledBase(DBInfo& info) {
    if (!OpenBaseSection(info, bmRead) || !globalFile.ReadString(info.path, "Path"))
        return false;
    ConvertPath(info.path, 1);
    std::string date;
    globalFile.ReadString(date, "UpdateDate");
    info.userDate = static_cast<std::uint32_t>(ParseDate(date));
    return true;
}

bool SettingsAccess::UnregisterBase(const DBInfo& info) {
    if (!OpenBaseSection(info, bmDelete))
        return false;
    globalFile.DeleteSection(info.code);
    return true;
}

// The window-free members of the application object and the program's static objects.
#include "foundation/LumbrakeApp.h"

#include "foundation/Helpers.h"
#include "foundation/LogWriter.h"
#include "foundation/MD5Provider.h"
#include "foundation/ReportMessage.h"
#include "foundation/SettingsAccess.h"
#include "platform/ModuleFile.h"
#include "platform/Paths.h"
#include "platform/SystemError.h"

#include <cstdio>

// The process's static objects, built in this order and destroyed in the reverse one: the MD5
// binding, the log writer (the current log file path and the day base name), the application
// object, the name of the single-instance mutex and its holder.
[[maybe_unused]] static const MD5Provider& theMD5Provider = MD5Provider::Instance();
LogWriter theLogWriter;
CLumbrakeApp theApp;
const std::string CLumbrakeApp::instanceMutexName = "Global\\LumbrakeOneMoreInstancePreventMutex";
MutexHolder CLumbrakeApp::instanceMutex;

namespace {

constexpr const char* kTitle = "Trelvane - обновление сметно-нормативных баз";

// A path for a line on standard error: native where it names a place here, else as the
// settings give it (a drive letter, a UNC path).
std::string PathForALine(const std::string& path) {
    // ToNativePath gives an empty text for a path that names no place on this system (the same
    // test ReportLogNotWritable makes), and the path is then shown as given; either form has its
    // control characters escaped, so it cannot split the stderr line.
    const std::string native = platform::ToNativePath(path);
    return EscapeControlCharacters(native.empty() ? path : native);
}

} // namespace

CLumbrakeApp::CLumbrakeApp() = default;

CLumbrakeApp::~CLumbrakeApp() = default;

SettingsAccess* CLumbrakeApp::GetSettings() {
    return SettingsAccess::GetInstance();
}

const char* CLumbrakeApp::GetTitle() const {
    return title.c_str();
}

void CLumbrakeApp::InitTitle() {
    title = kTitle;
}

tRunMode CLumbrakeApp::GetRunMode() const {
    return runMode;
}

tRunMode CLumbrakeApp::ParseRunMode(const std::vector<std::string>& args) {
    // Only a first argument of exactly two characters beginning with '-' is read: "-U" gives
    // rmUpdate, while "-up", "u", "/u" or no argument at all give rmManual.
    if (args.size() < 2 || args[1].size() != 2 || args[1][0] != '-')
        return rmManual;
    switch (args[1][1]) {
    case 'r':
    case 'R':
        return rmCheck;
    case 'u':
    case 'U':
        return rmUpdate;
    default:
        return rmManual;
    }
}

void CLumbrakeApp::GetModuleVersion(std::string& path, std::string& version) const {
    // Both outputs are cleared first, so every early return below leaves the version empty, and
    // the path as well when the module has none.
    path.clear();
    version.clear();
    path = platform::GetModuleFileName();
    // The version is read from the program file: without a file name there is none.
    if (path.empty() || versionResource == nullptr)
        return;
    const std::optional<platform::VersionTranslation> translation =
        platform::QueryFirstTranslation(*versionResource);
    if (!translation)
        return;
    // The language and the code page each become four lower-case hex digits: language 0x419 with
    // code page 0x4e3 gives "\StringFileInfo\041904e3\FileVersion".
    const std::string subBlock = FormatString("\\StringFileInfo\\%04x%04x\\%s", translation->language,
                                              translation->codePage, "FileVersion");
    if (const char* value = platform::QueryVersionString(*versionResource, subBlock))
        version = value;
}

void CLumbrakeApp::ReportEnd(tExitCode code, std::string detail) {
    // kExitDone is never stored, and a stored code other than kExitDone stays unless
    // kExitInterrupted comes: kExitNotStarted followed by kExitUnexpected keeps kExitNotStarted,
    // and a later kExitInterrupted replaces it, detail included.
    if (code == kExitDone || (exitCode != kExitDone && code != kExitInterrupted))
        return;
    exitCode = code;
    exitDetail = std::move(detail);
}

tExitCode CLumbrakeApp::GetExitCode() const {
    switch (runMode) {
    case rmManual:
        return !dialogStarted && (exitCode == kExitUnexpected || exitCode == kExitNotStarted) ? exitCode
                                                                                              : kExitDone;
    case rmCheck:
        return exitCode == kExitUnexpected || exitCode == kExitNotStarted || exitCode == kExitInterrupted
                   ? exitCode
                   : kExitDone;
    case rmUpdate:
        break;
    }
    return exitCode;
}

void CLumbrakeApp::LogExitCode() {
    // Row 89 is a log-only row, so this writes one line to the log when logging is enabled and
    // shows no box.
    if (GetExitCode() != kExitDone)
        ReportMessage(89, static_cast<int>(GetExitCode()));
}

int CLumbrakeApp::EndOfProcess() {
    const tExitCode code = GetExitCode();
    // kExitDone returns at once without setting the flag; the flag is set before printing, so
    // every later call returns the same code without writing a second line.
    if (code == kExitDone || exitLineWritten)
        return code;
    exitLineWritten = true;
    const LogWriter& writer = LogWriter::Instance();
    // Written is used rather than HasFile, so a file that was chosen but never reached by an
    // append is reported as no log.
    const std::string log =
        writer.Written() ? "log: " + PathForALine(writer.CurrentPath()) : "no log file was written";
    // For example, the detail "x" gives "kestrom: <meaning>: x (exit code N); log: <path>", and an
    // empty detail drops the ": " as well.
    std::fprintf(stderr, "kestrom: %s%s%s (exit code %d); %s\n", ExitCodeMeaning(code),
                 exitDetail.empty() ? "" : ": ", EscapeControlCharacters(exitDetail).c_str(),
                 static_cast<int>(code), log.c_str());
    std::fflush(stderr);
    return code;
}

void CLumbrakeApp::ReportLogNotWritable(const std::string& path, const platform::OwnFolderCheck& folder,
                                        int fileError) {
    // The other run modes rely on box 18 alone, which ReportMessage shows before it calls this.
    if (runMode != rmUpdate)
        return;
    using platform::OwnFolderFault;
    std::string reason;
    const std::string refused = "its folder " + EscapeControlCharacters(folder.folder) + " is refused: ";
    // The first matching reason wins: a path with no native form comes first, then a folder
    // refused by the link rule or by a non-folder standing in its place (naming the folder), then
    // a folder that could not be made; only when there is no folder fault is the open's error
    // used, and a fileError with no system text gives the generic text.
    if (platform::ToNativePath(path).empty())
        reason = "the path names no place on this system";
    else if (folder.fault == OwnFolderFault::kLinkOfOtherAccount)
        reason = refused +
                 "a link of another account (where others may write, only a link of the user or of the "
                 "folder's owner is followed)";
    else if (folder.fault == OwnFolderFault::kNotAFolder)
        reason = refused + "a file or something else but a folder stands in its place";
    else if (folder.fault != OwnFolderFault::kNone)
        reason = "its folder cannot be made: " +
                 platform::SystemErrorText(folder.error).value_or("it cannot be reached");
    else if (const std::optional<std::string> fileText = platform::SystemErrorText(fileError))
        reason = *fileText;
    else
        reason = "it cannot be opened";
    std::fprintf(stderr, "kestrom: the log file %s cannot be written (%s); the run goes on without a log\n",
                 PathForALine(path).c_str(), reason.c_str());
    std::fflush(stderr);
}

void CLumbrakeApp::ReportShowWindowUnanswered() const {
    if (runMode != rmUpdate)
        return;
    std::fprintf(stderr, "kestrom: the thread that answers a second copy could not be started; a second copy "
                         "cannot bring this window up, the run goes on\n");
    std::fflush(stderr);
}

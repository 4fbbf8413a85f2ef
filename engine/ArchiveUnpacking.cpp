#include "engine/ArchiveUnpacking.h"

#include "foundation/CaseFolding.h"
#include "foundation/Helpers.h"
#include "foundation/ReportMessage.h"
#include "platform/AsciiText.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/RarReader.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace {

constexpr const char* kNoFolder = "Без имени\\";
// The archive path travels to the reader as the designed interface's 260 UTF-16 units at most,
// terminator included.
constexpr size_t kMaxArchivePath = 260;

// UTF-16 units of a UTF-8 text: one per character, two for one beyond the first plane.
size_t Utf16Length(std::string_view utf8) {
    size_t units = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80)
            continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

void TrimBackslashes(std::string& s) {
    const size_t first = s.find_first_not_of('\\');
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    s.erase(0, first);
    s.erase(s.find_last_not_of('\\') + 1);
}

constexpr const char* kNoRoom = "При распаковке архива %s не записан файл %s : %s\n";

bool IsBaseFile(const std::string& target, int baseType) {
    const size_t dot = target.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string_view extension = std::string_view(target).substr(dot + 1);
    for (const auto& wanted : BaseFileExtensions(baseType))
        if (platform::EqualsAsciiNoCase(extension, wanted))
            return true;
    return false;
}

} // namespace

const std::vector<std::string>& BaseFileExtensions(int baseType) {
    static const std::vector<std::string> table[] = {{"xkr"}, {"xks"}, {"xki"}, {"xknx"}, {"xkt", "xktc"}};
    static const std::vector<std::string> none;
    return baseType >= 0 && baseType < 5 ? table[baseType] : none;
}

bool UnpackArchive(std::string& text, const std::string& jobFolder, int baseType,
                   const std::atomic<bool>* abandoned, std::string* errors, const platform::File* archiveFile,
                   const std::function<bool()>& stopped, std::string* whyNot) {
    const auto givenUp = [abandoned] { return abandoned != nullptr && abandoned->load(); };
    // Why the unpacking stopped, handed out only when the result is false (a base file found
    // before a broken entry makes the archive unpacked all the same).
    std::string why;
    const auto because = [&why](std::string reason) { why = std::move(reason); };
    const auto failed = [&] {
        if (whyNot != nullptr)
            *whyNot = why;
        return false;
    };
    const auto entryNotWritten = [&because](const std::string& target) {
        because("its entry " + platform::ToNativePath(target) + " could not be written");
    };
    const auto stopRequested = [&] { return givenUp() || (stopped && stopped()); };
    const auto report = [&givenUp](int row, auto... args) {
        if (!givenUp())
            ReportMessage(row, args...);
    };
    const std::string archivePath = text;
    report(44, archivePath.c_str(), jobFolder.c_str());

    platform::RarArchivePtr archive;
    // Read through one descriptor from start to end, so that the archive deleted at the end is
    // the file that was unpacked, whatever became of its name meanwhile.
    platform::File ownFile;
    const bool fits = Utf16Length(archivePath) < kMaxArchivePath;
    if (fits && archiveFile == nullptr && ownFile.OpenForReading(archivePath))
        archiveFile = &ownFile;
    if (fits && archiveFile != nullptr) {
        platform::RAROpenArchiveDataEx open;
        open.ArcNameW = archivePath;
        open.ArcFd = archiveFile->Descriptor();
        open.OpenMode = platform::RAR_OM_EXTRACT;
        // Comments are not used; the buffer is there because the interface asks for one.
        std::vector<char> comment(16384);
        open.CmtBuf = comment.data();
        open.CmtBufSize = static_cast<unsigned>(comment.size());
        archive.reset(platform::RAROpenArchiveEx(open));
        if (open.OpenResult != 0)
            archive.reset();
    }
    if (!archive) {
        report(46);
        because("it cannot be opened as a RAR archive");
        return failed();
    }

    text.clear();
    RoomKeeper room(jobFolder);
    std::vector<UnpackFolder> folders; // in the order the folders first occur
    std::unordered_map<std::string, std::size_t> folderIndex;
    bool found = false;
    // The archive was not unpacked to its end on purpose (a stop, the reserve): whatever it
    // gave, it counts as not unpacked and stays, so that nothing of it is lost.
    bool cutShort = false;
    platform::RARHeaderDataEx header;
    for (;;) {
        if (stopRequested()) {
            cutShort = true;
            report(48);
            because("the run was stopped");
            break;
        }
        if (platform::RARReadHeaderEx(archive.get(), header) != 0) {
            if (!found) {
                report(49);
                because("it holds no base file of its type");
            }
            break;
        }
        if (header.FileAttr & platform::RAR_ATTR_DIRECTORY)
            continue;

        std::string entry = header.FileNameW;
        TrimBackslashes(entry);
        size_t p = entry.find('\\');
        if (p == 1 && entry[0] == '.') {
            entry.erase(0, 2);
            TrimBackslashes(entry);
            p = entry.find('\\');
        }
        // An empty name, or one that climbs out of the job folder, ends the unpacking.
        if (entry.empty() || platform::HasParentStep(entry)) {
            report(48);
            because("an entry's name leaves the download folder");
            break;
        }
        const bool hasFolder = p != std::string::npos && p >= 1;
        const std::string top = hasFolder ? entry.substr(0, p + 1) : std::string(kNoFolder);
        const std::string rest = p == std::string::npos ? entry : entry.substr(p + 1);

        // Found by the folded name (Cyrillic folder names fold too), so that an archive of many
        // top-level folders is not searched once per entry.
        std::string folded = FoldCase(top);
        std::string dest;
        if (const auto known = folderIndex.find(folded); known != folderIndex.end()) {
            dest = folders[known->second].destFolder;
        } else {
            dest = jobFolder + top;
            if (!MakeUniqueFolder(dest, {}, platform::NewFolderAccess::kUserWritesAlone)) {
                report(47, dest.c_str(), rest.c_str());
                because("the folder " + platform::ToNativePath(dest) + " for its entries could not be made");
                break;
            }
            folderIndex.emplace(std::move(folded), folders.size());
            folders.push_back({top, dest});
        }

        // Two entries can map to one file ("x.xkr" and "Без имени\x.xkr", or one name stored
        // twice): the reader gives the file the later entry's data, as it replaces only what
        // this archive wrote.
        const std::string target = dest + rest;
        bool noRoom = !room.BeginEntry(header.UnpSize);
        bool stoppedInEntry = false;
        if (noRoom || platform::RARProcessFileW(
                          archive.get(), platform::RAR_EXTRACT, target,
                          [&](std::size_t bytes) {
                              // A stored entry of gigabytes must not be written to its end after
                              // a stop.
                              stoppedInEntry = stopRequested();
                              noRoom = !stoppedInEntry && !room.Allows(bytes);
                              return !noRoom && !stoppedInEntry;
                          },
                          jobFolder) != 0) {
            cutShort = noRoom || stoppedInEntry;
            report(48);
            if (noRoom && errors != nullptr && !givenUp())
                *errors += FormatString(kNoRoom, EscapeControlCharacters(archivePath).c_str(),
                                        EscapeControlCharacters(target).c_str(), room.ReserveText().c_str());
            entryNotWritten(target);
            if (noRoom)
                why += ": " + room.ReserveText();
            else if (stoppedInEntry)
                because("the run was stopped");
            break;
        }
        if (!found && IsBaseFile(target, baseType)) {
            text = target;
            found = true;
            report(45);
        }
    }
    archive.reset();
    if (cutShort) {
        text.clear();
        return failed();
    }
    if (!found) {
        if (why.empty())
            because("it holds no base file of its type");
        return failed();
    }
    if (!givenUp())
        platform::DeleteFileStillOpen(archivePath, archiveFile->Descriptor());
    return true;
}

#pragma once
// The RAR archive reader: the four calls of the UnRAR library's DLL-style interface that the
// unpacking of downloaded archives uses, over libarchive (RAR 4 and RAR 5, compressed, RAR 5
// solid). Texts are UTF-8 and paths are in the program's Windows form, so the "W" fields and
// calls (kept under the interface's names) hold UTF-8 rather than UTF-16.
//
// Calling order: RAROpenArchiveEx; then, until RARReadHeaderEx returns non-zero, RARReadHeaderEx
// followed by at most one RARProcessFileW for the entry it reported (an entry left without one is
// skipped); finally RARCloseArchive. A handle is used by one thread at a time; any thread may use
// it (the worker thread does). Every call blocks only on the disk.
//
// RAR 4 names without the Unicode field are read as UTF-8 when they are valid UTF-8 (archives
// made on Unix), otherwise from code page 866 (the OEM code page of Russian Windows).
//
// On purpose, and unlike the library it stands in for:
//  - Only regular files and folders are ever created. Link entries (symbolic links, hard links,
//    RAR 5 file copies) and special files are passed over by RARReadHeaderEx and never reported,
//    so a caller that extracts every reported entry never meets them.
//  - An entry's name never chooses a place on disk: RARProcessFileW writes to the full path its
//    caller gives and nowhere else (there is no destination-folder form). Names are reported as
//    stored, ".." and absolute names included; making them safe is the caller's part. Below the
//    folder the caller names as the one it unpacks into, no link is ever followed.
//  - Nothing on disk is ever overwritten but a file that an earlier entry of the same handle was
//    written to: an extraction to a name taken by anything else (a file, a folder, a link
//    whatever it names) fails and leaves what has the name as it was. Two entries of one archive
//    to one name leave the later one's data there.
//  - The first failure ends the archive: after a header or an entry that could not be read, every
//    later call answers that failure without reading further. libarchive 3.6.2 can loop for ever
//    when asked for the next header after a damaged one.
//  - An extraction that fails leaves nothing of the entry behind: the file made for it under the
//    target's name is removed again when its data cannot be read whole or written.
//  - RAR 4 Unicode names need a UTF-8 character locale inside libarchive; every call selects a
//    UTF-8 LC_CTYPE for its own thread while it runs (uselocale) and restores the thread's locale
//    after, so names come out right on any thread whatever the process locale is.
//
// What libarchive 3.6.2 cannot read fails with a result code: RAR 4 solid archives (the header
// after the first entry), some valid compressed RAR 4 archives (a checksum error at extraction),
// encrypted names (the archive does not open) and encrypted data (extraction fails; RAR 4 tells
// ERAR_MISSING_PASSWORD, RAR 5 cannot be told from damaged data: ERAR_BAD_DATA), and a RAR 4 file
// entry named exactly as the header just before it, which it reads as the rest of that entry (a
// file split across volumes; extraction fails with ERAR_BAD_DATA). The data of a stored RAR 4
// entry are not checked against the archive's checksum.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Result codes, valued as in the UnRAR interface.
inline constexpr int ERAR_SUCCESS = 0;
inline constexpr int ERAR_END_ARCHIVE = 10;
inline constexpr int ERAR_NO_MEMORY = 11;
inline constexpr int ERAR_BAD_DATA = 12;    // a damaged header or damaged data
inline constexpr int ERAR_BAD_ARCHIVE = 13; // not a RAR archive
inline constexpr int ERAR_EOPEN = 15;       // the archive file cannot be opened
inline constexpr int ERAR_ECREATE = 16;     // the target file or one of its folders cannot be made
inline constexpr int ERAR_ECLOSE = 17;
inline constexpr int ERAR_EWRITE = 19;  // writing the target failed (a full disk)
inline constexpr int ERAR_UNKNOWN = 21; // a call out of order or an unknown argument
inline constexpr int ERAR_MISSING_PASSWORD = 22;

// Open modes.
inline constexpr unsigned RAR_OM_EXTRACT = 1;

// The one RARProcessFileW operation (an entry left without a call is skipped).
inline constexpr int RAR_EXTRACT = 2;

// RARHeaderDataEx::FileAttr bits (Windows file attributes).
inline constexpr unsigned RAR_ATTR_READONLY = 0x01;
inline constexpr unsigned RAR_ATTR_DIRECTORY = 0x10;
inline constexpr unsigned RAR_ATTR_ARCHIVE = 0x20;

struct RAROpenArchiveDataEx {
    std::string ArcNameW; // in: the archive's path
    // in: when not -1, the archive file already open, read from its start in place of opening
    // ArcNameW, so that the file read is the one the caller checked; the reader reads its own
    // duplicate of the descriptor.
    int ArcFd = -1;
    unsigned OpenMode = RAR_OM_EXTRACT; // in: only RAR_OM_EXTRACT
    unsigned OpenResult = 0;            // out: ERAR_SUCCESS, or why there is no handle
    // in: a buffer for the archive comment. Comments are not read: the buffer is left as it is.
    char* CmtBuf = nullptr;
    unsigned CmtBufSize = 0;
};

struct RARHeaderDataEx {
    std::string FileNameW;     // the entry's name as stored, '\' between components; empty when
                               // libarchive could not read it
    unsigned FileAttr = 0;     // RAR_ATTR_DIRECTORY for a folder, otherwise RAR_ATTR_ARCHIVE, plus
                               // RAR_ATTR_READONLY for an entry without its owner's write right
    std::int64_t UnpSize = -1; // the file's size as its header gives it; -1 when it gives none
};

// Asked before each piece of an entry's data is written, with the piece's size in bytes; false
// stops the extraction (see RARProcessFileW).
using RarWriteCheck = std::function<bool(std::size_t bytes)>;

struct RarArchive; // the open archive behind a handle
using RARHandle = RarArchive*;

// Opens an archive. Returns nullptr and sets OpenResult when the file cannot be opened
// (ERAR_EOPEN), is not a RAR archive (ERAR_BAD_ARCHIVE), or its first header cannot be read
// (ERAR_BAD_DATA: damaged, or names encrypted); an archive without entries opens.
RARHandle RAROpenArchiveEx(RAROpenArchiveDataEx& data);

// Reads the next folder or file header: ERAR_SUCCESS with the record filled, ERAR_END_ARCHIVE at
// the end, ERAR_BAD_DATA when the header is damaged (and from then on).
int RARReadHeaderEx(RARHandle handle, RARHeaderDataEx& header);

// Acts on the entry the last RARReadHeaderEx reported: RAR_EXTRACT writes a file entry's data to
// destName, a full file path (missing folders on the way are created), or creates the folder
// destName for a folder entry. A destName already taken by a file, a folder or a link (whatever it
// names) fails a file entry with ERAR_ECREATE, and is neither replaced nor written through, unless
// it is still the very file that an earlier entry of this handle was written to: that file then
// gets this entry's data in place of its own. When
// `within` names a folder that destName lies below, that folder and every folder on the way below
// it are opened (or made) one by one without following a link, and the file is created in the last
// of them: a link in the place of any of them, or a destName outside `within`, fails with
// ERAR_ECREATE and nothing is written. The handle keeps the folders of the last entry below
// `within` open for the next entry, each checked to be still in its place before it is used again.
// Results: ERAR_SUCCESS; ERAR_BAD_DATA (damaged data, or more or fewer bytes than the header
// announced); ERAR_MISSING_PASSWORD (encrypted data, nothing read); ERAR_ECREATE; ERAR_EWRITE (also
// when `beforeWrite` refused a piece: nothing of the entry is left then); ERAR_UNKNOWN when no
// entry is pending or for another operation (nothing changes). Any failure but ERAR_UNKNOWN ends
// the archive (see above).
int RARProcessFileW(RARHandle handle, int operation, std::string_view destName = {},
                    const RarWriteCheck& beforeWrite = {}, std::string_view within = {});

// Closes the archive and frees the handle; nullptr is allowed (ERAR_ECLOSE).
int RARCloseArchive(RARHandle handle);

struct RarArchiveCloser {
    void operator()(RarArchive* handle) const { RARCloseArchive(handle); }
};
// Owns a handle: RarArchivePtr archive(RAROpenArchiveEx(data));
using RarArchivePtr = std::unique_ptr<RarArchive, RarArchiveCloser>;

} // namespace platform

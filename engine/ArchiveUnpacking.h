#pragma once
// Unpacking of a downloaded base archive on the downloader's worker thread: every file entry is
// extracted below the job's download folder, each top-level folder of the archive into a folder
// of that name made unique ("(%d)\" from 2), entries without a folder into "Без имени\", and the
// base file is the first extracted entry with an extension of the base's type. Reports through
// log rows 44 to 49 only.
//
// Entry names never choose a place outside the job folder: leading backslashes are dropped (an
// absolute name lands inside like a relative one) and a name with a ".." component stops the
// unpacking, as does an entry whose file name is taken already by anything that this archive did
// not write there, a file or a link (log row 48): nothing else on disk is ever overwritten. A
// name that an earlier entry of the same archive was written to gets the later entry's data, so
// that an archive that holds a target twice leaves the last of them. Top-level folders are
// told apart without regard to case, Cyrillic letters included. Links and special files are
// never created (the archive reader passes them over), and none found on disk is followed:
// below the job folder every folder is opened or made without following a link, so a link in
// the place of a top-level folder or a sub-folder stops the unpacking (log row 48), and a link
// in a file's place is a name taken, left as it is and never written through.
//
// Unpacking never fills the volume of the job folder: it keeps free at least UnpackReserve of
// that volume. An entry whose size would cross the reserve is not written, and one whose data
// cross it while they are written (its header's size was wrong, or something else filled the
// volume meanwhile) is stopped and removed at once; either ends the unpacking like an entry
// that cannot be written (log row 48), with an error line that gives the reason. The archive
// then counts as not unpacked, whatever came before the refused entry, and stays.
#include "engine/RoomKeeper.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class File;
}

// One remembered top-level folder of the archive being unpacked.
struct UnpackFolder {
    std::string archiveFolder; // first component with its backslash, as written (or "Без имени\")
    std::string destFolder;    // job folder + archiveFolder, made unique, ending with a backslash
};

// The extensions of the base files of a base type 0..4 (compared without regard to case); empty
// for any other type.
const std::vector<std::string>& BaseFileExtensions(int baseType);

// `text` holds the archive's local path on entry. True when a base file was found: `text` is then
// its full path and the archive has been deleted, if its path still names the file that was read
// (an archive put in its place meanwhile stays). False otherwise: `text` is empty, or still the
// archive path when the archive could not be opened; the archive stays. With `archiveFile`, the
// archive is read from that open file (the one whose digest was checked) rather than opened
// again by its path. `stopped` is asked before every piece of an entry's data and before every
// entry: once it answers true (a stop of the job) the entry in progress is removed, nothing more
// is extracted, row 48 ends the line, the result is false and the archive stays. Once
// `abandoned` reads true (the downloader gave up on its worker) the same holds, and no further
// row is logged. An entry refused for the reserve appends its error line to `errors`, when given.
// On false, `whyNot` (when given) tells why in English, for the line that ends the run: the
// archive that cannot be opened, no base file of its type, or the entry or folder that could not
// be written (with the reserve, when that refused it).
bool UnpackArchive(std::string& text, const std::string& jobFolder, int baseType,
                   const std::atomic<bool>* abandoned = nullptr, std::string* errors = nullptr,
                   const platform::File* archiveFile = nullptr, const std::function<bool()>& stopped = {},
                   std::string* whyNot = nullptr);

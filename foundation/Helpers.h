#pragma once
// File, folder, path and date helpers that every part of the program shares. Paths are in the
// program's Windows form; folder paths that callers pass and receive end with a backslash. None
// of these keeps state or reports to the user: each returns its result and the caller decides
// what to report. Any thread may call them.
#include "platform/FileSystem.h"
#include "platform/FolderWalk.h"

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// printf into a new string.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Text from outside the program (the server, a list, an archive, a stored file, the environment)
// made safe for one log row or box: every control character (below 0x20, and 0x7F) becomes a
// visible escape, "\r", "\n", "\t" or "\x" with two upper-case hex digits, so that the text can
// neither start a line of its own nor hide or rewrite the line it stands in. With keepLineFeeds,
// line feeds stay as they are: for a text that the program composed of lines, each of whose
// outside pieces went through this function when it was added.
std::string EscapeControlCharacters(std::string_view text, bool keepLineFeeds = false);

// Removes every backslash at the end of the path and appends one: "\A\\" and "\A" give "\A\", an
// empty text gives "\".
void EndWithOneBackslash(std::string& path);

// Creates every missing folder of the path below its first level (a drive or the root, which is
// never created), with the access given. The last level is created only when the path ends with
// a backslash: "\A\B" creates "\A" alone, "\A\B\" both. A failed level does not stop the
// deeper ones; the result is false when any failed, and also for a path without a backslash. On
// failure errno is that of the first level that failed (0 where the path names no place on this
// system).
bool CreateAllFolders(const std::string& path,
                      platform::NewFolderAccess access = platform::NewFolderAccess::kAsTheUmaskAllows);

// The folder of the program file, ending in exactly one backslash; empty when the program file
// cannot be found.
void GetExeFolder(std::string& out);

// Tells MakeUniqueFolder and MoveFileToFolder that an existing folder counts as free: everything
// in it is about to go, and so is the folder. Given the folder with its trailing backslash.
using FolderIsFree = std::function<bool(const std::string& folder)>;

// Keeps the folder path when nothing of that name exists (or it is free), else replaces it by
// the first free "base(2)\" .. "base(9998)\", and creates the folder. When all of those exist
// the argument is emptied and the result is false; when the creation fails the argument holds
// the chosen name. Missing levels are made with the access given.
bool MakeUniqueFolder(std::string& folder, const FolderIsFree& isFree = {},
                      platform::NewFolderAccess access = platform::NewFolderAccess::kAsTheUmaskAllows);

// Day.month.year text ("%2d.%2d.%4d") to yyyymmdd; 0 when it does not read or is out of range
// (day 1..31, month 1..12, year 1..3000; the day is not tested against the month).
int ParseDate(const std::string& text);

// yyyymmdd to "%02d.%02d.%4d" text; 0 gives an empty text.
void FormatDate(std::string& out, unsigned int date);

// True on the Windows NT family, which is what this platform stands in for.
bool IsNtFamily();

// True while the product whose bases are updated runs (it holds its named mutex).
bool IsMainProgramRunning();

// Moves a file into the folder below `root` named after the file's own folder ("Новый" for a
// file in a root folder), made unique, replacing, and copying across volumes when needed; then
// removes the source folder when it is left empty. On success `file` becomes the new path; on
// failure it is unchanged (a unique folder already made stays, empty). `root` ends with a
// backslash; the folder is made with the access given.
bool MoveFileToFolder(std::string& file, const std::string& root, const FolderIsFree& isFree = {},
                      platform::NewFolderAccess access = platform::NewFolderAccess::kAsTheUmaskAllows);

// As MoveFileToFolder, but the file keeps its place and gets a second name (a hard link) in the
// folder made below `root`, which `file` then names; its own folder stays. Fails, leaving no new
// folder behind, where no link can be made (another volume, a file system without links) and
// where the file could not be moved out of its folder either.
bool LinkFileToFolder(std::string& file, const std::string& root,
                      platform::NewFolderAccess access = platform::NewFolderAccess::kAsTheUmaskAllows);

// Appends today's local date as "%Y%m%d\" and creates that folder with every missing level
// before it. The day's folder is one the program fills, so it and the whole path to it must be
// the user's own (platform::WalkOwnFolder): every level made is writable by the user alone, and
// a day folder that is a link or writable by others, or one whose path another account may
// change, is refused and left as it is, with nothing made. Where today's folder is another
// account's (several accounts sharing one sticky folder), it is passed by, untouched, for the
// next free "%Y%m%d(2)\", "(3)\" .. under the same rule; the user's own is used as it is. On
// failure `whyNot` (when given) tells why, in English, as the end of a sentence that names the
// folder ("could not be created: ...", "is not the user's own: ...", naming the folder on the
// path that broke the rule, and the rule). The argument keeps the date also when the creation
// fails. On success `held` (when given) holds the day's folder, for names relative to it.
bool AppendDateFolder(std::string& folder, std::string* whyNot = nullptr,
                      platform::HeldFolder* held = nullptr);

// Mode 0: the path relative to the program file (".\..." below its folder, "..\" steps
// elsewhere); fails when the two share no root (another drive, a URL) and when the absolute form
// has 260 characters or more, so that such a path stays absolute. Mode 1: the absolute form of
// the path, relative paths taken from the program folder whatever their length; an absolute path
// of 260 characters or more fails. Any other mode fails, and so does a drive without its
// backslash ("C:x"); a colon elsewhere is part of a name. The path changes only on success.
// Leaves the current directory alone, so it is safe while other threads work.
bool ConvertPath(std::string& path, int mode);

// -1 for an empty text or one without a colon; for the first colon: 0 when a backslash follows
// it, 1 otherwise (a drive letter without its backslash, "C:X" or "C:").
int GetColonKind(std::string_view text);

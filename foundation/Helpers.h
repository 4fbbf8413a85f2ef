#pragma once
// File, folder, path and date helpers that every part of the program shares. Paths are in the
// program's Windows form; folder paths that callers pass and receive end with a backslash. None
// of these keeps state or reports to the user: each returns its result and the caller decides
// what to report. Any thread may call them.
#include "platform/FileSystem.h"
#include "platform/FolderWalk.h"

#include <cstdarg>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// printf into a new string.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Text from outside the program (the server, a list, an archive, a stored file, the environment)
// made safe for one log row or box: every control character (below 0x20, and 0x7F) becomes a
// visible escape, "\r", "\n", "\t" or "\x" with two upper-case hex digits, so that the text can
// neither start a line of its own nor hide or rewrite the line it stands in. So do the C1
// controls (U+0080 to U+009F) and the line and paragraph separators (U+2028, U+2029), as "\u"
// with four hex digits, and every byte that does not belong to well-formed UTF-8, as "\x". With
// keepLineFeeds, line feeds stay as they are: for a text that the program composed of lines,
// each of whose outside pieces went through this function when it was added. Escaping an
// escaped text again changes nothing.
std::string EscapeControlCharacters(std::string_view text, bool keepLineFeeds = false);

// The most characters of a text from outside (a reason phrase, the HTTP client's or a parser's
// error) that one line quotes, and the mark that ends a text cut there.
inline constexpr size_t kOutsideTextLimit = 300;
inline constexpr std::string_view kCutMark = "[…]";

// A text from outside with at most kOutsideTextLimit characters, counting a byte that is not
// UTF-8 as one: cut after the last one that fits, with kCutMark in place of the rest. A text that
// fits stays as it is. Never cuts a UTF-8 character in two.
std::string BoundOutsideText(std::string_view text);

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

// In the held folder `root`: keeps `name` when nothing of that name exists there (or it is a free
// folder), else takes the first free "name(2)" .. "name(9998)", and makes that folder with the
// access given; hands it back held. A name that something takes between the look and the making
// (a link, a file or a folder of anyone's) is passed by like one that was taken before, so the
// folder handed back is always the one made here or the free one. When every name is taken,
// `name` is emptied and the result is nullopt; when the folder cannot be made, `name` holds the
// one chosen.
std::optional<platform::HeldFolder>
MakeUniqueFolderIn(const platform::HeldFolder& root, std::string& name, const FolderIsFree& isFree = {},
                   platform::NewFolderAccess access = platform::NewFolderAccess::kAsTheUmaskAllows);

// As MakeUniqueFolderIn for a folder path: its parent is reached by the walk under the link rule
// (platform::WalkSharedFolder, which makes its missing levels), and the argument becomes the
// parent as given followed by the name chosen and a backslash. When all names exist the argument
// is emptied and the result is false; when the creation fails the argument holds the chosen name.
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

// Moves a file into the folder below the held `root` named after the file's own folder ("Новый"
// for a file in a root folder), made unique there (MakeUniqueFolderIn), replacing, and copying
// across volumes when needed; then removes the source folder when it is left empty. The file's
// folder is reached by the walk under the link rule, and the move is named relative to the held
// folders, so nothing renamed or linked in meanwhile can take the file elsewhere. On success
// `file` becomes the new path, in `root` as it was walked (the folders that its links lead to);
// on failure it is unchanged (a unique folder already made stays, empty). The folder is made
// with the access given.
bool MoveFileToFolder(std::string& file, const platform::HeldFolder& root, const FolderIsFree& isFree = {},
                      platform::NewFolderAccess access = platform::NewFolderAccess::kAsTheUmaskAllows);

// As MoveFileToFolder, but the file keeps its place and gets a second name (a hard link) in the
// folder made below `root`, which `file` then names; its own folder stays. Fails, leaving no new
// folder behind, where no link can be made (another volume, a file system without links) and
// where the file could not be moved out of its folder either.
bool LinkFileToFolder(std::string& file, const platform::HeldFolder& root,
                      platform::NewFolderAccess access = platform::NewFolderAccess::kAsTheUmaskAllows);

// Moves the file at `from` to the path `to`, replacing a file there and copying across volumes
// when needed, and makes the missing folders of `to` with the access given; then removes the
// folder of `from` when it is left empty. Both folders are reached by the walk under the link
// rule and the move is named relative to them. False, with nothing moved, when either cannot be
// reached or the move fails.
bool MoveFileToPath(const std::string& from, const std::string& to,
                    platform::NewFolderAccess access = platform::NewFolderAccess::kAsTheUmaskAllows);

// Deletes the file (a link's own name, never what it names) in its folder reached by the walk
// under the link rule, then that folder when it is left empty. False when the file is not deleted.
bool DeleteFileAndEmptiedFolder(const std::string& file);

// Why the walk to a folder stopped, as the end of a sentence that names the folder: under the
// path rule as AppendDateFolder says it, under the link rule ("could not be created: ...",
// naming the link of another account and the rule it breaks).
std::string WhyFolderNotReached(const platform::OwnFolderCheck& check, bool pathRule);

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

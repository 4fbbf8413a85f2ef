#pragma once
// One XML document bound to one file, seen as nested sections and named keys: the form of the
// settings file kestrom.xml and of the product's global.xml.
//
//   <Kestromer>                       root: any name in a loaded file
//     <sec name="Config">             a section; sections nest to any depth
//       <key name="LogEnabled" val="1"/>
//     </sec>
//   </Kestromer>
//
// A section path ("Software\Quillory\TAVRIN40\") walks nested sections from the root. Names are
// compared without regard to the case of the ASCII letters; the first match in document order
// wins. Texts are UTF-8. Everything else in a loaded file (other elements and attributes,
// comments, processing instructions, the whitespace between elements and its CR LF or LF line
// breaks, the declaration) is kept and written back by Save, in the encoding that the file
// declares (windows-1251 and UTF-16 included); the inside of a tag (blanks between attributes,
// quotes) is written in the serialiser's own form. A character that the declared encoding lacks
// is written as a character reference, which reads back exactly. A file that this wrapper
// creates declares utf-8. A file is never loaded with network access, external DTDs or entity
// substitution; only a regular file is read, and a link is read and saved through only where the
// link rule lets it be followed (platform/LinkRule.h). In a folder that any account may write, a
// file of another owner than the user, root or the folder's owner does not parse: it reads as
// one that cannot be read ("a file of another account in a folder that any account may write").
//
// Every public operation reports failure by returning false; no exception leaves the wrapper.
// An instance has no lock: one thread at a time (the settings store serialises its callers).
// Calling order: Load, then OpenSection followed by key operations or DeleteSection on that
// section, and Save; Load may be called again and starts over.
#include "platform/File.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct _xmlDoc;
struct _xmlError;
struct _xmlNode;

class XmlParser {
public:
    // Raised inside the wrapper and caught at its boundary; carries nothing.
    struct ERR {};

    XmlParser();
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Binds the instance to the file and reads it. Where nothing exists at the path, a new
    // document (declaration, empty root "Kestromer") is made in memory only. A file that does
    // not parse (empty, not well-formed, unreadable, a folder) leaves no root: every operation
    // but Load then fails, and Save never touches that file. True when there is a root.
    bool Load(const std::string& file);
    // Why the last Load found no root or the last Save wrote nothing: the parser's reason (with
    // its line) or the system's, in English; empty after a Load or Save that succeeded.
    const std::string& LastError() const { return lastError; }
    // The parser's reason of one of libxml's errors in that form: its message without the line
    // break that ends it, and its line where the message names none ("... at line 3").
    static std::string ReasonOf(const _xmlError& error);

    // Writes the whole document to the file of the last Load, replacing it atomically: a
    // failed save leaves the old file as it was. What would not load again (a declared encoding
    // such as UTF-7 that encodes the markup itself) is not written: the save fails. The
    // document and the cursor stay unchanged. `access` sets who may read a new file and whether
    // a replaced one keeps its permission bits (platform::WriteFileAtomically).
    bool Save(platform::FileAccess access = platform::FileAccess::kShared);

    // Makes the section named by the path current; leading and trailing backslashes do not
    // count, and a path of backslashes only makes the root current. With openOnly false every
    // missing level is created (appended after the existing children). A failure leaves no
    // current section, except for an empty path, which changes nothing.
    bool OpenSection(std::string_view sectionPath, bool openOnly);

    // The key's non-empty `val` of the current section; `out` changes only on success.
    bool ReadString(std::string& out, std::string_view name) const;
    // The key's value read as atoi does (" -12abc" is -12, "abc" is 0); false for a missing or
    // empty value or one outside the 32-bit range. `out` changes only on success.
    bool ReadInt(std::int32_t& out, std::string_view name) const;

    // Sets the key's `val` in place, or appends a new key (`name` before `val`) to the current
    // section. True when the value is in the document.
    bool WriteString(std::string_view name, std::string_view value);
    bool WriteInt(std::string_view name, std::int32_t value);

    // Removes the current section's child section of that name with everything inside it. The
    // current section stays current either way.
    bool DeleteSection(std::string_view name);

private:
    struct DocumentDeleter {
        void operator()(_xmlDoc* doc) const;
    };

    // The child sections of one section by name, with the ASCII letters folded: the first in
    // document order, and whether a later one has the same name. Gives exactly what a scan of
    // the children in document order gives, without one per lookup.
    struct IndexedSection {
        _xmlNode* first;
        bool repeated;
    };
    using SectionIndex = std::unordered_map<std::string, IndexedSection>;

    void FindChild(_xmlNode*& out, std::string_view name, bool isSection) const;
    const SectionIndex& IndexOf(_xmlNode* parent) const;
    void NoteSectionAdded(_xmlNode* parent, _xmlNode* section);
    void NoteSectionRemoved(_xmlNode* parent, _xmlNode* section);
    void NewDocument();
    void Parse();
    // The document of a file's bytes; throws ERR when they do not parse or have no root, with
    // the parser's reason in `reason` when one is given.
    static std::unique_ptr<_xmlDoc, DocumentDeleter> ParseBytes(std::string_view bytes,
                                                                std::string* reason = nullptr);
    std::string Serialise() const;

    std::unique_ptr<_xmlDoc, DocumentDeleter> document;
    std::string lastError;
    _xmlNode* root = nullptr;
    _xmlNode* current = nullptr;
    std::string path;
    // Built for a section at its first lookup, kept in step with every section added or removed,
    // and dropped with the document.
    mutable std::unordered_map<const _xmlNode*, SectionIndex> sectionIndexes;

    // How the loaded file was written, so that a save writes it back the same way: a document
    // of our own is indented, a loaded one keeps its own layout, declaration, byte-order mark
    // and line breaks (CR LF or LF, told by its first line break).
    bool created = false;
    bool hasDeclaration = true;
    bool hasByteOrderMark = false;
    bool crLf = false;
};

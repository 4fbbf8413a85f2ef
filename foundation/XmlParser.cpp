#include "foundation/XmlParser.h"

#include "foundation/ECOMError.h"
#include "foundation/Helpers.h"
#include "platform/AsciiText.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// How the characters of a file's bytes are laid out: the size of a code unit, its byte order and
// the length of the byte-order mark, told from the mark or from the "<" that XML begins with.
struct UnitLayout {
    size_t size = 1;
    bool bigEndian = false;
    size_t mark = 0;
};

UnitLayout LayoutOf(std::string_view b) {
    const auto starts = [b](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    if (starts("\xFF\xFE\0\0"sv))
        return {4, false, 4};
    if (starts("\0\0\xFE\xFF"sv))
        return {4, true, 4};
    if (starts("\xFF\xFE"sv))
        return {2, false, 2};
    if (starts("\xFE\xFF"sv))
        return {2, true, 2};
    if (starts(kUtf8Bom))
        return {1, false, 3};
    if (starts("<\0\0\0"sv))
        return {4, false, 0};
    if (starts("\0\0\0<"sv))
        return {4, true, 0};
    if (starts("<\0"sv))
        return {2, false, 0};
    if (starts("\0<"sv))
        return {2, true, 0};
    return {};
}

// The code unit that starts at byte `at`.
std::uint32_t UnitAt(std::string_view b, const UnitLayout& layout, size_t at) {
    std::uint32_t unit = 0;
    for (size_t i = 0; i < layout.size; ++i) {
        const size_t k = layout.bigEndian ? i : layout.size - 1 - i;
        unit = (unit << 8) | static_cast<unsigned char>(b[at + k]);
    }
    return unit;
}

std::string UnitOf(char c, const UnitLayout& layout) {
    std::string unit(layout.size, '\0');
    unit[layout.bigEndian ? layout.size - 1 : 0] = c;
    return unit;
}

// True when the text after the byte-order mark begins with "<?xml" and a blank.
bool StartsWithDeclaration(std::string_view b, const UnitLayout& layout) {
    constexpr std::string_view kStart = "<?xml";
    for (size_t i = 0; i <= kStart.size(); ++i) {
        const size_t at = layout.mark + i * layout.size;
        if (at + layout.size > b.size())
            return false;
        const std::uint32_t unit = UnitAt(b, layout, at);
        if (i < kStart.size() ? unit != static_cast<unsigned char>(kStart[i])
                              : unit != ' ' && unit != '\t' && unit != '\r' && unit != '\n')
            return false;
    }
    return true;
}

// True when the first line break of the file is CR LF.
bool UsesCrLf(std::string_view b, const UnitLayout& layout) {
    for (size_t at = layout.mark; at + layout.size <= b.size(); at += layout.size)
        if (UnitAt(b, layout, at) == '\n')
            return at > layout.mark && UnitAt(b, layout, at - layout.size) == '\r';
    return false;
}

// Every line feed that follows no carriage return gets one: the parser reads CR LF as LF.
std::string WithCrLf(std::string_view b, const UnitLayout& layout) {
    std::string out(b.substr(0, layout.mark));
    out.reserve(b.size() + b.size() / 16);
    std::uint32_t previous = 0;
    for (size_t at = layout.mark; at < b.size(); at += layout.size) {
        const std::string_view unit = b.substr(at, layout.size);
        const std::uint32_t value = unit.size() == layout.size ? UnitAt(b, layout, at) : 0;
        if (value == '\n' && previous != '\r')
            out += UnitOf('\r', layout);
        out += unit;
        previous = value;
    }
    return out;
}

const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}
const char* C(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

struct XmlFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

struct ParserContextDeleter {
    void operator()(xmlParserCtxt* p) const { xmlFreeParserCtxt(p); }
};

struct NodeDeleter {
    void operator()(xmlNode* p) const { xmlFreeNode(p); }
};
using OwnedNode = std::unique_ptr<xmlNode, NodeDeleter>;

// libxml2 keeps the last error of the calling thread: the description of a failing call on a
// document or element, as an error object of the DOM service would give it.
ErrorInfo LastLibxmlError() {
    ErrorInfo info;
    if (const xmlError* error = xmlGetLastError(); error != nullptr && error->message != nullptr) {
        info.description = error->message;
        while (!info.description.empty() &&
               (info.description.back() == '\n' || info.description.back() == ' '))
            info.description.pop_back();
        info.source = "libxml2";
    }
    return info;
}

void CheckAllocated(const void* made) {
    if (made == nullptr) {
        const ErrorInfo info = LastLibxmlError();
        CheckHResult(platform::E_OUTOFMEMORY, &info);
    }
}

// A text that goes into the document must be UTF-8 without a 0 byte, or the file would not
// read back (or not be written at all).
std::string DocumentText(std::string_view text) {
    std::string copy(text);
    if (copy.find('\0') != std::string::npos || !xmlCheckUTF8(X(copy.c_str())))
        throw XmlParser::ERR{};
    return copy;
}

// A name as the section index keys it: equal keys exactly for names that
// platform::EqualsAsciiNoCase takes as equal.
std::string FoldAscii(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        c = platform::AsciiLower(c);
    return folded;
}

// Whitespace between elements (never an empty text node, which has nothing to copy).
bool IsBlank(const xmlNode* node) {
    return node != nullptr && node->type == XML_TEXT_NODE && node->content != nullptr &&
           node->content[0] != 0 && xmlIsBlankNode(node);
}

bool HasTag(const xmlNode* node, const char* tag) {
    return node->type == XML_ELEMENT_NODE && (node->ns == nullptr || node->ns->prefix == nullptr) &&
           std::strcmp(C(node->name), tag) == 0;
}

// Puts a new element last among the parent's children. In a file laid out with whitespace, the
// element goes before the whitespace that closes the parent and gets the indentation of its
// siblings, so that a loaded file keeps its look.
void AppendElement(xmlNode* parent, OwnedNode element) {
    xmlNode* closing = parent->last;
    if (!IsBlank(closing)) {
        CheckAllocated(xmlAddChild(parent, element.get()));
        element.release();
        return;
    }
    std::string indentation;
    if (closing->prev == nullptr) {
        // The first child: one step deeper than the parent's closing tag.
        indentation = C(closing->content);
        indentation += indentation.back() == '\t' ? "\t" : "  ";
    } else if (IsBlank(closing->prev->prev)) {
        indentation = C(closing->prev->prev->content);
    }
    xmlNode* added = element.get();
    ThrowIfFailed(xmlAddPrevSibling(closing, added) ? platform::S_OK : platform::E_FAIL);
    element.release();
    if (!indentation.empty())
        xmlAddPrevSibling(added, xmlNewDocText(parent->doc, X(indentation.c_str())));
}

// Takes the element out with everything inside it, and the whitespace that indented it.
void RemoveElement(xmlNode* element) {
    if (IsBlank(element->prev)) {
        xmlNode* indentation = element->prev;
        xmlUnlinkNode(indentation);
        xmlFreeNode(indentation);
    }
    xmlUnlinkNode(element);
    xmlFreeNode(element);
}

OwnedNode NewElement(xmlDoc* doc, const char* tag) {
    OwnedNode element(xmlNewDocNode(doc, nullptr, X(tag), nullptr));
    CheckAllocated(element.get());
    return element;
}

void SetAttribute(xmlNode* element, const char* name, const std::string& value) {
    ThrowIfFailed(xmlSetProp(element, X(name), X(value.c_str())) ? platform::S_OK : platform::E_OUTOFMEMORY);
}

int AppendToString(void* context, const char* bytes, int length) {
    static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(length));
    return length;
}

} // namespace

void XmlParser::DocumentDeleter::operator()(_xmlDoc* doc) const {
    xmlFreeDoc(doc);
}

XmlParser::XmlParser() {
    // libxml2 must be initialised once before threads use it.
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
    document.reset(xmlNewDoc(X("1.0")));
}

XmlParser::~XmlParser() = default;

bool XmlParser::Load(const std::string& file) {
    if (!document)
        return false;
    path = file;
    root = nullptr;
    current = nullptr;
    sectionIndexes.clear();
    lastError.clear();
    try {
        if (!platform::PathFileExists(path))
            NewDocument();
        else
            Parse();
        root = xmlDocGetRootElement(document.get());
    } catch (...) {
        root = nullptr;
    }
    if (root == nullptr && lastError.empty())
        lastError = "it could not be read";
    return root != nullptr;
}

void XmlParser::NewDocument() {
    std::unique_ptr<xmlDoc, DocumentDeleter> fresh(xmlNewDoc(X("1.0")));
    CheckAllocated(fresh.get());
    fresh->encoding = xmlStrdup(X("utf-8"));
    CheckAllocated(fresh->encoding);
    OwnedNode top = NewElement(fresh.get(), "Kestromer");
    xmlDocSetRootElement(fresh.get(), top.release());
    document = std::move(fresh);
    created = true;
    hasDeclaration = true;
    hasByteOrderMark = false;
    crLf = false;
}

void XmlParser::Parse() {
    // The old content goes whatever happens, as a failed load on the DOM service empties it.
    document.reset(xmlNewDoc(X("1.0")));
    errno = 0;
    const std::optional<std::string> bytes =
        platform::ReadWholeFile(path, platform::FileOwners::kTrustedWhereAnyoneWrites);
    if (!bytes) {
        // A folder or a FIFO opens and is then refused without a code of its own. Another
        // account's file in a folder that anyone may write is refused with its own reason.
        lastError = platform::SystemErrorText(errno).value_or("it is not a regular file");
        throw ERR{};
    }
    document = ParseBytes(*bytes, &lastError);
    created = false;
    const UnitLayout layout = LayoutOf(*bytes);
    hasByteOrderMark = layout.size == 1 && layout.mark == kUtf8Bom.size();
    hasDeclaration = StartsWithDeclaration(*bytes, layout);
    crLf = UsesCrLf(*bytes, layout);
}

std::unique_ptr<_xmlDoc, XmlParser::DocumentDeleter> XmlParser::ParseBytes(std::string_view bytes,
                                                                           std::string* reason) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        if (reason != nullptr)
            *reason = "it is too large";
        throw ERR{};
    }
    std::unique_ptr<xmlParserCtxt, ParserContextDeleter> parser(xmlNewParserCtxt());
    CheckAllocated(parser.get());
    // No network, no external DTD, no entity substitution: entity references stay as they are
    // and are written back as such. Whitespace is kept, so that a save changes only what was
    // changed.
    std::unique_ptr<xmlDoc, DocumentDeleter> parsed(
        xmlCtxtReadMemory(parser.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!parsed || !parser->wellFormed || xmlDocGetRootElement(parsed.get()) == nullptr) {
        if (reason != nullptr)
            *reason = parser->lastError.message ? ReasonOf(parser->lastError) : "it has no root element";
        throw ERR{};
    }
    return parsed;
}

std::string XmlParser::ReasonOf(const xmlError& error) {
    std::string reason = error.message ? error.message : "";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    if (error.line > 0 && reason.find(" line ") == std::string::npos)
        reason += " at line " + std::to_string(error.line);
    return reason;
}

std::string XmlParser::Serialise() const {
    std::string bytes;
    if (hasByteOrderMark)
        bytes = kUtf8Bom;
    const int options = (created ? XML_SAVE_FORMAT : 0) | (hasDeclaration ? 0 : XML_SAVE_NO_DECL);
    // The declaration's own encoding name is written back as it stands; no declared encoding
    // means UTF-8.
    const char* encoding = document->encoding ? C(document->encoding) : nullptr;
    xmlResetLastError();
    xmlSaveCtxt* saver = xmlSaveToIO(AppendToString, nullptr, &bytes, encoding, options);
    if (saver == nullptr) {
        const ErrorInfo info = LastLibxmlError();
        CheckHResult(platform::E_FAIL, &info);
    }
    const long written = xmlSaveDoc(saver, document.get());
    const int closed = xmlSaveClose(saver);
    if (written < 0 || closed < 0 || xmlGetLastError() != nullptr) {
        const ErrorInfo info = LastLibxmlError();
        CheckHResult(platform::E_FAIL, &info);
    }
    if (crLf)
        bytes = WithCrLf(bytes, LayoutOf(bytes));
    return bytes;
}

bool XmlParser::Save(platform::FileAccess access) {
    // Without a root the reason is the failed Load's.
    if (!document || !root)
        return false;
    try {
        lastError = "it could not be written";
        const std::string bytes = Serialise();
        // Some declared encodings (UTF-7, HZ) encode the markup itself: such a file would never
        // load again, so it does not replace the one on disk.
        lastError = "its declared encoding cannot be written back";
        ParseBytes(bytes);
        errno = 0;
        if (!platform::WriteFileAtomically(path, bytes, access)) {
            lastError = platform::SystemErrorText(errno).value_or("it could not be written");
            return false;
        }
        lastError.clear();
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// The key of a section in the index of its parent: its name folded; none without a name.
std::optional<std::string> SectionKey(const xmlNode* section) {
    const XmlText name(xmlGetNoNsProp(section, X("name")));
    if (!name)
        return std::nullopt;
    return FoldAscii(C(name.get()));
}

} // namespace

const XmlParser::SectionIndex& XmlParser::IndexOf(_xmlNode* parent) const {
    const auto [at, added] = sectionIndexes.try_emplace(parent);
    if (added) {
        for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
            if (!HasTag(child, "sec"))
                continue;
            if (auto key = SectionKey(child)) {
                const auto [entry, first] =
                    at->second.try_emplace(std::move(*key), IndexedSection{child, false});
                if (!first)
                    entry->second.repeated = true;
            }
        }
    }
    return at->second;
}

void XmlParser::NoteSectionAdded(_xmlNode* parent, _xmlNode* section) {
    const auto index = sectionIndexes.find(parent);
    if (index == sectionIndexes.end())
        return;
    if (auto key = SectionKey(section)) {
        // Appended last: an older section of the same name stays the first.
        const auto [entry, first] =
            index->second.try_emplace(std::move(*key), IndexedSection{section, false});
        if (!first)
            entry->second.repeated = true;
    }
}

void XmlParser::NoteSectionRemoved(_xmlNode* parent, _xmlNode* section) {
    // The indexes of sections inside the removed one go with it: their nodes are freed.
    for (auto it = sectionIndexes.begin(); it != sectionIndexes.end();) {
        const xmlNode* node = it->first;
        while (node != nullptr && node != section)
            node = node->parent;
        it = node != nullptr ? sectionIndexes.erase(it) : std::next(it);
    }
    const auto index = sectionIndexes.find(parent);
    if (index == sectionIndexes.end())
        return;
    const auto key = SectionKey(section);
    const auto entry = key ? index->second.find(*key) : index->second.end();
    if (entry == index->second.end() || entry->second.first != section)
        return;
    // The next section of that name is found by building the parent's index again, when needed.
    if (entry->second.repeated)
        sectionIndexes.erase(index);
    else
        index->second.erase(entry);
}

void XmlParser::FindChild(_xmlNode*& out, std::string_view name, bool isSection) const {
    out = nullptr;
    if (current == nullptr || name.empty())
        return;
    if (isSection) {
        const SectionIndex& index = IndexOf(current);
        if (const auto entry = index.find(FoldAscii(name)); entry != index.end())
            out = entry->second.first;
        return;
    }
    for (xmlNode* child = current->children; child != nullptr; child = child->next) {
        if (!HasTag(child, "key"))
            continue;
        const XmlText childName(xmlGetNoNsProp(child, X("name")));
        if (childName && platform::EqualsAsciiNoCase(C(childName.get()), name)) {
            out = child;
            return;
        }
    }
}

bool XmlParser::OpenSection(std::string_view sectionPath, bool openOnly) {
    if (root == nullptr || sectionPath.empty())
        return false;
    try {
        current = root;
        const size_t first = sectionPath.find_first_not_of('\\');
        std::string_view rest =
            first == std::string_view::npos ? std::string_view() : sectionPath.substr(first);
        while (!rest.empty() && rest.back() == '\\')
            rest.remove_suffix(1);
        while (!rest.empty()) {
            const size_t slash = rest.find('\\');
            const std::string_view name = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            // An empty level ("a\\b") never matches and is never created.
            if (name.empty())
                throw ERR{};
            xmlNode* parent = current;
            xmlNode* child = nullptr;
            FindChild(child, name, true);
            if (child == nullptr && !openOnly) {
                OwnedNode section = NewElement(document.get(), "sec");
                xmlSetProp(section.get(), X("name"), X(DocumentText(name).c_str()));
                child = section.get();
                AppendElement(parent, std::move(section));
                NoteSectionAdded(parent, child);
            }
            if (child == nullptr)
                throw ERR{};
            current = child;
        }
        return true;
    } catch (...) {
        current = nullptr;
        return false;
    }
}

bool XmlParser::ReadString(std::string& out, std::string_view name) const {
    try {
        xmlNode* key = nullptr;
        FindChild(key, name, false);
        if (key == nullptr)
            return false;
        const XmlText value(xmlGetNoNsProp(key, X("val")));
        if (!value || value.get()[0] == 0)
            return false;
        out = C(value.get());
        return true;
    } catch (...) {
        return false;
    }
}

bool XmlParser::ReadInt(std::int32_t& out, std::string_view name) const {
    std::string text;
    if (!ReadString(text, name))
        return false;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

bool XmlParser::WriteString(std::string_view name, std::string_view value) {
    if (current == nullptr)
        return false;
    try {
        const std::string text = DocumentText(value);
        xmlNode* key = nullptr;
        FindChild(key, name, false);
        if (key != nullptr) {
            SetAttribute(key, "val", text);
            return true;
        }
        if (name.empty())
            return false;
        OwnedNode added = NewElement(document.get(), "key");
        SetAttribute(added.get(), "name", DocumentText(name));
        SetAttribute(added.get(), "val", text);
        AppendElement(current, std::move(added));
        return true;
    } catch (...) {
        return false;
    }
}

bool XmlParser::WriteInt(std::string_view name, std::int32_t value) {
    return WriteString(name, FormatString("%d", value));
}

bool XmlParser::DeleteSection(std::string_view name) {
    xmlNode* const kept = current;
    bool removed = false;
    try {
        xmlNode* section = nullptr;
        FindChild(section, name, true);
        if (section == nullptr)
            throw ERR{};
        NoteSectionRemoved(current, section);
        RemoveElement(section);
        removed = true;
    } catch (...) {
    }
    current = kept;
    return removed;
}

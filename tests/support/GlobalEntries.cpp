/*
 * Reads a program folder's global.xml with libxml2 and turns its sections into entries keyed by
 * section name. ReadXml parses with no network access and no error output, and it treats a file
 * without a root as unreadable. CollectEntries then walks the sections recursively and keeps a
 * section only when it holds a non-empty Path key. NativeOfStoredPath turns a stored Path into a
 * path on this system.
 */
#include "support/GlobalEntries.h"

#include "platform/Paths.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace testsupport {
namespace {

std::string Attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Each call has its own entry, so the keys of a nested section never mix into the section around
// it. The root element is handled like a section too, and a later section with the same name
// replaces an earlier one.
void CollectEntries(const xmlNode* section, std::map<std::string, GlobalEntry>& entries) {
    std::optional<GlobalEntry> entry;
    for (const xmlNode* child = section->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        const std::string tag = reinterpret_cast<const char*>(child->name);
        if (tag == "sec") {
            CollectEntries(child, entries);
        } else if (tag == "key") {
            const std::string name = Attribute(child, "name");
            // The entry is created on the first Path or UpdateDate key, and a repeated key
            // overwrites the earlier value.
            if (name == "Path")
                (entry ? *entry : entry.emplace()).path = Attribute(child, "val");
            else if (name == "UpdateDate")
                (entry ? *entry : entry.emplace()).date = Attribute(child, "val");
        }
    }
    // A section that has only UpdateDate, or has an empty Path, gives no entry.
    if (entry && !entry->path.empty())
        entries[Attribute(section, "name")] = *entry;
}

using XmlDocument = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// None when the file does not parse or has no root.
XmlDocument ReadXml(const std::filesystem::path& file) {
    // The parser is called only for a regular file, so a missing file or a folder gives an empty
    // handle at once.
    XmlDocument doc(std::filesystem::is_regular_file(file)
                        ? xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)
                        : nullptr,
                    &xmlFreeDoc);
    if (doc && xmlDocGetRootElement(doc.get()) == nullptr)
        doc.reset();
    return doc;
}

} // namespace

bool XmlFileParses(const std::filesystem::path& file) {
    return ReadXml(file) != nullptr;
}

std::optional<std::map<std::string, GlobalEntry>> ReadGlobalEntries(const std::filesystem::path& programFolder) {
    const XmlDocument doc = ReadXml(programFolder / "global.xml");
    if (!doc)
        return std::nullopt;
    std::map<std::string, GlobalEntry> entries;
    CollectEntries(xmlDocGetRootElement(doc.get()), entries);
    return entries;
}

std::filesystem::path NativeOfStoredPath(const std::filesystem::path& programFolder, const std::string& stored) {
    // A ".\" prefix marks a path relative to the program folder: ".\Data\a.bin" becomes
    // programFolder / ToNativePath("Data\a.bin"). Any other path is converted as it stands.
    if (stored.rfind(".\\", 0) == 0)
        return programFolder / platform::ToNativePath(stored.substr(2));
    return platform::ToNativePath(stored);
}

} // namespace testsupport

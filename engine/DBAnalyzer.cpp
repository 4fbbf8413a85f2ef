#include "engine/DBAnalyzer.h"

#include "foundation/CaseFolding.h"
#include "foundation/Helpers.h"
#include "foundation/LumbrakeApp.h"
#include "foundation/ReportMessage.h"
#include "foundation/SettingsAccess.h"
#include "foundation/XmlParser.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace {

// The lists come from a server: nothing outside the file is ever fetched or read (no network,
// no external DTD, no external entity; the parser substitutes no entity), and without
// XML_PARSE_HUGE libxml2 keeps its limits on the size of names, texts and nesting. Parse errors
// are reported by the result only, never printed.
constexpr int kListParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

using XmlReader = std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)>;

// The bytes of a list file for the parser, in pieces as it asks for them, so that a list of any
// size never lies in memory whole. A file that grows beyond the limit while it is read fails.
class ListInput {
public:
    explicit ListInput(const std::string& path) {
        // The size test also refuses folders, FIFOs and devices before anything is opened.
        const auto size = platform::GetFileSize(path);
        if (size && *size > DBAnalyzer::kMaxListBytes)
            throw DBAnalyzer::ERR{"it is larger than 512 MiB"};
        if (!size || !file_.OpenForReading(path))
            throw DBAnalyzer::ERR{"it cannot be opened"};
    }

    // A reader that parses the file as it streams; the input must outlive it, and so must
    // `parserFault`, which receives the parser's reason of its first error.
    XmlReader OpenReader(std::string& parserFault) {
        xmlInitParser();
        XmlReader reader(xmlReaderForIO(&ListInput::Read, nullptr, this, nullptr, nullptr, kListParseOptions),
                         xmlFreeTextReader);
        if (!reader)
            throw DBAnalyzer::ERR{"the parser cannot be made"};
        // The errors are noted here and printed nowhere; the first one tells what broke.
        xmlTextReaderSetStructuredErrorHandler(
            reader.get(),
            [](void* fault, xmlError* error) {
                auto& first = *static_cast<std::string*>(fault);
                if (first.empty() && error != nullptr && error->level >= XML_ERR_ERROR)
                    first = XmlParser::ReasonOf(*error);
            },
            &parserFault);
        return reader;
    }

private:
    static int Read(void* context, char* buffer, int length) {
        auto& input = *static_cast<ListInput*>(context);
        const auto got = input.file_.Read(buffer, static_cast<std::size_t>(length));
        if (!got)
            return -1;
        input.read_ += *got;
        return input.read_ > DBAnalyzer::kMaxListBytes ? -1 : static_cast<int>(*got);
    }

    platform::File file_;
    std::uint64_t read_ = 0;
};

// Names are matched exactly, as written in the file, namespace prefix included.
bool NameIs(const xmlChar* name, const xmlNs* ns, std::string_view expected) {
    std::string written;
    if (ns != nullptr && ns->prefix != nullptr)
        written = std::string(reinterpret_cast<const char*>(ns->prefix)) + ":";
    written += reinterpret_cast<const char*>(name);
    return written == expected;
}

bool IsElement(const xmlNode* node, std::string_view name) {
    return node->type == XML_ELEMENT_NODE && NameIs(node->name, node->ns, name);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Moves past the leading blanks and an optional sign, as atoi and atof do; true for a minus.
bool SkipBlanksAndSign(std::string_view text, std::size_t& i) {
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        return text[i++] == '-';
    return false;
}

// As atoi reads it: leading blanks, an optional sign, then digits; no digits read as 0. The
// value saturates far outside the range any caller accepts.
long long ReadLeadingInteger(std::string_view text) {
    std::size_t i = 0;
    const bool negative = SkipBlanksAndSign(text, i);
    long long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        if (value < 1'000'000'000'000LL)
            value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// The leading decimal number of a text, as atof reads it; no number (and one out of the range
// of a double) reads as 0. Independent of the locale, and never hexadecimal, inf or nan.
double ReadLeadingNumber(std::string_view text) {
    std::size_t i = 0;
    const bool negative = SkipBlanksAndSign(text, i);
    const bool startsNumber =
        i < text.size() &&
        (IsDigit(text[i]) || (text[i] == '.' && i + 1 < text.size() && IsDigit(text[i + 1])));
    if (!startsNumber)
        return 0;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    (void)end;
    if (error != std::errc())
        return 0;
    return negative ? -value : value;
}

// The text without as many leading characters as `prefix` has; characters, not bytes, so that
// no UTF-8 sequence is cut.
std::string DropLeadingCharacters(const std::string& text, const std::string& prefix) {
    auto isContinuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t count = 0;
    for (char c : prefix)
        count += isContinuation(c) ? 0 : 1;
    std::size_t pos = 0;
    for (; count > 0 && pos < text.size(); --count) {
        ++pos;
        while (pos < text.size() && isContinuation(text[pos]))
            ++pos;
    }
    return text.substr(pos);
}

// Reads the attributes of one parsed list. libxml2 keeps references to internal entities in
// attribute values as nodes; they are expanded here against one budget for the whole list,
// since nested entities can turn a few bytes of list into terabytes of text.
class ListReader {
public:
    explicit ListReader(const xmlDoc* document) : document_(document) {}

    std::optional<std::string> Attribute(const xmlNode* element, std::string_view name) {
        for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
            if (!NameIs(attr->name, attr->ns, name))
                continue;
            std::string value;
            AppendNodes(attr->children, value, 0);
            return value;
        }
        return std::nullopt;
    }

    // One DBInfo element as a record; nullopt for an element without Path. Completeness is
    // AddBase's to check.
    std::optional<DBInfo> ReadBase(const xmlNode* element) {
        DBInfo info;
        auto path = Attribute(element, "Path");
        if (!path)
            return std::nullopt;
        info.path = std::move(*path);
        const auto size = Attribute(element, "ArchiveSize");
        info.archiveSize = size ? ReadLeadingNumber(*size) : 1;
        if (auto md5 = Attribute(element, "MD5"))
            info.md5 = std::move(*md5);

        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (!IsElement(child, "Property"))
                continue;
            const auto key = Attribute(child, "SKey");
            auto value = Attribute(child, "SValue");
            if (!key || !value)
                continue;
            // The keys compared with their small letters: one folding per property.
            const std::string folded = FoldCase(*key);
            if (folded == "basename") {
                info.name = std::move(*value);
            } else if (folded == "updatedate") {
                info.serverDate = static_cast<std::uint32_t>(ParseDate(*value));
            } else if (folded == "basecode") {
                info.code = std::move(*value);
            } else if (folded == "type") {
                // TYPE counts from 1; a value that gives no type 0..4 leaves none, and AddBase drops it.
                const long long type = ReadLeadingInteger(*value) - 1;
                info.type = type >= 0 && type <= 4 ? static_cast<std::int32_t>(type) : -1;
            } else if (folded == "typename") {
                info.typeName = std::move(*value);
            } else if (folded == "baseversion") {
                info.version = std::move(*value);
            }
        }
        return info;
    }

private:
    static constexpr std::size_t kEntityBudget = 10'000'000; // libxml2's own limit for one text
    static constexpr int kMaxEntityDepth = 40;

    void AppendNodes(const xmlNode* node, std::string& out, int depth) {
        for (; node != nullptr; node = node->next) {
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                Append(node->content, out, depth);
            } else if (node->type == XML_ENTITY_REF_NODE) {
                // Only entities declared inside the list have a text; an external or undeclared
                // one (which the parser never loads) adds nothing.
                const xmlEntity* entity = xmlGetDocEntity(document_, node->name);
                if (entity == nullptr)
                    continue;
                if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
                    Append(entity->content, out, depth);
                } else if (entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
                    if (depth >= kMaxEntityDepth)
                        throw DBAnalyzer::ERR{"its entities nest too deep"};
                    AppendNodes(entity->children, out, depth + 1);
                }
            }
        }
    }

    // Text that comes from the file itself is bounded by the file's size; text from entities
    // by the budget.
    void Append(const xmlChar* content, std::string& out, int depth) {
        const std::string_view text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
        if (depth > 0) {
            if (text.size() > budget_)
                throw DBAnalyzer::ERR{"its entities expand to too much text"};
            budget_ -= text.size();
        }
        out += text;
    }

    const xmlDoc* document_;
    std::size_t budget_ = kEntityBudget;
};

bool IsDownloadedState(tBaseState state) {
    return state == bsDownloaded || state == bsDownloadedUpdate;
}

} // namespace

bool DBAnalyzer::LoadVersionMasks() {
    SettingsAccess* settings = theApp.GetSettings();
    for (std::int32_t type = 0; type < 5; ++type) {
        std::string text;
        settings->GetVersionMask(text, static_cast<unsigned>(type));
        if (!ParseVersion(masks[type], text, type))
            return false;
    }
    return true;
}

bool DBAnalyzer::LoadList(const std::string& path, bool reset) {
    if (reset)
        bases.clear();
    codeGroups.reset();
    // The list is read as a stream: only the DBInfo element at hand is held as a tree. Its
    // records go in as they are read, and out again when the document turns out not to be
    // well-formed, so that such a list adds nothing, as a list parsed whole before reading.
    const std::size_t before = bases.size();
    listFault.clear();
    std::string parserFault;
    try {
        ListInput input(path);
        const XmlReader reader = input.OpenReader(parserFault);
        xmlTextReader* r = reader.get();
        std::string exeFolder;
        GetExeFolder(exeFolder);
        const std::string listFile = DropLeadingCharacters(path, exeFolder);
        std::optional<ListReader> records;

        int status = xmlTextReaderRead(r);
        for (; status == 1;
             status = xmlTextReaderDepth(r) == 1 ? xmlTextReaderNext(r) : xmlTextReaderRead(r)) {
            if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT)
                continue;
            const xmlNode* node = xmlTextReaderCurrentNode(r);
            if (xmlTextReaderDepth(r) == 0) {
                if (!IsElement(node, "Allbase"))
                    throw ERR{"its document element is not Allbase"};
                // The node's own document: xmlTextReaderCurrentDoc would hand the document over
                // to the caller, and the reader would no longer free it.
                records.emplace(node->doc);
                continue;
            }
            // Once an element is refused no more records are read, but the rest of the document
            // must still be well-formed for the records before it to stay.
            if (!listFault.empty() || !IsElement(node, "DBInfo"))
                continue;
            const xmlNode* element = xmlTextReaderExpand(r);
            if (element == nullptr) {
                status = -1;
                break;
            }
            try {
                auto info = records->ReadBase(element);
                if (!info)
                    continue;
                info->listFile = listFile;
                AddBase(*info);
            } catch (const ERR& refusal) {
                listFault = refusal.reason;
            }
        }
        if (status != 0)
            throw ERR{parserFault.empty() ? "it is not well-formed" : parserFault};
        if (!records)
            throw ERR{"it has no document element"};
    } catch (const ERR& refusal) {
        listFault = refusal.reason;
        bases.resize(before);
        return false;
    } catch (const std::bad_alloc&) {
        listFault = "it does not fit in memory";
        bases.resize(before);
        return false;
    }
    if (!listFault.empty())
        return false;
    if (theApp.GetSettings()->LoadGlobal())
        CompareWithInstalled();
    return true;
}

DBInfo* DBAnalyzer::GetAt(unsigned index) {
    return index < bases.size() ? &bases[index] : nullptr;
}

const DBInfo* DBAnalyzer::GetAt(unsigned index) const {
    return index < bases.size() ? &bases[index] : nullptr;
}

bool DBAnalyzer::SetDownloaded(unsigned index, const char* path) {
    DBInfo* info = GetAt(index);
    if (info == nullptr || path == nullptr)
        return false;
    info->state = bsDownloaded;
    info->path = path;
    return true;
}

void DBAnalyzer::CompareWithInstalled() {
    SettingsAccess* settings = theApp.GetSettings();
    for (DBInfo& info : bases) {
        // A scratch record, so that the record's own path (the archive or the base file) stays.
        DBInfo installed;
        installed.type = info.type;
        installed.code = info.code;
        const bool downloaded = IsDownloadedState(info.state);
        if (!settings->FindInstalledBase(installed)) {
            info.state = downloaded ? bsDownloaded : bsNew;
        } else if (installed.userDate < info.serverDate) {
            info.userDate = installed.userDate;
            info.state = downloaded ? bsDownloadedUpdate : bsUpdate;
        } else {
            info.state = bsActual;
        }
    }
}

bool DBAnalyzer::ParseVersion(VersionPair& out, const std::string& text, std::int32_t type) {
    out = VersionPair{};
    if (type < 0 || type > 4)
        return false;

    int dots = 0;
    bool digitSinceDot = false;
    for (char c : text) {
        if (c == '.') {
            if (!digitSinceDot || ++dots > 2)
                return false;
            digitSinceDot = false;
        } else if (IsDigit(c)) {
            digitSinceDot = true;
        } else {
            return false;
        }
    }
    if (!digitSinceDot) // empty, or ends with a dot
        return false;

    // A number that is missing because the text has fewer dots reads as 0: "5" is 5.0.
    std::uint64_t numbers[2] = {0, 0};
    int index = 0;
    for (char c : text) {
        if (c == '.') {
            if (++index == 2)
                break; // the third number is not read
            continue;
        }
        numbers[index] = numbers[index] * 10 + static_cast<unsigned>(c - '0');
        if (numbers[index] > 2147483647)
            return false;
    }
    out.major = static_cast<std::uint32_t>(numbers[0]);
    out.minor = static_cast<std::uint32_t>(numbers[1]);
    return true;
}

void DBAnalyzer::AddBase(const DBInfo& info) {
    if (info.code.empty() || info.name.empty() || info.path.empty() || info.type < 0 || info.type > 4 ||
        info.serverDate == 0)
        return;
    VersionPair version;
    ParseVersion(version, info.version, info.type); // a refused text stays 0.0 and meets the mask as such
    if (version < masks[info.type])
        return;
    codeGroups.reset();
    DBInfo& added = bases.emplace_back(info);
    added.state = bsNew;
    added.userDate = 0;
}

int DBAnalyzer::PrepareConnection() {
    codeGroups.reset();
    connections.clear();
    backupCount = 0;
    backupKB = 0;
    linkedBackups.clear();
    SettingsAccess* settings = theApp.GetSettings();

    backupFolder = settings->GetPath(PathToArchive).value_or("");
    std::string whyNot;
    if (!AppendDateFolder(backupFolder, &whyNot, &backupDay)) {
        ReportMessage(54, backupFolder.c_str());
        folderProblem = "the backup folder of the day " +
                        EscapeControlCharacters(platform::ToNativePath(backupFolder)) + " " + whyNot;
        return 1;
    }
    ReportMessage(53, backupFolder.c_str());

    // The data folder may be shared with other accounts: it is walked under the link rule, and
    // every base goes in relative to the folder held here.
    const std::string dataPath = settings->GetPath(PathToData).value_or("");
    platform::FolderWalk data = platform::WalkSharedFolder(
        dataPath, platform::NewFolderAccess::kAsTheUmaskAllows, platform::LinkAtTheEnd::kFollowedByTheRule);
    if (data.check.fault != platform::OwnFolderFault::kNone) {
        ReportMessage(56, dataPath.c_str());
        folderProblem = "the data folder " + EscapeControlCharacters(platform::ToNativePath(dataPath)) + " " +
                        WhyFolderNotReached(data.check, false);
        return 2;
    }
    dataFolder = std::move(data.folder);
    ReportMessage(55, dataPath.c_str());

    if (!settings->LoadGlobal())
        return 3;
    CompareWithInstalled();
    return 0;
}

const DBAnalyzer::CodeGroups& DBAnalyzer::GetCodeGroups() {
    if (codeGroups)
        return *codeGroups;
    CodeGroups groups;
    groups.groupOf.reserve(bases.size());
    std::unordered_map<std::string, std::uint32_t> byCode;
    for (std::uint32_t i = 0; i < bases.size(); ++i) {
        const auto [at, added] =
            byCode.try_emplace(FoldCase(bases[i].code), static_cast<std::uint32_t>(groups.members.size()));
        if (added)
            groups.members.emplace_back();
        groups.groupOf.push_back(at->second);
        groups.members[at->second].push_back(i);
    }
    return codeGroups.emplace(std::move(groups));
}

void DBAnalyzer::SkipDuplicates(std::vector<std::int32_t>& marked) {
    // One pass from the front: the first downloaded entry of a code is compared with every later
    // entry of that code, whatever its state, keeps the latest date (the earlier entry among
    // equal ones) at its place, and every later entry of that code goes. Entries of a code
    // before its first downloaded one go without a row, as do entries without a record.
    const CodeGroups& groups = GetCodeGroups();
    auto record = [this](std::int32_t index) {
        return index >= 0 ? GetAt(static_cast<unsigned>(index)) : nullptr;
    };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // For every entry, the position of the next entry of the same code.
    std::vector<std::size_t> nextOfCode(marked.size(), kNone);
    std::vector<std::size_t> following(groups.members.size(), kNone);
    for (std::size_t pos = marked.size(); pos-- > 0;) {
        if (record(marked[pos]) == nullptr)
            continue;
        const std::uint32_t group = groups.groupOf[static_cast<std::size_t>(marked[pos])];
        nextOfCode[pos] = following[group];
        following[group] = pos;
    }
    std::vector<bool> settled(groups.members.size(), false);
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < marked.size(); ++pos) {
        const DBInfo* candidate = record(marked[pos]);
        if (candidate == nullptr)
            continue;
        const std::uint32_t group = groups.groupOf[static_cast<std::size_t>(marked[pos])];
        if (settled[group] || !IsDownloadedState(candidate->state))
            continue;
        settled[group] = true;
        std::int32_t survivor = marked[pos];
        for (std::size_t other = nextOfCode[pos]; other != kNone; other = nextOfCode[other]) {
            const DBInfo* rival = record(marked[other]);
            if (candidate->serverDate < rival->serverDate) {
                ReportMessage(60, candidate->name.c_str());
                ReportMessage(62, rival->name.c_str());
                survivor = marked[other];
                candidate = rival;
            } else {
                ReportMessage(60, rival->name.c_str());
                ReportMessage(candidate->serverDate == rival->serverDate ? 63 : 62, candidate->name.c_str());
            }
        }
        // Only positions already passed are written: the later ones are still to be read.
        marked[kept++] = survivor;
    }
    marked.resize(kept);
}

bool DBAnalyzer::ConnectBase(unsigned index) {
    DBInfo* info = GetAt(index);
    if (info == nullptr || !IsDownloadedState(info->state))
        return false;
    SettingsAccess* settings = theApp.GetSettings();
    const std::string source = info->path;
    // The installed base is moved out only for a new base file that is there to take its place.
    const bool present = platform::PathFileExists(source) && !platform::PathIsDirectory(source);
    Backup backup;
    if (present && !BackupInstalled(index, backup))
        return false;
    ReportMessage(60, info->name.c_str());

    bool connected = false;
    std::string moved = source;
    // A folder that holds only old names waiting to go counts as gone, as it would be after moves.
    const auto isFree = [this](const std::string& folder) { return HoldsOnlyRetired(folder); };
    if (present && MoveFileToFolder(moved, dataFolder, isFree)) {
        info->path = moved;
        // The installed base's entry goes only now, so that a failed move above keeps it.
        if ((!backup.installed || settings->UnregisterBase(*info)) && settings->RegisterBase(*info)) {
            Connection connection{index, source, backup, {}};
            const CodeGroups& groups = GetCodeGroups();
            for (const std::uint32_t other : groups.members[groups.groupOf[index]])
                if (bases[other].serverDate <= info->serverDate) {
                    connection.states.emplace_back(other, bases[other].state);
                    bases[other].state = bsActual;
                }
            connections.push_back(std::move(connection));
            ReportMessage(61, info->path.c_str());
            connected = true;
        }
        ReportMessage(platform::PathFileExists(source) ? 66 : 65, source.c_str());
    } else {
        // Nothing was taken out of the download folder: the installed base goes back to its
        // place, and no removal is claimed for a file that was not there.
        RestoreInstalled(backup);
        if (platform::PathFileExists(source))
            ReportMessage(66, source.c_str());
    }
    const std::string sourceFolder = platform::PathRemoveFileSpec(source);
    if (platform::PathFileExists(sourceFolder))
        ReportMessage(68, sourceFolder.c_str());
    else if (present)
        ReportMessage(67, sourceFolder.c_str());
    if (!connected)
        ReportMessage(64, info->path.c_str());
    return connected;
}

bool DBAnalyzer::BackupInstalled(unsigned index, Backup& backup) {
    backup = Backup{};
    const DBInfo* info = GetAt(index);
    if (info == nullptr)
        return false;
    DBInfo installed = *info;
    if (!theApp.GetSettings()->FindInstalledBase(installed))
        return true;
    backup.installed = true;

    ReportMessage(57, installed.path.c_str());
    std::string moved = installed.path;
    // A file whose old name already waits to go has, as far as moves go, left its place.
    const bool gone = IsRetired(installed.path);
    // The day's backup folder is the user's alone, and so is every folder made in it.
    constexpr auto kOwn = platform::NewFolderAccess::kUserWritesAlone;
    const bool linked = !gone && LinkFileToFolder(moved, backupDay, kOwn);
    if (linked || (!gone && MoveFileToFolder(moved, backupDay, {}, kOwn))) {
        backup.from = installed.path;
        backup.to = moved;
        backup.linked = linked;
        ++backupCount;
        if (const auto size = platform::GetFileSize(moved))
            backup.kb = static_cast<double>(*size / 1024);
        backupKB += backup.kb;
        if (linked)
            linkedBackups.push_back(backup);
        ReportMessage(58, backupFolder.c_str());
    } else {
        // The new base takes the entry's place all the same; a file that could not be moved
        // stays where it was, unrecorded but not lost.
        ReportMessage(59, backupFolder.c_str());
    }
    return true;
}

void DBAnalyzer::RestoreInstalled(const Backup& backup) {
    if (backup.to.empty())
        return;
    if (backup.linked) {
        // Whatever happens below, this backup no longer waits for FinishConnection.
        std::erase_if(linkedBackups, [&](const Backup& other) { return other.to == backup.to; });
    }
    if (backup.linked && platform::SameFile(backup.from, backup.to)) {
        // The file never left its place: only its name in the backup folder goes.
        if (!DeleteFileAndEmptiedFolder(backup.to))
            return;
    } else if (!MoveFileToPath(backup.to, backup.from)) {
        // A moved backup, or a linked one whose old name a new base took over and gave back; the
        // installed base's folder, which MoveFileToFolder removed when emptied, is made again.
        return; // it stays in the backup folder, counted there
    }
    --backupCount;
    backupKB -= backup.kb;
}

bool DBAnalyzer::IsRetired(const std::string& path) const {
    for (const Backup& backup : linkedBackups)
        if (backup.from == path && platform::SameFile(backup.from, backup.to))
            return true;
    return false;
}

bool DBAnalyzer::HoldsOnlyRetired(const std::string& folder) const {
    std::string name = folder;
    while (!name.empty() && name.back() == '\\')
        name.pop_back();
    std::size_t retired = 0;
    // The folder is told by what it is, not by how it is named: the data folder is named as it
    // was walked, global.xml by the links it was given. Its own name is the same either way.
    const std::string last = platform::PathStripPath(name);
    for (const Backup& backup : linkedBackups) {
        const std::string from = platform::PathRemoveFileSpec(backup.from);
        if (platform::PathStripPath(from) == last && platform::SameFile(from, name) &&
            platform::SameFile(backup.from, backup.to))
            ++retired;
    }
    // A move would have emptied the folder, but it goes only where its parent lets it go.
    if (retired == 0 || !platform::CanRemoveFrom(platform::PathRemoveFileSpec(name)))
        return false;
    const std::optional<std::size_t> entries = platform::CountFolderEntries(name);
    return entries && *entries == retired;
}

void DBAnalyzer::UndoConnections() {
    for (auto connection = connections.rbegin(); connection != connections.rend(); ++connection) {
        DBInfo& info = bases[connection->index];
        const std::string moved = info.path;
        // The download folder that MoveFileToFolder left empty and removed is made again.
        if (MoveFileToPath(moved, connection->source, platform::NewFolderAccess::kUserWritesAlone)) {
            info.path = connection->source;
            for (const auto& [other, state] : connection->states)
                bases[other].state = state;
            // Only now: the installed base may go back to the very path the new one held.
            RestoreInstalled(connection->backup);
        }
        ReportMessage(64, info.path.c_str());
    }
    connections.clear();
    if (theApp.GetSettings()->LoadGlobal())
        CompareWithInstalled();
}

bool DBAnalyzer::FinishConnection() {
    ReportMessage(69, static_cast<unsigned>(backupCount), backupKB);
    const bool saved = theApp.GetSettings()->SaveGlobal();
    if (saved) {
        // Only now do the replaced bases leave their places, as the moves would have taken them:
        // the backup folder holds them. A name that a new base has taken since holds that base
        // and stays.
        for (const Backup& backup : linkedBackups)
            if (platform::SameFile(backup.from, backup.to))
                DeleteFileAndEmptiedFolder(backup.from);
    } else {
        UndoConnections();
    }
    linkedBackups.clear();
    dataFolder = {};
    backupDay = {};
    if (!backupFolder.empty())
        platform::RemoveFolder(backupFolder); // only when empty; a failure here is of no concern
    return saved;
}

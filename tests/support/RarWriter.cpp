/*
 * Writes RAR 4 archives whose entries are stored without compression, for tests. The constructor
 * writes the signature and main block. Each Add call fills a Header and hands it to WriteEntry,
 * which writes the header with a zero CRC and streams the data from a Source callback in chunks
 * while computing its CRC32. It then seeks back and rewrites the header with the real CRC. Finish
 * appends the end block and closes the file. RarDamage can spoil an entry's header checksum or
 * first data byte, and names go out as ASCII, RAR's Unicode form or code page 866.
 */
#include "support/RarWriter.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace testsupport {
namespace {

constexpr std::uint8_t kMainHead = 0x73;
constexpr std::uint8_t kFileHead = 0x74;
constexpr std::uint8_t kEndHead = 0x7B;

constexpr std::uint16_t kLongBlock = 0x8000; // an ADD_SIZE (the data size) follows the header
// Set only on the end block.
constexpr std::uint16_t kSkipIfUnknown = 0x4000;
constexpr std::uint16_t kFilePassword = 0x0004;
constexpr std::uint16_t kFileDirectory = 0x00E0;
constexpr std::uint16_t kFileLarge = 0x0100; // 64-bit sizes
constexpr std::uint16_t kFileUnicode = 0x0200;

constexpr std::uint8_t kHostWin32 = 2;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kMethodStore = 0x30;
constexpr std::uint8_t kUnpackVersion = 29;

// 2024-01-02 03:04:06 as a DOS date and time: archives come out the same on every run.
constexpr std::uint32_t kDosTime =
    ((2024u - 1980u) << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u;

// Little-endian: Put16(out, 0x1234) appends 0x34 then 0x12, and Put32 writes its low half first.
void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        // zlib's crc32 takes a uInt length, so data goes in pieces of at most 1 GiB. With size 0
        // the loop does not run and the seed comes back unchanged, so Crc32(0, nullptr, 0) is 0.
        const auto n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}

// A block header: its checksum is the low half of the CRC32 of everything after the checksum.
std::string Block(std::uint8_t type, std::uint16_t flags, const std::string& fields, bool badCrc = false) {
    std::string body;
    body += static_cast<char>(type);
    Put16(body, flags);
    // The size counts the whole header: type and flags (3 bytes) already in body, plus 4 for the
    // CRC and this size field. An end block without fields is therefore 7 bytes.
    Put16(body, static_cast<std::uint32_t>(body.size() + 4 + fields.size()));
    body += fields;
    std::uint32_t crc = Crc32(0, body.data(), body.size()) & 0xFFFF;
    // Flipping all 16 bits makes sure the stored checksum never matches.
    if (badCrc)
        crc ^= 0xFFFF;
    std::string out;
    Put16(out, crc);
    return out + body;
}

std::u16string Utf16(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte sets the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
        // 11110xxx four. Any other lead byte, or a sequence cut off by the end, throws.
        const int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > utf8.size())
            throw std::runtime_error("RarWriter: name is not UTF-8");
        // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(len);
        // Beyond the BMP becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD800
        // + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// The RAR 4 name field. A plain ASCII name is stored as it is. Any other name is stored as an
// ASCII fallback, a zero byte and the UTF-16 name in RAR's compact encoding: one "high byte"
// shared by many characters, then groups of four 2-bit codes, each group preceded by its code
// byte: 0 = one byte with high byte 0, 1 = one byte with the shared high byte, 2 = both bytes.
std::string NameField(std::string_view name, bool& unicode) {
    // Any byte of 0x80 or above makes the name non-ASCII and sets the caller's unicode flag.
    unicode =
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!unicode)
        return std::string(name);
    const std::u16string units = Utf16(name);
    std::string out;
    // The fallback keeps ASCII units and writes '_' for every other one: "я.txt" gives "_.txt".
    for (char16_t u : units)
        out += u < 0x80 ? static_cast<char>(u) : '_';
    out += '\0';
    // The shared high byte comes from the first unit of 0x100 or above, else it is 0.
    std::uint8_t high = 0;
    for (char16_t u : units)
        if (u >= 0x100) {
            high = static_cast<std::uint8_t>(u >> 8);
            break;
        }
    out += static_cast<char>(high);
    std::size_t codePos = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Each group of four units starts with a fresh zero code byte; unit i%4 == 0 sets its top
        // two bits, the next unit the two below, and so on.
        if (i % 4 == 0) {
            codePos = out.size();
            out += '\0';
        }
        const auto u = units[i];
        const auto lo = static_cast<char>(u & 0xFF);
        const auto hi = static_cast<std::uint8_t>(u >> 8);
        // "яa" with high byte 0x04: я (U+044F) is code 1, a is code 0, so the code byte is 0x40,
        // followed by 0x4F and 0x61.
        const int code = hi == 0 ? 0 : hi == high ? 1 : 2;
        out[codePos] =
            static_cast<char>(static_cast<std::uint8_t>(out[codePos]) | (code << (6 - 2 * (i % 4))));
        out += lo;
        if (code == 2)
            out += static_cast<char>(hi);
    }
    return out;
}

// A name of ASCII and Cyrillic letters in code page 866.
std::string Cp866(std::string_view utf8) {
    std::string out;
    for (const char16_t u : Utf16(utf8)) {
        // А to П (U+0410 to U+043F) map to 0x80 to 0xAF, р to я to 0xE0 to 0xEF (я gives 0xEF), Ё
        // and ё to 0xF0 and 0xF1; any other character throws.
        if (u < 0x80)
            out += static_cast<char>(u);
        else if (u >= 0x410 && u <= 0x43F)
            out += static_cast<char>(0x80 + (u - 0x410));
        else if (u >= 0x440 && u <= 0x44F)
            out += static_cast<char>(0xE0 + (u - 0x440));
        else if (u == 0x401 || u == 0x451)
            out += static_cast<char>(u == 0x401 ? 0xF0 : 0xF1);
        else
            throw std::runtime_error("RarWriter: the name does not fit code page 866");
    }
    return out;
}

std::string StoredName(std::string_view name) {
    std::string n(name);
    // "a/b.txt" is stored as "a\b.txt".
    std::replace(n.begin(), n.end(), '/', '\\');
    return n;
}

} // namespace

struct RarWriter::Header {
    // kLongBlock is on by default, since every file block is followed by its data.
    std::uint16_t flags = kLongBlock;
    std::uint8_t hostOs = kHostWin32;
    std::uint32_t attributes = 0x20;
    std::string name;
    bool oemName = false;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    bool badCrc = false;

    std::string Serialise() const {
        bool unicode = false;
        // An OEM name bypasses NameField, so kFileUnicode stays off and the name bytes are code
        // page 866.
        const std::string nameField = oemName ? Cp866(name) : NameField(name, unicode);
        std::uint16_t f = flags;
        if (unicode)
            f |= kFileUnicode;
        // Sizes above 32 bits set kFileLarge; the fields below take the low 32 bits and the high
        // halves follow the attributes.
        const bool large = size > 0xFFFFFFFFu;
        if (large)
            f |= kFileLarge;
        std::string fields;
        // Packed and unpacked sizes are equal, as the data is stored as it is.
        Put32(fields, static_cast<std::uint32_t>(size)); // packed size: stored data
        Put32(fields, static_cast<std::uint32_t>(size));
        fields += static_cast<char>(hostOs);
        Put32(fields, crc);
        Put32(fields, kDosTime);
        fields += static_cast<char>(kUnpackVersion);
        fields += static_cast<char>(kMethodStore);
        Put16(fields, static_cast<std::uint32_t>(nameField.size()));
        Put32(fields, attributes);
        if (large) {
            Put32(fields, static_cast<std::uint32_t>(size >> 32));
            Put32(fields, static_cast<std::uint32_t>(size >> 32));
        }
        return Block(kFileHead, f, fields + nameField, badCrc);
    }
};

RarWriter::RarWriter(const std::filesystem::path& archive) : path_(archive) {
    // trunc replaces an existing archive.
    out_.open(archive, std::ios::binary | std::ios::trunc);
    if (!out_)
        throw std::runtime_error("RarWriter: cannot create " + archive.string());
    // After the 7-byte signature comes the main block with 6 reserved zero bytes, 13 bytes in all.
    out_.write("Rar!\x1A\x07\x00", 7);
    std::string reserved;
    Put16(reserved, 0);
    Put32(reserved, 0);
    const std::string main = Block(kMainHead, 0, reserved);
    out_.write(main.data(), static_cast<std::streamsize>(main.size()));
}

RarWriter::~RarWriter() {
    // Exceptions are swallowed here, so errors of the last write show only when Finish is called
    // directly.
    try {
        Finish();
    } catch (...) {
    }
}

void RarWriter::WriteEntry(Header& header, std::uint64_t size, const Source& source, RarDamage damage) {
    // Entries after Finish are refused.
    if (finished_)
        throw std::runtime_error("RarWriter: archive already finished");
    header.size = size;
    header.badCrc = damage == RarDamage::HeaderCrc;
    const std::streampos headerPos = out_.tellp();
    // The placeholder and the final header differ only in the fixed-width CRC field, so they are
    // the same length and the rewrite covers exactly the placeholder.
    const std::string placeholder = header.Serialise();
    out_.write(placeholder.data(), static_cast<std::streamsize>(placeholder.size()));

    // Chunks of at most 1 MiB, smaller for small entries; with size 0 the vector is empty and the
    // loop never runs.
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
    std::uint32_t crc = Crc32(0, nullptr, 0);
    for (std::uint64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, chunk.size()));
        // Source is called with consecutive offsets, each equal to the bytes done so far.
        source(done, chunk.data(), n);
        crc = Crc32(crc, chunk.data(), n);
        // The first byte is spoiled after its CRC was taken, so the stored CRC no longer matches
        // the data; an empty entry gets no damage.
        if (done == 0 && damage == RarDamage::CorruptData)
            chunk[0] = static_cast<char>(chunk[0] ^ 0x5A);
        out_.write(chunk.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    header.crc = crc;
    const std::streampos end = out_.tellp();
    out_.seekp(headerPos);
    const std::string final = header.Serialise();
    out_.write(final.data(), static_cast<std::streamsize>(final.size()));
    out_.seekp(end);
    // Any write or seek failure of the entry shows in the stream state here.
    if (!out_)
        throw std::runtime_error("RarWriter: cannot write " + path_.string());
}

void RarWriter::AddFile(std::string_view name, std::string_view data, const RarFileOptions& options) {
    AddFile(
        name, data.size(),
        [data](std::uint64_t offset, char* buffer, std::size_t length) {
            std::copy_n(data.data() + offset, length, buffer);
        },
        options);
}

void RarWriter::AddFile(std::string_view name, std::uint64_t size, const Source& source,
                        const RarFileOptions& options) {
    Header h;
    h.name = StoredName(name);
    h.attributes = options.attributes;
    h.oemName = options.oemName;
    if (options.encrypted)
        h.flags |= kFilePassword;
    WriteEntry(h, size, source, options.damage);
}

void RarWriter::AddFileFrom(std::string_view name, const std::filesystem::path& source,
                            const RarFileOptions& options) {
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw std::runtime_error("RarWriter: cannot read " + source.string());
    const auto size = std::filesystem::file_size(source);
    AddFile(
        name, size,
        [&](std::uint64_t, char* buffer, std::size_t length) {
            if (!in.read(buffer, static_cast<std::streamsize>(length)))
                throw std::runtime_error("RarWriter: short read from " + source.string());
        },
        options);
}

void RarWriter::AddFolder(std::string_view name) {
    Header h;
    h.name = StoredName(name);
    h.flags |= kFileDirectory;
    h.attributes = 0x10;
    // Size 0 means the empty Source is never called.
    WriteEntry(h, 0, {}, RarDamage::None);
}

void RarWriter::AddSymlink(std::string_view name, std::string_view target) {
    Header h;
    h.name = StoredName(name);
    h.hostOs = kHostUnix;
    h.attributes = 0120777;
    // The link target text becomes the entry's data, under a Unix host.
    WriteEntry(
        h, target.size(),
        [target](std::uint64_t offset, char* buffer, std::size_t length) {
            std::copy_n(target.data() + offset, length, buffer);
        },
        RarDamage::None);
}

void RarWriter::Finish() {
    if (finished_)
        return;
    // Set before writing, so a failed write is not tried again by the destructor.
    finished_ = true;
    const std::string end = Block(kEndHead, kSkipIfUnknown, {});
    out_.write(end.data(), static_cast<std::streamsize>(end.size()));
    out_.close();
    if (!out_)
        throw std::runtime_error("RarWriter: cannot write " + path_.string());
}

void WriteRar(const std::filesystem::path& archive,
              std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
    RarWriter w(archive);
    for (const auto& [name, data] : files)
        w.AddFile(name, data);
    // Called explicitly so a write error throws here instead of being swallowed by the destructor.
    w.Finish();
}

} // namespace testsupport

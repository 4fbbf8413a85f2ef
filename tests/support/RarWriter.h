#pragma once
// Writes RAR 4 archives of stored (uncompressed) entries for the tests: the marker block, the
// main header, file, folder and symbolic link headers with correct checksums, and the end block,
// in the layout the RAR tool on Windows gives them (host Win32, backslash separators). Names that
// are not plain ASCII carry the RAR 4 Unicode name encoding beside an ASCII fallback, or, on
// request, stand alone in code page 866.
//
// Entries are written as they are added; a file's data is taken from a string, a file on disk or
// a generator, chunk by chunk, so an archive of hundreds of MiB never sits in memory (the header
// is written first and its checksums patched once the data has passed).
//
// Names are stored exactly as given (after '/' became '\'): nothing is made safe, so tests can
// write names with "..", absolute names and links on purpose. Errors throw std::runtime_error.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

namespace testsupport {

enum class RarDamage {
    None,
    CorruptData, // one data byte changed after the checksum was taken (libarchive 3.6.2 does not
                 // check stored RAR 4 data, so only the archive's MD5 catches this)
    HeaderCrc,   // the file header's checksum is wrong: the header cannot be read
};

struct RarFileOptions {
    RarDamage damage = RarDamage::None;
    bool encrypted = false;          // flagged as password protected (the data stay plain)
    std::uint32_t attributes = 0x20; // Windows attributes (0x20 archive, 0x01 read-only)
    // The name in the OEM code page 866 without the Unicode field, as Russian Windows archivers
    // store a name that fits it (ASCII, Cyrillic letters with Ё).
    bool oemName = false;
};

class RarWriter {
public:
    // Fills `length` bytes of the entry's data starting at `offset`; called in ascending order.
    using Source = std::function<void(std::uint64_t offset, char* buffer, std::size_t length)>;

    // Creates (replaces) the archive and writes the marker block and the main header.
    explicit RarWriter(const std::filesystem::path& archive);
    // Finishes the archive when Finish was not called; errors are swallowed there.
    ~RarWriter();
    RarWriter(const RarWriter&) = delete;
    RarWriter& operator=(const RarWriter&) = delete;

    void AddFile(std::string_view name, std::string_view data, const RarFileOptions& options = {});
    void AddFile(std::string_view name, std::uint64_t size, const Source& source,
                 const RarFileOptions& options = {});
    void AddFileFrom(std::string_view name, const std::filesystem::path& source,
                     const RarFileOptions& options = {});
    void AddFolder(std::string_view name);
    // A Unix symbolic link entry (host Unix, mode 0120777, the target as its data).
    void AddSymlink(std::string_view name, std::string_view target);

    // Writes the end block and closes the file.
    void Finish();

private:
    struct Header;
    void WriteEntry(Header& header, std::uint64_t size, const Source& source, RarDamage damage);

    std::filesystem::path path_;
    std::ofstream out_;
    bool finished_ = false;
};

// Writes an archive of stored files in one call: {name, data} pairs, in order.
void WriteRar(const std::filesystem::path& archive,
              std::initializer_list<std::pair<std::string_view, std::string_view>> files);

} // namespace testsupport

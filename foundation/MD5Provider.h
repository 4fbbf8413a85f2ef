#pragma once
// MD5 digests of files (RFC 1321), as the downloader checks downloaded archives against the
// digests of the server's list. The routines come from OpenSSL's libcrypto, bound once by the
// process-wide provider; where the library refuses MD5 (a FIPS-only configuration) the provider
// is unavailable and every digest is an empty text.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {
class File;
}
struct evp_md_st;
struct evp_md_ctx_st;

// The state of one digest; each call has its own. Final leaves the digest in `digest`.
struct MD5Context {
    MD5Context();
    ~MD5Context();
    MD5Context(const MD5Context&) = delete;
    MD5Context& operator=(const MD5Context&) = delete;

    evp_md_ctx_st* state;
    unsigned char digest[16] = {};
    bool ok = false; // false once any step failed: the digest then means nothing
};

class MD5Provider {
public:
    // Binds MD5 under the library's property query (null: its defaults). Nothing is reported
    // when that fails; IsAvailable tells.
    explicit MD5Provider(const char* properties = nullptr);
    ~MD5Provider();
    MD5Provider(const MD5Provider&) = delete;
    MD5Provider& operator=(const MD5Provider&) = delete;

    bool IsAvailable() const { return md5 != nullptr; }
    void Init(MD5Context& context) const;
    void Update(MD5Context& context, const void* bytes, std::uint32_t count) const;
    void Final(MD5Context& context) const;

    // The process-wide provider, built at start-up among the static objects and read-only
    // afterwards: any thread may use it.
    static const MD5Provider& Instance();

private:
    evp_md_st* md5 = nullptr;
};

// The digest of the whole file as 32 upper-case hexadecimal digits, read in 1 MiB blocks; empty
// when the file cannot be opened or read to its end. Any thread; allocates its buffer per call.
std::string CalcFileMD5(const std::string& path, const MD5Provider& provider = MD5Provider::Instance());

// The same of a file already open, read from where it stands to its end; empty also when
// `stopped` answered true before a block.
std::string CalcFileMD5(platform::File& file, const MD5Provider& provider = MD5Provider::Instance(),
                        const std::function<bool()>& stopped = {});

// CalcFileMD5 when the provider is available, else an empty text.
std::string GetFileMD5(const std::string& path, const MD5Provider& provider = MD5Provider::Instance());
std::string GetFileMD5(platform::File& file, const MD5Provider& provider = MD5Provider::Instance(),
                       const std::function<bool()>& stopped = {});

#include "foundation/MD5Provider.h"

#include "platform/File.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr std::size_t kBlockSize = 1 << 20;

// Built with the other static objects, before the program starts any thread.
[[maybe_unused]] const MD5Provider& boundAtStartUp = MD5Provider::Instance();

} // namespace

MD5Context::MD5Context() : state(EVP_MD_CTX_new()) {}

MD5Context::~MD5Context() {
    EVP_MD_CTX_free(state);
}

MD5Provider::MD5Provider(const char* properties) {
    md5 = EVP_MD_fetch(nullptr, "MD5", properties);
    // The fetch can succeed where the digest still refuses to start; test it once here.
    MD5Context probe;
    if (md5 != nullptr && (probe.state == nullptr || EVP_DigestInit_ex2(probe.state, md5, nullptr) != 1)) {
        EVP_MD_free(md5);
        md5 = nullptr;
    }
}

MD5Provider::~MD5Provider() {
    EVP_MD_free(md5);
    md5 = nullptr;
}

const MD5Provider& MD5Provider::Instance() {
    static const MD5Provider provider;
    return provider;
}

void MD5Provider::Init(MD5Context& context) const {
    context.ok =
        md5 != nullptr && context.state != nullptr && EVP_DigestInit_ex2(context.state, md5, nullptr) == 1;
}

void MD5Provider::Update(MD5Context& context, const void* bytes, std::uint32_t count) const {
    context.ok = context.ok && EVP_DigestUpdate(context.state, bytes, count) == 1;
}

void MD5Provider::Final(MD5Context& context) const {
    unsigned int length = 0;
    context.ok = context.ok && EVP_DigestFinal_ex(context.state, context.digest, &length) == 1 &&
                 length == sizeof context.digest;
}

std::string CalcFileMD5(const std::string& path, const MD5Provider& provider) {
    platform::File file;
    if (!file.OpenForReading(path))
        return {};
    return CalcFileMD5(file, provider);
}

std::string CalcFileMD5(platform::File& file, const MD5Provider& provider,
                        const std::function<bool()>& stopped) {
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
    MD5Context context;
    provider.Init(context);
    for (;;) {
        // A digest of gigabytes takes seconds: a stop must not wait for its end.
        if (stopped && stopped())
            return {};
        const auto got = file.Read(buffer.get(), kBlockSize);
        // A read error gives no digest rather than the digest of the part read before it.
        if (!got)
            return {};
        if (*got == 0)
            break;
        provider.Update(context, buffer.get(), static_cast<std::uint32_t>(*got));
    }
    provider.Final(context);
    if (!context.ok)
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : context.digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

std::string GetFileMD5(const std::string& path, const MD5Provider& provider) {
    return provider.IsAvailable() ? CalcFileMD5(path, provider) : std::string();
}

std::string GetFileMD5(platform::File& file, const MD5Provider& provider,
                       const std::function<bool()>& stopped) {
    return provider.IsAvailable() ? CalcFileMD5(file, provider, stopped) : std::string();
}

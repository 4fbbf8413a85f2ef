#include "foundation/EncryptorCache.h"

#include "platform/Codepage.h"

CEncryptorCache& CEncryptorCache::Instance() {
    static CEncryptorCache cache;
    return cache;
}

const CEncryptor& CEncryptorCache::Get(const std::string& key) {
    // A new key inserts an empty entry, which is filled below. No entry is ever erased, so
    // returned references stay valid.
    auto& cipher = ciphers[key];
    if (!cipher) {
        const std::string bytes = platform::Utf8ToCp1251(key);
        cipher = std::make_unique<CEncryptor>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<std::int32_t>(bytes.size()));
    }
    return *cipher;
}

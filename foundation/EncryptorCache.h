#pragma once
// The process-wide cache of ciphers by key text: each distinct key gets its cipher built once and
// kept until exit. It has no lock of its own: its callers (the settings store's load and save,
// under the store's lock) serialise their use.
#include "foundation/Encryptor.h"

#include <map>
#include <memory>
#include <string>

class CEncryptorCache {
public:
    // The one cache, made at the first call and destroyed at exit.
    static CEncryptorCache& Instance();

    // The cipher of the key text (UTF-8; its code page 1251 bytes are the key). Key texts that
    // differ in letter case are different keys.
    const CEncryptor& Get(const std::string& key);

    virtual ~CEncryptorCache() = default;

private:
    CEncryptorCache() = default;
    std::map<std::string, std::unique_ptr<CEncryptor>> ciphers;
};

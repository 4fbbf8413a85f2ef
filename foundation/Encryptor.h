#pragma once
// The keyed byte cipher of the stored proxy credentials: an RC4 keystream addressed by the byte's
// position, a key-dependent permutation of nibbles and a rotation by 3 bits. The stored values
// are compatible with the files written by the Windows program, so the algorithm is fixed to the
// bit. Built once per key (see CEncryptorCache); the tables never change afterwards, so any
// thread may use a built cipher.
#include <array>
#include <cstdint>

class CEncryptor {
public:
    // The key is the code page 1251 bytes of the key text, without a terminating 0. Any length
    // works: an empty key too, and a longer one than 256 bytes is folded in by XOR.
    CEncryptor(const unsigned char* key, std::int32_t length);
    virtual ~CEncryptor() = default;

    // En- or deciphers `count` bytes in place; `position` is the position of the first of them
    // in the text (0 for a text's first byte). Returns 0.
    int Encrypt(unsigned char* buffer, std::uint32_t position, std::uint32_t count) const;
    int Decrypt(unsigned char* buffer, std::uint32_t position, std::uint32_t count) const;

private:
    std::array<unsigned char, 2048> keystream{};
    std::array<unsigned char, 16> perm{};
    std::array<unsigned char, 16> invPerm{};
};

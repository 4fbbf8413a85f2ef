/*
 * Builds, for one key, a 2048-byte RC4 keystream and a 16-entry nibble permutation with its
 * inverse. Encrypt XORs each byte with the keystream entry chosen by its text position, maps both
 * nibbles through the permutation while swapping their places, and rotates the result left by 3
 * bits. Decrypt undoes these steps in reverse order. The constructor fills all tables once, and
 * the methods only read them.
 */
#include "foundation/Encryptor.h"

#include <algorithm>
#include <utility>

namespace {

// The RC4 generator's state while a cipher is built.
struct RC4State {
    std::array<unsigned char, 256> S;
    unsigned char i = 0;
    unsigned char j = 0;

    explicit RC4State(const std::array<unsigned char, 256>& key) {
        // The RC4 key schedule: S starts as the identity, and the unsigned char k wraps modulo
        // 256.
        for (int n = 0; n < 256; ++n)
            S[n] = static_cast<unsigned char>(n);
        unsigned char k = 0;
        for (int n = 0; n < 256; ++n) {
            k = static_cast<unsigned char>(k + S[n] + key[n]);
            std::swap(S[n], S[k]);
        }
    }

    unsigned char Next() {
        i = static_cast<unsigned char>(i + 1);
        j = static_cast<unsigned char>(j + S[i]);
        std::swap(S[i], S[j]);
        // Every index is an unsigned char, so each sum wraps modulo 256 as RC4 requires.
        return S[static_cast<unsigned char>(S[i] + S[j])];
    }
};

// The key repeated over N bytes, or, when it is longer, folded into them by XOR.
template <size_t N> std::array<unsigned char, N> FoldedKey(const unsigned char* key, std::int32_t length) {
    std::array<unsigned char, N> folded{};
    // The guard avoids a % 0. The loop runs over max(length, N) bytes: key "AB" with N 4 gives
    // A,B,A,B, and a 300-byte key with N 256 XORs bytes 256..299 onto 0..43.
    if (length > 0)
        for (std::int32_t a = 0; a < std::max<std::int32_t>(length, N); ++a)
            folded[a % N] ^= key[a % length];
    return folded;
}

std::uint32_t KeystreamIndex(std::uint32_t p) {
    // Each field is at most 0x7FF, so the index always falls within the 2048-byte keystream. For
    // example, p 2048 gives 0 ^ 1 ^ 0 = 1.
    return (p & 0x7FF) ^ ((p >> 11) & 0x7FF) ^ (p >> 22);
}

unsigned char RotateLeft3(unsigned char c) {
    return static_cast<unsigned char>((c << 3) | (c >> 5));
}
unsigned char RotateRight3(unsigned char c) {
    return static_cast<unsigned char>((c >> 3) | (c << 5));
}

} // namespace

CEncryptor::CEncryptor(const unsigned char* key, std::int32_t length) {
    RC4State rc4(FoldedKey<256>(key, length));
    for (auto& k : keystream)
        k = rc4.Next();

    const auto k16 = FoldedKey<16>(key, length);
    for (int i = 0; i < 16; ++i)
        perm[i] = static_cast<unsigned char>(i);
    int j = 0;
    for (int i = 0; i < 16; ++i) {
        j = (perm[i] + j + k16[i]) % 16;
        std::swap(perm[i], perm[j]);
    }
    for (int i = 0; i < 16; ++i)
        invPerm[perm[i]] = static_cast<unsigned char>(i);
}

int CEncryptor::Encrypt(unsigned char* buffer, std::uint32_t position, std::uint32_t count) const {
    for (std::uint32_t n = 0; n < count; ++n) {
        const unsigned x = buffer[n] ^ keystream[KeystreamIndex(position + n)];
        buffer[n] = RotateLeft3(static_cast<unsigned char>((perm[x & 0x0F] << 4) | perm[x >> 4]));
    }
    return 0;
}

int CEncryptor::Decrypt(unsigned char* buffer, std::uint32_t position, std::uint32_t count) const {
    for (std::uint32_t n = 0; n < count; ++n) {
        const unsigned c = RotateRight3(buffer[n]);
        // The low nibble of c is perm of the original high nibble, so the inverse puts it back on
        // top.
        const auto x = static_cast<unsigned char>((invPerm[c & 0x0F] << 4) | invPerm[c >> 4]);
        buffer[n] = x ^ keystream[KeystreamIndex(position + n)];
    }
    return 0;
}

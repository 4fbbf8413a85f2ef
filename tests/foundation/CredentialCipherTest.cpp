/*
 * Pins the stored text form of the credential cipher and the pieces behind it. EncryptToText turns
 * each enciphered byte into a signed decimal followed by ';', and DecryptFromText parses that form
 * back under the same key. CEncryptor enciphers raw buffers in place from a given keystream
 * position. CEncryptorCache hands back one encryptor per key text, and ByteBuffer is a growable
 * scratch array. Known vectors fix the exact output, and the other tests cover position
 * addressing, wrap-around, parser leniency, empty inputs and buffer reuse.
 */
#include "foundation/CredentialCipher.h"
#include "foundation/ByteBuffer.h"
#include "foundation/Encryptor.h"
#include "foundation/EncryptorCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// The expected values below come from a separate implementation of the cipher, written from its
// description, so that they catch a wrong algorithm rather than restate this one.

namespace {

// One known case: the key, the plain text and its expected stored form. The stream operator prints
// only the text, so a failing parameter is named by what was enciphered.
struct Vector {
    const char* key;
    const char* text;
    const char* stored;
    friend std::ostream& operator<<(std::ostream& os, const Vector& v) { return os << v.text; }
};

// Defined above the instantiation in the same file, so it is built before its c_str() is taken
// into a Vector, which holds only the pointer.
const std::string kLongKey = [] {
    std::string key;
    for (int i = 0; i < 30; ++i)
        key += "abcdefghij";
    return key + "XYZ"; // 303 bytes: folded into 256 and into 16 by XOR
}();

// Copies the text, then enciphers it in place through a CEncryptor built straight from the key
// bytes, not through the cache. The raw bytes come back, so keystream addressing can be checked
// without the text form.
std::vector<unsigned char> Encrypted(const std::string& key, std::string bytes, std::uint32_t position) {
    std::vector<unsigned char> data(bytes.begin(), bytes.end());
    CEncryptor(reinterpret_cast<const unsigned char*>(key.data()), static_cast<std::int32_t>(key.size()))
        .Encrypt(data.data(), position, static_cast<std::uint32_t>(data.size()));
    return data;
}

// Keeps only fields that end in ';'. A trailing field without one is dropped, so "1;2;3" gives
// {"1","2"}, and ";;" gives two empty fields.
std::vector<std::string> Tokens(const std::string& stored) {
    std::vector<std::string> tokens;
    for (size_t start = 0, end; (end = stored.find(';', start)) != std::string::npos; start = end + 1)
        tokens.push_back(stored.substr(start, end - start));
    return tokens;
}

} // namespace

class KnownVector : public testing::TestWithParam<Vector> {};
// Each vector must encipher to its exact stored form and decipher back to its text.
TEST_P(KnownVector, EnciphersAsStoredOnWindowsAndBack) {
    EXPECT_EQ(EncryptToText(GetParam().text, GetParam().key), GetParam().stored);
    EXPECT_EQ(DecryptFromText(GetParam().stored, GetParam().key), GetParam().text);
}
// The third vector uses an empty key, and the fourth uses the 303-byte key.
INSTANTIATE_TEST_SUITE_P(Cipher, KnownVector,
                         testing::Values(Vector{"KestromProxyAuth", "user", "24;96;101;-81;"},
                                         Vector{"Логин", "пароль123", "-8;-117;-97;-110;5;108;-72;-105;50;"},
                                         Vector{"", "abc", "101;-58;-90;"},
                                         Vector{kLongKey.c_str(), "secret", "126;-55;100;-63;-44;-113;"}));

// Both runs start four bytes before a multiple of 2048: 2044 + 4 = 2048, and 4194300 + 4 = 2048 ×
// 2048. Their expected outputs differ before that point and agree after it. The last run puts its
// second byte past 0xFFFFFFFF.
TEST(Cipher, KeystreamIsAddressedByPosition) {
    const std::string key = "KestromProxyAuth";
    EXPECT_EQ(Encrypted(key, "ABCDEFGH", 2044),
              (std::vector<unsigned char>{0xA2, 0xF0, 0x5B, 0x30, 0x98, 0xE2, 0x81, 0x54}));
    EXPECT_EQ(Encrypted(key, "ABCDEFGH", 4194300),
              (std::vector<unsigned char>{0x83, 0xD3, 0x18, 0x67, 0x98, 0xE2, 0x81, 0x54}));
    EXPECT_EQ(Encrypted(key, "AB", 0xFFFFFFFFu), (std::vector<unsigned char>{0x73, 0xE5})) << "wraps at 2^32";
}

// The pattern i*31+7 uses an odd step, so every 256 consecutive bytes hold each byte value once
// (7, 38, 69, …). At 0xFFFFF000 the 9000-byte run passes 2^32 after 4096 bytes. The NE check
// proves encryption changed the data before decryption restores it.
TEST(Cipher, RoundTripsEveryByteAtAnyPosition) {
    const CEncryptor cipher(reinterpret_cast<const unsigned char*>("k"), 1);
    std::vector<unsigned char> original;
    for (int i = 0; i < 9000; ++i)
        original.push_back(static_cast<unsigned char>(i * 31 + 7));
    for (std::uint32_t position : {0u, 2047u, 123456u, 0xFFFFF000u}) {
        auto data = original;
        cipher.Encrypt(data.data(), position, static_cast<std::uint32_t>(data.size()));
        EXPECT_NE(data, original);
        cipher.Decrypt(data.data(), position, static_cast<std::uint32_t>(data.size()));
        EXPECT_EQ(data, original) << "position " << position;
    }
}

// 3000 letters give exactly one token per byte. Tokens 2046 to 2050 straddle byte 2048, and both
// round trips must survive that length.
TEST(Cipher, LongTextPastTheKeystreamLength) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += static_cast<char>('a' + i % 26);
    const std::string stored = EncryptToText(text, "KestromProxyAuth");
    const auto tokens = Tokens(stored);
    ASSERT_EQ(tokens.size(), 3000u);
    EXPECT_EQ(std::vector<std::string>(tokens.begin() + 2046, tokens.begin() + 2051),
              (std::vector<std::string>{"35", "8", "-32", "-102", "-87"}));
    EXPECT_EQ(DecryptFromText(stored, "KestromProxyAuth"), text);
    const std::string cyrillic = "Пароль для прокси-сервера №1 " + text;
    EXPECT_EQ(DecryptFromText(EncryptToText(cyrillic, "Логин"), "Логин"), cyrillic);
}

// Empty text stores as an empty string both ways, and an empty key still round-trips.
TEST(Cipher, EmptyTextsAndEmptyKeys) {
    EXPECT_EQ(EncryptToText("", "KestromProxyAuth"), "");
    EXPECT_EQ(DecryptFromText("", "KestromProxyAuth"), "");
    EXPECT_EQ(EncryptToText("", ""), "");
    EXPECT_EQ(DecryptFromText(EncryptToText("password", ""), ""), "password");
}

TEST(Cipher, KeysAreTheirExactTexts) {
    // Keys are matched by content, not pointer, and letter case changes the result. The cache
    // returns the same object for an equal key.
    EXPECT_EQ(EncryptToText("user", std::string("Login")), EncryptToText("user", std::string("Log") + "in"));
    EXPECT_NE(EncryptToText("user", "Login"), EncryptToText("user", "login"));
    EXPECT_NE(DecryptFromText(EncryptToText("secret", "alice"), "bob"), "secret") << "wrong key, wrong text";
    EXPECT_EQ(&CEncryptorCache::Instance().Get("alice"), &CEncryptorCache::Instance().Get("alice"))
        << "built once per key";
}

TEST(Cipher, LoginKeyIsTheBuildSetting) {
    // The named constant must equal the build-time macro and must work as a round-trip key.
    EXPECT_EQ(kProxyLoginKey, KESTROM_LOGIN_KEY);
    const std::string key(kProxyLoginKey);
    EXPECT_EQ(DecryptFromText(EncryptToText("proxyuser", key), key), "proxyuser");
}

// The operator prints the stored text in quotes, so blanks and empty fields show in failure
// messages.
struct StoredCase {
    const char* stored;
    const char* text;
    friend std::ostream& operator<<(std::ostream& os, const StoredCase& c) {
        return os << '"' << c.stored << '"';
    }
};
class StoredForm : public testing::TestWithParam<StoredCase> {};
TEST_P(StoredForm, ReadsLikeTheDesignedParser) {
    EXPECT_EQ(DecryptFromText(GetParam().stored, "KestromProxyAuth"), GetParam().text);
}
// Each field is read as a number: leading blanks and '+' are taken, and text after the digits is
// ignored. Values are taken mod 256 (280 → 24, -160 → 96, -337 → -81), and 4294967397 = 2^32 + 101
// → 101. A field with no digits ("x", "-", "password") stops the parse, keeping only the bytes
// before it.
INSTANTIATE_TEST_SUITE_P(
    Cipher, StoredForm,
    testing::Values(StoredCase{"24;96;101;-81;", "user"}, StoredCase{";;24;;96;;;101;-81", "user"},
                    StoredCase{" 24;\t+96;101xyz;-81;", "user"}, StoredCase{"280;-160;357;-337;", "user"},
                    StoredCase{"24;96;4294967397;-81;", "user"}, StoredCase{"24;96;x;101;-81;", "us"},
                    StoredCase{"24;-;96;", "u"}, StoredCase{"password", ""}, StoredCase{";;;", ""}));

// The stored form is rebuilt by hand as signed char values, each followed by ';'. The enciphered
// zero at byte 2 must end the deciphered text at "ab".
TEST(Cipher, DecipheredZeroEndsTheText) {
    const auto bytes = Encrypted("KestromProxyAuth", std::string("ab\0cd", 5), 0);
    std::string stored;
    for (unsigned char b : bytes)
        stored += std::to_string(static_cast<signed char>(b)) + ";";
    EXPECT_EQ(DecryptFromText(stored, "KestromProxyAuth"), "ab");
}

// A smaller request returns the same array, and ReserveZeroed clears only the bytes asked for. The
// ninth byte keeps 0xAA from the earlier memset.
TEST(ByteBuffer, GrowsOnlyAndZeroesWhatIsAsked) {
    ByteBuffer buffer;
    unsigned char* big = buffer.Reserve(64);
    std::memset(big, 0xAA, 64);
    EXPECT_EQ(buffer.Reserve(10), big) << "a smaller request reuses the array";
    unsigned char* zeroed = buffer.ReserveZeroed(8);
    EXPECT_EQ(zeroed, big);
    EXPECT_EQ(std::vector<unsigned char>(zeroed, zeroed + 9),
              (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0, 0xAA}));
    EXPECT_NE(buffer.Reserve(65), nullptr);
}

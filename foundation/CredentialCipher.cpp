/*
 * Turns a text into its stored form and back. EncryptToText converts the text to code page 1251
 * and encrypts those bytes in place with the cipher the cache holds for the key. It then writes
 * each byte as its signed decimal value followed by ';'. DecryptFromText reads the numbers back
 * into bytes, decrypts them and cuts the text at the first zero byte. Each function reuses its own
 * static buffer across calls.
 */
#include "foundation/CredentialCipher.h"

#include "foundation/ByteBuffer.h"
#include "foundation/EncryptorCache.h"
#include "foundation/Helpers.h"
#include "platform/Codepage.h"

#include <cstring>
#include <optional>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The leading number of a piece as "%d" reads it; only its low 8 bits are kept, which wrap-around
// arithmetic gives exactly, whatever the number's size.
std::optional<unsigned char> LeadingNumber(std::string_view piece) {
    size_t i = 0;
    while (i < piece.size() && IsBlank(piece[i]))
        ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-'))
        negative = piece[i++] == '-';
    if (i >= piece.size() || piece[i] < '0' || piece[i] > '9')
        return std::nullopt;
    std::uint32_t value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint32_t>(piece[i] - '0');
    // Negation modulo 2^32 keeps the low byte: "-56" gives 0xFFFFFFC8, so 0xC8, the byte
    // EncryptToText wrote as -56.
    if (negative)
        value = 0u - value;
    return static_cast<unsigned char>(value & 0xFF);
}

} // namespace

std::string EncryptToText(const std::string& text, const std::string& key) {
    static ByteBuffer buffer;
    const CEncryptor& cipher = CEncryptorCache::Instance().Get(key);
    const std::string plain = platform::Utf8ToCp1251(text);
    const auto length = static_cast<std::int32_t>(plain.size());
    unsigned char* bytes = buffer.Reserve(length);
    if (length > 0)
        std::memcpy(bytes, plain.data(), plain.size());
    cipher.Encrypt(bytes, 0, static_cast<std::uint32_t>(length));
    std::string stored;
    for (std::int32_t i = 0; i < length; ++i)
        stored += FormatString("%d;", static_cast<int>(static_cast<signed char>(bytes[i])));
    return stored;
}

std::string DecryptFromText(const std::string& stored, const std::string& key) {
    static ByteBuffer buffer;
    const CEncryptor& cipher = CEncryptorCache::Instance().Get(key);
    // Every byte takes at least one digit and a ';', so at most stored.size() bytes are written
    // here.
    unsigned char* bytes = buffer.ReserveZeroed(static_cast<std::int32_t>(stored.size()) + 1);
    std::uint32_t count = 0;
    for (size_t start = 0; start < stored.size();) {
        size_t end = stored.find(';', start);
        if (end == std::string::npos)
            end = stored.size();
        const std::string_view piece(stored.data() + start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        const auto byte = LeadingNumber(piece);
        // A piece with no leading number ends the parse; the bytes read so far are still
        // decrypted.
        if (!byte)
            break;
        bytes[count++] = *byte;
    }
    cipher.Decrypt(bytes, 0, count);
    const size_t length = ::strnlen(reinterpret_cast<const char*>(bytes), count);
    return platform::Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

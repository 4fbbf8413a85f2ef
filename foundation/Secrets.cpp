#include "foundation/Secrets.h"

#include "foundation/SettingsAccess.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte that an escape "%XY" at `at` stands for; none when no escape stands there.
std::optional<unsigned char> EscapedByte(std::string_view text, size_t at) {
    if (at + 2 >= text.size() || text[at] != '%')
        return std::nullopt;
    const int high = HexDigit(text[at + 1]);
    const int low = HexDigit(text[at + 2]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<unsigned char>(high * 16 + low);
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (const std::optional<unsigned char> byte = EscapedByte(text, i)) {
            out += static_cast<char>(*byte);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    return out;
}

bool IsSlash(char c) {
    return c == '/' || c == '\\';
}

bool SameCharacter(unsigned char a, unsigned char b) {
    return a == b || (IsSlash(static_cast<char>(a)) && IsSlash(static_cast<char>(b)));
}

// Letters and digits, and every byte of a character outside ASCII.
bool IsWordByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

// The byte that the text holds at `at` (ByteAt) or just before it (ByteBefore), an escape read as
// the byte it stands for.
unsigned char ByteAt(std::string_view text, size_t at) {
    return EscapedByte(text, at).value_or(static_cast<unsigned char>(text[at]));
}
unsigned char ByteBefore(std::string_view text, size_t at) {
    if (at >= 3)
        if (const std::optional<unsigned char> byte = EscapedByte(text, at - 3))
            return *byte;
    return static_cast<unsigned char>(text[at - 1]);
}

// Where the text that spells `secret` from `at` ends, each of its bytes standing as it is or
// escaped; none when the text does not spell it there.
std::optional<size_t> SpelledEnd(std::string_view text, size_t at, std::string_view secret) {
    for (size_t k = 0; k < secret.size(); ++k) {
        const auto c = static_cast<unsigned char>(secret[k]);
        const bool raw = at < text.size() && SameCharacter(static_cast<unsigned char>(text[at]), c);
        const std::optional<unsigned char> escaped = EscapedByte(text, at);
        const bool viaEscape = escaped && SameCharacter(*escaped, c);
        if (raw && viaEscape) {
            // Only a '%' is both ("%25"): the text may go on with the rest of the secret or with
            // the escape's own digits, so the first is tried before the second.
            if (const std::optional<size_t> end = SpelledEnd(text, at + 1, secret.substr(k + 1)))
                return end;
            at += 3;
        } else if (raw) {
            ++at;
        } else if (viaEscape) {
            at += 3;
        } else {
            return std::nullopt;
        }
    }
    return at;
}

// Where `secret` ends when it stands as a whole at `at`: spelled there, and glued to no letter
// or digit on a side where it begins or ends with one.
std::optional<size_t> StandsAt(std::string_view text, size_t at, std::string_view secret) {
    if (IsWordByte(static_cast<unsigned char>(secret.front())) && at > 0 && IsWordByte(ByteBefore(text, at)))
        return std::nullopt;
    const std::optional<size_t> end = SpelledEnd(text, at, secret);
    if (end && IsWordByte(static_cast<unsigned char>(secret.back())) && *end < text.size() &&
        IsWordByte(ByteAt(text, *end)))
        return std::nullopt;
    return end;
}

// Where a URL's authority begins when the colon at `colon` ends its scheme ("://", or ":\\\\" in
// the program's own form of a URL); npos otherwise.
size_t AuthorityStart(std::string_view text, size_t colon) {
    const std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) == "//" || rest.substr(0, 2) == "\\\\")
        return colon + 3;
    return std::string_view::npos;
}

// The user information of every URL in the text marked: what stands between the scheme and the
// last '@' before the authority ends (at the first slash, '?', '#', blank, quote or angle
// bracket), where a URL that no setting names keeps its path.
std::string WithoutUserInformation(std::string text) {
    for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
        const size_t start = AuthorityStart(text, colon);
        if (start == std::string::npos)
            continue;
        const size_t end = std::min(text.find_first_of("/\\?# \t\r\n'\"<>", start), text.size());
        if (end == start)
            continue;
        const size_t at = text.find_last_of('@', end - 1);
        if (at != std::string::npos && at >= start && text.compare(start, at - start, Secrets::kMark) != 0)
            text.replace(start, at - start, Secrets::kMark);
    }
    return text;
}

} // namespace

Secrets Secrets::OfRequests(SettingsAccess* settings) {
    Secrets secrets = settings != nullptr ? settings->GetSecrets() : Secrets();
    for (const char* variable : {"http_proxy", "HTTP_PROXY"})
        if (const char* value = std::getenv(variable))
            secrets.AddUrl(value);
    return secrets;
}

void Secrets::Add(std::string_view secret) {
    if (secret.empty() || std::find(secrets.begin(), secrets.end(), secret) != secrets.end())
        return;
    const auto longer = [&](const std::string& known) { return known.size() >= secret.size(); };
    secrets.emplace(std::partition_point(secrets.begin(), secrets.end(), longer), secret);
}

void Secrets::AddUrl(std::string_view url) {
    const size_t colon = url.find(':');
    size_t start = colon == std::string_view::npos ? colon : AuthorityStart(url, colon);
    if (start == std::string_view::npos)
        start = 0;
    const size_t at = url.rfind('@');
    if (at == std::string_view::npos || at < start)
        return;
    const std::string_view userInfo = url.substr(start, at - start);
    const size_t separator = userInfo.find(':');
    const std::string_view login = userInfo.substr(0, separator);
    const std::string_view password =
        separator == std::string_view::npos ? std::string_view() : userInfo.substr(separator + 1);
    if (login.empty() && password.empty())
        return; // a lone ':' is no secret, but a part of every URL
    for (const std::string_view part : {userInfo, login, password}) {
        Add(part);
        Add(PercentDecoded(part));
    }
    // The HTTP client sends the decoded login and password of a proxy's URL.
    AddLogin(PercentDecoded(login), PercentDecoded(password));
}

void Secrets::AddLogin(std::string_view login, std::string_view password) {
    if (login.empty() && password.empty())
        return;
    Add(login);
    Add(password);
    Add(Base64(std::string(login) + ":" + std::string(password)));
}

std::string Secrets::Hide(std::string_view text) const {
    std::string shown;
    for (size_t i = 0; i < text.size();) {
        std::optional<size_t> end;
        for (const std::string& secret : secrets)
            if ((end = StandsAt(text, i, secret)))
                break;
        if (end) {
            shown += kMark;
            i = *end;
        } else {
            shown += text[i++];
        }
    }
    return WithoutUserInformation(std::move(shown));
}

#include "foundation/Secrets.h"

#include "foundation/PercentEscape.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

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

// Where the text that spells `secret` from `at` ends, each of its bytes standing as it is or
// escaped; none when the text does not spell it there.
std::optional<size_t> SpelledEnd(std::string_view text, size_t at, std::string_view secret) {
    for (size_t k = 0; k < secret.size(); ++k) {
        const auto c = static_cast<unsigned char>(secret[k]);
        const bool raw = at < text.size() && SameCharacter(static_cast<unsigned char>(text[at]), c);
        const std::optional<unsigned char> escaped = EscapedByteAt(text, at);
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

// Where the longest of the secrets that the text spells at `at` ends; none when it spells none.
std::optional<size_t> AnySpelledEnd(std::string_view text, size_t at,
                                    const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) // longest first
        if (const std::optional<size_t> end = SpelledEnd(text, at, secret))
            return end;
    return std::nullopt;
}

// Where a URL's authority begins when the colon at `colon` ends its scheme ("://", or ":\\\\" in
// the program's own form of a URL); npos otherwise.
size_t AuthorityStart(std::string_view text, size_t colon) {
    const std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) == "//" || rest.substr(0, 2) == "\\\\")
        return colon + 3;
    return std::string_view::npos;
}

bool EndsAuthority(char c) {
    return std::string_view("/\\?# \t\r\n'\"<>").find(c) != std::string_view::npos;
}

// The user information of every URL in the text marked: what stands between the scheme and the
// last '@' before the authority ends. A known secret is passed over whole while the end is
// looked for, since a password as typed may hold any of the characters that end an authority.
std::string WithoutUserInformation(std::string text, const std::vector<std::string>& secrets) {
    for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', colon + 1)) {
        const size_t start = AuthorityStart(text, colon);
        if (start == std::string::npos)
            continue;
        size_t end = start;
        while (end < text.size() && !EndsAuthority(text[end]))
            end = AnySpelledEnd(text, end, secrets).value_or(end + 1);
        end = std::min(end, text.size());
        if (end == start)
            continue;
        const size_t at = text.find_last_of('@', end - 1);
        if (at != std::string::npos && at >= start && text.compare(start, at - start, Secrets::kMark) != 0)
            text.replace(start, at - start, Secrets::kMark);
    }
    return text;
}

} // namespace

Secrets Secrets::OfRequests(const StoredCredentials& stored) {
    Secrets secrets = OfStored(stored);
    for (const char* variable : {"http_proxy", "HTTP_PROXY"})
        if (const char* value = std::getenv(variable))
            secrets.AddUrl(value);
    return secrets;
}

Secrets Secrets::OfStored(const StoredCredentials& stored) {
    Secrets secrets;
    for (const std::string& url : stored.urls)
        secrets.AddUrl(url);
    secrets.AddLogin(stored.login, stored.password);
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

std::string Secrets::Hide(std::string_view outside) const {
    std::string shown;
    for (size_t i = 0; i < outside.size();) {
        if (const std::optional<size_t> end = AnySpelledEnd(outside, i, secrets)) {
            shown += kMark;
            i = *end;
        } else {
            shown += outside[i++];
        }
    }
    return WithoutUserInformation(std::move(shown), {});
}

std::string Secrets::HideUserInformation(std::string_view text) const {
    return WithoutUserInformation(std::string(text), secrets);
}

// A stored proxy login or password typed or damaged by hand: it reads as some text, and that text
// enciphered again reads back as itself, under the login key and under a login as key.
#include "FuzzProgram.h"

#include "foundation/CredentialCipher.h"

namespace {

void RoundTrip(const std::string& stored, const std::string& key) {
    const std::string text = DecryptFromText(stored, key);
    fuzzsupport::Check(text.find('\0') == std::string::npos, "the text ends at the first 0");
    fuzzsupport::Check(DecryptFromText(EncryptToText(text, key), key) == text, "a read text stores again");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string stored(fuzzsupport::Bytes(data, size));
    RoundTrip(stored, std::string(kProxyLoginKey));
    // The password's key is the login as read, which may be anything; the cipher cache keeps one
    // cipher per key, so only a few keys are used here.
    const std::string login = DecryptFromText(stored, std::string(kProxyLoginKey));
    const char* const kKeys[] = {"", "user", "Пользователь"};
    RoundTrip(stored, kKeys[login.size() % 3]);
    return 0;
}
